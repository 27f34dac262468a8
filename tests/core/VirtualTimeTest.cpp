/*
 * Checks timers and scheduled actions against a clock that moves only when a test advances it, so
 * each tick falls at an exact time. A test subscribes to Tick, sets the interval, starts the timer
 * and advances the clock; handlers run during that advance and note the elapsed time. The
 * resulting log shows both the order and the moment of each call.
 */
#include "core/VirtualTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Entries read like "t@50". The clock is held by reference and must outlive the recorder.
struct Recorder {
    VirtualClock& clock;
    std::vector<std::string> log;
    void note(const std::string& what) { log.push_back(what + "@" + std::to_string(clock.elapsed())); }
};

} // namespace

TEST(VirtualTimer, TicksPeriodicallyWhileActive)
{
    VirtualClock clock;
    VirtualTimer timer(clock);
    Recorder r{clock, {}};
    auto s = timer.Tick.subscribe([&] { r.note("t"); });
    timer.setInterval(50);
    timer.start();
    clock.advance(160);
    timer.stop();
    clock.advance(100);
    EXPECT_EQ(r.log, (std::vector<std::string>{"t@50", "t@100", "t@150"}));
}

TEST(VirtualTimer, StartWhileActiveKeepsTheCountAndStopStartRestartsIt)
{
    VirtualClock clock;
    VirtualTimer timer(clock);
    Recorder r{clock, {}};
    auto s = timer.Tick.subscribe([&] { r.note("t"); });
    timer.setInterval(300);
    timer.start();
    clock.advance(200);
    // Starting again at 200 changes nothing: the tick still comes at 300, not at 500.
    timer.start();
    clock.advance(100);
    EXPECT_EQ(r.log, (std::vector<std::string>{"t@300"}));
    clock.advance(200);
    timer.stop();
    // The clock stands at 500, 200 into the second period. Stop and start discard those 200, so
    // the next tick moves from 600 to 800.
    timer.start();
    clock.advance(299);
    EXPECT_EQ(r.log.size(), 1u);
    clock.advance(1);
    EXPECT_EQ(r.log.back(), "t@800");
}

TEST(VirtualTimer, ChangingTheIntervalOfARunningTimerRestartsItsCount)
{
    VirtualClock clock;
    VirtualTimer timer(clock);
    Recorder r{clock, {}};
    auto s = timer.Tick.subscribe([&] {
        r.note("t");
        timer.setInterval(10); // a handler re-timing its own timer, as a state machine does
    });
    timer.setInterval(300);
    timer.start();
    clock.advance(100);
    // Setting the same value still restarts the count, at 100, so the tick moves from 300 to 400.
    // The handler then sets 10, giving 410 and 420, the last exactly at the end of the advance.
    timer.setInterval(300);
    clock.advance(320);
    EXPECT_EQ(r.log, (std::vector<std::string>{"t@400", "t@410", "t@420"}));
}

TEST(VirtualTimer, AStoppedTimerStaysStoppedAfterItsTick)
{
    VirtualClock clock;
    VirtualTimer timer(clock);
    int ticks = 0;
    auto s = timer.Tick.subscribe([&] {
        ++ticks;
        timer.stop();
    });
    timer.setInterval(300);
    timer.start();
    clock.advance(2000);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.isActive());
}

TEST(VirtualClock, RunsTimersAndScheduledActionsInTimeOrder)
{
    // The tick count starts 256 below its wrap, while elapsed still counts from 0.
    VirtualClock clock(0xFFFFFF00u);
    VirtualTimer a(clock), b(clock);
    Recorder r{clock, {}};
    auto sa = a.Tick.subscribe([&] { r.note("a"); });
    auto sb = b.Tick.subscribe([&] { r.note("b"); });
    a.setInterval(100);
    b.setInterval(50);
    a.start();
    b.start();
    clock.schedule(75, [&] { r.note("x"); });
    clock.schedule(100, [&] { r.note("y"); });
    clock.advance(100);
    // At a tie, whoever was armed first runs first: b re-armed at 50, after y was scheduled.
    EXPECT_EQ(r.log, (std::vector<std::string>{"b@50", "x@75", "a@100", "y@100", "b@100"}));
    EXPECT_EQ(clock.now(), 0xFFFFFF64u);
    clock.advance(0x100);
    EXPECT_EQ(clock.now(), 0x64u) << "the tick count wraps at 2^32";
}

TEST(VirtualClock, AdvanceUntilStopsWhenTheConditionHolds)
{
    VirtualClock clock;
    bool done = false;
    clock.schedule(230, [&] { done = true; });
    // The wait ends at 230, when the action sets done, well before 1000.
    EXPECT_TRUE(clock.advanceUntil([&] { return done; }, 1000, 10));
    EXPECT_EQ(clock.elapsed(), 230u);
    EXPECT_FALSE(clock.advanceUntil([] { return false; }, 100, 10));
}
