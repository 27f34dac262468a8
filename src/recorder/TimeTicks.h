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

} // namespace Recorder
