#pragma once

#include "core/ByteArray.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The module's parameters as data: one row per parameter, with a stable ASCII name, the register
// and its stride for the four channels or relays, how its value travels, its value list with the
// window's texts and an ASCII word for each entry, and the reply kind the window waits for when it reads it. Every front end builds
// its requests and reads its replies through this table, so no register address is written twice.
namespace Device {

enum class Encoding {
    ListCode,          // 00 code; the code is the position in the value list
    InputTypeCode,     // 00 code; the code comes from the input-type table (type_to_ListIndex)
    SignedTenths,      // signed 16-bit tenths of a degree
    Temperature,       // signed 16-bit tenths, or 32-bit hundredths; with the sensor-error values
    StationAddress,    // written as an unsigned word, read back by its low byte
    UnsignedWord,      // 0..65535
    AllChannelsOffset, // four registers 00 LL: the low byte of the offset in tenths, for every channel
    CommandCode,       // a 16-bit code the module needs before it acts
};

// Which instances a row has: one for the module, four for the channels or the relays.
enum class Family { Module, Channel, Relay };

struct Register {
    std::string_view field; // "offset"; the full name adds the family: "ch2.offset"
    Family family;
    std::uint16_t address; // of the first instance, in tenths for temperatures
    Encoding encoding;
    bool readable;
    bool writable;
    std::span<const std::string_view> values; // list entries, position = code (ListCode)
    std::span<const std::string_view> words;  // the entries in ASCII, for a keyboard without Chinese
    std::int32_t replyKind;                   // what a read's reply is for the window; rkNone for write-only rows
    std::uint16_t hundredthsAddress = 0;      // Temperature rows of the channels: two registers each
    std::string_view unit = {};
};

inline constexpr int InstanceCount = 4; // channels and relays

// Every row of the module's map.
std::span<const Register> Registers();

// One parameter: a row, and the channel or relay (0..3) for the families that have four.
struct Parameter {
    const Register* row = nullptr;
    int instance = 0;

    std::string name() const; // "station", "ch1.temperature", "relay4.high"
    bool operator==(const Parameter&) const = default;
};

// The parameter of a stable name; nullopt for a name the map lacks.
std::optional<Parameter> FindParameter(std::string_view name);
// The row with that field and family: Row("offset", Family::Channel).
const Register& Row(std::string_view field, Family family);
Parameter Param(std::string_view field, Family family = Family::Module, int instance = 0);

// Temperature registers are read in tenths (one register) or hundredths (two).
enum class ChannelResolution { Tenths, Hundredths };

// Requests, without their CRC: station, function, data.
// A read of the parameter (function 03).
ByteArray EncodeRead(const Parameter& p, std::uint8_t station,
                     ChannelResolution resolution = ChannelResolution::Tenths);
// One read of the row's four instances in a row ("ch*.temperature": 0x0028, four registers).
ByteArray EncodeReadAll(const Register& row, std::uint8_t station,
                        ChannelResolution resolution = ChannelResolution::Tenths);
// A write of one raw register value (function 06): the list code, the tenths, the word.
ByteArray EncodeWrite(const Parameter& p, std::uint8_t station, std::uint16_t value);
// One write of the same value to the row's four instances (function 0x10). For the all-channels
// offset the value is the tenths, of which each register takes 00 and the low byte.
ByteArray EncodeWriteAll(const Register& row, std::uint8_t station, std::uint16_t value);
// The port scan's probe: a read of five reserved registers from 0x0000 at station 0, which every
// module answers whatever its own station address.
ByteArray EncodeProbe();

// True for the module's own line settings and station address: a write is stored at once but
// takes effect only when the module restarts.
bool TakesEffectAtRestart(const Register& row);
// Whether the module is still reached after it restarts with `code` in the row: for its station a
// station address from 1 to 247, for its line settings an entry of the row's list; any code of
// another row.
bool KeepsModuleReachable(const Register& row, std::uint16_t code);

// A value as it travels: the register content in the row's units (list code, tenths, hundredths,
// word). For an input type the code is the module's code, not the list position.
struct Reading {
    enum class Status { Value, SensorError, Exception, Mismatch };

    Status status = Status::Mismatch;
    std::int32_t value = 0;         // Value
    std::uint8_t exceptionCode = 0; // Exception

    bool operator==(const Reading&) const = default;
};

// The reading of the parameter in the reply (a frame with its CRC) to a read `request` (without
// its CRC) of that parameter or of a block that holds it. Mismatch for a frame that does not
// answer the request, or a request that does not cover the parameter.
Reading DecodeRead(const Parameter& p, const ByteArray& request, const ByteArray& reply,
                   ChannelResolution resolution = ChannelResolution::Tenths);

// The position in the row's value list that a code stands for; nullopt when it has no entry.
std::optional<int> ListPosition(const Register& row, std::int32_t code);
// The code that a position of the row's value list stands for.
std::optional<std::uint16_t> CodeOfPosition(const Register& row, int position);

// Whether the texts are the same but for the case of ASCII letters ("NONE", "none").
bool SameAsciiText(std::string_view a, std::string_view b);

// A Modbus exception code's meaning in the window's words ("非法数据地址"), "未知异常" for codes
// beyond the standard four and a gateway's two (0A, 0B).
std::string ExceptionMeaning(std::uint8_t code);

// A value as the window shows it: "PT100", "9600", "23.5", "25.00", "错误", "65535".
std::string FormatReading(const Parameter& p, const Reading& reading,
                          ChannelResolution resolution = ChannelResolution::Tenths);
// The ASCII word of a list value read ("pt100", "alarm"); empty for a value that is no list entry.
std::string_view ListWord(const Parameter& p, const Reading& reading);

// The parameter whose register (in tenths for temperatures) is `address`; nullopt for none.
std::optional<Parameter> ParameterAt(std::uint16_t address);

// What a request (with or without its CRC) asks, by the map's names: "read ch1.temperature",
// "read ch1.temperature … ch4.temperature (0.01)", "write relay1.high = 100.5", "write ch*.type = K".
std::string DescribeRequest(const ByteArray& request);
// What its reply (with its CRC) says: "ch1.temperature = 23.5", "relay1.high = 100.5 ok";
// empty when the reply does not answer the request.
std::string DescribeReply(const ByteArray& request, const ByteArray& reply);

// A value typed by a user, in the window's units and texts, as a list entry's ASCII word or as a
// code: "PT100", "pt100" or "0x10" for an input type, "alarm" or "报警模式" for a relay mode, "9600" or "5" for the baud rate (never 43000 or 56000), "-1.5" for an offset.
// The raw register value to write, or the reason it cannot be written.
struct ParsedValue {
    // Why a text cannot be written, for a front end to word in its own language.
    enum class Refusal { None, ReadOnly, NotInList, NotUsableFromPc, NotANumber, OutOfRange };

    std::optional<std::uint16_t> value;
    std::string error;
    Refusal refusal = Refusal::None;
    std::string_view range = {}; // OutOfRange: the values the row takes, "-12.8~12.7"
};
ParsedValue ParseValue(const Parameter& p, std::string_view text);

} // namespace Device
