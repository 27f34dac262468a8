#pragma once

#include "device/RegisterMap.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parameters by their register-map names and groups, and their values as the command line
// prints them: the window's texts in a table, numbers and codes in JSON and CSV.
namespace Cli {

// The parameters a name or group stands for, in map order: "ch1.offset", "temperatures" (the
// four channels and the module), "channels", "relays", "all" (every readable one). Empty for an
// unknown name.
std::vector<Device::Parameter> Expand(std::string_view nameOrGroup);

// Every instance of every row, in map order.
std::vector<Device::Parameter> AllParameters();

// The names a get takes (the readable parameters and the groups), a set takes (the writable
// ones), and a profile holds (every parameter).
std::vector<std::string> ReadableNames();
std::vector<std::string> WritableNames();
std::vector<std::string> ParameterNames();

// The candidates nearest to a mistyped word by edit distance (a swap of two neighbours counts as
// one edit), in their order: those at the least distance, when it is at most 2 or a third of the
// word's length. Empty when none is that near.
std::vector<std::string> Nearest(std::string_view typed, const std::vector<std::string>& candidates);
// "; did you mean ch1.temperature?" (or "get or set?") for the nearest candidates; "" for none.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates);

// "ch1.type, relay1.high"
std::string Listed(const std::vector<std::string>& names);

// The names, grouped by family, for a command's help; readable ones for get, writable for set.
std::string NamesHelp(bool readable);

// A value read from the module.
struct ReadValue {
    Device::Parameter parameter;
    Device::Reading reading;
    Device::ChannelResolution resolution = Device::ChannelResolution::Tenths;
};

// The window's text: "PT100", "23.5", "错误".
std::string ValueText(const ReadValue& s);
// The unit of a value that has one ("℃"); empty otherwise.
std::string_view UnitOf(const ReadValue& s);
// The window's text with its unit: "23.5 ℃".
std::string ValueWithUnit(const ReadValue& s);

// The value as a JSON value: a number in the row's units (23.5; 9600 and 1.5, the list entries of
// the baud rate and stop bits that are numbers), a string for other list entries, null for a
// sensor error.
nlohmann::ordered_json JsonValue(const ReadValue& s);
// A text as a JSON value: the number when the text is one as JSON writes numbers ("-1.5",
// "9600"), else the string.
nlohmann::ordered_json NumberOrText(std::string_view text);
// The register content: the list code, the tenths or hundredths, the word.
long long CodeOf(const ReadValue& s);

// The text that stands for a written raw value, as the window shows it ("-1.5", "PT100").
std::string WrittenText(const Device::Parameter& p, std::uint16_t raw);

// Why a raw value stands for no value of the register map: a code outside its list ("baud: code
// 99 is no entry of its list"), a station outside 1 to 247, an offset beyond -12.8 to 12.7;
// empty when it stands for one. A rate a PC cannot use is an entry of the list.
std::string CodeOutsideMap(const Device::Parameter& p, std::uint16_t raw);

// True when the value read back is the raw value written.
bool SameValue(const Device::Parameter& p, const Device::Reading& read, std::uint16_t written);

// The columns a UTF-8 text takes on a terminal: East Asian wide characters (Chinese) two, others
// ("℃") one.
std::size_t DisplayWidth(std::string_view text);

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

// A parsed NAME=VALUE: the parameter and the raw register value, or why it cannot be written.
struct Assignment {
    Device::Parameter parameter;
    std::uint16_t value = 0;
};
std::optional<Assignment> ParseAssignment(std::string_view text, std::string& error);

} // namespace Cli
