#include "serial/Global.h"
#include "serial/LineSettings.h"

#include <gtest/gtest.h>

TEST(BaudToCode, EveryRateOfTheTableAndNoOther)
{
    const int rates[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                         4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    Global::InitSioTables();
    for (int code = 0; code < 20; ++code)
        EXPECT_EQ(Global::BaudToCode(rates[code]), code) << rates[code];
    for (int rate : {0, -9600, 43000, 56000, 14400, 9601})
        EXPECT_EQ(Global::BaudToCode(rate), -1) << rate;
}

// The tables hold the library's codes, and a second call adds no entries.
TEST(InitSioTables, HoldTheLibraryCodes)
{
    Global::InitSioTables();
    Global::InitSioTables();
    EXPECT_EQ(Global::BaudTable().count, 20);
    EXPECT_EQ(Global::ParityTable().count, 5);
    EXPECT_EQ(Global::ParityTable().texts[2], "Odd");
    EXPECT_EQ(Global::ParityTable().codes[2], 0x08);
    EXPECT_EQ(Global::StopBitsTable().codes[1], 4);
}

TEST(LineSettingsFromCodes, TranslatesBaudCodeAndMode)
{
    struct Case {
        const char* name;
        int baudCode, mode;
        LineSettings expected;
    } cases[] = {
        {"mode 3 is 8N1", 12, 3, {9600, 8, Parity::None, 1}},
        {"mode 31 is 8E2", 12, 31, {9600, 8, Parity::Even, 2}},
        {"odd parity", 14, 0x08 | 3, {38400, 8, Parity::Odd, 1}},
        {"odd, two stop bits", 9, 0x08 | 3 | 4, {2400, 8, Parity::Odd, 2}},
        {"mark", 12, 0x28 | 3, {9600, 8, Parity::Mark, 1}},
        {"space, 7 bits", 12, 0x38 | 2, {9600, 7, Parity::Space, 1}},
        {"5 data bits", 0, 0, {50, 5, Parity::None, 1}},
        {"7200", 11, 3, {7200, 8, Parity::None, 1}},
    };
    for (const auto& c : cases) {
        const auto settings = LineSettingsFromCodes(c.baudCode, c.mode);
        ASSERT_TRUE(settings) << c.name;
        EXPECT_EQ(*settings, c.expected) << c.name;
    }

    const int rates[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                         4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (int code = 0; code < 20; ++code)
        EXPECT_EQ(LineSettingsFromCodes(code, 3)->baudRate, rates[code]) << "code " << code;
}

TEST(LineSettingsFromCodes, RejectsWhatNamesNoSetting)
{
    for (auto [baudCode, mode] : {std::pair{-1, 3}, {20, 3}, {12, 0x10 | 3}, {12, 0x20 | 3}, {12, 0x30 | 3}, {12, 0x40 | 3}})
        EXPECT_FALSE(LineSettingsFromCodes(baudCode, mode)) << baudCode << " " << mode;
}
