#pragma once

#include "core/TickSource.h"

#include <cstdint>

namespace Recorder {

// The local wall clock as the recorder sees it: the system time when it started, moved on by the
// tick source, so that samples stay in order when the system time is set, and tests run it on
// virtual time. Ticks wrap at 2^32 ms; the clock counts on past them as long as it is read at
// least once in that time.
class WallClock {
public:
    // epochMs: milliseconds since the epoch at this moment; by default the system's.
    explicit WallClock(const TickSource& ticks, std::int64_t epochMs = systemNowMs());

    std::int64_t nowMs();

    static std::int64_t systemNowMs();

private:
    const TickSource& m_ticks;
    std::int64_t m_epochMs;
    std::uint32_t m_lastTick;
};

} // namespace Recorder
