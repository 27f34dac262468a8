#include "detect/BusScan.h"

#include "device/DeviceLists.h"
#include "modbus/Error.h"
#include "modbus/ReplyMatch.h"
#include "serial/Global.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace {

using Micros = BusScan::Micros;

// Station, function, first register, count and CRC.
constexpr long RequestBytes = 8;

const Device::Parameter Station = Device::Param("station");
const Device::Parameter HardwareId = Device::Param("hardware-id");
const Device::Parameter ModuleTemperature = Device::Param("module-temperature");

Micros characters(const LineSettings& line, long count) { return CharacterTime(line) * count; }

// The 3.5 characters of silence a module keeps before it answers, and its first character.
Micros replyBegins(const LineSettings& line) { return CharacterTime(line) * 9 / 2; }

long replyBytes() { return static_cast<long>(Modbus::expectedReplySize(BusScan::stationRead(0)).value_or(0)); }

// The gateway saying that nobody answered behind it.
bool nobodyThere(const ByteArray& frame)
{
    const std::optional<Modbus::Exception> e = Modbus::exceptionOf(frame);
    return e && Modbus::meansNobodyThere(e->code) && Modbus::crcHolds(frame);
}

// The silence that ends a frame: 3.5 characters, and no less than a timer's grain.
Micros frameSilence(const LineSettings& line) { return std::max(CharacterTime(line) * 7 / 2, Micros{2000}); }

ByteArray slice(const ByteArray& bytes, std::size_t from, std::size_t size)
{
    return ByteArray(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// The length of the frame at `from` that answers the request or refuses it; 0 for none.
std::size_t frameAt(const ByteArray& bytes, std::size_t from, const ByteArray& request)
{
    for (const std::size_t size : {Modbus::expectedReplySize(request).value_or(0), Modbus::ExceptionReplySize}) {
        if (size == 0 || from + size > bytes.size())
            continue;
        const Modbus::Fit fit = Modbus::matchReply(request, slice(bytes, from, size));
        if (fit == Modbus::Fit::Answer || fit == Modbus::Fit::Exception)
            return size;
    }
    return 0;
}

} // namespace

// What a step heard, frame by frame.
struct BusScan::Parsed {
    struct Frame {
        ByteArray bytes;
        Micros began; // its first byte came
    };
    std::vector<Frame> answers; // that answer the step's request, or refuse it
    std::vector<Frame> late;    // that answer the step before's
    // That answer an earlier read still unanswered, by its place among them.
    std::vector<std::pair<std::size_t, Frame>> older;
    // Bytes as long as a reply at least that fit no request and follow no answer (at station 00,
    // any): replies that garbled each other.
    bool garbled = false;
    bool noise = false; // other bytes that fit no request
    // When the first byte of the last reply came: a clean one's, or the last one's of garbled bytes.
    std::optional<Micros> slowest;

    bool silent() const { return answers.empty() && late.empty() && older.empty() && !garbled; }
};

void BusScan::Heard::add(const ByteArray& chunk, Micros last, Micros character)
{
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        bytes.push_back(chunk[i]);
        arrivals.push_back(last - character * static_cast<long>(chunk.size() - 1 - i));
    }
}

std::vector<int> BusScan::moduleRates()
{
    std::vector<int> rates;
    for (const std::string_view text : Device::bt) {
        int rate = 0;
        std::from_chars(text.data(), text.data() + text.size(), rate);
        if (Global::BaudToCode(rate) >= 0)
            rates.push_back(rate);
    }
    return rates;
}

std::vector<Parity> BusScan::allParities() { return {Parity::None, Parity::Even, Parity::Odd}; }

ByteArray BusScan::stationRead(std::uint8_t station)
{
    ByteArray request = Device::EncodeRead(Station, station);
    // One read up to the hardware id: the count follows from the map.
    const int count = HardwareId.row->address - Station.row->address + 1;
    request[4] = static_cast<std::uint8_t>(count >> 8);
    request[5] = static_cast<std::uint8_t>(count & 0xFF);
    return request;
}

BusScan::BusScan(Plan plan) : m_plan(std::move(plan)), m_turnaround(lineCount())
{
    m_plan.firstStation = std::clamp(m_plan.firstStation, FirstStation, LastStation);
    m_plan.lastStation = std::clamp(m_plan.lastStation, m_plan.firstStation, LastStation);
    makeStep();
}

LineSettings BusScan::lineAt(std::size_t index) const
{
    if (m_plan.networkLine)
        return NetworkLine;
    LineSettings line;
    line.baudRate = m_plan.rates[index / m_plan.parities.size()];
    line.parity = m_plan.parities[index % m_plan.parities.size()];
    line.stopBits = m_plan.stopBits;
    return line;
}

