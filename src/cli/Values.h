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

// The readable parameters that the names and groups stand for, each once, in the order named;
// nullopt with the reason for a name the map lacks or one that can only be written.
std::optional<std::vector<Device::Parameter>> ReadableParameters(const std::vector<std::string>& names,
                                                                 std::string& error);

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
// The entries of every writable list, each as its ASCII word, the window's text and the code, for
// set's help: "  relay1.mode..relay4.mode: alarm/报警模式=0 control/温控模式=1".
std::string ValuesHelp();

// A value read from the module.
struct ReadValue {
    Device::Parameter parameter;
    Device::Reading reading;
    Device::ChannelResolution resolution = Device::ChannelResolution::Tenths;
};

// How a table or a message shows a value: in the window's texts, or all in ASCII (--ascii), with
// each list entry's word, "error" for a sensor error and "C" for degrees.
enum class Wording { Window, Ascii };

// The window's text: "PT100", "23.5", "错误"; in ASCII "pt100", "23.5", "error".
std::string ValueText(const ReadValue& s, Wording wording = Wording::Window);
// The unit of a value that has one ("℃"); empty otherwise.
std::string_view UnitOf(const ReadValue& s);
// A unit as the wording writes it: "℃", in ASCII "C".
std::string UnitText(std::string_view unit, Wording wording);
// The text with its unit: "23.5 ℃"; in ASCII "23.5 C".
std::string ValueWithUnit(const ReadValue& s, Wording wording = Wording::Window);
// The ASCII word of a list value ("alarm"); empty for a value that is none.
std::string_view WordOf(const ReadValue& s);

// The value as a JSON value: a number in the row's units (23.5; 9600 and 1.5, the list entries of
// the baud rate and stop bits that are numbers), a string for other list entries, null for a
// sensor error.
nlohmann::ordered_json JsonValue(const ReadValue& s);
// A text as a JSON value: the number when the text is one as JSON writes numbers ("-1.5",
// "9600"), else the string.
nlohmann::ordered_json NumberOrText(std::string_view text);
// The register content: the list code, the tenths or hundredths, the word.
long long CodeOf(const ReadValue& s);

// The text that stands for a written raw value, as the window shows it ("-1.5", "PT100"), or in
// ASCII ("pt100").
std::string WrittenText(const Device::Parameter& p, std::uint16_t raw, Wording wording = Wording::Window);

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
// Whether a profile's raw value (one a dump wrote as null, with its code) may go to a module that
// holds `held` (null: not read): a value of the map, or the code the module holds already, is
// written; any other code only at the user's express word (--force), and never a station or line
// code at which the module could not be reached after its restart.
enum class CodeVerdict { Written, OnlyWhenForced, Never };
CodeVerdict VerdictOnCode(const Assignment& a, const ReadValue* held);
// What a NAME=VALUE of degrees is stored as when the module's tenths cannot keep it: "relay1.high:
// 80.05 stored as 80.0: the module keeps tenths"; empty when the value is kept as typed.
std::string RoundingNote(const Assignment& a, std::string_view text);

} // namespace Cli
