#pragma once

#include "cli/Output.h"
#include "cli/Values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Holding registers by address, as read and write show them: the address and the value in
// decimal and hex, and the register map's name and value beside every register it knows.
namespace Cli {

// A register of the map: the parameter it holds, or the high or low word of a channel's
// temperature in hundredths.
struct MapRegister {
    Device::Parameter parameter;
    enum class Part { Whole, HighWord, LowWord } part = Part::Whole;
};
std::optional<MapRegister> MapRegisterAt(std::uint16_t address);

// The parameter's reading of a register's content alone (a whole register, in tenths).
Device::Reading ReadingOf(const Device::Register& row, std::uint16_t word);

// "0x001E"
std::string Hex4(unsigned word);

// An address typed by a user, decimal or 0x hex: 0..65535.
std::optional<std::uint16_t> ParseAddress(std::string_view text);
// A register value typed by a user: 0..65535, or -32768..-1 as its two's complement.
std::optional<std::uint16_t> ParseRegisterValue(std::string_view text);

// The layout of register rows; a table line ends with `status` ("written") when it is given.
Layout RegisterLayout(std::string status = {});
// A register's row; `decoded` is the map's value of it, when the map knows one.
Record RegisterRecord(std::uint16_t address, std::uint16_t value, const std::optional<MapRegister>& known,
                      const std::optional<ReadValue>& decoded);

} // namespace Cli
