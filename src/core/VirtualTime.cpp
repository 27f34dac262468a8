/*
 * Simulates time with periodic timers and one-shot actions: advancing repeatedly picks the
 * earliest due entry, moves the clock to it and runs it. Timers register themselves with the clock
 * by pointer, and both kinds draw on one order counter, which settles equal due times.
 */
#include "core/VirtualTime.h"

#include <algorithm>
#include <limits>

VirtualClock::~VirtualClock()
{
    // A timer may outlive the clock: with m_clock null, its start() does nothing and its
    // destructor skips unregistering.
    for (VirtualTimer* timer : m_timers)
        timer->m_clock = nullptr;
}

void VirtualClock::advance(std::uint64_t ms)
{
    const std::uint64_t until = m_now + ms;
    // Each pass searches afresh, so work armed by a handler still runs if due by then. A 4 ms
    // timer started at 0 ticks at 4 and 8 during advance(10).
    while (runNextDue(until)) {
    }
    m_now = until;
}

bool VirtualClock::advanceUntil(const std::function<bool()>& pred, std::uint64_t limitMs, std::uint64_t stepMs)
{
    // With limit 10 and step 3 it advances four times, to 12 ms, before giving up.
    for (std::uint64_t passed = 0; !pred(); passed += stepMs) {
        if (passed >= limitMs)
            return false;
        advance(stepMs);
    }
    return true;
}

void VirtualClock::schedule(std::uint64_t delayMs, std::function<void()> action)
{
    m_actions.push_back({m_now + delayMs, m_order++, std::move(action)});
}

// Runs the earliest thing due no later than `until`; ties go to whoever was armed first.
bool VirtualClock::runNextDue(std::uint64_t until)
{
    constexpr auto none = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t bestDue = none, bestOrder = none;
    VirtualTimer* bestTimer = nullptr;
    std::size_t bestAction = m_actions.size();

    for (VirtualTimer* timer : m_timers) {
        if (timer->m_active && (timer->m_due < bestDue || (timer->m_due == bestDue && timer->m_order < bestOrder))) {
            bestDue = timer->m_due;
            bestOrder = timer->m_order;
            bestTimer = timer;
        }
    }
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        const Action& a = m_actions[i];
        if (a.due < bestDue || (a.due == bestDue && a.order < bestOrder)) {
            bestDue = a.due;
            bestOrder = a.order;
            bestTimer = nullptr;
            bestAction = i;
        }
    }
    if (bestDue == none || bestDue > until)
        return false;

    m_now = std::max(m_now, bestDue);
    if (bestTimer) {
        // The next period starts now; a handler that restarts or re-times the timer overrides this.
        bestTimer->m_due = m_now + static_cast<std::uint64_t>(std::max(bestTimer->m_interval, 1));
        bestTimer->m_order = m_order++;
        bestTimer->Tick.raise();
    } else {
        auto run = std::move(m_actions[bestAction].run);
        // Removed before it runs, since the action may itself call schedule() and reallocate
        // m_actions.
        m_actions.erase(m_actions.begin() + static_cast<std::ptrdiff_t>(bestAction));
        run();
    }
    return true;
}

VirtualTimer::VirtualTimer(VirtualClock& clock) : m_clock(&clock) { clock.m_timers.push_back(this); }

VirtualTimer::~VirtualTimer()
{
    if (m_clock)
        std::erase(m_clock->m_timers, this);
}

void VirtualTimer::start()
{
    if (m_active || !m_clock)
        return;
    m_active = true;
    // Intervals below 1 count as 1: with 0, the timer would stay due and advance() would never
    // end.
    m_due = m_clock->m_now + static_cast<std::uint64_t>(std::max(m_interval, 1));
    m_order = m_clock->m_order++;
}

void VirtualTimer::stop() { m_active = false; }

void VirtualTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_active) {
        // Cleared first because start() returns early on an active timer.
        m_active = false;
        start();
    }
}
