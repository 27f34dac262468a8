#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The name of a table row made from its input text, as a test name may hold it: letters and digits
// stay, a minus before a digit reads "Minus", a point between digits "p", any other run of ASCII
// characters before more of the name becomes one '_', and a character beyond ASCII its code point
// ("u5f00"). A text that leaves nothing is "Empty".
inline std::string CaseName(std::string_view text)
{
    const auto isDigit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    const auto isAlnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    std::string name;
    bool separate = false;
    const auto put = [&](std::string_view piece) {
        if (separate)
            name += '_';
        separate = false;
        name += piece;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (isAlnum(text[i])) {
            put(text.substr(i, 1));
            ++i;
        } else if (text[i] == '-' && isDigit(i + 1)) {
            put("Minus");
            ++i;
        } else if (text[i] == '.' && i > 0 && isDigit(i - 1) && isDigit(i + 1)) {
            name += 'p';
            ++i;
        } else if (byte >= 0x80) {
            // One UTF-8 sequence: its lead byte tells the length.
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            std::uint32_t codePoint = byte & (0x7F >> length);
            for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
                codePoint = codePoint << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            char hex[12];
            std::snprintf(hex, sizeof hex, "u%04x", static_cast<unsigned>(codePoint));
            put(hex);
            i += length;
        } else {
            separate = true;
            ++i;
        }
    }
    return name.empty() ? "Empty" : name;
}
