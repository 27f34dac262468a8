/*
 * Trims blanks, picks the base from the prefix and accepts the text only if the digits reach its
 * end.
 */
#include "core/WholeNumber.h"

#include <charconv>

std::optional<long long> ParseWholeNumber(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    text = first == std::string_view::npos ? std::string_view() : text.substr(first);
    // For empty text, npos + 1 wraps to 0 and it stays empty.
    text = text.substr(0, text.find_last_not_of(" \t") + 1);
    int base = 10;
    // A bare "0x" stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}
