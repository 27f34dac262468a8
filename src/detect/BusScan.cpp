#include "detect/BusScan.h"

#include "device/DeviceLists.h"
#include "modbus/ReplyMatch.h"
#include "serial/Global.h"

#include <algorithm>
#include <charconv>
#include <string_view>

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

long replyBytes() { return static_cast<long>(Modbus::ExpectedReplySize(BusScan::StationRead(0)).value_or(0)); }

} // namespace

std::vector<int> BusScan::ModuleRates()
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

std::vector<Parity> BusScan::AllParities() { return {Parity::None, Parity::Even, Parity::Odd}; }

ByteArray BusScan::StationRead(std::uint8_t station)
{
    ByteArray request = Device::EncodeRead(Station, station);
    // One read up to the hardware id: the count follows from the map.
    const int count = HardwareId.row->address - Station.row->address + 1;
    request[4] = static_cast<std::uint8_t>(count >> 8);
    request[5] = static_cast<std::uint8_t>(count & 0xFF);
    return request;
}

BusScan::BusScan(Plan plan) : m_plan(std::move(plan)), m_turnaround(LineCount())
{
    m_plan.firstStation = std::clamp(m_plan.firstStation, FirstStation, LastStation);
    m_plan.lastStation = std::clamp(m_plan.lastStation, m_plan.firstStation, LastStation);
    MakeStep();
}

LineSettings BusScan::LineAt(std::size_t index) const
{
    LineSettings line;
    line.baudRate = m_plan.rates[index / m_plan.parities.size()];
    line.parity = m_plan.parities[index % m_plan.parities.size()];
    line.stopBits = m_plan.stopBits;
    return line;
}

Micros BusScan::StationZeroWait(std::size_t index) const
{
    const Micros begins = replyBegins(LineAt(index));
    // No reply can begin sooner; a shorter wait would send the next request into the silence that
    // ends this one.
    return m_plan.wait ? std::max(*m_plan.wait, begins) : begins + UnknownTurnaround;
}

Micros BusScan::SweepWait(std::size_t index) const
{
    if (m_plan.wait)
        return StationZeroWait(index);
    // Where nobody answered at station 00, the slowest module heard at another line setting.
    std::optional<Micros> turnaround = m_turnaround[index];
    if (!turnaround)
        turnaround = *std::max_element(m_turnaround.begin(), m_turnaround.end());
    if (!turnaround)
        return StationZeroWait(index);
    return replyBegins(LineAt(index)) + *turnaround + *turnaround / 4 + TurnaroundMargin;
}

// A reply that begins at the end of the wait has ended, every byte of it, at the end of this.
Micros BusScan::Listen(std::size_t index, Micros wait) const { return wait + characters(LineAt(index), replyBytes()); }

Micros BusScan::Cost(std::size_t index, Micros wait) const
{
    const Micros cost = characters(LineAt(index), RequestBytes) + wait;
    const Micros grain = m_plan.grain;
    return grain > Micros{0} ? (cost + grain - Micros{1}) / grain * grain : cost;
}

Micros BusScan::SweepCost(std::size_t index) const
{
    return Cost(index, SweepWait(index)) * (m_plan.lastStation - m_plan.firstStation + 1);
}

void BusScan::MakeStep()
{
    m_step.reset();
    if (m_stopped || m_lineIndex >= LineCount())
        return;
    Step step;
    step.line = LineAt(m_lineIndex);
    step.station = m_phase == Phase::AtStationZero ? 0 : m_station;
    step.request = StationRead(static_cast<std::uint8_t>(step.station));
    step.wait = m_phase == Phase::AtStationZero ? StationZeroWait(m_lineIndex) : SweepWait(m_lineIndex);
    step.listen = Listen(m_lineIndex, step.wait);
    m_step = std::move(step);
}