Micros BusScan::stationZeroWait(std::size_t index) const
{
    const Micros begins = replyBegins(lineAt(index));
    // No reply can begin sooner; a shorter wait would send the next request into the silence that
    // ends this one.
    return m_plan.wait ? std::max(*m_plan.wait, begins) : begins + UnknownTurnaround;
}

Micros BusScan::sweepWait(std::size_t index) const
{
    if (m_plan.wait)
        return stationZeroWait(index);
    const Micros begins = replyBegins(lineAt(index));
    if (otherDevices(index))
        return begins + OtherDeviceTurnaround;
    const Micros turnaround = *m_turnaround[index];
    return begins + turnaround + turnaround / 4 + TurnaroundMargin;
}

// A reply that begins at the end of the wait has ended, every byte of it, at the end of this.
Micros BusScan::listen(std::size_t index, Micros wait) const { return wait + characters(lineAt(index), replyBytes()); }

Micros BusScan::cost(std::size_t index, Micros wait) const
{
    const Micros cost = characters(lineAt(index), RequestBytes) + wait;
    const Micros grain = m_plan.grain;
    return grain > Micros{0} ? (cost + grain - Micros{1}) / grain * grain : cost;
}

Micros BusScan::sweepCost(std::size_t index) const
{
    return cost(index, sweepWait(index)) * (m_plan.lastStation - m_plan.firstStation + 1);
}

void BusScan::makeStep()
{
    m_step.reset();
    if (m_stopped || m_lineIndex >= lineCount())
        return;
    Step step;
    step.line = lineAt(m_lineIndex);
    step.station = m_phase == Phase::AtStationZero ? 0 : m_phase == Phase::Confirm ? m_unconfirmed->station : m_station;
    step.confirm = m_phase == Phase::Confirm;
    step.request = stationRead(static_cast<std::uint8_t>(step.station));
    step.wait = m_phase == Phase::AtStationZero ? stationZeroWait(m_lineIndex) : sweepWait(m_lineIndex);
    step.listen = listen(m_lineIndex, step.wait);
    step.pace = m_plan.networkLine ? Micros{0} : CharacterTime(step.line);
    m_step = std::move(step);
}

BusScan::Parsed BusScan::parse(const Heard& heard) const
{
    const Step& step = *m_step;
    const ByteArray& bytes = heard.bytes;
    const std::vector<Micros>& at = heard.arrivals;
    // The read at station 00 fits a reply from any station: no late reply is taken for it.
    const ByteArray* previous = m_previous && m_previous->station != 0 ? &m_previous->request : nullptr;
    // Bytes further apart than a frame's silence (and the driver's pace) belong to different frames.
    const Micros apart = frameSilence(step.line) + m_plan.grain;

    Parsed parsed;
    bool afterClean = false;
    std::optional<std::size_t> runBegin; // of bytes that fit no request
    const auto endRun = [&](std::size_t end) {
        const std::optional<std::size_t> run = std::exchange(runBegin, std::nullopt);
        if (!run)
            return;
        const std::size_t begin = *run;
        // At station 00, which every module answers, bytes as long as a reply are replies that
        // garbled each other even after a clean one: the sweep tells them apart.
        if (end - begin < Modbus::ExceptionReplySize || (afterClean && step.station != 0)) {
            parsed.noise = true;
            return;
        }
        parsed.garbled = true;
        // The last reply among them began its own length before their last byte.
        const Micros lastBegan = std::max(at[begin], at[end - 1] - characters(step.line, replyBytes() - 1));
        parsed.slowest = std::max(parsed.slowest.value_or(lastBegan), lastBegan);
    };
    // The oldest unanswered read that a frame at p answers, as the module answers in turn.
    const auto olderAt = [&](std::size_t p) -> std::optional<std::pair<std::size_t, std::size_t>> {
        for (std::size_t i = 0; i < m_unanswered.size(); ++i) {
            const bool taken = std::any_of(parsed.older.begin(), parsed.older.end(),
                                           [i](const auto& older) { return older.first == i; });
            if (const std::size_t size = taken ? 0 : frameAt(bytes, p, m_unanswered[i].request); size > 0)
                return std::pair{i, size};
        }
        return std::nullopt;
    };
    for (std::size_t p = 0; p < bytes.size();) {
        const std::size_t answer = frameAt(bytes, p, step.request);
        std::size_t late = answer == 0 && previous ? frameAt(bytes, p, *previous) : 0;
        if (const auto older = answer == 0 && late == 0 ? olderAt(p) : std::nullopt) {
            endRun(p);
            parsed.older.emplace_back(older->first, Parsed::Frame{slice(bytes, p, older->second), at[p]});
            p += older->second;
            continue;
        }
        // A gateway's word that nobody answered an earlier request, however late, says nothing more.
        if (answer == 0 && late == 0 && p + Modbus::ExceptionReplySize <= bytes.size()
            && nobodyThere(slice(bytes, p, Modbus::ExceptionReplySize)))
            late = Modbus::ExceptionReplySize;
        if (answer > 0 || late > 0) {
            endRun(p);
            Parsed::Frame frame{slice(bytes, p, answer + late), at[p]};
            if (!nobodyThere(frame.bytes)) {
                if (answer > 0) {
                    parsed.slowest = std::max(parsed.slowest.value_or(frame.began), frame.began);
                    afterClean = true; // what follows the step's own answer is its module's noise
                }
                (answer > 0 ? parsed.answers : parsed.late).push_back(std::move(frame));
            }
            p += answer + late;
            continue;
        }
        if (runBegin && at[p] - at[p - 1] > apart)
            endRun(p);
        if (!runBegin)
            runBegin = p;
        ++p;
    }
    endRun(bytes.size());
    return parsed;
}

