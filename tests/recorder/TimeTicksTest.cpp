#include "recorder/TimeTicks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using Recorder::RoundTimeTicks;
using Recorder::TimeAxisEndMs;

constexpr std::int64_t Minute = 60000;

// The local wall time of a moment, "HH:MM:SS".
std::string clock(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Each span of the recorder's list, ending at a moment off any round time, in a zone half an hour
// off UTC: the interval the span asks for, and every tick on a round local time.
TEST(TimeTicks, FallOnRoundLocalTimesAsTheSpanAsks)
{
    ::setenv("TZ", "Asia/Kolkata", 1); // UTC+05:30
    ::tzset();
    const std::int64_t to = 1798675200000 + 17 * Minute + 23456; // 2027-01-01 05:47:23.456 local
    const struct {
        int spanMinutes;
        std::int64_t intervalMs;
        const char* firstTick;
    } cases[] = {
        {5, 1 * Minute, "05:43:00"},      {10, 2 * Minute, "05:38:00"},   {30, 5 * Minute, "05:20:00"},
        {60, 10 * Minute, "04:50:00"},    {120, 30 * Minute, "04:00:00"}, {360, 60 * Minute, "00:00:00"},
        {1440, 360 * Minute, "06:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spanMinutes);
        const std::int64_t from = to - c.spanMinutes * Minute;
        const auto ticks = RoundTimeTicks(from, to, 7);
        EXPECT_EQ(ticks.intervalMs, c.intervalMs);
        ASSERT_FALSE(ticks.atMs.empty());
        EXPECT_EQ(clock(ticks.atMs.front()), c.firstTick);
        EXPECT_LE(ticks.atMs.size(), 7u);
        EXPECT_GE(ticks.atMs.front(), from);
        EXPECT_LE(ticks.atMs.back(), to);
        for (std::size_t i = 1; i < ticks.atMs.size(); ++i)
            EXPECT_EQ(ticks.atMs[i] - ticks.atMs[i - 1], c.intervalMs);
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST(TimeTicks, AShortSpanTicksEveryTenSecondsAndAnEmptyOneNever)
{
    const std::int64_t from = 1798675200000 + 1234;
    const auto ticks = RoundTimeTicks(from, from + 60000, 7);
    EXPECT_EQ(ticks.intervalMs, 10000);
    EXPECT_EQ(ticks.atMs.size(), 6u);
    EXPECT_EQ(ticks.atMs.front() % 10000, 0);
    EXPECT_TRUE(RoundTimeTicks(from, from, 7).atMs.empty());
}

// The axis ends at the newest sample or less than a pixel's time after it, on a multiple of
// that time: samples a pixel apart move it by a pixel, those closer together leave it alone.
TEST(TimeAxisEnd, MovesByWholePixels)
{
    const std::int64_t hour = 60 * Minute;
    // clang-format off
    const struct {
        const char* name;
        std::int64_t latestMs, spanMs;
        int pixels;
        std::int64_t endMs;
    } cases[] = {
        {"an hour over 800 pixels",       1798675201000, hour,       800, 1798675204500}, // 4.5 s a pixel
        {"on a pixel's time",             1798675200000, hour,       800, 1798675200000},
        {"just after it",                 1798675200001, hour,       800, 1798675204500},
        {"five minutes over 600 pixels",  1798675201234, 5 * Minute, 600, 1798675201500}, // 0.5 s a pixel
        {"no width yet",                  1798675201234, hour,       0,   1798675201234},
        {"a span shorter than the width", 1798675201234, 300,        600, 1798675201234},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(TimeAxisEndMs(c.latestMs, c.spanMs, c.pixels), c.endMs) << c.name;

    // A sample a second over an hour 800 pixels wide moves the axis once in four or five samples.
    int moves = 0;
    std::int64_t end = TimeAxisEndMs(1798675200000, hour, 800);
    for (std::int64_t t = 1798675201000; t <= 1798675260000; t += 1000) {
        const std::int64_t next = TimeAxisEndMs(t, hour, 800);
        EXPECT_GE(next, t);
        EXPECT_LT(next - t, hour / 800);
        moves += next != end;
        end = next;
    }
    EXPECT_EQ(moves, 14);
}

} // namespace
