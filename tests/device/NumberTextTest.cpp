/*
 * Checks how typed numbers are read: a station number becomes two hex digits, and a decimal
 * becomes a signed 16-bit count of tenths or an error. Each test runs a table of texts through one
 * function and prints the text in quotes on a mismatch, so that a stray space shows. A failed
 * expectation does not end the loop, so one run reports the failing rows together. The last test
 * covers a range check that looks at the value before rounding.
 */
#include "device/NumberText.h"
#include "device/Requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Device;

// A station the user did not mean is never reached: a number beyond a byte is refused, not wrapped
// to another module's station (301 to 45) or to every module's (256).
TEST(StationPrefix, WholeNumbersFrom0To255AsTwoHexDigits)
{
    const struct {
        const char* text;
        std::optional<std::string> prefix;
        // clang-format off
    } cases[] = {
        {"0", "00"},
        {"17", "11"},
        {"255", "FF"},
        {"256", std::nullopt},
        {"300", std::nullopt},
        {"301", std::nullopt},
        {"4660", std::nullopt},
        {"99999999999999999999999", std::nullopt}, // any length, no overflow
        {"007", "07"},
        {"000255", "FF"},
        {" 17 ", "11"},
        {"\t10", "0A"},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {"1.0", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"-0", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"1e2", std::nullopt},
        {"１７", std::nullopt}, // full-width digits
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(StationPrefix(c.text), c.prefix) << '"' << c.text << '"';
}

// The digits after the first decimal place decide the rounding: 0.25 is 2.5 tenths and goes to the
// even 2, 0.35 goes to 4, and 0.250000001 is past the half and gives 3. The range applies after
// rounding: 3276.75 becomes 32768 and is refused, while -3276.85 becomes -32768 and still fits.
TEST(TenthsFromText, RoundsTheExactDecimalHalvesToEven)
{
    // Without the cast, int to int16_t inside braces is a narrowing conversion and does not
    // compile.
    const auto ok = [](int tenths) { return Tenths{static_cast<std::int16_t>(tenths), TenthsError::None}; };
    // Both errors go with the value 0, and the loop below checks that value as well.
    const Tenths notANumber{0, TenthsError::NotANumber};
    const Tenths outOfRange{0, TenthsError::OutOfRange};
    const struct {
        const char* text;
        Tenths tenths;
        // clang-format off
    } cases[] = {
        {"0.25", ok(2)},
        {"0.35", ok(4)},
        {"-1.5", ok(-15)},
        {"0.05", ok(0)},
        {"0.15", ok(2)},
        {"100.5", ok(1005)},
        {"-0.05", ok(0)},
        {"-0.15", ok(-2)},
        {"0.2500", ok(2)},
        {"0.250000001", ok(3)},
        {"0.2499999", ok(2)},
        {"1.04", ok(10)},
        {"1.06", ok(11)},
        {" -0.04 ", ok(0)},
        {"20", ok(200)},
        {"+3", ok(30)},
        {".25", ok(2)},
        {"20.", ok(200)},
        {"-12.8", ok(-128)},
        {"3276.7", ok(32767)},
        {"-3276.8", ok(-32768)},
        {"3276.749", ok(32767)},
        {"-3276.85", ok(-32768)},
        {"000012.7", ok(127)},
        {"3276.75", outOfRange},
        {"3276.8", outOfRange},
        {"-3276.86", outOfRange},
        {"-3276.9", outOfRange},
        {"99999999999999999999999", outOfRange},
        {"", notANumber},
        {" ", notANumber},
        {"abc", notANumber},
        {"1,5", notANumber},
        {"1.2.3", notANumber},
        {".", notANumber},
        {"-", notANumber},
        {"+", notANumber},
        {"- 1", notANumber},
        {"--1", notANumber},
        {"1e3", notANumber},
        {"12.7度", notANumber},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Tenths got = TenthsFromText(c.text);
        EXPECT_EQ(got.error, c.tenths.error) << '"' << c.text << '"';
        EXPECT_EQ(got.value, c.tenths.value) << '"' << c.text << '"';
    }
}

// The bounds are tenths, -12.8 to 12.7 here, both included. 12.74 would round to 127 and -12.81 to
// -128, yet both are refused because they lie outside before rounding. Text that is not a number
// is not within any range.
TEST(DecimalWithinTenths, ComparesTheExactValueNotItsRounding)
{
    const struct {
        const char* text;
        bool within;
        // clang-format off
    } cases[] = {
        {"12.7", true},  {"12.70", true}, {"-12.8", true},  {"0", true},      {"-0", true},
        {"12.74", false}, {"12.8", false}, {"-12.81", false}, {"-12.9", false}, {"1000", false},
        {"", false},     {"x", false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(DecimalWithinTenths(c.text, -128, 127), c.within) << '"' << c.text << '"';
}
