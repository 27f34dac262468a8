/*
 * Brings one module to a list of assigned values without touching the line itself. The caller
 * alternates next(), which gives a request or nothing once the run has ended, with take(), which
 * turns the outcome into a state for the current value. The reads go through a ReadAll;
 * startWrites() then decides which values to leave alone, and the others go one by one through
 * Writing and ReadingBack. settle() records how a value came out and moves m_current on through
 * advance(), so values are handled in the order of the assignments.
 */
#include "config/ApplyProfile.h"

#include "modbus/FrameCodec.h"
#include "modbus/ReplyMatch.h"

#include <algorithm>
#include <utility>

namespace Config {

namespace {

// Parameters that cannot be read are left out, so their results never get a `before` and
// startWrites() cannot mark them Unchanged.
std::vector<Device::Parameter> readableOf(const std::vector<Cli::Assignment>& assignments)
{
    std::vector<Device::Parameter> readable;
    for (const Cli::Assignment& a : assignments)
        if (a.parameter.row->readable)
            readable.push_back(a.parameter);
    return readable;
}

ByteArray writeOf(const Cli::Assignment& a, std::uint8_t station)
{
    const Device::Register& row = *a.parameter.row;
    return row.encoding == Device::Encoding::AllChannelsOffset ? Device::EncodeWriteAll(row, station, a.value)
                                                               : Device::EncodeWrite(a.parameter, station, a.value);
}

} // namespace

ApplyProfile::ApplyProfile(const std::vector<Cli::Assignment>& assignments, std::uint8_t station,
                           Device::ChannelResolution resolution, bool writeAll)
    : m_station(station),
      m_resolution(resolution),
      m_writeAll(writeAll),
      m_read(readableOf(assignments), station, resolution)
{
    for (const Cli::Assignment& a : assignments)
        m_results.push_back({a, WriteResult::State::Pending, std::nullopt, std::nullopt, 0});
}

std::optional<ByteArray> ApplyProfile::next()
{
    if (m_ended)
        return std::nullopt;
    if (m_phase == Phase::Reading) {
        if (auto request = m_read.next()) {
            m_asked = request;
            return request;
        }
        // The reads are used up. startWrites() may end the run (no answer, a code outside the map,
        // nothing to write), so m_ended is tested again before m_current serves as an index.
        startWrites();
        if (m_ended)
            return std::nullopt;
    }
    const WriteResult& r = m_results[m_current];
    m_asked = m_phase == Phase::Writing ? writeOf(r.assignment, m_station)
                                        : Device::EncodeRead(r.assignment.parameter, m_station, m_resolution);
    return m_asked;
}

void ApplyProfile::take(const Outcome& outcome)
{
    if (!m_asked || m_ended)
        return;
    // Clearing m_asked makes an outcome count once: a second take() with no next() between them
    // returns above.
    const ByteArray request = *std::exchange(m_asked, std::nullopt);
    if (m_phase == Phase::Reading) {
        m_read.take(outcome);
        return;
    }
    ++m_writeRequests;
    const Answer answer = AnswerOf(request, outcome);
    switch (answer.kind) {
    case Answer::Kind::Answered: break;
    case Answer::Kind::Refused: settle(WriteResult::State::Refused, answer.exceptionCode); return;
    case Answer::Kind::Garbled: settle(WriteResult::State::Garbled); return;
    // Silence settles this value and ends the run; the values after it stay Pending.
    case Answer::Kind::NoReply:
        settle(WriteResult::State::NoReply);
        m_ended = true;
        return;
    // The value stays Pending, even if its write was answered and only the read back was
    // abandoned.
    case Answer::Kind::Abandoned: m_ended = true; return;
    }
    WriteResult& r = m_results[m_current];
    if (m_phase == Phase::Writing) {
        if (!r.assignment.parameter.row->readable) {
            settle(WriteResult::State::Unreadable);
            return;
        }
        // m_current stays where it is, so next() asks for the same parameter again, now as a read.
        m_phase = Phase::ReadingBack;
        return;
    }
    const Cli::ReadValue back{r.assignment.parameter,
                              Device::DecodeRead(r.assignment.parameter, request, answer.reply, m_resolution),
                              m_resolution};
    r.readBack = back;
    settle(Cli::SameValue(r.assignment.parameter, back.reading, r.assignment.value) ? WriteResult::State::Verified
                                                                                    : WriteResult::State::Differs);
}

void ApplyProfile::stop()
{
    m_read.stop();
    m_ended = true;
    m_asked.reset();
}

Step::Progress ApplyProfile::progress() const
{
    const Progress read = m_read.progress();
    // With 10 values of which 6 are Unchanged, 4 remain and add 8 requests to the reads. Until
    // startWrites() has compared them, all 10 count.
    const auto toWrite = static_cast<std::size_t>(
        std::count_if(m_results.begin(), m_results.end(),
                      [](const WriteResult& r) { return r.state != WriteResult::State::Unchanged; }));
    return {read.done + m_writeRequests, read.planned + 2 * toWrite};
}

bool ApplyProfile::succeeded() const
{
    return m_ended && std::all_of(m_results.begin(), m_results.end(), [](const WriteResult& r) {
               return r.state == WriteResult::State::Unchanged || r.state == WriteResult::State::Verified
                   || r.state == WriteResult::State::Unreadable;
           });
}

std::size_t ApplyProfile::written() const
{
    // A value whose write was accepted but whose read back was refused, garbled or unanswered is
    // not counted.
    return static_cast<std::size_t>(std::count_if(m_results.begin(), m_results.end(), [](const WriteResult& r) {
        return r.state == WriteResult::State::Verified || r.state == WriteResult::State::Differs
            || r.state == WriteResult::State::Unreadable;
    }));
}

void ApplyProfile::startWrites()
{
    if (!m_read.moduleAnswered()) {
        m_ended = true;
        return;
    }
    for (WriteResult& r : m_results) {
        for (const ReadResult& read : m_read.results())
            if (read.parameter == r.assignment.parameter && read.state == ReadResult::State::Read)
                r.before = read.value;
        // The held value is tested first, so a code outside the map that the module already holds
        // becomes Unchanged and does not block the profile.
        if (!m_writeAll && r.before && Cli::SameValue(r.assignment.parameter, r.before->reading, r.assignment.value))
            r.state = WriteResult::State::Unchanged;
        else if (Cli::VerdictOnCode(r.assignment, r.before ? &*r.before : nullptr) != Cli::CodeVerdict::Written)
            r.state = WriteResult::State::OutsideMap;
    }
    // As mv48t apply without --force: such a code keeps the whole profile off the module.
    if (std::any_of(m_results.begin(), m_results.end(),
                    [](const WriteResult& r) { return r.state == WriteResult::State::OutsideMap; })) {
        m_ended = true;
        return;
    }
    m_phase = Phase::Writing;
    advance(0);
}

void ApplyProfile::advance(std::size_t from)
{
    // settle() also comes here from ReadingBack, so the phase must go back to Writing for the next
    // value.
    m_phase = Phase::Writing;
    for (m_current = from; m_current < m_results.size(); ++m_current)
        if (m_results[m_current].state == WriteResult::State::Pending)
            return;
    m_ended = true;
}

void ApplyProfile::settle(WriteResult::State state, std::uint8_t exceptionCode)
{
    m_results[m_current].state = state;
    m_results[m_current].exceptionCode = exceptionCode;
    advance(m_current + 1);
}

// Builds the reply a module would send and decodes it like a real one; nothing goes out, and
// station 1 only has to be the same in both frames. A value of 300 (0x012C) gives 01 03 02 01 2C
// and the CRC.
Cli::ReadValue HeldValue(const Cli::Assignment& a, Device::ChannelResolution resolution)
{
    const ByteArray request = Device::EncodeRead(a.parameter, 1, resolution);
    ByteArray reply{1, Modbus::ReadHoldingRegisters, 2, static_cast<std::uint8_t>(a.value >> 8),
                    static_cast<std::uint8_t>(a.value & 0xFF)};
    appendCrc(reply);
    return {a.parameter, Device::DecodeRead(a.parameter, request, reply, resolution), resolution};
}

} // namespace Config
