/*
 * Builds four lookup tables of setting texts and codes, kept in one function-local static. Each
 * accessor runs the fill first and then returns a reference into that static, so a reference stays
 * good after the call. Readers go by a table's count, since the arrays behind it may have unused
 * slots.
 */
#include "serial/Global.h"

#include <charconv>

namespace Global {
namespace {

struct Tables {
    bool filled = false;
    CodeTable baud, parity, dataBits, stopBits;
};

Tables& tables()
{
    static Tables t;
    return t;
}

template <std::size_t N>
void fill(CodeTable& table, const std::string_view (&texts)[N], const std::int16_t (&codes)[N])
{
    // The baud rates use all 20 slots of a table; a longer list stops the build here instead of
    // writing past the arrays.
    static_assert(N <= 20);
    for (std::size_t i = 0; i < N; ++i) {
        table.texts[i] = texts[i];
        table.codes[i] = codes[i];
    }
    table.count = static_cast<int>(N);
}

} // namespace

void InitSioTables()
{
    Tables& t = tables();
    if (t.filled)
        return;
    static constexpr std::string_view baudTexts[] = {"50",    "75",    "110",    "134",    "150",    "300",   "600",
                                                     "1200",  "1800",  "2400",   "4800",   "7200",   "9600",  "19200",
                                                     "38400", "57600", "115200", "230400", "460800", "921600"};
    static constexpr std::int16_t baudCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    fill(t.baud, baudTexts, baudCodes);
    static constexpr std::string_view parityTexts[] = {"None", "Even", "Odd", "Mark", "Space"};
    // Parity takes bits 3 to 5, clear of data bits (bits 0 and 1) and stop bits (bit 2), so the
    // codes can be ORed: even, 7 data bits and 2 stop bits give 0x18 | 2 | 4 = 0x1E.
    static constexpr std::int16_t parityCodes[] = {0x00, 0x18, 0x08, 0x28, 0x38};
    fill(t.parity, parityTexts, parityCodes);
    static constexpr std::string_view dataBitsTexts[] = {"5", "6", "7", "8"};
    static constexpr std::int16_t dataBitsCodes[] = {0, 1, 2, 3};
    fill(t.dataBits, dataBitsTexts, dataBitsCodes);
    static constexpr std::string_view stopBitsTexts[] = {"1", "2"};
    static constexpr std::int16_t stopBitsCodes[] = {0, 4};
    fill(t.stopBits, stopBitsTexts, stopBitsCodes);
    t.filled = true;
}

// The tables fill themselves on first use, so no caller depends on who ran InitSioTables first.
const CodeTable& BaudTable() { return InitSioTables(), tables().baud; }
const CodeTable& ParityTable() { return InitSioTables(), tables().parity; }
const CodeTable& DataBitsTable() { return InitSioTables(), tables().dataBits; }
const CodeTable& StopBitsTable() { return InitSioTables(), tables().stopBits; }

int BaudToCode(int baudrate)
{
    const CodeTable& baud = BaudTable();
    for (int i = 0; i < baud.count; ++i) {
        const std::string_view text = baud.texts[static_cast<std::size_t>(i)];
        int rate = 0;
        std::from_chars(text.data(), text.data() + text.size(), rate);
        // Compared as numbers: 9600 matches the text at position 12 and answers code 12.
        if (rate == baudrate)
            return baud.codes[static_cast<std::size_t>(i)];
    }
    return -1;
}

} // namespace Global
