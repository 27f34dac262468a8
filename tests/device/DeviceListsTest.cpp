/*
 * Checks the fixed lists behind the device's selection controls: input types and their codes, the
 * fallback for baud rates, and the lookup of a list by control name. The tables spell out
 * positions and texts in full, so inserting or reordering an entry fails here instead of silently
 * changing what a stored position means.
 */
#include "device/DeviceLists.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace Device;

TEST(InputTypeCodes, EveryEntryMapsToItsCodeAndBack)
{
    // Codes equal positions up to G53 (10 is 0x0A), then jump: K at position 11 has 0x10, so from
    // there the code is the position plus 5, up to 18 and 0x17.
    const struct {
        std::uint8_t position;
        std::string_view entry;
        std::uint8_t code;
        // clang-format off
    } table[] = {
        {0, "PT100", 0x00}, {1, "PT1000", 0x01}, {2, "PT10", 0x02}, {3, "PT500", 0x03}, {4, "PT800", 0x04},
        {5, "CU10", 0x05},  {6, "CU50", 0x06},   {7, "CU100", 0x07}, {8, "BA1", 0x08},  {9, "BA2", 0x09},
        {10, "G53", 0x0A},  {11, "K", 0x10},     {12, "J", 0x11},    {13, "R", 0x12},   {14, "S", 0x13},
        {15, "T", 0x14},    {16, "E", 0x15},     {17, "B", 0x16},    {18, "N", 0x17},
    };
    // clang-format on
    ASSERT_EQ(IN_Type.size(), std::size(table));
    for (const auto& row : table) {
        EXPECT_EQ(IN_Type[row.position], row.entry);
        EXPECT_EQ(ListIndex_to_type(row.position), row.code) << row.entry;
        EXPECT_EQ(type_to_ListIndex(row.code), row.position) << row.entry;
    }
}

TEST(InputTypeCodes, CodesWithoutEntryGivePositionZero)
{
    // Covers both edges of the gap between G53 and K and the first code past N. Zero is also the
    // position of PT100, so a caller cannot tell an unknown code from that type.
    for (int code : {0x0B, 0x0C, 0x0F, 0x18, 0x80, 0xFF})
        EXPECT_EQ(type_to_ListIndex(static_cast<std::uint8_t>(code)), 0) << code;
    // 19 is the first position past the list, and 255 is the largest a byte can hold.
    EXPECT_EQ(ListIndex_to_type(19), 0x00);
    EXPECT_EQ(ListIndex_to_type(255), 0x00);
}

TEST(BaudListRule, OnlyTheRatesThePcLacksFallBackTo9600)
{
    // Runs from one before the list to one past it, since positions outside must come back
    // unchanged. The cast matters: compared with an unsigned size, -1 would become huge and the
    // loop would not run.
    for (int position = -1; position < static_cast<int>(bt.size()) + 1; ++position) {
        const int expected = position == 8 || position == 9 ? 5 : position;
        EXPECT_EQ(ApplyBaudListRule(position), expected) << position;
    }
    EXPECT_EQ(bt[5], "9600");
    EXPECT_EQ(bt[8], "43000");
    EXPECT_EQ(bt[9], "56000");
    EXPECT_EQ(bt[11], "115200");
}

TEST(ListEntries, FindsEveryListByItsControlName)
{
    const struct {
        std::string_view name;
        std::vector<std::string_view> entries;
        // clang-format off
    } lists[] = {
        {"bt", {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200"}},
        {"usart_stop", {"1.0", "1.5", "2.0"}},
        {"usart_PS", {"NONE", "ODD", "EVEN"}},
        {"IN_Type", {"PT100", "PT1000", "PT10", "PT500", "PT800", "CU10", "CU50", "CU100", "BA1", "BA2", "G53", "K",
                     "J", "R", "S", "T", "E", "B", "N"}},
        {"CH_EN", {"关闭", "开启"}},
        {"relay_mode", {"报警模式", "温控模式"}},
        {"DACOUT_Type1", {"远程控制", "CH1温度", "CH2温度", "CH3温度", "CH4温度"}},
        {"CHx", {"CH1", "CH2", "CH3", "CH4"}},
        {"DACch", {"RY1", "RY2", "RY3", "RY4"}},
    };
    // clang-format on
    for (const auto& list : lists) {
        // Copied into a vector so that the comparison covers length, order and text at once.
        const auto found = ListEntries(list.name);
        EXPECT_EQ(std::vector(found.begin(), found.end()), list.entries) << list.name;
    }
    EXPECT_TRUE(ListEntries("PT_T1").empty());
    EXPECT_TRUE(ListEntries("").empty());
}
