#pragma once

#include "core/TickSource.h"
#include "core/WindowTimer.h"

#include <cstdint>
#include <functional>
#include <vector>

class VirtualTimer;

// Virtual time for tests and the in-process simulated line: nothing happens until advance()
// moves the clock, and then every due timer tick and scheduled action runs in time order,
// each seeing now() at its own due time.
class VirtualClock final : public TickSource {
public:
    explicit VirtualClock(std::uint32_t startTick = 0) : m_now(startTick) {}
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;
    ~VirtualClock() override;

    std::uint32_t now() const override { return static_cast<std::uint32_t>(m_now); }
    std::uint64_t elapsed() const { return m_now - m_start; }

    // Moves time forward by ms, running what falls due on the way (a due time equal to the end included).
    void advance(std::uint64_t ms);
    // Advances until pred() holds or limitMs have passed; returns whether pred() holds.
    bool advanceUntil(const std::function<bool()>& pred, std::uint64_t limitMs, std::uint64_t stepMs = 1);

    // Runs action once, delayMs from now.
    void schedule(std::uint64_t delayMs, std::function<void()> action);

private:
    friend class VirtualTimer;
    struct Action {
        std::uint64_t due;
        std::uint64_t order;
        std::function<void()> run;
    };
    bool runNextDue(std::uint64_t until);

    std::uint64_t m_now;
    std::uint64_t m_start = m_now;
    std::uint64_t m_order = 0;
    std::vector<VirtualTimer*> m_timers;
    std::vector<Action> m_actions;
};

// A window timer on a VirtualClock: periodic, each tick one interval after the previous one.
class VirtualTimer final : public WindowTimer {
public:
    explicit VirtualTimer(VirtualClock& clock);
    VirtualTimer(const VirtualTimer&) = delete;
    VirtualTimer& operator=(const VirtualTimer&) = delete;
    ~VirtualTimer() override;

    void start() override;
    void stop() override;
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    bool isActive() const override { return m_active; }

private:
    friend class VirtualClock;
    VirtualClock* m_clock;
    int m_interval = 0;
    bool m_active = false;
    std::uint64_t m_due = 0;
    std::uint64_t m_order = 0;
};
