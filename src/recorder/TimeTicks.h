#pragma once

#include <cstdint>
#include <vector>

namespace Recorder {

// The ticks of the chart's time axis, on round local times: every 10 s, 15 s, 30 s, 1, 2, 5, 10, 15
// or 30 min, 1, 2, 3, 6 or 12 h, the shortest of these that puts at most maxTicks into the span.
struct TimeTicks {
    std::int64_t intervalMs = 0;
    std::vector<std::int64_t> atMs; // ascending, within the span
};

TimeTicks RoundTimeTicks(std::int64_t fromMs, std::int64_t toMs, int maxTicks);

// The end of a time axis `pixels` wide over spanMs that shows latestMs: at it or less than a pixel's
// time after it, on a multiple of that time, so that the axis moves by whole pixels and a sample
// that moves the line by less leaves it where it is. Without pixels, latestMs itself.
std::int64_t TimeAxisEndMs(std::int64_t latestMs, std::int64_t spanMs, int pixels);

} // namespace Recorder
