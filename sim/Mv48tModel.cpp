/*
 * Simulates the temperature module behind its Modbus RTU registers. handleRequest checks a frame's
 * CRC and station, then hands it to a read or write method, which reaches the state through
 * readRegister, checkWrite and applyWrite. Line parameters exist twice: the registers show and
 * change the stored set, while lineSettings uses the active set, which follows at a restart or a
 * communication reset. Temperatures are computed from the clock whenever they are asked for.
 * Relays keep their state between evaluations, so updateRelays runs before a request is dispatched
 * and again after writes.
 */
#include "sim/Mv48tModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr std::uint8_t ReadHolding = 0x03;
constexpr std::uint8_t WriteSingle = 0x06;
constexpr std::uint8_t WriteMultiple = 0x10;
// 125 registers make 250 data bytes, which still fits the one-byte count in the reply.
constexpr std::uint16_t MaxReadCount = 125;
constexpr std::uint16_t MaxWriteCount = 123;

// The sum is computed as int, so a block that ends at the top of the address space does not wrap.
bool inBlock(std::uint16_t address, std::uint16_t base, int count) { return address >= base && address < base + count; }

void appendWord(ByteArray& frame, std::uint16_t value)
{
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The CRC goes out low byte first, the opposite of the register words that appendWord writes.
ByteArray withCrc(ByteArray frame)
{
    const std::uint16_t crc = ModuleCrc(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// The top bit of the function code marks an exception: a failed 0x03 comes back as 0x83, followed
// by the status as the exception code.
ByteArray exceptionReply(std::uint8_t station, std::uint8_t function, ModbusStatus status)
{
    return withCrc({station, static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(status)});
}

// Tenths from hundredths, to the nearest, halves away from zero.
std::int32_t toTenths(std::int32_t hundredths)
{
    // Integer division cuts towards zero, so a negative value is rounded by its magnitude: 2345
    // gives 235 and -2345 gives -235, where (-2345 + 5) / 10 would give -234.
    return hundredths >= 0 ? (hundredths + 5) / 10 : -((-hundredths + 5) / 10);
}

} // namespace

std::uint16_t ModuleCrc(const std::uint8_t* data, std::size_t size)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The bits are taken lowest first, so the register shifts right and uses the reflected
        // polynomial 0xA001.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// The code is the rate's index in BaudRates, which lineSettings uses to get the rate back; a rate
// not in the table has no code.
std::optional<std::uint16_t> Mv48tModel::baudCodeOfRate(int rate)
{
    const auto code = std::find(BaudRates.begin(), BaudRates.end(), rate) - BaudRates.begin();
    if (code == std::ssize(BaudRates))
        return std::nullopt;
    return static_cast<std::uint16_t>(code);
}

bool Mv48tModel::isInputTypeCode(std::uint16_t code) { return code <= 0x0A || (code >= 0x10 && code <= 0x17); }

// Members are initialised in the order of their declaration, so m_bornTick must be declared before
// m_powerUpTick, and m_stored before m_active, since the later one reads the earlier. The birth
// tick is the origin of the drift, the power-up tick that of the reset window.
Mv48tModel::Mv48tModel(const TickSource& clock, const ModuleConfig& config)
    : m_clock(clock),
      m_bornTick(clock.now()),
      m_powerUpTick(m_bornTick),
      m_stored{config.station, config.baudCode, config.parityCode, config.stopBitsCode},
      m_active(m_stored),
      m_hardwareId(config.hardwareId),
      m_restartCode(config.restartCode),
      m_resetCode(config.resetCode),
      m_moduleHundredths(config.moduleHundredths),
      m_drift(config.drift)
{
    for (int c = 0; c < ChannelCount; ++c)
        m_channels[static_cast<std::size_t>(c)].baseHundredths = config.channelHundredths[static_cast<std::size_t>(c)];
}

// Makes stored line parameters take effect and opens the reset window anew. Channels, relays and
// the drift's time base are left as they are.
void Mv48tModel::restart()
{
    m_active = m_stored;
    m_powerUpTick = m_clock.now();
}

// Takes over the state of a freshly built model member by member, so a new member of the class
// needs its line here. m_bornTick is left out, so the drift runs on from the old time base while
// the reset window starts again.
void Mv48tModel::replaceBy(const ModuleConfig& config)
{
    const Mv48tModel fresh(m_clock, config);
    m_powerUpTick = fresh.m_powerUpTick;
    m_stored = fresh.m_stored;
    m_active = fresh.m_active;
    m_hardwareId = fresh.m_hardwareId;
    m_restartCode = fresh.m_restartCode;
    m_resetCode = fresh.m_resetCode;
    m_channels = fresh.m_channels;
    m_relays = fresh.m_relays;
    m_moduleHundredths = fresh.m_moduleHundredths;
    m_drift = fresh.m_drift;
}

LineSettings Mv48tModel::lineSettings() const
{
    LineSettings s;
    // The constructor takes the configured code unchecked; a code beyond the table gets the last
    // rate instead of reading past the end.
    s.baudRate = BaudRates[std::min<std::size_t>(m_active.baudCode, BaudRates.size() - 1)];
    s.dataBits = 8;
    s.parity = ParityOfCode(m_active.parityCode);
    // Code 1 (1.5 stop bits) and code 2 both come out as two stop bits.
    s.stopBits = m_active.stopBitsCode == 0 ? 1 : 2;
    return s;
}

// Slow, smooth wandering: a sine of a few minutes' period, a different phase per sensor.
std::int32_t Mv48tModel::driftHundredths(int phaseIndex, double amplitude, double periodS) const
{
    if (!m_drift)
        return 0;
    // Ticks are taken as milliseconds, t is in seconds. With amplitude 25 and a period of 240 s,
    // sensor 0 stands at 0 at birth and at +25 hundredths after 60 s.
    const double t = static_cast<double>(m_clock.now() - m_bornTick) / 1000.0;
    const double phase = 2 * std::numbers::pi * t / periodS + 1.3 * phaseIndex;
    return static_cast<std::int32_t>(std::lround(amplitude * std::sin(phase)));
}

std::int32_t Mv48tModel::channelHundredths(int channel) const
{
    const Channel& ch = m_channels[static_cast<std::size_t>(channel)];
    // A disabled channel reads the same as one with an open sensor.
    if (!ch.enabled || ch.sensorOpen)
        return SensorErrorHundredths;
    // The offset is kept in tenths, hence the factor 10: a base of 2500 with offset -5 and no
    // drift gives 2450. Periods grow by 60 s per channel, so the channels do not move in step.
    return ch.baseHundredths + driftHundredths(channel, 25, 240.0 + 60.0 * channel) + ch.offsetTenths * 10;
}

std::int32_t Mv48tModel::channelTenths(int channel) const
{
    const std::int32_t h = channelHundredths(channel);
    // The error value is a marker, not a temperature, so it is exchanged for its tenths
    // counterpart instead of being rounded.
    return h == SensorErrorHundredths ? SensorErrorTenths : toTenths(h);
}

std::int32_t Mv48tModel::moduleTenths() const { return toTenths(m_moduleHundredths + driftHundredths(4, 15, 900.0)); }

// The relays do not react here; they follow at the next relayOn, register write or dispatched
// request.
void Mv48tModel::setChannelTemperature(int channel, std::int32_t hundredths)
{
    m_channels[static_cast<std::size_t>(channel)].baseHundredths = hundredths;
}

void Mv48tModel::setSensorOpen(int channel, bool open)
{
    m_channels[static_cast<std::size_t>(channel)].sensorOpen = open;
}

void Mv48tModel::setModuleTemperature(std::int32_t hundredths) { m_moduleHundredths = hundredths; }

// Remote control: the relay follows its manual switch. With a channel as source, alarm mode
// energises it while the temperature lies outside [lower, upper]; temperature-control mode
// (heating with hysteresis) switches it on below the lower limit and off above the upper one,
// keeping its state in between. A sensor error raises the alarm and switches heating off.
void Mv48tModel::updateRelays()
{
    for (Relay& r : m_relays) {
        // Source 0 is the manual switch; source n stands for channel n - 1.
        if (r.source == 0) {
            r.on = r.manual != 0;
            continue;
        }
        const std::int32_t t = channelHundredths(r.source - 1);
        const bool sensorError = t == SensorErrorHundredths;
        // Limits are in tenths and the temperature in hundredths. For heating with limits 200 and
        // 250, 1990 switches on, 2200 keeps the state and 2510 switches off. A temperature equal
        // to a limit counts as inside. The upper limit is tested first, so "off" wins if the
        // limits are set crosswise.
        const std::int32_t lower = r.lowerTenths * 10, upper = r.upperTenths * 10;
        if (r.mode == AlarmMode)
            r.on = sensorError || t < lower || t > upper;
        else if (sensorError || t > upper)
            r.on = false;
        else if (t < lower)
            r.on = true;
    }
}

// Not const, because the relays are evaluated against the present temperatures first.
bool Mv48tModel::relayOn(int relay)
{
    updateRelays();
    return m_relays[static_cast<std::size_t>(relay)].on;
}

// Gives nullopt for an address outside the map, which readHolding turns into an exception. Line
// parameters come from the stored set, so a new value reads back before the line uses it. Negative
// numbers go out as two's complement: -5 reads as 0xFFFB.
std::optional<std::uint16_t> Mv48tModel::readRegister(std::uint16_t a) const
{
    switch (a) {
    case Reg::StopBits: return m_stored.stopBitsCode;
    case Reg::Parity: return m_stored.parityCode;
    case Reg::Station: return m_stored.station;
    case Reg::Baud: return m_stored.baudCode;
    case Reg::ModuleTemp: return static_cast<std::uint16_t>(moduleTenths());
    case Reg::HardwareId: return m_hardwareId;
    case Reg::Restart:
    case Reg::ResetComm: return 0; // command registers read as 0
    default: break;
    }
    if (inBlock(a, Reg::Reserved, 5))
        return 0;
    if (inBlock(a, Reg::TempTenths, ChannelCount))
        return static_cast<std::uint16_t>(channelTenths(a - Reg::TempTenths));
    // Each channel takes two registers, high word first, so an even distance from the base selects
    // the upper half: -150 reads as 0xFFFF, then 0xFF6A.
    if (inBlock(a, Reg::TempHundredths, 2 * ChannelCount)) {
        const auto h = static_cast<std::uint32_t>(channelHundredths((a - Reg::TempHundredths) / 2));
        return static_cast<std::uint16_t>((a - Reg::TempHundredths) % 2 == 0 ? h >> 16 : h & 0xFFFF);
    }
    // Neither lambda checks its index; call them only behind the inBlock test for the same base.
    const auto channel = [&](std::uint16_t base) -> const Channel& { return m_channels[a - base]; };
    const auto relay = [&](std::uint16_t base) -> const Relay& { return m_relays[a - base]; };
    if (inBlock(a, Reg::InputType, ChannelCount))
        return channel(Reg::InputType).inputType;
    if (inBlock(a, Reg::Enable, ChannelCount))
        return channel(Reg::Enable).enabled;
    if (inBlock(a, Reg::Offset, ChannelCount))
        return static_cast<std::uint16_t>(channel(Reg::Offset).offsetTenths);
    // A second view of the field behind Reg::Offset, reduced to its low byte: -5 reads as 0x00FB
    // here. applyWrite extends the sign again, so writing 0x00FB stores -5.
    if (inBlock(a, Reg::OffsetAll, ChannelCount))
        return static_cast<std::uint16_t>(channel(Reg::OffsetAll).offsetTenths & 0xFF);
    if (inBlock(a, Reg::RelayMode, RelayCount))
        return relay(Reg::RelayMode).mode;
    if (inBlock(a, Reg::RelaySource, RelayCount))
        return relay(Reg::RelaySource).source;
    if (inBlock(a, Reg::RelayUpper, RelayCount))
        return static_cast<std::uint16_t>(relay(Reg::RelayUpper).upperTenths);
    if (inBlock(a, Reg::RelayLower, RelayCount))
        return static_cast<std::uint16_t>(relay(Reg::RelayLower).lowerTenths);
    if (inBlock(a, Reg::RelayManual, RelayCount))
        return relay(Reg::RelayManual).manual;
    return std::nullopt;
}

// Judges a write without changing anything, which lets writeMultiple test a whole block before it
// applies the first value.
ModbusStatus Mv48tModel::checkWrite(std::uint16_t a, std::uint16_t v) const
{
    const auto valueIf = [](bool ok) { return ok ? ModbusStatus::Ok : ModbusStatus::IllegalDataValue; };
    const auto asSigned = static_cast<std::int16_t>(v);
    switch (a) {
    case Reg::StopBits:
    case Reg::Parity: return valueIf(v <= 2);
    case Reg::Station: return valueIf(v >= 1 && v <= MaxStation);
    case Reg::Baud: return valueIf(v < BaudRates.size());
    case Reg::Restart: return valueIf(v == m_restartCode);
    // The right code is refused as an illegal value once the window after power-up has passed; a
    // restart opens the window again.
    case Reg::ResetComm: return valueIf(v == m_resetCode && msSincePowerUp() <= ResetWindowMs);
    default: break;
    }
    if (inBlock(a, Reg::InputType, ChannelCount))
        return valueIf(isInputTypeCode(v));
    if (inBlock(a, Reg::Enable, ChannelCount) || inBlock(a, Reg::RelayMode, RelayCount)
        || inBlock(a, Reg::RelayManual, RelayCount))
        return valueIf(v <= 1);
    if (inBlock(a, Reg::Offset, ChannelCount))
        return valueIf(asSigned >= MinOffsetTenths && asSigned <= MaxOffsetTenths);
    if (inBlock(a, Reg::OffsetAll, ChannelCount))
        return valueIf(v <= 0xFF); // high byte 0x00, the offset's low byte in the low byte
    if (inBlock(a, Reg::RelaySource, RelayCount))
        return valueIf(v <= 4);
    // Limits take any 16-bit value, read as signed tenths, and are not compared with each other.
    if (inBlock(a, Reg::RelayUpper, RelayCount) || inBlock(a, Reg::RelayLower, RelayCount))
        return ModbusStatus::Ok;
    // Read-only registers and addresses outside the map.
    return ModbusStatus::IllegalDataAddress;
}

// Expects a pair that checkWrite has accepted and does no range check of its own. It leaves the
// relays alone, so the caller runs updateRelays afterwards.
void Mv48tModel::applyWrite(std::uint16_t a, std::uint16_t v)
{
    const auto asSigned = static_cast<std::int16_t>(v);
    switch (a) {
    case Reg::StopBits: m_stored.stopBitsCode = v; return;
    case Reg::Parity: m_stored.parityCode = v; return;
    case Reg::Station: m_stored.station = v; return;
    case Reg::Baud: m_stored.baudCode = v; return;
    case Reg::Restart: restart(); return;
    // Sets both parameter sets at once, so the line settings change without a restart, unlike a
    // write to a single line parameter. The power-up tick stays.
    case Reg::ResetComm: m_stored = m_active = ResetParams; return;
    default: break;
    }
    const auto channel = [&](std::uint16_t base) -> Channel& { return m_channels[a - base]; };
    const auto relay = [&](std::uint16_t base) -> Relay& { return m_relays[a - base]; };
    if (inBlock(a, Reg::InputType, ChannelCount))
        channel(Reg::InputType).inputType = v;
    else if (inBlock(a, Reg::Enable, ChannelCount))
        channel(Reg::Enable).enabled = v;
    else if (inBlock(a, Reg::Offset, ChannelCount))
        channel(Reg::Offset).offsetTenths = asSigned;
    else if (inBlock(a, Reg::OffsetAll, ChannelCount))
        channel(Reg::OffsetAll).offsetTenths = static_cast<std::int8_t>(v & 0xFF);
    else if (inBlock(a, Reg::RelayMode, RelayCount))
        relay(Reg::RelayMode).mode = v;
    else if (inBlock(a, Reg::RelaySource, RelayCount))
        relay(Reg::RelaySource).source = v;
    else if (inBlock(a, Reg::RelayUpper, RelayCount))
        relay(Reg::RelayUpper).upperTenths = asSigned;
    else if (inBlock(a, Reg::RelayLower, RelayCount))
        relay(Reg::RelayLower).lowerTenths = asSigned;
    else if (inBlock(a, Reg::RelayManual, RelayCount))
        relay(Reg::RelayManual).manual = v;
}

ModbusStatus Mv48tModel::writeRegister(std::uint16_t address, std::uint16_t value)
{
    const ModbusStatus status = checkWrite(address, value);
    if (status == ModbusStatus::Ok) {
        applyWrite(address, value);
        updateRelays();
    }
    return status;
}

// Checks follow the Modbus order: function, then quantity and frame layout (03), then the
// addresses (02), then the values (03). A request is carried out whole or not at all.
ByteArray Mv48tModel::handleRequest(const ByteArray& frame)
{
    // Station, function and two CRC bytes are the least a frame can have; the check also keeps
    // size() - 2 from wrapping. An empty result means that the module stays silent.
    if (frame.size() < 4)
        return {};
    const std::uint16_t crc = ModuleCrc(frame.data(), frame.size() - 2);
    if (frame[frame.size() - 2] != (crc & 0xFF) || frame[frame.size() - 1] != (crc >> 8))
        return {};
    // Station 0 is accepted whatever the module's own station is, and it is answered, with 0 as
    // the station in the reply.
    if (frame[0] != 0 && frame[0] != station())
        return {};

    // A write may change limits or mode, so the relays first settle under the old ones; a heating
    // relay between its limits depends on that state.
    updateRelays();
    switch (frame[1]) {
    case ReadHolding: return readHolding(frame);
    case WriteSingle: return writeSingle(frame);
    case WriteMultiple: return writeMultiple(frame);
    default: return exceptionReply(frame[0], frame[1], ModbusStatus::IllegalFunction);
    }
}

ByteArray Mv48tModel::readHolding(const ByteArray& frame) const
{
    const auto fail = [&](ModbusStatus s) { return exceptionReply(frame[0], frame[1], s); };
    // Station, function, first address, count and CRC make exactly 8 bytes.
    if (frame.size() != 8)
        return fail(ModbusStatus::IllegalDataValue);
    const std::uint16_t first = WordAt(frame, 2), count = WordAt(frame, 4);
    if (count < 1 || count > MaxReadCount)
        return fail(ModbusStatus::IllegalDataValue);
    // Computed as int, so a range past 0xFFFF is seen instead of wrapping: 0xFFFF with a count of
    // 1 passes, with 2 it fails.
    if (first + count > 0x10000)
        return fail(ModbusStatus::IllegalDataAddress);

    ByteArray reply{frame[0], frame[1], static_cast<std::uint8_t>(2 * count)};
    // The counter is wider than an address because the end may be 0x10000, which a 16-bit counter
    // would never reach.
    for (std::uint32_t a = first; a < first + count; ++a) {
        const auto value = readRegister(static_cast<std::uint16_t>(a));
        // One unmapped address discards the reply built so far; the exception takes its place.
        if (!value)
            return fail(ModbusStatus::IllegalDataAddress);
        appendWord(reply, *value);
    }
    return withCrc(std::move(reply));
}

ByteArray Mv48tModel::writeSingle(const ByteArray& frame)
{
    if (frame.size() != 8)
        return exceptionReply(frame[0], frame[1], ModbusStatus::IllegalDataValue);
    const ModbusStatus status = writeRegister(WordAt(frame, 2), WordAt(frame, 4));
    if (status != ModbusStatus::Ok)
        return exceptionReply(frame[0], frame[1], status);
    // The frame goes back with its own CRC. After a write to the station register the echo still
    // carries the station that the request was sent to.
    return frame; // the echo of the request
}

ByteArray Mv48tModel::writeMultiple(const ByteArray& frame)
{
    const auto fail = [&](ModbusStatus s) { return exceptionReply(frame[0], frame[1], s); };
    // Seven bytes of header and two of CRC; this must come before frame[6] is read.
    if (frame.size() < 9)
        return fail(ModbusStatus::IllegalDataValue);
    const std::uint16_t first = WordAt(frame, 2), count = WordAt(frame, 4);
    const std::size_t byteCount = frame[6];
    // The count, the byte count and the real length must agree: two registers need a byte count of
    // 4 and a frame of 13 bytes.
    if (count < 1 || count > MaxWriteCount || byteCount != 2u * count || frame.size() != 9 + byteCount)
        return fail(ModbusStatus::IllegalDataValue);
    if (first + count > 0x10000)
        return fail(ModbusStatus::IllegalDataAddress);

    // Addresses first, then values, so that the reply names the first kind of fault.
    for (ModbusStatus wanted : {ModbusStatus::IllegalDataAddress, ModbusStatus::IllegalDataValue}) {
        // If the first register has a bad value and the second a bad address, the first pass skips
        // the value fault and the reply names the address.
        for (std::uint16_t i = 0; i < count; ++i) {
            const ModbusStatus s = checkWrite(static_cast<std::uint16_t>(first + i), WordAt(frame, 7 + 2u * i));
            if (s == wanted)
                return fail(s);
        }
    }
    // Values are applied in ascending address order, so a restart inside the block activates only
    // the parameters written before it.
    for (std::uint16_t i = 0; i < count; ++i)
        applyWrite(static_cast<std::uint16_t>(first + i), WordAt(frame, 7 + 2u * i));
    // Run once after the whole block, so that the relays see new limits together and do not switch
    // on a half-written pair.
    updateRelays();

    // The reply repeats station, function, first address and count, and needs a CRC of its own
    // because the data is left out.
    ByteArray reply(frame.begin(), frame.begin() + 6);
    return withCrc(std::move(reply));
}
