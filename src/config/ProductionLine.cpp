/*
 * Sets up modules one after another at the factory station and line: each gets the profile, then
 * its own station and line settings, then a restart, and is looked for at its new station. The
 * caller carries out what next() returns and hands the outcome of each sent request to take().
 * m_phase says what to ask next, m_state how the run stands. Log rows and line changes wait in
 * m_rows and m_lines and go out first, even after the run has failed or finished, so next() must
 * still be called then to drain them.
 */
#include "config/ProductionLine.h"

#include "device/DeviceLists.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace Config {

namespace {

// These values are kept for the second ApplyProfile. They take effect only at a restart, so the
// module still answers at the factory station and line while they are written and read back.
bool isLineSetting(const Cli::Assignment& a) { return Device::TakesEffectAtRestart(*a.parameter.row); }

// The PC's settings for the module's codes: its rate list's entry, its parity codes as the PC's,
// and its 1.5 stop bits taken as 2, which a receiver expecting 1.5 accepts.
LineSettings lineOf(const std::vector<Cli::Assignment>& profile, LineSettings line)
{
    for (const Cli::Assignment& a : profile) {
        const std::string_view field = a.parameter.row->field;
        // A code past the end of the list, or an entry that does not parse as a number, leaves the
        // factory rate in place.
        if (field == "baud" && a.value < Device::bt.size()) {
            const std::string_view rate = Device::bt[a.value];
            std::from_chars(rate.data(), rate.data() + rate.size(), line.baudRate);
        } else if (field == "parity") {
            line.parity = ParityOfCode(a.value);
        } else if (field == "stop-bits") {
            line.stopBits = a.value == 0 ? 1 : 2;
        }
    }
    return line;
}

bool holds(const WriteResult& r)
{
    return r.state == WriteResult::State::Unchanged || r.state == WriteResult::State::Verified
        || r.state == WriteResult::State::Unreadable;
}

} // namespace

ProductionLine::ProductionLine(Plan plan, std::set<std::uint16_t> logged)
    : m_plan(std::move(plan)), m_logged(std::move(logged)), m_targetLine(lineOf(m_plan.profile, m_plan.factoryLine))
{
}

ProductionLine::Action ProductionLine::next()
{
    if (!m_rows.empty()) {
        Action log{Action::Kind::Log, {}, 0, {}, m_rows.front()};
        m_rows.erase(m_rows.begin());
        return log;
    }
    // A line change goes out before the next request, which already needs the new settings.
    if (!m_lines.empty()) {
        Action use{Action::Kind::UseLine, {}, 0, m_lines.front(), {}};
        m_lines.erase(m_lines.begin());
        return use;
    }
    if (m_state == State::Failed || m_state == State::Finished)
        return {};
    switch (m_phase) {
    case Phase::Look: return lookAt(m_plan.factoryStation);
    // The phase moves on as the wait is handed out, since take() gets no outcome for a wait.
    case Phase::WaitThenLook: m_phase = Phase::Look; return {Action::Kind::Wait, {}, m_plan.pollMs, {}, {}};
    case Phase::Profile:
    case Phase::Assign:
        if (auto request = m_step->next()) {
            m_asked = request;
            return {Action::Kind::Send, *request, 0, {}, {}};
        }
        // The step has nothing more to send. stepEnded() moves from Profile to Assign, from Assign
        // to Restart, or fails, so this recursion is short.
        stepEnded();
        return next();
    case Phase::Restart:
        m_asked = Device::EncodeWrite(Device::Param("restart"), m_plan.factoryStation, m_plan.restartCode);
        return {Action::Kind::Send, *m_asked, 0, {}, {}};
    case Phase::WaitThenLookAtNew:
        m_phase = Phase::LookAtNew;
        // The first look after the restart waits restartMs, the later ones pollMs.
        return {Action::Kind::Wait, {}, m_tries == 0 ? m_plan.restartMs : m_plan.pollMs, {}, {}};
    case Phase::LookAtNew: return lookAt(static_cast<std::uint8_t>(nextStation()));
    }
    return {};
}

