/*
 * Translates between raw holding registers and the parameters of the register map, for commands
 * that work by address. ParseAddress and ParseRegisterValue turn arguments into 16-bit words,
 * MapRegisterAt finds what the map has at an address, and ReadingOf decodes a single word.
 * RegisterRecord then joins address, word and decoded value into one row, which RegisterLayout
 * prints. A temperature in hundredths spans two registers, so the caller decodes it from both and
 * passes the result in. The functions share no changing state.
 */
#include "cli/commands/Registers.h"

#include "core/WholeNumber.h"

#include <cstdio>
#include <utility>

namespace Cli {

namespace {

using Device::Encoding;

// As a register word this is 0xF800; ReadingOf reports it as a sensor error instead of -204.8.
constexpr std::int32_t SensorErrorTenths = -2048;

} // namespace

// Only the low 16 bits are shown, so the result is always six characters and fits the buffer.
std::string Hex4(unsigned word)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", word & 0xFFFF);
    return text;
}

std::optional<MapRegister> MapRegisterAt(std::uint16_t address)
{
    if (const auto p = Device::ParameterAt(address))
        return MapRegister{*p};
    for (const Device::Register& row : Device::Registers()) {
        // A hundredths address of 0 marks a row without such registers. The others take two
        // registers per instance, which gives the upper bound.
        if (row.hundredthsAddress == 0 || address < row.hundredthsAddress
            || address >= row.hundredthsAddress + 2 * Device::InstanceCount)
            continue;
        // Offset 5 gives instance 2 and, being odd, the low word; offset 4 is the high word of the
        // same instance.
        const int offset = address - row.hundredthsAddress;
        return MapRegister{{&row, offset / 2}, offset % 2 ? MapRegister::Part::LowWord : MapRegister::Part::HighWord};
    }
    return std::nullopt;
}

// Decodes by the row's encoding. Codes and station addresses use the low byte alone, so 0x0103
// reads as 3. Signed tenths take the whole word, so 0xFFFB is -5, or -0.5. The offset for all
// channels takes its sign from the low byte: 0x00FB is also -5, where a 16-bit reading would give
// 251.
Device::Reading ReadingOf(const Device::Register& row, std::uint16_t word)
{
    using Status = Device::Reading::Status;
    switch (row.encoding) {
    case Encoding::ListCode:
    case Encoding::InputTypeCode:
    case Encoding::StationAddress: return {Status::Value, word & 0xFF};
    case Encoding::UnsignedWord:
    case Encoding::CommandCode: break;
    case Encoding::SignedTenths: return {Status::Value, static_cast<std::int16_t>(word)};
    case Encoding::Temperature: {
        const std::int32_t tenths = static_cast<std::int16_t>(word);
        return {tenths == SensorErrorTenths ? Status::SensorError : Status::Value, tenths};
    }
    // 00 and the offset's low byte, in tenths.
    case Encoding::AllChannelsOffset: return {Status::Value, static_cast<std::int8_t>(word & 0xFF)};
    }
    return {Status::Value, word};
}

std::optional<std::uint16_t> ParseAddress(std::string_view text)
{
    const auto address = ParseWholeNumber(text);
    // The range is checked before the cast, which would turn 65536 into 0.
    if (!address || *address > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(*address);
}

// Accepts -32768 to 65535 and returns the 16-bit pattern, negative numbers in two's complement: -5
// becomes 0x10000 - 5 = 0xFFFB. So -1 and 65535 give the same word.
std::optional<std::uint16_t> ParseRegisterValue(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    const auto magnitude = ParseWholeNumber(negative ? text.substr(1) : text);
    if (!magnitude || *magnitude > (negative ? 0x8000 : 0xFFFF))
        return std::nullopt;
    return static_cast<std::uint16_t>(negative ? 0x10000 - *magnitude : *magnitude);
}

Layout RegisterLayout(std::string status)
{
    Layout layout;
    layout.json = Layout::JsonShape::Array;
    layout.wrapper = "registers";
    layout.csv = {Member("address"), Member("address-hex"), Member("value"), Member("value-hex"),
                  Member("name"),    Member("text"),        Member("unit")};
    // The status is moved into the lambda, which outlives this call inside the layout, and is
    // appended to each table row.
    layout.table = [status = std::move(status)](const Record& r) {
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, "%s %5s  %s %5s  ", r.text("address-hex").c_str(),
                      r.text("address").c_str(), r.text("value-hex").c_str(), r.text("value").c_str());
        std::string line = numbers + Padded(r.text("name"), 20) + r.text("decoded");
        // Drops the padding left when a row has no name or decoded text, before the status is
        // added.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return status.empty() ? line : line + "  " + status;
    };
    return layout;
}

// The raw address and word are always present; the name needs a known register and the value a
// decoded one. Undecoded members are null in JSON, though the table may still print a note in
// place of the value.
Record RegisterRecord(std::uint16_t address, std::uint16_t value, const std::optional<MapRegister>& known,
                      const std::optional<ReadValue>& decoded)
{
    Record r;
    r.add("address", address);
    r.add("address-hex", Hex4(address));
    r.add("value", value);
    r.add("value-hex", Hex4(value));
    r.add("name", known ? Json(known->parameter.name()) : Json());
    if (decoded) {
        r.add("decoded", JsonValue(*decoded), ValueWithUnit(*decoded));
        r.add("text", ValueText(*decoded));
        if (!UnitOf(*decoded).empty())
            r.add("unit", std::string(UnitOf(*decoded)));
        return r;
    }
    // A word of a temperature in hundredths is decoded with its pair, and alone it is told so.
    const auto part = known ? known->part : MapRegister::Part::Whole;
    r.add("decoded", nullptr,
          part == MapRegister::Part::HighWord  ? "(high word of hundredths)"
          : part == MapRegister::Part::LowWord ? "(low word of hundredths)"
                                               : "");
    r.add("text", nullptr);
    return r;
}

} // namespace Cli
