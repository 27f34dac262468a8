#include "recorder/ValueScale.h"

#include <algorithm>
#include <cmath>

namespace Recorder {

namespace {

// 1, 2, 5 or 10 times the power of ten at or below x: the next at or above x when rounding up,
// the nearest otherwise.
double roundNumber(double x, bool up)
{
    const double power = std::pow(10.0, std::floor(std::log10(x)));
    const double mantissa = x / power;
    double round = 10;
    if (up)
        round = mantissa <= 1 ? 1 : mantissa <= 2 ? 2 : mantissa <= 5 ? 5 : 10;
    else
        round = mantissa < 1.5 ? 1 : mantissa < 3 ? 2 : mantissa < 7 ? 5 : 10;
    return round * power;
}

} // namespace

ValueScale RoundValueScale(double low, double high, int ticks)
{
    if (!(high > low) || !std::isfinite(high - low))
        return {low, low + 1, 2};
    const double range = roundNumber(high - low, true);
    const double step = roundNumber(range / std::max(ticks - 1, 1), false);
    const double first = std::floor(low / step);
    const double last = std::ceil(high / step);
    return {first * step, last * step, static_cast<int>(last - first) + 1};
}

} // namespace Recorder
