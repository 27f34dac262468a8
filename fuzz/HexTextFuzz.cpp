// The frame texts: the parser of request texts against a plain reading of its rules, and the round
// trips bytes -> text -> bytes and text -> bytes -> text.

#include "fuzz/FuzzCheck.h"
#include "modbus/FrameCodec.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// The rules read plainly: spaces around the text dropped, the rest cut at each single space,
// every piece one or more hex digits worth at most FF.
std::optional<ByteArray> referenceParse(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    ByteArray bytes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (piece.empty())
            return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            value = value * 16
                  + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                      : (c | 0x20) - 'a' + 10);
            if (value > 0xFF)
                return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
        if (end == text.size())
            return bytes;
        start = end + 1;
    }
}

// Two upper-case hex digits per byte, single spaces between them.
bool isCanonical(const std::string& text, std::size_t byteCount)
{
    if (text.size() != (byteCount == 0 ? 0 : 3 * byteCount - 1))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2 ? c != ' ' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<ByteArray> parsed = GetByteArrForHexString(text);
    FUZZ_CHECK(parsed == referenceParse(text));
    if (parsed) {
        const std::string canonical = GetHEXString(*parsed);
        FUZZ_CHECK(isCanonical(canonical, parsed->size()));
        FUZZ_CHECK(GetByteArrForHexString(canonical) == parsed);
    }

    const ByteArray bytes(data, data + size);
    const std::string shown = GetHEXString(bytes);
    FUZZ_CHECK(isCanonical(shown, bytes.size()));
    if (bytes.empty())
        FUZZ_CHECK(!GetByteArrForHexString(shown));
    else
        FUZZ_CHECK(GetByteArrForHexString(shown) == bytes);
    return 0;
}