void BusScan::record(const Heard& heard)
{
    if (!m_step)
        return;
    const Step step = *m_step;
    m_done += cost(m_lineIndex, heard.bytes.empty() ? step.wait : step.listen);
    for (Unanswered& u : m_unanswered)
        u.before += heard.sincePrevious;
    const Parsed parsed = parse(heard);
    const std::size_t lineIndex = m_lineIndex;
    foundLate(parsed);
    switch (m_phase) {
    case Phase::AtStationZero: atStationZero(parsed); break;
    case Phase::Confirm: confirmed(parsed); break;
    case Phase::Sweep: swept(parsed, heard); break;
    }
    if (m_lineIndex == lineIndex) {
        // The step before, still unanswered, joins the earlier reads (not the read at station 00,
        // whose reply fits every station's).
        if (m_previous && !m_previousAnswered && m_previous->station != 0)
            m_unanswered.push_back({m_previous->station, m_previous->request, heard.sincePrevious});
        m_previous = step;
        m_previousAnswered = !parsed.answers.empty() || parsed.garbled;
    }
    makeStep();
}

void BusScan::foundLate(const Parsed& parsed)
{
    for (const auto& [index, frame] : parsed.older) {
        Unanswered& u = m_unanswered[index];
        found(moduleOf(u.station, u.request, frame.bytes, u.before + frame.began));
        u.answered = true;
    }
    std::erase_if(m_unanswered, [](const Unanswered& u) { return u.answered; });
}

void BusScan::atStationZero(const Parsed& parsed)
{
    // The slowest module's turnaround: beyond the silence before its reply and its first character.
    if (parsed.slowest) {
        const Micros turnaround = std::max(*parsed.slowest - replyBegins(m_step->line), Micros{0});
        std::optional<Micros>& kept = m_turnaround[m_lineIndex];
        kept = std::max(kept.value_or(Micros{0}), turnaround);
    }
    const bool alone = parsed.answers.size() == 1 && !parsed.garbled;
    if (alone) {
        const Parsed::Frame& frame = parsed.answers.front();
        const Module module = moduleOf(0, m_step->request, frame.bytes, frame.began);
        // A lone module's refusal does not tell its station: the sweep asks each.
        if (module.stationRegister && *module.stationRegister >= FirstStation
            && *module.stationRegister <= LastStation) {
            m_unconfirmed = module;
            m_unconfirmed->station = *module.stationRegister;
            m_sweepAfterConfirm = true;
            m_phase = Phase::Confirm;
            return;
        }
    }
    // Nobody: nothing for a sweep to tell apart.
    if (parsed.silent() && !m_plan.sweepEverywhere)
        nextLine();
    else
        startSweep();
}

void BusScan::confirmed(const Parsed& parsed)
{
    const Step& step = *m_step;
    const bool afterStationZero = m_sweepAfterConfirm;
    bool sweep = m_plan.sweepEverywhere;
    if (parsed.answers.size() > 1 || parsed.garbled) {
        collided(step.station);
    } else if (parsed.answers.size() == 1) {
        const Parsed::Frame& frame = parsed.answers.front();
        found(moduleOf(step.station, step.request, frame.bytes, frame.began));
    } else if (afterStationZero) {
        // Nobody at the station the register holds: it is not yet in effect, and the sweep finds
        // the station that answers.
        sweep = true;
    } else {
        found(*m_unconfirmed); // its reply stands: nothing contradicts it
    }
    m_unconfirmed.reset();
    m_sweepAfterConfirm = false;
    if (!afterStationZero)
        nextStation();
    else if (sweep)
        startSweep();
    else
        nextLine();
}

