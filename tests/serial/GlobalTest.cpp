/*
 * Checks how baud rates, mode values and parities translate to and from the serial library's
 * codes, without opening a port. A baud rate maps to an index from 0 to 19. A mode packs data
 * bits, stop bits and parity into one number, which LineSettingsFromCodes unpacks into a
 * LineSettings or rejects. The rate table below serves both directions: rate to code in the first
 * test, code to rate in a later one.
 */
#include "serial/Global.h"
#include "serial/LineSettings.h"

#include <gtest/gtest.h>

namespace {

// The library's baud rates with their codes.
const struct {
    int rate;
    int code;
    // clang-format off
} BaudCodes[] = {
    {50, 0},     {75, 1},     {110, 2},     {134, 3},     {150, 4},     {300, 5},     {600, 6},
    {1200, 7},   {1800, 8},   {2400, 9},    {4800, 10},   {7200, 11},   {9600, 12},   {19200, 13},
    {38400, 14}, {57600, 15}, {115200, 16}, {230400, 17}, {460800, 18}, {921600, 19},
};
// clang-format on

} // namespace

TEST(BaudToCode, EveryRateOfTheTableAndNoOther)
{
    // The lookup reads tables that this call fills, so it comes first.
    Global::InitSioTables();
    for (const auto& [rate, code] : BaudCodes)
        EXPECT_EQ(Global::BaudToCode(rate), code) << rate;
    // Matching is exact: 9601 is not rounded to 9600, and real but unlisted rates such as 14400
    // give -1 as well.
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
    // Texts and codes are parallel lists: the same index gives a parity's label and its mode bits.
    EXPECT_EQ(Global::ParityTable().texts[2], "Odd");
    EXPECT_EQ(Global::ParityTable().codes[2], 0x08);
    EXPECT_EQ(Global::StopBitsTable().codes[1], 4);
}

TEST(LineSettingsFromCodes, TranslatesBaudCodeAndMode)
{
    // The low two bits of a mode hold the data bits less five, 4 adds a second stop bit, and the
    // parity sits above them. So 31 is 0x18 (even) + 4 (two stop bits) + 3 (8 data bits).
    struct Case {
        const char* name;
        int baudCode, mode;
        LineSettings expected;
        // clang-format off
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
    // clang-format on
    for (const auto& c : cases) {
        const auto settings = LineSettingsFromCodes(c.baudCode, c.mode);
        ASSERT_TRUE(settings) << c.name;
        EXPECT_EQ(*settings, c.expected) << c.name;
    }

    for (const auto& [rate, code] : BaudCodes) {
        const auto settings = LineSettingsFromCodes(code, 3);
        ASSERT_TRUE(settings) << "code " << code;
        EXPECT_EQ(settings->baudRate, rate) << "code " << code;
    }
}

TEST(LineSettingsFromCodes, RejectsWhatNamesNoSetting)
{
    // Codes -1 and 20 lie just outside the table. The modes 0x10, 0x20 and 0x30 carry upper parity
    // bits without 0x08, which the odd, even, mark and space codes have in common, and 0x40 lies
    // above the parity bits.
    for (auto [baudCode, mode] :
         {std::pair{-1, 3}, {20, 3}, {12, 0x10 | 3}, {12, 0x20 | 3}, {12, 0x30 | 3}, {12, 0x40 | 3}})
        EXPECT_FALSE(LineSettingsFromCodes(baudCode, mode)) << baudCode << " " << mode;
}

// The one numbering of the parities that the port object's argument, the window's list, the
// command line and the module's code share, both ways; mark and space have none.
TEST(ParityArgument, NumbersNoneOddAndEvenBothWays)
{
    const struct {
        Parity parity;
        std::optional<int> argument;
        const char* frame; // at 8 data bits and 1 stop bit
    } cases[] = {
        {Parity::None, 0, "8N1"},
        {Parity::Odd, 1, "8O1"},
        {Parity::Even, 2, "8E1"},
        {Parity::Mark, std::nullopt, "8M1"},
        {Parity::Space, std::nullopt, "8S1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParityArgument(c.parity), c.argument) << c.frame;
        // Mark and space have no number, so there is nothing to translate back for them.
        if (c.argument) {
            EXPECT_EQ(ParityOfArgument(*c.argument), c.parity) << c.frame;
            EXPECT_EQ(ParityOfCode(*c.argument), c.parity) << c.frame;
        }
        EXPECT_EQ(FrameText(LineSettings{.parity = c.parity}), c.frame);
    }
    EXPECT_EQ(FrameText(LineSettings{.dataBits = 7, .parity = Parity::Even, .stopBits = 2}), "7E2");
    // The two readers differ on unknown numbers: ParityOfArgument reports that there is none,
    // while ParityOfCode falls back to no parity.
    for (const int other : {-1, 3, 4}) {
        EXPECT_EQ(ParityOfArgument(other), std::nullopt) << other;
        EXPECT_EQ(ParityOfCode(other), Parity::None) << "a code the module does not have: " << other;
    }
}
