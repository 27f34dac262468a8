/*
 * Turns typed names and values into parameters and raw register codes, and readings back into
 * text, CSV fields and JSON. Names, groups and help texts are all drawn from the register map, so
 * a row added there shows up in them without a change here. Typed values are parsed by the Device
 * functions; a raw code is judged by its place in the list or by writing it as text and parsing
 * that again. The functions share no state of their own, and errors are handed back as text for
 * the caller to show.
 */
#include "cli/Values.h"

#include "device/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <utility>

namespace Cli {

namespace {

using Device::Encoding;
using Device::Family;
using Device::Parameter;

// A row of the module itself stands for one parameter, a row of any other family for one per
// instance.
int instancesOf(const Device::Register& row) { return row.family == Family::Module ? 1 : Device::InstanceCount; }

bool isTemperature(const Parameter& p) { return p.row->encoding == Encoding::Temperature; }

} // namespace

// The order is that of the map, with the instances of a row side by side; lists and groups built
// from this inherit it. Each parameter points at its row in the map, so the map has to outlive it.
std::vector<Parameter> AllParameters()
{
    std::vector<Parameter> all;
    for (const Device::Register& row : Device::Registers())
        for (int i = 0; i < instancesOf(row); ++i)
            all.push_back({&row, i});
    return all;
}

std::vector<Parameter> Expand(std::string_view name)
{
    std::vector<Parameter> chosen;
    // Walks all parameters once per call, so two calls in a row put one selection after the other.
    // The parameter is auto because every lambda passed in has its own type.
    const auto pick = [&](auto wanted) {
        for (const Parameter& p : AllParameters())
            if (wanted(p))
                chosen.push_back(p);
    };
    if (name == "temperatures") {
        // The four channels first, then the module, as the window's temperature group shows them.
        pick([](const Parameter& p) { return isTemperature(p) && p.row->family == Family::Channel; });
        pick([](const Parameter& p) { return isTemperature(p) && p.row->family == Family::Module; });
    } else if (name == "channels") {
        pick([](const Parameter& p) { return p.row->readable && p.row->family == Family::Channel; });
    } else if (name == "relays") {
        pick([](const Parameter& p) { return p.row->readable && p.row->family == Family::Relay; });
    } else if (name == "all") {
        pick([](const Parameter& p) { return p.row->readable; });
    } else if (const auto p = Device::FindParameter(name)) {
        // A single name is passed on even if it can only be written, so ReadableParameters tests
        // that itself. A name that is neither a group nor a parameter leaves the list empty, which
        // the caller takes as unknown.
        chosen.push_back(*p);
    }
    return chosen;
}

std::optional<std::vector<Parameter>> ReadableParameters(const std::vector<std::string>& names, std::string& error)
{
    std::vector<Parameter> parameters;
    for (const std::string& name : names) {
        const std::vector<Parameter> expanded = Expand(name);
        if (expanded.empty()) {
            error = "unknown name '" + name + "'" + DidYouMean(name, ReadableNames()) + " (see mv48t get --help)";
            return std::nullopt;
        }
        for (const Parameter& p : expanded) {
            if (!p.row->readable) {
                error = p.name() + " can only be written";
                return std::nullopt;
            }
            // A parameter named more than once, directly or through a group, is kept once, at its
            // first place: a name given before its own group stays in front.
            if (std::find(parameters.begin(), parameters.end(), p) == parameters.end())
                parameters.push_back(p);
        }
    }
    return parameters;
}

namespace {

// A plain function pointer is enough because the lambdas passed here capture nothing; one with a
// capture would not convert.
std::vector<std::string> namesWhere(bool (*wanted)(const Device::Register&))
{
    std::vector<std::string> names;
    for (const Parameter& p : AllParameters())
        if (wanted(*p.row))
            names.push_back(p.name());
    return names;
}

// The optimal string alignment distance over bytes: insertions, deletions, substitutions and
// swaps of neighbours each count one. A Chinese character is several bytes, which only makes
// a mistyped list entry seem farther; names and commands are ASCII.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    const std::size_t columns = b.size() + 1;
    // One flat table, row after row: at(i, j) is the distance between the first i bytes of a and
    // the first j bytes of b. The extra row and column stand for the empty beginnings.
    std::vector<std::size_t> d((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * columns + j]; };
    // Turning i bytes into nothing takes i deletions, and the next loop does the same for
    // insertions; the main loop builds on these edges.
    for (std::size_t i = 0; i <= a.size(); ++i)
        at(i, 0) = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + substitution});
            // Two neighbours in swapped order cost one step from the cell two back on both sides:
            // "prot" to "port" is 1, where two substitutions would make it 2. The tests on i and j
            // keep the indexes from going below 0.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

} // namespace