void BusScan::Record(const Heard& heard)
{
    if (!m_step)
        return;
    const Step step = *m_step;
    const bool silence = heard.bytes.empty();
    m_done += Cost(m_lineIndex, silence ? step.wait : step.listen);
    const Modbus::Fit fit = silence ? Modbus::Fit::BadCrc : Modbus::MatchReply(step.request, heard.bytes);

    if (m_phase == Phase::AtStationZero) {
        if (!silence)
            Measure(heard);
        // A lone module's refusal does not tell its station: the sweep asks each.
        if (fit == Modbus::Fit::Answer)
            Found(Device::DecodeRead(Station, step.request, heard.bytes).value, heard);
        // Nobody, or one module alone: nothing for a sweep to tell apart.
        const bool oneOrNone = silence || fit == Modbus::Fit::Answer;
        if (oneOrNone && !m_plan.sweepEverywhere)
            NextLine();
        else
            StartSweep();
    } else {
        if (fit == Modbus::Fit::Answer || fit == Modbus::Fit::Exception)
            Found(step.station, heard);
        else if (!silence)
            m_collisions.push_back({step.station, step.line});
        if (++m_station > m_plan.lastStation)
            NextLine();
    }
    MakeStep();
}

// The slowest module's turnaround: the start of the last reply heard, which ends with the last
// byte, beyond the silence before it and its first character.
void BusScan::Measure(const Heard& heard)
{
    const LineSettings line = LineAt(m_lineIndex);
    const Micros lastReplyBegan = heard.lastByte - characters(line, replyBytes() - 1);
    const Micros slowest = std::max(heard.firstByte, lastReplyBegan);
    const Micros turnaround = std::max(slowest - replyBegins(line), Micros{0});
    std::optional<Micros>& kept = m_turnaround[m_lineIndex];
    kept = std::max(kept.value_or(Micros{0}), turnaround);
}

void BusScan::Found(int station, const Heard& heard)
{
    const ByteArray& request = m_step->request;
    const ByteArray& reply = heard.bytes;
    Module module;
    module.station = station;
    module.line = m_step->line;
    module.answerTime = heard.firstByte;
    if (const Device::Reading id = Device::DecodeRead(HardwareId, request, reply);
        id.status == Device::Reading::Status::Value)
        module.hardwareId = static_cast<std::uint16_t>(id.value);
    if (const Device::Reading t = Device::DecodeRead(ModuleTemperature, request, reply);
        t.status == Device::Reading::Status::Value || t.status == Device::Reading::Status::SensorError)
        module.moduleTemperature = t;
    // A line without parity (a pseudo-terminal) has the same module answer at every parity: one
    // module is one station, rate, stop bits and hardware id.
    const bool known = std::any_of(m_modules.begin(), m_modules.end(), [&](const Module& m) {
        return m.station == module.station && m.line.baudRate == module.line.baudRate
            && m.line.stopBits == module.line.stopBits && m.hardwareId && m.hardwareId == module.hardwareId;
    });
    if (!known)
        m_modules.push_back(module);
}

void BusScan::StartSweep()
{
    m_phase = Phase::Sweep;
    m_station = m_plan.firstStation;
}

void BusScan::NextLine()
{
    ++m_lineIndex;
    m_phase = Phase::AtStationZero;
}

void BusScan::SkipLine()
{
    if (!m_step)
        return;
    m_refused.push_back(m_step->line);
    NextLine();
    MakeStep();
}

void BusScan::Stop()
{
    m_stopped = true;
    m_step.reset();
}

BusScan::Progress BusScan::CurrentProgress() const
{
    Progress p;
    p.lineCount = LineCount();
    p.lineNumber = std::min(m_lineIndex + 1, p.lineCount);
    p.found = m_modules.size();
    p.collisions = m_collisions.size();
    p.done = m_done;
    if (!m_step)
        return p;
    p.line = m_step->line;
    p.station = m_step->station;
    for (std::size_t index = m_lineIndex; index < LineCount(); ++index) {
        const bool sweeping = index == m_lineIndex && m_phase == Phase::Sweep;
        if (sweeping)
            p.left += Cost(index, SweepWait(index)) * (m_plan.lastStation - m_station + 1);
        else
            p.left += Cost(index, Listen(index, StationZeroWait(index)))
                    + (m_plan.sweepEverywhere ? SweepCost(index) : Micros{0});
    }
    return p;
}