ProductionLine::Action ProductionLine::lookAt(std::uint8_t station)
{
    m_asked = Device::EncodeRead(Device::Param("hardware-id"), station);
    return {Action::Kind::Send, *m_asked, 0, {}, {}};
}

void ProductionLine::take(const Outcome& outcome)
{
    if (!m_asked || m_state == State::Failed || m_state == State::Finished)
        return;
    const ByteArray request = *std::exchange(m_asked, std::nullopt);
    if (m_phase == Phase::Profile || m_phase == Phase::Assign) {
        m_step->take(outcome);
        return;
    }
    const Answer answer = AnswerOf(request, outcome);
    // Empty for a refused, garbled or missing answer and for a reading without a value.
    const auto hardwareId = [&]() -> std::optional<std::uint16_t> {
        if (answer.kind != Answer::Kind::Answered)
            return std::nullopt;
        const Device::Reading r = Device::DecodeRead(Device::Param("hardware-id"), request, answer.reply);
        return r.status == Device::Reading::Status::Value ? std::optional(static_cast<std::uint16_t>(r.value))
                                                          : std::nullopt;
    }();
    switch (m_phase) {
    case Phase::Look:
        if (hardwareId) {
            found(*hardwareId);
            return;
        }
        // Only silence counts as removal; a refused or garbled answer leaves m_left and the state
        // as they are.
        if (answer.kind == Answer::Kind::NoReply) {
            // Gone: the next module at the factory settings is another, whatever its id.
            m_left.reset();
            if (m_state == State::WaitingForRemoval)
                m_state = State::WaitingForModule;
        }
        m_phase = Phase::WaitThenLook;
        return;
    case Phase::Restart:
        // The module may restart before its echo is out: no answer is as good as one.
        if (answer.kind == Answer::Kind::Refused) {
            fail({Fault::Kind::RestartRefused, std::nullopt});
            return;
        }
        // Queued here, the change reaches the PC's port before the wait and the look at the new
        // station.
        if (m_targetLine != m_plan.factoryLine)
            m_lines.push_back(m_targetLine);
        m_state = State::Confirming;
        m_tries = 0;
        m_phase = Phase::WaitThenLookAtNew;
        return;
    case Phase::LookAtNew:
        if (hardwareId && hardwareId == m_hardwareId) {
            confirmed();
            return;
        }
        if (hardwareId) {
            fail({Fault::Kind::OtherModule, std::nullopt});
            return;
        }
        // With confirmTries at 3, the third look without a hardware id fails the module. A garbled
        // answer uses up a try as silence does.
        if (++m_tries >= m_plan.confirmTries) {
            fail({Fault::Kind::NotAtNewStation, std::nullopt});
            return;
        }
        m_phase = Phase::WaitThenLookAtNew;
        return;
    case Phase::Profile:
    case Phase::Assign:
    case Phase::WaitThenLook:
    case Phase::WaitThenLookAtNew: break;
    }
}

void ProductionLine::found(std::uint16_t hardwareId)
{
    // Set first for the early returns below; only a module about to be configured replaces it.
    m_phase = Phase::WaitThenLook;
    if (m_left == hardwareId)
        return; // the module done last is still there
    m_left.reset();
    if (m_logged.contains(hardwareId)) {
        m_alreadyLogged = hardwareId;
        m_left = hardwareId;
        m_state = State::WaitingForRemoval;
        return;
    }
    m_alreadyLogged.reset();
    m_hardwareId = hardwareId;
    m_state = State::Configuring;
    // Without writeAll, a module tried again is sent only the values that differ and those that
    // cannot be read.
    m_step = std::make_unique<ApplyProfile>(profileValues(), m_plan.factoryStation, m_plan.resolution, false);
    m_phase = Phase::Profile;
}