std::vector<std::string> ReadableNames()
{
    std::vector<std::string> names = namesWhere([](const Device::Register& row) { return row.readable; });
    // The groups are not parameters, so the map does not supply them. They must match the names
    // that Expand compares with, or a suggestion would offer a name that is then unknown.
    names.insert(names.end(), {"temperatures", "channels", "relays", "all"});
    return names;
}

std::vector<std::string> WritableNames()
{
    return namesWhere([](const Device::Register& row) { return row.writable; });
}

std::vector<std::string> ParameterNames()
{
    return namesWhere([](const Device::Register&) { return true; });
}

std::vector<std::string> Nearest(std::string_view typed, const std::vector<std::string>& candidates)
{
    // Two edits are allowed, or a third of the typed length when that is more: a name of 12 bytes
    // may be 4 away.
    const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
    // Starts at the limit, so a candidate exactly that far away is still taken. Later a nearer one
    // empties the list and an equal one joins it, so the answer holds the ties at the smallest
    // distance, in the order of the candidates.
    std::size_t best = allowed;
    std::vector<std::string> nearest;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = editDistance(typed, candidate);
        if (distance > best)
            continue;
        if (distance < best)
            nearest.clear();
        best = distance;
        nearest.push_back(candidate);
    }
    return nearest;
}

std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates)
{
    const std::vector<std::string> nearest = Nearest(typed, candidates);
    if (nearest.empty())
        return {};
    std::string text = "; did you mean ";
    // Commas go between all but the last two, which get "or": three names give "; did you mean a,
    // b or c?".
    for (std::size_t i = 0; i < nearest.size(); ++i)
        text += (i == 0 ? "" : i + 1 < nearest.size() ? ", " : " or ") + nearest[i];
    return text + "?";
}

std::string Listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

namespace {

// The text wrapped at `width` columns: a word that would pass them starts a line of `indent`
// spaces.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width = 78)
{
    std::string lines;
    std::size_t column = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(" \n", start);
        // The last word has no separator after it. Left at npos, end + 1 would wrap round to 0 and
        // the loop would start the text over.
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the blank before the word. At column 0 a word is placed whatever its width, so
        // one wider than the line stands out past the edge instead of leaving an empty line.
        if (column > 0 && column + 1 + DisplayWidth(word) > width) {
            lines += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > 0) {
            lines += ' ';
            ++column;
        }
        lines += word;
        column += DisplayWidth(word);
        if (end < text.size() && text[end] == '\n') {
            lines += '\n';
            // A newline in the text itself starts the next line at the margin; only lines made by
            // wrapping get the indent.
            column = 0;
        }
        start = end + 1;
    }
    return lines;
}

// "ch1.type..ch4.type" for a row of four, "parity" for one.
std::string rowName(const Device::Register& row)
{
    const Parameter first{&row, 0};
    if (row.family == Family::Module)
        return first.name();
    return first.name() + ".." + Parameter{&row, Device::InstanceCount - 1}.name();
}

} // namespace

std::string NamesHelp(bool readable)
{
    std::string text = "Names:";
    for (const Device::Register& row : Device::Registers())
        if (readable ? row.readable : row.writable)
            text += " " + rowName(row);
    text += "\n";
    if (readable)
        text += "Groups: temperatures channels relays all\n";
    return wrapped(text, 1);
}

