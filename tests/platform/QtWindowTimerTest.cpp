#include "platform/QtWindowTimer.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the event loop for ms, calling `meanwhile` every 20 ms; answers the timer's ticks.
int ticksWithin(QtWindowTimer& timer, int ms, const std::function<void()>& meanwhile = {})
{
    int ticks = 0;
    const Subscription counting = timer.Tick.subscribe([&] { ++ticks; });
    QEventLoop loop;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, &loop, [&] {
        if (meanwhile)
            meanwhile();
    });
    poke.start(20);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return ticks;
}

// The window timers' rules on real time. The intervals are long against the 20 ms pokes, so that
// a late event loop cannot let a tick slip in where none may come.
TEST(QtWindowTimer, TicksAtItsIntervalUntilStopped)
{
    QtWindowTimer timer;
    timer.setInterval(100);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(ticksWithin(timer, 250), 0) << "ticks before its start";
    timer.start();
    EXPECT_TRUE(timer.isActive());
    const int ticks = ticksWithin(timer, 550);
    EXPECT_GE(ticks, 1) << "a loaded machine may delay ticks, never add them";
    EXPECT_LE(ticks, 5);
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(ticksWithin(timer, 250), 0);
    EXPECT_EQ(timer.interval(), 100);
}

TEST(QtWindowTimer, StartingARunningTimerLeavesItsCountAlone)
{
    QtWindowTimer timer;
    timer.setInterval(100);
    timer.start();
    EXPECT_GE(ticksWithin(timer, 550, [&] { timer.start(); }), 1);
}

TEST(QtWindowTimer, SettingTheIntervalOfARunningTimerRestartsItsCount)
{
    QtWindowTimer timer;
    timer.setInterval(300);
    timer.start();
    EXPECT_EQ(ticksWithin(timer, 700, [&] { timer.setInterval(300); }), 0);
    EXPECT_TRUE(timer.isActive());
    EXPECT_GE(ticksWithin(timer, 700), 1);
}

} // namespace
