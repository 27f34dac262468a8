#include "serial/LineSettings.h"

#include "serial/Global.h"

#include <charconv>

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
    if (mode & ~0x3F)
        return std::nullopt;
    return s;
}
