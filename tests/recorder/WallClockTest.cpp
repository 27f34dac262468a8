#include "recorder/WallClock.h"
#include "core/VirtualTime.h"
#include "recorder/SampleStats.h"

#include <gtest/gtest.h>


using Recorder::Point;
using Recorder::PointStatus;

namespace {

// The recorder's clock moves on with the ticks, past their wrap at 2^32 ms.
TEST(WallClock, CountsOnWithTheTicksAcrossTheirWrap)
{
    VirtualClock clock(0xFFFFFC18); // one second before the wrap
    Recorder::WallClock wall(clock, 1'800'000'000'000);
    EXPECT_EQ(wall.nowMs(), 1'800'000'000'000);
    clock.advance(600);
    EXPECT_EQ(wall.nowMs(), 1'800'000'000'600);
    clock.advance(1400); // past the wrap
    EXPECT_EQ(wall.nowMs(), 1'800'000'002'000);
}

Recorder::Sample sampleOf(std::array<Point, Recorder::LineCount> points)
{
    Recorder::Sample sample;
    sample.points = points;
    return sample;
}

// The live values of a line: its last point, and the minimum, maximum and mean of its values.
TEST(SampleStats, FollowTheValuesAndLeaveGapsOutUntilCleared)
{
    // As the sampler makes them: the channels share one request, the module has its own.
    constexpr Point error{PointStatus::SensorError, 0};
    constexpr Point timeout{PointStatus::NoReply, 0};
    const auto v = [](double value) { return Point{PointStatus::Value, value}; };
    Recorder::SampleStats stats;
    stats.add(sampleOf({v(20), error, v(1), v(-5), timeout}));
    stats.add(sampleOf({timeout, timeout, timeout, timeout, v(30)}));
    stats.add(sampleOf({v(26), error, v(2), v(-1), timeout}));
    stats.add(sampleOf({v(23), error, v(3), error, v(32)}));

    struct Expected {
        int values;
        double min, max, mean;
        PointStatus last;
        int gaps;
    };
    const Expected expected[] = {{3, 20, 26, 23, PointStatus::Value, 1},
                                 {0, 0, 0, 0, PointStatus::SensorError, 4},
                                 {3, 1, 3, 2, PointStatus::Value, 1},
                                 {2, -5, -1, -3, PointStatus::SensorError, 2},
                                 {2, 30, 32, 31, PointStatus::Value, 2}};
    for (int line = 0; line < Recorder::LineCount; ++line) {
        SCOPED_TRACE(line);
        const Recorder::LineStats& s = stats.line(line);
        const Expected& e = expected[line];
        EXPECT_EQ(s.values, e.values);
        EXPECT_EQ(s.gaps(), e.gaps);
        ASSERT_TRUE(s.last);
        EXPECT_EQ(s.last->status, e.last);
        if (e.values > 0) {
            EXPECT_DOUBLE_EQ(s.min, e.min);
            EXPECT_DOUBLE_EQ(s.max, e.max);
            EXPECT_DOUBLE_EQ(*s.mean(), e.mean);
        } else {
            EXPECT_FALSE(s.mean());
        }
    }
    EXPECT_EQ(stats.samples(), 4);
    EXPECT_EQ(stats.sensorErrors(), 4);
    EXPECT_EQ(stats.noReplies(), 3); // the channels' request once, the module's twice

    stats.clear();
    EXPECT_EQ(stats.samples(), 0);
    EXPECT_FALSE(stats.line(0).last);
    EXPECT_FALSE(stats.line(0).mean());
}

} // namespace
