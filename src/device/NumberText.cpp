/*
 * Reads decimal text digit by digit and formats scaled integers back to text, using integer
 * arithmetic throughout. readScaledDecimal cuts a number into its sign, its whole tenths and a
 * class for the digits left over. TenthsFromText rounds that result, while DecimalWithinTenths
 * compares it unrounded. Formatting goes through fixedPoint, except for whole values in
 * FormatShortestTenths.
 */
#include "device/NumberText.h"

#include <algorithm>
#include <limits>

namespace Device {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool allDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

// x * 10 of a decimal text, split into its whole part (magnitude) and what is left below one tenth.
struct ScaledDecimal {
    enum class Rest { None, BelowHalf, Half, AboveHalf };

    // Kept apart from the magnitude because -0.04 has 0 whole tenths, which cannot carry a sign.
    bool negative = false;
    std::int64_t wholeTenths = 0; // saturates at Ceiling: far beyond any 16-bit value
    Rest rest = Rest::None;
};

constexpr std::int64_t Ceiling = 1'000'000'000;

std::optional<ScaledDecimal> readScaledDecimal(std::string_view text)
{
    text = trimmed(text);
    ScaledDecimal number;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        number.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // allDigits accepts empty text, so this test is what refuses "", "+" and ".", while ".25" and
    // "20." pass.
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    if (!allDigits(whole) || !allDigits(fraction))
        return std::nullopt;

    const auto addDigit = [&](char digit) {
        // Capping after each digit keeps the product within 64 bits however long the text is.
        number.wholeTenths = std::min(Ceiling, number.wholeTenths * 10 + (digit - '0'));
    };
    for (char digit : whole)
        addDigit(digit);
    // The first decimal is the tenths digit, so "20." still needs a 0 here to become 200.
    addDigit(fraction.empty() ? '0' : fraction.front());

    const std::string_view below = fraction.size() > 1 ? fraction.substr(1) : std::string_view{};
    // 0.35 and 0.3500 are both Half; 0.3501 is AboveHalf and 0.301 is BelowHalf.
    const bool restAfterFirst = below.size() > 1 && below.substr(1).find_first_not_of('0') != std::string_view::npos;
    if (below.empty() || (below.front() == '0' && !restAfterFirst))
        number.rest = ScaledDecimal::Rest::None;
    else if (below.front() < '5')
        number.rest = ScaledDecimal::Rest::BelowHalf;
    else if (below.front() == '5' && !restAfterFirst)
        number.rest = ScaledDecimal::Rest::Half;
    else
        number.rest = ScaledDecimal::Rest::AboveHalf;
    return number;
}

std::int64_t roundedHalfToEven(const ScaledDecimal& number)
{
    std::int64_t magnitude = number.wholeTenths;
    // 0.35 is 3 tenths and Half, and 3 is odd, so it becomes 4; 0.25 stays at 2. The sign plays no
    // part: -0.35 gives -4.
    const bool up = number.rest == ScaledDecimal::Rest::AboveHalf
                 || (number.rest == ScaledDecimal::Rest::Half && magnitude % 2 == 1);
    if (up)
        ++magnitude;
    return number.negative ? -magnitude : magnitude;
}

std::string withSign(std::int64_t value, const std::string& magnitudeText)
{
    return value < 0 ? "-" + magnitudeText : magnitudeText;
}

std::string fixedPoint(std::int64_t value, std::int64_t scale, int decimals)
{
    // 64 bits let even the lowest 32-bit value be negated. For -5 hundredths the quotient is 0 and
    // the fraction "5" is padded to "05", giving -0.05. The scale must be 10 to the power of
    // decimals, or the padding length is wrong.
    const std::int64_t magnitude = value < 0 ? -value : value;
    std::string fraction = std::to_string(magnitude % scale);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return withSign(value, std::to_string(magnitude / scale) + "." + fraction);
}

} // namespace

std::optional<std::string_view> WholeNumberDigits(std::string_view text)
{
    text = trimmed(text);
    if (text.empty() || !allDigits(text))
        return std::nullopt;
    return text;
}

Tenths TenthsFromText(std::string_view text)
{
    const auto number = readScaledDecimal(text);
    if (!number)
        return {0, TenthsError::NotANumber};
    const std::int64_t tenths = roundedHalfToEven(*number);
    if (tenths < std::numeric_limits<std::int16_t>::min() || tenths > std::numeric_limits<std::int16_t>::max())
        return {0, TenthsError::OutOfRange};
    return {static_cast<std::int16_t>(tenths), TenthsError::None};
}

bool DecimalWithinTenths(std::string_view text, int lowTenths, int highTenths)
{
    const auto number = readScaledDecimal(text);
    if (!number)
        return false;
    // Both sides are magnitudes. With lowTenths -128, -12.8 meets the limit 128 with no rest and
    // is inside; 12.74 meets 127 with a rest and is outside.
    const std::int64_t limit = number->negative ? -std::int64_t{lowTenths} : highTenths;
    return number->wholeTenths < limit || (number->wholeTenths == limit && number->rest == ScaledDecimal::Rest::None);
}

std::string FormatTenths(std::int32_t tenths) { return fixedPoint(tenths, 10, 1); }

std::string FormatHundredths(std::int32_t hundredths) { return fixedPoint(hundredths, 100, 2); }

std::string FormatShortestTenths(std::int32_t tenths)
{
    if (tenths % 10 == 0)
        return std::to_string(tenths / 10);
    return fixedPoint(tenths, 10, 1);
}

} // namespace Device
