/*
 * Translates line settings between three forms: the LineSettings struct, the library's pair of
 * baud code and mode, and the small parity argument numbers. Both directions go through the tables
 * of Global for the rate, while decoding a mode works on its bits directly, so those masks must
 * agree with the table codes. A setting that has no counterpart gives an empty optional, apart
 * from the functions that answer 0 or no parity instead.
 */
#include "serial/LineSettings.h"

#include "serial/Global.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace {

// The code of the entry whose text is `text`; -1 when the table has none.
int codeOf(const Global::CodeTable& table, std::string_view text)
{
    for (int i = 0; i < table.count; ++i)
        if (table.texts[static_cast<std::size_t>(i)] == text)
            return table.codes[static_cast<std::size_t>(i)];
    return -1;
}

std::string_view parityName(Parity parity)
{
    // These names must match the texts of the parity table exactly, because CodesOf looks them up
    // there.
    switch (parity) {
    case Parity::None: return "None";
    case Parity::Odd: return "Odd";
    case Parity::Even: return "Even";
    case Parity::Mark: return "Mark";
    case Parity::Space: return "Space";
    }
    return {};
}

} // namespace

std::optional<Parity> ParityOfArgument(int argument)
{
    switch (argument) {
    case 0: return Parity::None;
    case 1: return Parity::Odd;
    case 2: return Parity::Even;
    default: return std::nullopt;
    }
}

std::optional<int> ParityArgument(Parity parity)
{
    switch (parity) {
    case Parity::None: return 0;
    case Parity::Odd: return 1;
    case Parity::Even: return 2;
    case Parity::Mark:
    case Parity::Space: break;
    }
    return std::nullopt;
}

Parity ParityOfCode(int code) { return ParityOfArgument(code).value_or(Parity::None); }

std::string FrameText(const LineSettings& settings)
{
    // front() needs a non-empty name, so a new parity must have its case in parityName first.
    return std::to_string(settings.dataBits) + parityName(settings.parity).front() + std::to_string(settings.stopBits);
}

int BaudRateOfCode(int baudCode)
{
    const Global::CodeTable& baud = Global::BaudTable();
    for (int i = 0; i < baud.count; ++i) {
        if (baud.codes[static_cast<std::size_t>(i)] != baudCode)
            continue;
        const auto text = baud.texts[static_cast<std::size_t>(i)];
        int rate = 0;
        std::from_chars(text.data(), text.data() + text.size(), rate);
        return rate;
    }
    return 0;
}

std::optional<LineSettings> LineSettingsFromCodes(int baudCode, int mode)
{
    LineSettings s;
    s.baudRate = BaudRateOfCode(baudCode);
    if (s.baudRate <= 0)
        return std::nullopt;
    // Mode 0x1B, for example, reads as 5 + 3 = 8 data bits, 1 stop bit and, from 0x18, even
    // parity.
    s.dataBits = 5 + (mode & 0x03);
    s.stopBits = (mode & 0x04) ? 2 : 1;
    switch (mode & 0x38) {
    case 0x00: s.parity = Parity::None; break;
    case 0x08: s.parity = Parity::Odd; break;
    case 0x18: s.parity = Parity::Even; break;
    case 0x28: s.parity = Parity::Mark; break;
    case 0x38: s.parity = Parity::Space; break;
    default: return std::nullopt;
    }
    // A mode has six bits in use; a higher one is refused rather than silently ignored.
    if (mode & ~0x3F)
        return std::nullopt;
    return s;
}

std::optional<LineCodes> CodesOf(const LineSettings& settings)
{
    const int baud = Global::BaudToCode(settings.baudRate);
    const int dataBits = codeOf(Global::DataBitsTable(), std::to_string(settings.dataBits));
    const int parity = codeOf(Global::ParityTable(), parityName(settings.parity));
    const int stopBits = codeOf(Global::StopBitsTable(), std::to_string(settings.stopBits));
    if (baud < 0 || dataBits < 0 || parity < 0 || stopBits < 0)
        return std::nullopt;
    // 9600 8N1 gives baud code 12 and mode 0 | 3 | 0 = 3.
    return LineCodes{baud, parity | dataBits | stopBits};
}

std::chrono::microseconds CharacterTime(const LineSettings& settings)
{
    const long long bits = 1 + settings.dataBits + (settings.parity != Parity::None ? 1 : 0) + settings.stopBits;
    // At least 1, so that a rate of 0 does not divide by zero.
    const long long rate = std::max(settings.baudRate, 1);
    // Adding rate - 1 rounds up: 10 bits at 9600 bit/s take 1041.67 and give 1042.
    return std::chrono::microseconds{(bits * 1'000'000 + rate - 1) / rate};
}
