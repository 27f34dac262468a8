#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Numbers as the user types them into boxes, and as the window shows them. Reading works on the
// digits of the text, never through binary floating point, so 0.35 is exactly 3.5 tenths.
namespace Device {

// The digits of a whole number written without a sign, with spaces and tabs around it dropped;
// nullopt for any other text (empty, blank, a sign, letters, a fraction, an exponent).
std::optional<std::string_view> WholeNumberDigits(std::string_view text);

enum class TenthsError { None, NotANumber, OutOfRange };

struct Tenths {
    std::int16_t value = 0;
    TenthsError error = TenthsError::None;

    bool operator==(const Tenths&) const = default;
};

// A decimal number of degrees ("12.7", "-1.5", "+3", ".25", "20."; spaces and tabs around it
// allowed) as whole tenths of a degree: x * 10 rounded to the nearest whole number, halves to the
// even neighbour. NotANumber for other text, OutOfRange when the tenths do not fit in 16 bits.
Tenths TenthsFromText(std::string_view text);

// True when the exact value of the decimal text lies within lowTenths / 10 .. highTenths / 10
// (lowTenths <= 0 <= highTenths): 12.74 is beyond 12.7 although it rounds to 127 tenths.
// False for text that TenthsFromText does not read as a number.
bool DecimalWithinTenths(std::string_view text, int lowTenths, int highTenths);

// Tenths with exactly one decimal ("25.0", "-0.1", "0.0").
std::string FormatTenths(std::int32_t tenths);
// Hundredths with exactly two decimals ("25.00", "-0.05").
std::string FormatHundredths(std::int32_t hundredths);
// Tenths in the shortest form: no trailing zero, no point for a whole value ("12.7", "-3", "0").
std::string FormatShortestTenths(std::int32_t tenths);

} // namespace Device
