/*
 * Builds a ModuleOption out of its one-line text form. ParseModuleOption starts from a copy of the
 * defaults, cuts the text at the first comma into the station part and the KEY=VALUE items, and
 * overwrites only the fields that the text names. The helpers report a bad value as nullopt, and
 * the first failure sets `error` and ends the parse, so a half-read module is not returned.
 */
#include "sim/ModuleOption.h"

#include "sim/ModuleLine.h"

#include <array>
#include <charconv>

namespace {

// A whole number in decimal, or in hexadecimal with 0x, within [min, max].
std::optional<long long> number(std::string_view text, long long min, long long max)
{
    // "0x" with no digit behind it does not count as hexadecimal: it is read as decimal, stops at
    // the 'x' and is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        text.remove_prefix(2);
    long long value = 0;
    // from_chars stops at the first character that is no digit, so `end` must reach the end of the
    // text: "80ms" is refused, not read as 80. A value too large for long long comes back in `ec`.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, hex ? 16 : 10);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// The index found is itself the code that goes into the configuration, so the order of the tables
// below matters: "even" gives 2, "1.5" gives 1.
template <std::size_t N>
std::optional<std::uint16_t> position(const std::array<std::string_view, N>& names, std::string_view text)
{
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text)
            return static_cast<std::uint16_t>(i);
    return std::nullopt;
}

constexpr std::array<std::string_view, 3> Parities = {"none", "odd", "even"};
constexpr std::array<std::string_view, 3> StopBits = {"1", "1.5", "2"};

} // namespace

std::optional<ModuleOption> ParseModuleOption(std::string_view text, const ModuleOption& defaults, std::string& error)
{
    const std::string whole(text);
    const auto fail = [&](const std::string& why) -> std::optional<ModuleOption> {
        error = "'" + whole + "': " + why;
        return std::nullopt;
    };
    ModuleOption module = defaults;
    const std::size_t comma = text.find(',');
    std::string_view head = text.substr(0, comma);
    std::string_view rest = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);

    const std::size_t at = head.find('@');
    const auto station = number(head.substr(0, at), 1, Mv48tModel::MaxStation);
    if (!station)
        return fail("the station is a whole number from 1 to " + std::to_string(Mv48tModel::MaxStation));
    module.config.station = static_cast<std::uint16_t>(*station);
    if (at != std::string_view::npos) {
        const auto rate = number(head.substr(at + 1), 1, 1'000'000);
        // The limit of 1000000 keeps the cast to int in range; the model's rate table then
        // decides. "7@" fails here too, as the empty text is no number.
        const auto code = rate ? Mv48tModel::baudCodeOfRate(static_cast<int>(*rate)) : std::nullopt;
        if (!code)
            return fail("the module has no rate '" + std::string(head.substr(at + 1)) + "'");
        module.config.baudCode = *code;
    }

    // Each pass takes one item off the front of `rest`. A key given twice keeps its last value,
    // and an empty item between two commas fails as an unknown key.
    while (comma != std::string_view::npos && !rest.empty()) {
        const std::size_t next = rest.find(',');
        const std::string_view item = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        const std::size_t equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        // An item without '=' has an empty value, so a bare "parity" is refused with the message
        // for that key.
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        if (key == "parity") {
            const auto code = position(Parities, value);
            if (!code)
                return fail("parity is none, odd or even");
            module.config.parityCode = *code;
        } else if (key == "stop-bits") {
            const auto code = position(StopBits, value);
            if (!code)
                return fail("stop-bits is 1, 1.5 or 2");
            module.config.stopBitsCode = *code;
        } else if (key == "delay") {
            const auto delays = ParseDelays(value);
            if (!delays)
                return fail("delay is a whole number of milliseconds from 0 to 10000, or several in turn: 5/25");
            module.processingDelaysMs = *delays;
        } else if (key == "hardware-id") {
            const auto id = number(value, 0, 0xFFFF);
            if (!id)
                return fail("hardware-id is a whole number from 0 to 65535");
            module.config.hardwareId = static_cast<std::uint16_t>(*id);
        } else {
            // Appended rather than "'" + std::string(key): on that form GCC 12 warns of an overlap
            // that cannot be (-Wrestrict).
            return fail(std::string("'").append(key).append("' is none of parity, stop-bits, delay, hardware-id"));
        }
    }
    // The loop stops on an empty `rest` and so cannot tell "7,parity=odd," from "7,parity=odd";
    // the trailing comma is caught here. A comma was found, so the text is not empty and back() is
    // valid.
    if (comma != std::string_view::npos && text.back() == ',')
        return fail("nothing after the last comma");
    return module;
}
