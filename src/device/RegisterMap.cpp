/*
 * Turns named module settings into Modbus request bytes, and replies back into values and texts,
 * driven by one table, Map. A Parameter is a row of Map plus a zero-based channel or relay
 * instance, from which addressOf derives the register. Reading runs from EncodeRead or
 * EncodeReadAll to DecodeRead, which needs the request beside the reply, then to FormatReading or
 * ListWord. Writing runs from ParseValue to EncodeWrite or EncodeWriteAll. The Describe functions
 * work backwards from raw frames. The ChannelResolution a request was encoded with must also be
 * used to decode and format its reply.
 */
#include "device/RegisterMap.h"

#include "core/WholeNumber.h"
#include "device/DeviceLists.h"
#include "device/NumberText.h"
#include "device/ReplyKinds.h"
#include "modbus/Error.h"
#include "modbus/ReplyMatch.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Device {

namespace {

// The relay output is only written: 1 switches it on, 0 off.
inline constexpr std::array<std::string_view, 2> RelayOutput = {"关", "开"};

// The ASCII word of each list entry, in the list's order; the lists of numbers are their own words.
inline constexpr std::array<std::string_view, usart_PS.size()> ParityWords = {"none", "odd", "even"};
// clang-format off
inline constexpr std::array<std::string_view, IN_Type.size()> InputTypeWords = {
    "pt100", "pt1000", "pt10", "pt500", "pt800", "cu10", "cu50", "cu100", "ba1", "ba2",
    "g53",   "k",      "j",    "r",     "s",     "t",    "e",    "b",     "n",
};
// clang-format on
inline constexpr std::array<std::string_view, CH_EN.size()> EnableWords = {"disabled", "enabled"};
// Word tables take their size from their list because entryNamed, joinedEntries and ListWord use
// one position for both. A surplus word fails to compile, but a missing one silently becomes an
// empty text.
inline constexpr std::array<std::string_view, relay_mode.size()> RelayModeWords = {"alarm", "control"};
inline constexpr std::array<std::string_view, DACOUT_Type1.size()> RelaySourceWords = {"remote", "ch1", "ch2", "ch3",
                                                                                       "ch4"};
inline constexpr std::array<std::string_view, RelayOutput.size()> RelayOutputWords = {"off", "on"};

// The reading that stands for a sensor error, -204.8 degrees, in each resolution: the single word
// 0xF800 here, the word pair 0xFFFF 0xB000 below.
constexpr std::int32_t SensorErrorTenths = -2048;
constexpr std::int32_t SensorErrorHundredths = -20480;
// In a read reply the data follows the station, the function and the byte count.
constexpr std::size_t DataPos = 3;

using E = Encoding;
using F = Family;

// clang-format off
constexpr Register Map[] = {
    // field              family       address encoding             read   write  values        words             reply kind
    {"station",            F::Module,  0x001E, E::StationAddress,   true,  true,  {},           {},               rkStationAddr},
    {"baud",               F::Module,  0x001F, E::ListCode,         true,  true,  bt,           bt,               rkBaud},
    {"stop-bits",          F::Module,  0x0008, E::ListCode,         true,  true,  usart_stop,   usart_stop,       rkStopBits},
    {"parity",             F::Module,  0x0009, E::ListCode,         true,  true,  usart_PS,     ParityWords,      rkParity},
    {"hardware-id",        F::Module,  0x0021, E::UnsignedWord,     true,  false, {},           {},               rkHardwareId},
    {"module-temperature", F::Module,  0x0020, E::Temperature,      true,  false, {},           {},               rkDeviceTemp, 0, "℃"},
    {"restart",            F::Module,  0x0025, E::CommandCode,      false, true,  {},           {},               rkNone},
    {"reset-comm",         F::Module,  0x0109, E::CommandCode,      false, true,  {},           {},               rkResetComm},
    {"channels.offset",    F::Module,  0x01F4, E::AllChannelsOffset, false, true, {},           {},               rkNone, 0, "℃"},
    {"temperature",        F::Channel, 0x0028, E::Temperature,      true,  false, {},           {},               rkTempCh1, 0x02A8, "℃"},
    {"type",               F::Channel, 0x00DC, E::InputTypeCode,    true,  true,  IN_Type,      InputTypeWords,   rkInputType},
    {"offset",             F::Channel, 0x02F8, E::SignedTenths,     true,  true,  {},           {},               rkOffset, 0, "℃"},
    {"enable",             F::Channel, 0x0258, E::ListCode,         true,  true,  CH_EN,        EnableWords,      rkChannelEnable},
    {"mode",               F::Relay,   0x0384, E::ListCode,         true,  true,  relay_mode,   RelayModeWords,   rkRelayMode},
    {"source",             F::Relay,   0x0398, E::ListCode,         true,  true,  DACOUT_Type1, RelaySourceWords, rkRelaySource},
    {"high",               F::Relay,   0x03AC, E::SignedTenths,     true,  true,  {},           {},               rkRelayHigh, 0, "℃"},
    {"low",                F::Relay,   0x03C0, E::SignedTenths,     true,  true,  {},           {},               rkRelayLow, 0, "℃"},
    {"output",             F::Relay,   0x03D4, E::ListCode,         false, true,  RelayOutput,  RelayOutputWords, rkNone},
};
// clang-format on

std::string_view familyPrefix(Family family)
{
    switch (family) {
    case Family::Channel: return "ch";
    case Family::Relay: return "relay";
    case Family::Module: break;
    }
    // Module rows have no prefix and no instance number; their field is the whole name.
    return {};
}

bool hundredths(const Register& row, ChannelResolution resolution)
{
    // Both conditions count, so a caller may pass Hundredths for a row that has no such registers:
    // it is then treated as a plain one-register row.
    return row.hundredthsAddress != 0 && resolution == ChannelResolution::Hundredths;
}

int registersOf(const Register& row, ChannelResolution resolution) { return hundredths(row, resolution) ? 2 : 1; }

std::uint16_t addressOf(const Parameter& p, ChannelResolution resolution)
{
    const int count = registersOf(*p.row, resolution);
    const std::uint16_t first = hundredths(*p.row, resolution) ? p.row->hundredthsAddress : p.row->address;
    // Instances lie next to each other, spaced by the registers each one takes. Channel 2 is
    // instance 1: its temperature is at 0x0028 + 1 = 0x0029 in tenths and at 0x02A8 + 2 = 0x02AA
    // in hundredths.
    return static_cast<std::uint16_t>(first + p.instance * count);
}

void appendWord(ByteArray& frame, std::uint16_t word)
{
    // Modbus sends the high byte of a register first; WordAt has to read in the same order.
    frame.push_back(static_cast<std::uint8_t>(word >> 8));
    frame.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

ByteArray head(std::uint8_t station, std::uint8_t function, std::uint16_t address)
{
    // The four bytes that begin each request built here. No checksum is added in this namespace,
    // so the encoded frames end with their last data byte.
    ByteArray frame{station, function};
    appendWord(frame, address);
    return frame;
}

// Changes only A to Z and ignores the locale, so the bytes of UTF-8 Chinese texts pass through
// unaltered and must match exactly.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool SameAsciiText(std::string_view a, std::string_view b)
{
    // The lengths are compared first because std::equal gets no end for b and would read past a
    // shorter one.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}


// The list entry a text names: its own text, its word, or for numeric lists the same number ("1"
// is "1.0").
std::optional<int> entryNamed(const Register& row, std::string_view text)
{
    // Texts and words are tried over the whole list before any numeric comparison, so an exact
    // name wins over an equal number.
    for (std::size_t i = 0; i < row.values.size(); ++i)
        if (SameAsciiText(row.values[i], text) || SameAsciiText(row.words[i], text))
            return static_cast<int>(i);
    const Tenths number = TenthsFromText(text);
    if (number.error != TenthsError::None)
        return std::nullopt;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        // Entries that are not numbers, or are too large for 16-bit tenths such as "9600", are
        // passed over here; those can be named only by their text or their code.
        const Tenths entry = TenthsFromText(row.values[i]);
        if (entry.error == TenthsError::None && entry.value == number.value)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

// "alarm (报警模式), control (温控模式)"; an entry whose word is its text but for case, by its text
// alone ("PT100").
std::string joinedEntries(const Register& row)
{
    std::string all;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        all += all.empty() ? "" : ", ";
        if (SameAsciiText(row.words[i], row.values[i]))
            all += row.values[i];
        else
            all += std::string(row.words[i]) + " (" + std::string(row.values[i]) + ")";
    }
    return all;
}

ParsedValue invalid(std::string message, ParsedValue::Refusal refusal, std::string_view range = {})
{
    return {std::nullopt, std::move(message), refusal, range};
}

} // namespace

std::span<const Register> Registers() { return Map; }

std::string Parameter::name() const
{
    if (!row)
        return {};
    // Other families show the instance counted from 1: row "offset" with instance 1 is
    // "ch2.offset".
    if (row->family == Family::Module)
        return std::string(row->field);
    return std::string(familyPrefix(row->family)) + std::to_string(instance + 1) + "." + std::string(row->field);
}

std::optional<Parameter> FindParameter(std::string_view name)
{
    for (const Register& row : Map) {
        const int instances = row.family == Family::Module ? 1 : InstanceCount;
        for (int i = 0; i < instances; ++i) {
            // Builds the name of each candidate and compares it exactly, so name() alone defines
            // the spelling. "ch2.offset" is found as instance 1, while "CH2.offset" and
            // "ch0.offset" are not found.
            const Parameter p{&row, i};
            if (p.name() == name)
                return p;
        }
    }
    return std::nullopt;
}

const Register& Row(std::string_view field, Family family)
{
    // Field and family must both match: asking for "offset" in the Relay family finds nothing and
    // ends the program. Use FindParameter for names that come from outside.
    for (const Register& row : Map)
        if (row.field == field && row.family == family)
            return row;
    std::abort(); // a field the map lacks is a programming error
}

Parameter Param(std::string_view field, Family family, int instance) { return {&Row(field, family), instance}; }

ByteArray EncodeRead(const Parameter& p, std::uint8_t station, ChannelResolution resolution)
{
    // For the temperature of channel 2 at station 1 in hundredths the result is 01 03 02 AA 00 02:
    // one value, two registers.
    ByteArray frame = head(station, Modbus::ReadHoldingRegisters, addressOf(p, resolution));
    appendWord(frame, static_cast<std::uint16_t>(registersOf(*p.row, resolution)));
    return frame;
}

ByteArray EncodeReadAll(const Register& row, std::uint8_t station, ChannelResolution resolution)
{
    // Starts at instance 0 and spans every instance in one request. DecodeRead can then be called
    // with the same request and reply for each instance in turn. Meant for Channel and Relay rows,
    // whose instances are consecutive registers.
    ByteArray frame = head(station, Modbus::ReadHoldingRegisters, addressOf({&row, 0}, resolution));
    appendWord(frame, static_cast<std::uint16_t>(InstanceCount * registersOf(row, resolution)));
    return frame;
}

ByteArray EncodeWrite(const Parameter& p, std::uint8_t station, std::uint16_t value)
{
    // Writes go to the base address whatever resolution is used for reading; the only row with a
    // hundredths address is the read-only temperature. An offset of -0.5 for channel 2 at station
    // 1 becomes 01 06 02 F9 FF FB.
    ByteArray frame = head(station, Modbus::WriteSingleRegister, addressOf(p, ChannelResolution::Tenths));
    appendWord(frame, value);
    return frame;
}

ByteArray EncodeWriteAll(const Register& row, std::uint8_t station, std::uint16_t value)
{
    // The layout is station, function, address, register count, byte count, then the words.
    // DescribeRequest relies on it when it reads the first word at byte 7.
    ByteArray frame = head(station, Modbus::WriteMultipleRegisters, row.address);
    appendWord(frame, InstanceCount);
    // The byte count has one byte on the wire and must equal two per register appended below.
    frame.push_back(2 * InstanceCount);
    // The all-channels offset register holds one byte of the offset: 00 LL.
    const std::uint16_t word = row.encoding == Encoding::AllChannelsOffset ? (value & 0xFF) : value;
    // All instances get the same word, which is why DescribeRequest needs only the first one to
    // describe the write.
    for (int i = 0; i < InstanceCount; ++i)
        appendWord(frame, word);
    return frame;
}

ByteArray EncodeProbe()
{
    constexpr std::uint16_t FirstReserved = 0x0000;
    constexpr std::uint16_t ReservedCount = 5;
    // Gives 00 03 00 00 00 05. No row of Map lies in registers 0 to 4, so DescribeRequest shows
    // this frame as "read 5 registers from 0" instead of naming a parameter.
    ByteArray frame = head(0, Modbus::ReadHoldingRegisters, FirstReserved);
    appendWord(frame, ReservedCount);
    return frame;
}

bool TakesEffectAtRestart(const Register& row)
{
    // Matched by field name, so renaming one of these rows in Map must be repeated here, or
    // KeepsModuleReachable stops checking its value.
    return row.family == Family::Module
        && (row.field == "station" || row.field == "baud" || row.field == "stop-bits" || row.field == "parity");
}

bool KeepsModuleReachable(const Register& row, std::uint16_t code)
{
    // Rows outside this group do not alter how the module is addressed or how its line is set, so
    // any code passes.
    if (!TakesEffectAtRestart(row))
        return true;
    if (row.encoding == Encoding::StationAddress)
        return code >= 1 && code <= 247;
    // For the list settings a code must have an entry: parity 2 is EVEN and passes, parity 3 has
    // none and fails.
    return ListPosition(row, code).has_value();
}

Reading DecodeRead(const Parameter& p, const ByteArray& request, const ByteArray& reply, ChannelResolution resolution)
{
    // The match comes before any byte of the reply is used, because the positions below are
    // calculated from the request and hold only for a reply that fits it.
    switch (Modbus::matchReply(request, reply)) {
    case Modbus::Fit::Answer: break;
    case Modbus::Fit::Exception: return {Reading::Status::Exception, 0, Modbus::exceptionOf(reply)->code};
    default: return {};
    }
    // The answer to a write fits its request too, but it carries no register data to decode.
    if (request[1] != Modbus::ReadHoldingRegisters)
        return {};
    const int first = WordAt(request, 2);
    const int count = WordAt(request, 4);
    const int address = addressOf(p, resolution);
    const int registers = registersOf(*p.row, resolution);
    // Refuses a parameter the request did not ask for in full. A hundredths value needs both its
    // registers inside the range, otherwise its low word would be read from beyond the data.
    if (address < first || address + registers > first + count)
        return {};
    // If the request starts at 0x0028, channel 2 in tenths is at 0x0029, so its word begins at 3 +
    // 2 * 1 = 5. In hundredths from 0x02A8 it is at 0x02AA and begins at 3 + 2 * 2 = 7.
    const std::size_t pos = DataPos + 2 * static_cast<std::size_t>(address - first);
    const std::uint16_t word = WordAt(reply, pos);

    switch (p.row->encoding) {
    case Encoding::ListCode:
    case Encoding::InputTypeCode:
    // Only the low byte holds the code; whatever the high byte contains is dropped.
    case Encoding::StationAddress: return {Reading::Status::Value, word & 0xFF};
    case Encoding::UnsignedWord:
    case Encoding::CommandCode: return {Reading::Status::Value, word};
    // The cast restores the sign: 0xFFF1 is -15 tenths, not 65521.
    case Encoding::SignedTenths: return {Reading::Status::Value, static_cast<std::int16_t>(word)};
    case Encoding::Temperature: {
        if (registers == 2) {
            // The high word comes first. The pair is joined unsigned and converted afterwards, so
            // 0xFFFF 0xB000 becomes -20480.
            const auto value = static_cast<std::int32_t>(std::uint32_t{word} << 16 | WordAt(reply, pos + 2));
            return {value == SensorErrorHundredths ? Reading::Status::SensorError : Reading::Status::Value, value};
        }
        const std::int32_t value = static_cast<std::int16_t>(word);
        return {value == SensorErrorTenths ? Reading::Status::SensorError : Reading::Status::Value, value};
    }
    case Encoding::AllChannelsOffset: break;
    }
    return {};
}

std::optional<int> ListPosition(const Register& row, std::int32_t code)
{
    if (row.encoding == Encoding::InputTypeCode) {
        // Tested before the cast to eight bits, where 0x100 would turn into 0 and pass for PT100.
        if (code < 0 || code > 0xFF)
            return std::nullopt;
        const int position = type_to_ListIndex(static_cast<std::uint8_t>(code));
        // type_to_ListIndex answers 0 for a code without an entry; only PT100 itself is code 0.
        if (position == 0 && code != ListIndex_to_type(0))
            return std::nullopt;
        return position;
    }
    // In the other lists the code is the position itself. Rows without a list have no values, so
    // every code gives nullopt.
    if (code < 0 || static_cast<std::size_t>(code) >= row.values.size())
        return std::nullopt;
    return code;
}

std::optional<std::uint16_t> CodeOfPosition(const Register& row, int position)
{
    // The reverse of ListPosition. Position -1, a list with no selection, has no code; position 11
    // of the input types gives 0x10.
    if (position < 0 || static_cast<std::size_t>(position) >= row.values.size())
        return std::nullopt;
    if (row.encoding == Encoding::InputTypeCode)
        return ListIndex_to_type(static_cast<std::uint8_t>(position));
    return static_cast<std::uint16_t>(position);
}

std::string ExceptionMeaning(std::uint8_t code)
{
    const auto known = Modbus::knownException(code);
    if (!known)
        return "未知异常";
    switch (*known) {
    case Modbus::ExceptionCode::IllegalFunction: return "非法功能";
    case Modbus::ExceptionCode::IllegalDataAddress: return "非法数据地址";
    case Modbus::ExceptionCode::IllegalDataValue: return "非法数据值";
    case Modbus::ExceptionCode::ServerDeviceFailure: return "从站设备故障";
    case Modbus::ExceptionCode::Acknowledge: return "已确认, 正在处理";
    case Modbus::ExceptionCode::ServerDeviceBusy: return "从站设备忙";
    case Modbus::ExceptionCode::MemoryParityError: return "存储奇偶校验错误";
    case Modbus::ExceptionCode::GatewayPathUnavailable: return "网关路径不可用";
    case Modbus::ExceptionCode::GatewayTargetFailedToRespond: return "网关目标设备无响应";
    }
    return "未知异常";
}

std::string FormatReading(const Parameter& p, const Reading& reading, ChannelResolution resolution)
{
    // Anything but a value is settled here, so the code below can rely on reading.value being
    // filled in.
    switch (reading.status) {
    case Reading::Status::SensorError: return "错误";
    case Reading::Status::Exception:
        return "异常 " + std::to_string(reading.exceptionCode) + " (" + ExceptionMeaning(reading.exceptionCode) + ")";
    case Reading::Status::Mismatch: return "应答不符";
    case Reading::Status::Value: break;
    }
    switch (p.row->encoding) {
    case Encoding::ListCode:
    case Encoding::InputTypeCode:
        if (const auto position = ListPosition(*p.row, reading.value))
            return std::string(p.row->values[static_cast<std::size_t>(*position)]);
        {
            // Room for the longest result: 12 bytes for the four Chinese characters, 3 for the
            // space and 0x, up to 8 hex digits and the terminator.
            char code[24];
            std::snprintf(code, sizeof code, "未知代码 0x%02X", static_cast<unsigned>(reading.value));
            return code;
        }
    case Encoding::Temperature:
        // The number alone does not tell its scale: 2534 is 25.34 in hundredths but 253.4 in
        // tenths, so the resolution must be the one DecodeRead was given.
        return hundredths(*p.row, resolution) ? FormatHundredths(reading.value) : FormatTenths(reading.value);
    case Encoding::SignedTenths:
    case Encoding::AllChannelsOffset: return FormatTenths(reading.value);
    case Encoding::StationAddress:
    case Encoding::UnsignedWord:
    case Encoding::CommandCode: break;
    }
    return std::to_string(reading.value);
}

std::string_view ListWord(const Parameter& p, const Reading& reading)
{
    // Numeric rows have no words and give an empty text, as do failed readings and codes without
    // an entry.
    if (reading.status != Reading::Status::Value || p.row->words.empty())
        return {};
    const auto position = ListPosition(*p.row, reading.value);
    return position ? p.row->words[static_cast<std::size_t>(*position)] : std::string_view{};
}

ParsedValue ParseValue(const Parameter& p, std::string_view text)
{
    const Register& row = *p.row;
    const std::string name = p.name();
    // Checked before the text is looked at, so a read-only parameter is refused as such even when
    // the text is malformed.
    if (!row.writable)
        return invalid(name + " is read-only", ParsedValue::Refusal::ReadOnly);
    text = trimmed(text);
    switch (row.encoding) {
    case Encoding::ListCode:
    case Encoding::InputTypeCode: {
        // Names come before codes, and for stop bits this matters: "1" means the entry 1.0, at
        // position 0, although code 1 belongs to 1.5. Parity has no numeric entries, so there "1"
        // falls through to the code and means ODD.
        std::optional<int> position = entryNamed(row, text);
        if (!position) {
            if (const auto code = ParseWholeNumber(text); code && *code <= 0xFF)
                position = ListPosition(row, static_cast<std::int32_t>(*code));
        }
        if (!position)
            return invalid(name + ": '" + std::string(text) + "' is none of " + joinedEntries(row)
                               + " (or their codes)",
                           ParsedValue::Refusal::NotInList);
        // The baud rule moves 43000 from position 8 to 5, and a moved position means the rate is
        // unusable. Comparing row addresses works because Row returns references into Map, so a
        // Parameter must point into Map as well.
        if (&row == &Row("baud", Family::Module) && ApplyBaudListRule(*position) != *position)
            return invalid(name + ": " + std::string(row.values[static_cast<std::size_t>(*position)])
                               + " bit/s cannot be used from a PC",
                           ParsedValue::Refusal::NotUsableFromPc);
        return {CodeOfPosition(row, *position), {}};
    }
    case Encoding::SignedTenths: {
        const Tenths tenths = TenthsFromText(text);
        if (tenths.error == TenthsError::NotANumber)
            return invalid(name + ": '" + std::string(text) + "' is not a number of degrees",
                           ParsedValue::Refusal::NotANumber);
        if (tenths.error == TenthsError::OutOfRange)
            return invalid(name + ": " + std::string(text) + " lies outside -3276.8 to 3276.7",
                           ParsedValue::Refusal::OutOfRange, "-3276.8~3276.7");
        // A channel's offset is held in one signed byte of tenths, as the all-channels block
        // writes it: the module refuses any other.
        if (&row == &Row("offset", Family::Channel) && !DecimalWithinTenths(text, -128, 127))
            return invalid(name + ": " + std::string(text) + " lies outside -12.8 to 12.7",
                           ParsedValue::Refusal::OutOfRange, "-12.8~12.7");
        // Negative tenths are stored as two's complement: -1.5 becomes -15 and is sent as 0xFFF1.
        return {static_cast<std::uint16_t>(tenths.value), {}};
    }
    case Encoding::AllChannelsOffset: {
        const Tenths tenths = TenthsFromText(text);
        if (tenths.error == TenthsError::NotANumber)
            return invalid(name + ": '" + std::string(text) + "' is not a number of degrees",
                           ParsedValue::Refusal::NotANumber);
        // Also covers numbers too large for 16-bit tenths, so OutOfRange needs no branch of its
        // own. The limits apply to the exact text: 12.74 is refused although it would round to
        // 127.
        if (!DecimalWithinTenths(text, -128, 127))
            return invalid(name + ": " + std::string(text) + " lies outside -12.8 to 12.7",
                           ParsedValue::Refusal::OutOfRange, "-12.8~12.7");
        // The full 16-bit form is returned, 0xFFFB for -0.5; EncodeWriteAll later keeps only the
        // low byte and sends 00 FB.
        return {static_cast<std::uint16_t>(tenths.value), {}};
    }
    case Encoding::StationAddress: {
        // The module answers stations 1 to 247 only; another value would leave it unreachable.
        const auto station = ParseWholeNumber(text);
        if (!station || *station < 1 || *station > 247)
            return invalid(name + ": '" + std::string(text) + "' is not a station address from 1 to 247",
                           ParsedValue::Refusal::OutOfRange, "1~247");
        return {static_cast<std::uint16_t>(*station), {}};
    }
    case Encoding::UnsignedWord:
    case Encoding::CommandCode: {
        const auto word = ParseWholeNumber(text);
        if (!word || *word > 0xFFFF)
            return invalid(name + ": '" + std::string(text) + "' is not a whole number from 0 to 65535",
                           ParsedValue::Refusal::OutOfRange, "0~65535");
        return {static_cast<std::uint16_t>(*word), {}};
    }
    case Encoding::Temperature: break;
    }
    return invalid(name + " is read-only", ParsedValue::Refusal::ReadOnly);
}

std::optional<Parameter> ParameterAt(std::uint16_t address)
{
    for (const Register& row : Map) {
        const int instances = row.family == Family::Module ? 1 : InstanceCount;
        // Searches base addresses only, so a register of the hundredths block is not found.
        // Address 0x00DD is one past 0x00DC and gives instance 1, "ch2.type".
        if (address >= row.address && address < row.address + instances)
            return Parameter{&row, address - row.address};
    }
    return std::nullopt;
}

namespace {

// The parameters a read request covers, and the resolution its addresses imply.
struct ReadCover {
    // In the order of Map, then by instance; DescribeRequest and DescribeReply list them in this
    // order.
    std::vector<Parameter> parameters;
    ChannelResolution resolution = ChannelResolution::Tenths;
};

ReadCover coveredByRead(const ByteArray& request)
{
    ReadCover cover;
    // The shortest complete read request has six bytes; the count is read from the last two.
    if (request.size() < 6 || request[1] != Modbus::ReadHoldingRegisters)
        return cover;
    const int first = WordAt(request, 2);
    const int count = WordAt(request, 4);
    for (const Register& row : Map) {
        // Write-only registers inside the range, such as restart, are left out because a read
        // gives them no value to show.
        if (!row.readable)
            continue;
        const int instances = row.family == Family::Module ? 1 : InstanceCount;
        for (const ChannelResolution resolution : {ChannelResolution::Tenths, ChannelResolution::Hundredths}) {
            // Without this, addressOf would return the tenths address again for such a row and
            // each of its parameters would be listed twice.
            if (resolution == ChannelResolution::Hundredths && row.hundredthsAddress == 0)
                continue;
            for (int i = 0; i < instances; ++i) {
                const Parameter p{&row, i};
                const int address = addressOf(p, resolution);
                // A value counts as covered only with all its registers. One register from 0x02A8
                // covers no temperature, two cover channel 1.
                if (address >= first && address + registersOf(row, resolution) <= first + count) {
                    cover.parameters.push_back(p);
                    cover.resolution = resolution;
                }
            }
        }
    }
    return cover;
}

std::string joinedNames(const std::vector<Parameter>& parameters)
{
    // Shortens a block read to its ends, for example "ch1.temperature … ch2.enable", so what lies
    // between them is not spelled out.
    if (parameters.size() > 2)
        return parameters.front().name() + " … " + parameters.back().name();
    std::string names;
    for (const Parameter& p : parameters)
        names += (names.empty() ? "" : ", ") + p.name();
    return names;
}

// A written register value as the window shows it.
std::string writtenValue(const Parameter& p, std::uint16_t value)
{
    switch (p.row->encoding) {
    // A register word is unsigned, so the cast is needed here: 0xFFF1 shows as -1.5, where the raw
    // 65521 would show as 6552.1.
    case Encoding::SignedTenths: return FormatReading(p, {Reading::Status::Value, static_cast<std::int16_t>(value)});
    case Encoding::CommandCode: {
        char code[8];
        // Six characters and the terminator fit the buffer, since a 16-bit value never needs more
        // than four hex digits.
        std::snprintf(code, sizeof code, "0x%04X", value);
        return code;
    }
    default: return FormatReading(p, {Reading::Status::Value, value});
    }
}

} // namespace

std::string DescribeRequest(const ByteArray& request)
{
    // Bytes 2 to 5 are read below, the address and then a count or a value.
    if (request.size() < 6)
        return {};
    const std::uint16_t address = WordAt(request, 2);
    switch (request[1]) {
    case Modbus::ReadHoldingRegisters: {
        const ReadCover cover = coveredByRead(request);
        if (cover.parameters.empty())
            return "read " + std::to_string(WordAt(request, 4)) + " registers from " + std::to_string(address);
        // Hundredths reads are marked, because the parameter names are the same in both
        // resolutions.
        return "read " + joinedNames(cover.parameters)
             + (cover.resolution == ChannelResolution::Hundredths ? " (0.01)" : "");
    }
    case Modbus::WriteSingleRegister: {
        const auto p = ParameterAt(address);
        if (!p)
            return "write register " + std::to_string(address);
        return "write " + p->name() + " = " + writtenValue(*p, WordAt(request, 4));
    }
    case Modbus::WriteMultipleRegisters: {
        const auto p = ParameterAt(address);
        // Nine bytes are needed for the first data word, at bytes 7 and 8 after the byte count.
        if (!p || request.size() < 9)
            return "write registers from " + std::to_string(address);
        const std::uint16_t value = WordAt(request, 7);
        // Undoes the 00 LL form of the all-channels offset: 0x00FB is read as the signed byte -5
        // and shown as -0.5. Without the cast it would show as 25.1.
        if (p->row->family == Family::Module)
            return "write " + p->name() + " = " + FormatTenths(static_cast<std::int8_t>(value & 0xFF));
        // The star stands for all instances; only the first word is shown, as EncodeWriteAll gives
        // each the same value.
        return "write " + std::string(familyPrefix(p->row->family)) + "*." + std::string(p->row->field) + " = "
             + writtenValue(*p, value);
    }
    default: return {};
    }
}

std::string DescribeReply(const ByteArray& request, const ByteArray& reply)
{
    // Exception replies give an empty text too, since they fit the request but are not an Answer.
    if (Modbus::matchReply(request, reply) != Modbus::Fit::Answer)
        return {};
    // The 6 is the length of "write ", with which the write texts of DescribeRequest begin; change
    // the two together. Writing 2 to the parity gives "parity = EVEN ok".
    if (request[1] != Modbus::ReadHoldingRegisters)
        return DescribeRequest(request).substr(6) + " ok"; // "write " dropped: the echo confirms it
    const ReadCover cover = coveredByRead(request);
    std::string values;
    for (const Parameter& p : cover.parameters)
        values += (values.empty() ? "" : ", ") + p.name() + " = "
                + FormatReading(p, DecodeRead(p, request, reply, cover.resolution), cover.resolution);
    return values;
}

} // namespace Device
