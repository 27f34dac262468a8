/*
 * Counts wall-clock milliseconds by adding up the tick differences between successive reads.
 */
#include "recorder/WallClock.h"

#include <chrono>

namespace Recorder {

WallClock::WallClock(const TickSource& ticks, std::int64_t epochMs)
    : m_ticks(ticks), m_epochMs(epochMs), m_lastTick(ticks.now())
{
}

std::int64_t WallClock::nowMs()
{
    const std::uint32_t tick = m_ticks.now();
    // Unsigned subtraction holds across the wrap: from 0xFFFFFFFE to 3 it adds 5.
    m_epochMs += static_cast<std::uint32_t>(tick - m_lastTick);
    m_lastTick = tick;
    return m_epochMs;
}

std::int64_t WallClock::systemNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace Recorder