void BusScan::swept(const Parsed& parsed, const Heard& heard)
{
    const Step& step = *m_step;
    // The step before's late reply is a find there; a second reply to it, a collision.
    for (const Parsed::Frame& frame : parsed.late) {
        if (m_previousAnswered)
            collided(m_previous->station);
        else
            found(moduleOf(m_previous->station, m_previous->request, frame.bytes, heard.sincePrevious + frame.began));
        m_previousAnswered = true;
    }
    if (parsed.answers.size() > 1 || parsed.garbled) {
        collided(step.station);
    } else if (parsed.answers.size() == 1) {
        const Parsed::Frame& frame = parsed.answers.front();
        const Module module = moduleOf(step.station, step.request, frame.bytes, frame.began);
        if (parsed.noise) {
            // Bytes after the reply that form no frame: one more read tells noise from a module.
            m_unconfirmed = module;
            m_phase = Phase::Confirm;
            return;
        }
        found(module);
    }
    nextStation();
}

BusScan::Module BusScan::moduleOf(int station, const ByteArray& request, const ByteArray& reply,
                                  Micros answerTime) const
{
    Module module;
    module.station = station;
    module.line = m_step->line;
    module.answerTime = std::max(answerTime, Micros{0});
    if (const Device::Reading s = Device::DecodeRead(Station, request, reply);
        s.status == Device::Reading::Status::Value)
        module.stationRegister = static_cast<int>(s.value);
    if (const Device::Reading id = Device::DecodeRead(HardwareId, request, reply);
        id.status == Device::Reading::Status::Value)
        module.hardwareId = static_cast<std::uint16_t>(id.value);
    if (const Device::Reading t = Device::DecodeRead(ModuleTemperature, request, reply);
        t.status == Device::Reading::Status::Value || t.status == Device::Reading::Status::SensorError)
        module.moduleTemperature = t;
    return module;
}

void BusScan::found(const Module& module)
{
    // A line without parity (a pseudo-terminal) has the same module answer at every parity: one
    // module is one station, rate, stop bits and hardware id.
    const bool known = std::any_of(m_modules.begin(), m_modules.end(), [&](const Module& m) {
        return m.station == module.station && m.line.baudRate == module.line.baudRate
            && m.line.stopBits == module.line.stopBits && m.hardwareId && m.hardwareId == module.hardwareId;
    });
    if (!known)
        m_modules.push_back(module);
}

void BusScan::collided(int station)
{
    const Collision collision{station, m_step->line};
    const bool known = std::any_of(m_collisions.begin(), m_collisions.end(), [&](const Collision& c) {
        return c.station == collision.station && c.line == collision.line;
    });
    if (!known)
        m_collisions.push_back(collision);
}

void BusScan::startSweep()
{
    m_phase = Phase::Sweep;
    m_station = m_plan.firstStation;
}

void BusScan::nextStation()
{
    m_phase = Phase::Sweep;
    if (++m_station > m_plan.lastStation)
        nextLine();
}

void BusScan::nextLine()
{
    ++m_lineIndex;
    m_phase = Phase::AtStationZero;
    m_previous.reset();
    m_unanswered.clear();
    m_unconfirmed.reset();
}

void BusScan::skipLine()
{
    if (!m_step)
        return;
    m_refused.push_back(m_step->line);
    nextLine();
    makeStep();
}

void BusScan::stop()
{
    m_stopped = true;
    m_step.reset();
}

BusScan::Progress BusScan::currentProgress() const
{
    Progress p;
    p.lineCount = lineCount();
    p.lineNumber = std::min(m_lineIndex + 1, p.lineCount);
    p.found = m_modules.size();
    p.collisions = m_collisions.size();
    p.done = m_done;
    if (!m_step)
        return p;
    p.line = m_step->line;
    p.station = m_step->station;
    p.otherDevices = m_phase == Phase::Sweep && otherDevices(m_lineIndex);
    for (std::size_t index = m_lineIndex; index < lineCount(); ++index) {
        const Micros stationZero = cost(index, listen(index, stationZeroWait(index)));
        const Micros sweep = m_plan.sweepEverywhere ? sweepCost(index) : Micros{0};
        if (index != m_lineIndex || m_phase == Phase::AtStationZero) {
            p.left += stationZero + sweep;
            continue;
        }
        const Micros station = cost(index, sweepWait(index));
        if (m_phase == Phase::Confirm)
            p.left += station + (m_sweepAfterConfirm ? sweep : station * (m_plan.lastStation - m_station));
        else
            p.left += station * (m_plan.lastStation - m_station + 1);
    }
    return p;
}
