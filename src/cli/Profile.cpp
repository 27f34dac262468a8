#include "cli/Profile.h"

#include "cli/Json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>

namespace Cli {

namespace {

using Json = nlohmann::ordered_json;

// A register's content as a profile's "code" gives it (17, or -15 for signed tenths); nullopt for
// anything but a whole number from -32768 to 65535.
std::optional<std::uint16_t> registerCode(std::string_view text)
{
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (error != std::errc() || end != text.data() + text.size() || code < -32768 || code > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(code);
}

} // namespace

std::string ProfileJson(const std::vector<ReadValue>& samples)
{
    Json parameters = Json::object();
    for (const ReadValue& s : samples) {
        // A writable value that the value parser would not take back (a code outside the list,
        // a rate a PC cannot use) is null with its code, which goes back to the module holding it.
        const auto parsed = Device::ParseValue(s.parameter, ValueText(s));
        const bool appliesBack = parsed.value && SameValue(s.parameter, s.reading, *parsed.value);
        Json entry;
        entry["value"] = s.parameter.row->writable && !appliesBack ? Json() : JsonValue(s);
        entry["code"] = CodeOf(s);
        if (!UnitOf(s).empty())
            entry["unit"] = std::string(UnitOf(s));
        if (!s.parameter.row->writable)
            entry["read-only"] = true;
        parameters[s.parameter.name()] = std::move(entry);
    }
    Json profile;
    profile["profile"] = "mv48t";
    profile["version"] = 1;
    profile["parameters"] = std::move(parameters);
    return profile.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// The entries, with an error that may quote the profile's text as it stands.
ProfileEntries parseEntries(std::string_view text)
{
    ProfileEntries entries;
    const JsonReader::ParseResult parsed = JsonReader::Parse(text);
    if (!parsed.error.empty()) {
        entries.error = parsed.error;
        return entries;
    }
    const JsonReader::Value* profile = parsed.value.find("profile");
    const JsonReader::Value* parameters = parsed.value.find("parameters");
    if (!profile || profile->kind != JsonReader::Value::Kind::String || profile->text != "mv48t" || !parameters
        || parameters->kind != JsonReader::Value::Kind::Object) {
        entries.error = R"(not an mv48t profile ("profile": "mv48t" and a "parameters" object))";
        return entries;
    }
    for (const auto& [name, member] : parameters->members) {
        const auto p = Device::FindParameter(name);
        if (!p) {
            entries.error = "unknown parameter '" + name + "'" + DidYouMean(name, ParameterNames());
            return entries;
        }
        if (!p->row->writable) {
            entries.readOnly.push_back(name);
            continue;
        }
        const JsonReader::Value* value = member.find("value");
        if (value && value->kind == JsonReader::Value::Kind::Null) {
            const JsonReader::Value* code = member.find("code");
            const auto raw = code && code->kind == JsonReader::Value::Kind::Number ? registerCode(code->text)
                                                                                   : std::nullopt;
            if (!raw) {
                entries.error = name + ": a null value needs the register's code (a whole number from -32768 to 65535)";
                return entries;
            }
            entries.writable.push_back({*p, *raw});
            continue;
        }
        if (!value
            || (value->kind != JsonReader::Value::Kind::String && value->kind != JsonReader::Value::Kind::Number)) {
            entries.error = name + ": no value (a number, a text, or null with the register's code)";
            return entries;
        }
        const Device::ParsedValue v = Device::ParseValue(*p, value->text);
        if (!v.value) {
            entries.error = v.error;
            return entries;
        }
        entries.writable.push_back({*p, *v.value});
    }
    return entries;
}

} // namespace

ProfileEntries ParseProfile(std::string_view text)
{
    ProfileEntries entries = parseEntries(text);
    // A control character the profile gave escaped (a NUL in "\u0000") is shown so in the
    // message, which would otherwise end at it or move the terminal.
    std::string shown;
    for (const char c : entries.error) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    entries.error = std::move(shown);
    return entries;
}

} // namespace Cli