void ProductionLine::stepEnded()
{
    if (!m_step->succeeded()) {
        const auto& results = m_step->results();
        const auto faulty = std::find_if(results.begin(), results.end(),
                                         [](const WriteResult& r) { return !holds(r); });
        // The first value not held decides: one refused before a later NoReply still gives
        // ProfileNotTaken. `lost` also covers end(), so *faulty is read only when it points to a
        // result.
        const bool lost = m_step->noModule() || faulty == results.end() || faulty->state == WriteResult::State::NoReply;
        fail(lost ? Fault{Fault::Kind::ModuleLost, std::nullopt} : Fault{Fault::Kind::ProfileNotTaken, *faulty});
        return;
    }
    if (m_phase == Phase::Profile) {
        m_step = std::make_unique<ApplyProfile>(lineValues(), m_plan.factoryStation, m_plan.resolution, false);
        m_phase = Phase::Assign;
        return;
    }
    m_step.reset();
    m_phase = Phase::Restart;
}

void ProductionLine::confirmed()
{
    if (m_targetLine != m_plan.factoryLine)
        m_lines.push_back(m_plan.factoryLine);
    m_rows.push_back({*m_hardwareId, nextStation(), std::nullopt});
    m_logged.insert(*m_hardwareId);
    m_left = m_hardwareId;
    ++m_configured;
    m_phase = Phase::WaitThenLook;
    // With a count of 5 the fifth confirmed module finishes the run; skipped modules do not count,
    // and without a count it goes on until stop().
    m_state = m_plan.count && m_configured >= *m_plan.count ? State::Finished : State::WaitingForRemoval;
}

void ProductionLine::fail(Fault fault)
{
    // Must come before m_state changes: Confirming is what tells that the PC was moved to the
    // target line.
    if (m_state == State::Confirming && m_targetLine != m_plan.factoryLine)
        m_lines.push_back(m_plan.factoryLine);
    m_step.reset();
    m_fault = fault;
    m_state = State::Failed;
}

// Clearing m_left lets found() take up the same module again instead of passing over it.
void ProductionLine::retry()
{
    if (m_state != State::Failed)
        return;
    m_fault.reset();
    m_left.reset();
    m_state = State::WaitingForModule;
    m_phase = Phase::Look;
}

// The row carries station 0 and the fault. The id does not go into m_logged, so the module is
// configured again if it is removed and put back; until then m_left makes found() pass over it.
void ProductionLine::skip()
{
    if (m_state != State::Failed)
        return;
    m_rows.push_back({*m_hardwareId, 0, m_fault});
    m_fault.reset();
    m_left = m_hardwareId;
    m_state = State::WaitingForRemoval;
    m_phase = Phase::WaitThenLook;
}

void ProductionLine::stop()
{
    if (m_state == State::Confirming && m_targetLine != m_plan.factoryLine)
        m_lines.push_back(m_plan.factoryLine);
    // next() and take() no longer reach m_step once m_state is Finished, so it can be dropped in
    // the middle of a step.
    m_step.reset();
    m_asked.reset();
    m_state = State::Finished;
}

std::vector<Cli::Assignment> ProductionLine::profileValues() const
{
    std::vector<Cli::Assignment> values;
    std::copy_if(m_plan.profile.begin(), m_plan.profile.end(), std::back_inserter(values),
                 [](const Cli::Assignment& a) { return !isLineSetting(a); });
    return values;
}

std::vector<Cli::Assignment> ProductionLine::lineValues() const
{
    // The station comes from nextStation(), and one in the profile is passed over so that it
    // cannot replace it.
    std::vector<Cli::Assignment> values{{Device::Param("station"), static_cast<std::uint16_t>(nextStation())}};
    for (const Cli::Assignment& a : m_plan.profile)
        if (isLineSetting(a) && a.parameter.row->field != "station")
            values.push_back(a);
    return values;
}

} // namespace Config
