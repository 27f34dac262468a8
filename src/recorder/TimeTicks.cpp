#include "recorder/TimeTicks.h"

#include "core/System.h"

#include <array>
#include <ctime>

namespace Recorder {

namespace {

constexpr std::int64_t Second = 1000;
constexpr std::int64_t Minute = 60 * Second;
constexpr std::int64_t Hour = 60 * Minute;
constexpr std::array<std::int64_t, 15> Intervals = {10 * Second, 15 * Second, 30 * Second, Minute,      2 * Minute,
                                                    5 * Minute,  10 * Minute, 15 * Minute, 30 * Minute, Hour,
                                                    2 * Hour,    3 * Hour,    6 * Hour,    12 * Hour,   24 * Hour};

// The local time's offset from UTC at the moment, in milliseconds.
std::int64_t localOffsetMs(std::int64_t timeMs)
{
    return static_cast<std::int64_t>(Sys::UtcOffsetSeconds(static_cast<std::time_t>(timeMs / Second))) * Second;
}

// The least multiple of step at or above value, for values of either sign.
std::int64_t ceilTo(std::int64_t value, std::int64_t step)
{
    const std::int64_t below = value - ((value % step) + step) % step;
    return below == value ? value : below + step;
}

} // namespace

TimeTicks RoundTimeTicks(std::int64_t fromMs, std::int64_t toMs, int maxTicks)
{
    TimeTicks ticks;
    if (toMs <= fromMs || maxTicks < 1)
        return ticks;
    const std::int64_t offset = localOffsetMs(fromMs);
    for (const std::int64_t interval : Intervals) {
        ticks.intervalMs = interval;
        if ((toMs - fromMs) / interval + 1 <= maxTicks)
            break;
    }
    // Round in local time: a tick of an hour falls on the local hour, also at offsets of 30 min.
    for (std::int64_t at = ceilTo(fromMs + offset, ticks.intervalMs) - offset; at <= toMs; at += ticks.intervalMs)
        ticks.atMs.push_back(at);
    return ticks;
}

std::int64_t TimeAxisEndMs(std::int64_t latestMs, std::int64_t spanMs, int pixels)
{
    if (pixels <= 0 || spanMs < pixels)
        return latestMs;
    return ceilTo(latestMs, spanMs / pixels);
}

} // namespace Recorder