std::string ValuesHelp()
{
    std::string text = "List values, as WORD/TEXT=CODE (the ASCII word, the window's text, the code;\n"
                       "each is taken, the word in any case):\n";
    for (const Device::Register& row : Device::Registers()) {
        if (!row.writable || row.values.empty())
            continue;
        std::string line = rowName(row) + ":";
        const Parameter first{&row, 0};
        // words and values run side by side: the same index is the same entry of the list.
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            // The code is found by parsing the word as a typed value would be, so the help shows
            // the code that typing the word gives.
            const std::optional<std::uint16_t> code = Device::ParseValue(first, row.words[i]).value;
            if (!code)
                continue; // an entry the module is never given (43000 bit/s)
            line += " " + std::string(row.words[i]);
            // The window's text is added only where it says something else than the word, so an
            // entry with the same text in both is shown once.
            if (!Device::SameAsciiText(row.words[i], row.values[i]))
                line += "/" + std::string(row.values[i]);
            line += "=" + std::to_string(*code);
        }
        // The width is 76 because two blanks go in front of the first line: 2 + 76 makes the 78
        // columns that wrapped uses by default.
        text += "  " + wrapped(line, 4, 76) + "\n";
    }
    return text;
}

std::string ValueText(const ReadValue& s, Wording wording)
{
    // Only an error and a list entry have an ASCII word. Whatever has none, such as a plain
    // number, goes on to the formatting that both wordings share.
    if (wording == Wording::Ascii) {
        if (s.reading.status == Device::Reading::Status::SensorError)
            return "error";
        if (const std::string_view word = WordOf(s); !word.empty())
            return std::string(word);
    }
    return Device::FormatReading(s.parameter, s.reading, s.resolution);
}

std::string_view UnitOf(const ReadValue& s)
{
    // Only an actual value has a unit, so ValueWithUnit does not put one after an error text.
    return s.reading.status == Device::Reading::Status::Value ? s.parameter.row->unit : std::string_view{};
}

std::string ValueWithUnit(const ReadValue& s, Wording wording)
{
    const std::string_view unit = UnitOf(s);
    if (unit.empty())
        return ValueText(s, wording);
    return ValueText(s, wording) + " " + UnitText(unit, wording);
}

std::string UnitText(std::string_view unit, Wording wording)
{
    // Just ℃ is replaced, and only in ASCII wording; any other unit passes unchanged.
    return wording == Wording::Ascii && unit == "℃" ? "C" : std::string(unit);
}

std::string_view WordOf(const ReadValue& s) { return Device::ListWord(s.parameter, s.reading); }

nlohmann::ordered_json JsonValue(const ReadValue& s)
{
    // A reading without a value becomes null, so that an error is not taken for a number.
    if (s.reading.status != Device::Reading::Status::Value)
        return nullptr;
    // There is no default, so that the compiler can point out an encoding added to the enum and
    // not handled here. The cases that break give the plain register value after the switch.
    switch (s.parameter.row->encoding) {
    case Encoding::ListCode:
    case Encoding::InputTypeCode:
        // A code beyond the list has no entry: the code alone says it.
        if (!Device::ListPosition(*s.parameter.row, s.reading.value))
            return nullptr;
        // A list text that is itself a number, such as 9600, goes out as a JSON number, and any
        // other as a string.
        return NumberOrText(ValueText(s));
    case Encoding::Temperature:
    case Encoding::SignedTenths:
    case Encoding::AllChannelsOffset: return NumberOrText(ValueText(s)); // "23.5", "-0.5", "25.00"
    case Encoding::StationAddress:
    case Encoding::UnsignedWord:
    case Encoding::CommandCode: break;
    }
    return s.reading.value;
}

