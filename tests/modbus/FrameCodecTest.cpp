/*
 * Checks the free functions that frame Modbus messages: computing and verifying the CRC, appending
 * it, and turning bytes into hex text and back. The cases are mostly tables run in a loop, with
 * the row's name or text printed on failure. The same frames recur across the tests, so a CRC
 * computed in one is the one verified or appended in another.
 */
#include "modbus/FrameCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ByteArray bytes(std::initializer_list<int> values)
{
    ByteArray b;
    for (int v : values)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// Joins the two CRC bytes into one number, high byte on the left: lo 0xE4 and hi 0x0C give 0x0CE4,
// which travels in a frame as E4 0C.
std::uint16_t crcOf(const ByteArray& data, int nums)
{
    // Both start at zero, so the rows expecting 0xFFFF also show that GetCRC writes its outputs
    // when it covers no bytes.
    std::uint8_t lo = 0, hi = 0;
    GetCRC(data, static_cast<std::int16_t>(nums), lo, hi);
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

} // namespace

TEST(GetCRC, KnownVectors)
{
    const ByteArray digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    struct Case {
        const char* name;
        ByteArray data;
        int nums;
        std::uint16_t crc;
        // clang-format off
    } cases[] = {
        {"standard check value", digits, 9, 0x4B37},
        {"01 03 00 1E 00 01", bytes({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01}), 6, 0x0CE4},
        {"reply 01 03 02 00 01", bytes({0x01, 0x03, 0x02, 0x00, 0x01}), 5, 0x8479},
        {"probe 00 03 00 00 00 05", bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}), 6, 0x1884},
        {"nothing covered", bytes({0x01, 0x03}), 0, 0xFFFF},
        {"negative count", bytes({0x01, 0x03}), -4, 0xFFFF},
        {"only the leading bytes count", bytes({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0x77, 0x88}), 6, 0x0CE4},
        {"count beyond the array", bytes({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01}), 40, 0x0CE4},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(crcOf(c.data, c.nums), c.crc) << c.name;
}

// Here the count includes the two CRC bytes. FF FF is refused although the CRC over no bytes is
// 0xFFFF: a frame needs at least one byte before its CRC. A count beyond the array is refused too,
// whereas GetCRC stops at the end of the data.
TEST(CheckCRC, AcceptsOnlyTheRightCrcLowByteFirst)
{
    struct Case {
        const char* name;
        ByteArray frame;
        int nums;
        bool ok;
        // clang-format off
    } cases[] = {
        {"01 03 00 1E 00 01 E4 0C", bytes({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C}), 8, true},
        {"CRC bytes swapped", bytes({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0x0C, 0xE4}), 8, false},
        {"01 03 02 00 01 79 84", bytes({0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84}), 7, true},
        {"last byte changed", bytes({0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x85}), 7, false},
        {"empty", {}, 0, false},
        {"one byte", bytes({0x01}), 1, false},
        {"two bytes FF FF", bytes({0xFF, 0xFF}), 2, false},
        {"three bytes over the first alone", bytes({0x01, 0x7E, 0x80}), 3, true},
        {"count beyond the array", bytes({0x01, 0x7E, 0x80}), 9, false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(CheckCRC(c.frame, static_cast<std::int16_t>(c.nums)), c.ok) << c.name;
}

TEST(GetHEXString, FormatsTwoUpperCaseDigitsSpaced)
{
    EXPECT_EQ(GetHEXString(bytes({0x00, 0x0A, 0xFF})), "00 0A FF");
    EXPECT_EQ(GetHEXString(bytes({5})), "05");
    EXPECT_EQ(GetHEXString({}), "");
}

// Spaces around the text are ignored, and a byte is judged by its value, not its digits: "7" and
// "0ff" both pass.
TEST(GetByteArrForHexString, ReadsRequestTexts)
{
    struct Case {
        const char* text;
        ByteArray expected;
        // clang-format off
    } cases[] = {
        {"  01 03 a8  ", bytes({0x01, 0x03, 0xA8})},
        {"7", bytes({0x07})},
        {"01 03 02 A8 00 02", bytes({0x01, 0x03, 0x02, 0xA8, 0x00, 0x02})},
        {"0ff", bytes({0xFF})},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto result = GetByteArrForHexString(c.text, " ");
        // Leaves the test on failure, since the next line dereferences the optional.
        ASSERT_TRUE(result.has_value()) << c.text;
        EXPECT_EQ(*result, c.expected) << c.text;
    }
}

TEST(GetByteArrForHexString, RejectsMalformedTexts)
{
    // Two spaces in a row, a tab, a sign, a 0x prefix and a value above FF (100) each reject the
    // whole text.
    for (const char* text : {"", "   ", "01  03", "01 0G", "01 -1", "01 100", "01\t03", "x", "0x1"})
        EXPECT_FALSE(GetByteArrForHexString(text, " ").has_value()) << '"' << text << '"';
}

TEST(GetByteArrForHexString, RoundTripsWithGetHEXString)
{
    for (const char* text : {"01 03 00 1e 00 01", " 00 03 00 00 00 05", "ff 00 a5 5a "}) {
        const auto result = GetByteArrForHexString(text, " ");
        ASSERT_TRUE(result.has_value());
        // GetHEXString gives upper case without outer spaces, so the input is brought to that form
        // first: "ff 00 a5 5a " becomes "FF 00 A5 5A".
        std::string expected(text);
        expected.erase(0, expected.find_first_not_of(' '));
        expected.erase(expected.find_last_not_of(' ') + 1);
        for (char& ch : expected)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(GetHEXString(*result), expected);
    }
}

TEST(AppendCRC, MakesTheFrameAsItGoesOnTheLine)
{
    ByteArray request = bytes({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01});
    // Extends the array in place, low byte first: 0x0CE4 adds E4, then 0C.
    appendCrc(request);
    EXPECT_EQ(request, bytes({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C}));
    ByteArray probe = bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05});
    appendCrc(probe);
    EXPECT_EQ(probe, bytes({0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18}));
}