nlohmann::ordered_json NumberOrText(std::string_view text)
{
    // JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?, without an exponent.
    const auto digits = [&](std::size_t from) {
        // Answers the index after the run of digits that begins at from; the same index back means
        // there was no digit.
        std::size_t to = from;
        while (to < text.size() && text[to] >= '0' && text[to] <= '9')
            ++to;
        return to;
    };
    std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t integerEnd = digits(at);
    // A leading 0 is allowed only as the whole integer part: "0" and "0.5" are numbers, while
    // "007" stays a string. Empty text or a lone minus has no digit and stays a string too.
    bool number = integerEnd > at && (text[at] != '0' || integerEnd == at + 1);
    at = integerEnd;
    // Noted before the fraction moves at along; afterwards at would stand at the end for "2.5" as
    // well.
    const bool whole = at == text.size();
    if (number && at < text.size() && text[at] == '.') {
        const std::size_t fractionEnd = digits(at + 1);
        // The point needs a digit after it, so "5." is not a number.
        number = fractionEnd > at + 1;
        at = fractionEnd;
    }
    // Anything left over makes it text: "12 V" stops at the blank and is returned whole.
    if (!number || at != text.size())
        return std::string(text);
    // Within a register's range, the parse cannot fail; a decimal becomes the nearest double,
    // which JSON writes back as its shortest digits ("-1.5", "2.0").
    if (whole) {
        long long value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

long long CodeOf(const ReadValue& s) { return s.reading.value; }

std::string WrittenText(const Parameter& p, std::uint16_t raw, Wording wording)
{
    switch (p.row->encoding) {
    case Encoding::SignedTenths:
    // The register holds signed tenths in two's complement: raw 0xFFF1 is -15, thus -1.5.
    case Encoding::AllChannelsOffset: return Device::FormatTenths(static_cast<std::int16_t>(raw));
    case Encoding::CommandCode: {
        // Room for "0x", four digits and the closing zero, 7 bytes in all; a 16-bit code cannot
        // need more digits.
        char code[8];
        std::snprintf(code, sizeof code, "0x%04X", raw);
        return code;
    }
    default: return ValueText({p, {Device::Reading::Status::Value, raw}}, wording);
    }
}

std::string CodeOutsideMap(const Parameter& p, std::uint16_t raw)
{
    // An empty answer means the map can write this code; any other text tells why it cannot. List
    // codes are looked up directly, with no need for their text.
    if (p.row->encoding == Encoding::ListCode || p.row->encoding == Encoding::InputTypeCode)
        return Device::ListPosition(*p.row, raw)
                 ? std::string()
                 : p.name() + ": code " + std::to_string(raw) + " is no entry of its list";
    // Other codes make a round trip through text: only one that comes back unchanged is a code
    // that a typed value could produce.
    const Device::ParsedValue parsed = Device::ParseValue(p, WrittenText(p, raw));
    if (parsed.value == raw)
        return {};
    // If the text parses, but to a different code, the message names the raw code; if it does not
    // parse at all, the parser's own error says why.
    return parsed.value ? p.name() + ": the map writes no value as code " + std::to_string(raw) : parsed.error;
}

CodeVerdict VerdictOnCode(const Assignment& a, const ReadValue* held)
{
    // A code the module already holds is accepted before the map is asked, since writing it
    // changes nothing. The cast brings a signed reading back to register form, -15 to 0xFFF1, to
    // match the raw value. held may be null when nothing was read.
    if (held && held->reading.status == Device::Reading::Status::Value
        && static_cast<std::uint16_t>(CodeOf(*held)) == a.value)
        return CodeVerdict::Written;
    if (CodeOutsideMap(a.parameter, a.value).empty())
        return CodeVerdict::Written;
    // Force does not override everything: a code outside the map that KeepsModuleReachable refuses
    // is Never, even when forced.
    return Device::KeepsModuleReachable(*a.parameter.row, a.value) ? CodeVerdict::OnlyWhenForced : CodeVerdict::Never;
}

bool SameValue(const Parameter& p, const Device::Reading& read, std::uint16_t written)
{
    // An error in place of a value is no match, whatever was written.
    if (read.status != Device::Reading::Status::Value)
        return false;
    switch (p.row->encoding) {
    case Encoding::SignedTenths: return read.value == static_cast<std::int16_t>(written);
    // Only the low byte counts, as a signed number: 0x00F1 and 0xFFF1 both match a channel that
    // reads -15.
    case Encoding::AllChannelsOffset: return read.value == static_cast<std::int8_t>(written & 0xFF);
    case Encoding::ListCode:
    case Encoding::InputTypeCode:
    // For these the high byte of the written word is ignored: 0x0103 matches a reading of 3.
    case Encoding::StationAddress: return read.value == (written & 0xFF);
    default: return read.value == written;
    }
}

std::size_t DisplayWidth(std::string_view text)
{
    // clang-format off
    static constexpr std::pair<char32_t, char32_t> wide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    // clang-format on
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The first byte tells the length of a UTF-8 character. A byte from 0x80 to 0xBF cannot
        // begin one and is counted alone, so the loop moves on through broken text as well.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // The mask keeps the payload bits of the first byte, and each further byte adds six. For
        // ℃, bytes E2 84 83, it goes 0x2, 0x84, 0x2103.
        auto c = static_cast<char32_t>(length == 1 ? lead : lead & (0x3F >> (length - 1)));
        // The second test stops at the end of a text cut off inside a character; i then passes the
        // size and the outer loop ends.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            c = c << 6 | (static_cast<char32_t>(text[i + k]) & 0x3F);
        i += length;
        // A character in one of the ranges takes two columns, any other takes one, so ℃ at 0x2103
        // counts as 1.
        width += std::any_of(std::begin(wide), std::end(wide),
                             [c](const auto& range) { return c >= range.first && c <= range.second; })
                   ? 2
                   : 1;
    }
    return width;
}

std::string CsvField(std::string_view text)
{
    // Only a comma, a quote or a line break makes quoting necessary; other text goes out as it is.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        // A quote inside the field is doubled, so that a reader does not take it for the closing
        // one.
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::optional<Assignment> ParseAssignment(std::string_view text, std::string& error)
{
    const auto eq = text.find('=');
    // The split is at the first '=', so the value may hold more of them. A missing name is refused
    // here, while an empty value goes on to ParseValue.
    if (eq == std::string_view::npos || eq == 0) {
        error = "'" + std::string(text) + "' is not NAME=VALUE";
        return std::nullopt;
    }
    const std::string_view name = text.substr(0, eq);
    const auto p = Device::FindParameter(name);
    if (!p) {
        error = "unknown name '" + std::string(name) + "'" + DidYouMean(name, WritableNames())
              + " (see mv48t set --help)";
        return std::nullopt;
    }
    const Device::ParsedValue parsed = Device::ParseValue(*p, text.substr(eq + 1));
    if (!parsed.value) {
        error = parsed.error;
        return std::nullopt;
    }
    // Name and value have both been resolved by now, so an Assignment from here carries a raw
    // code, not the typed text.
    return Assignment{*p, *parsed.value};
}

std::string RoundingNote(const Assignment& a, std::string_view text)
{
    const Encoding encoding = a.parameter.row->encoding;
    if (encoding != Encoding::SignedTenths && encoding != Encoding::AllChannelsOffset)
        return {};
    // Without an '=', npos + 1 wraps to 0 and the whole text is taken as the value.
    std::string_view typed = text.substr(text.find('=') + 1);
    // Text of blanks alone gives npos here too, and again + 1 makes 0, which leaves an empty view.
    typed = typed.substr(0, typed.find_last_not_of(" \t") + 1);
    // substr throws when it starts past the end, so npos from an empty view is held to its size.
    typed = typed.substr(std::min(typed.find_first_not_of(" \t"), typed.size()));
    // A digit other than 0 after the first decimal is beyond tenths.
    const std::size_t point = typed.find('.');
    // point + 2 skips the point and the first decimal: "1.25" still has a 5 there and gets the
    // note, while "1.20" and "1.2" lose nothing and get none.
    if (point == std::string_view::npos || typed.find_first_not_of('0', point + 2) == std::string_view::npos)
        return {};
    return a.parameter.name() + ": " + std::string(typed) + " stored as " + WrittenText(a.parameter, a.value)
         + ": the module keeps tenths";
}

} // namespace Cli
