#include "recorder/BoundedSeries.h"
#include "tests/recorder/SamplingLine.h"

#include <cmath>

using Recorder::BoundedSeries;
using Recorder::SeriesPoint;

namespace {

constexpr std::int64_t Minute = 60000;
constexpr std::int64_t Hour = 60 * Minute;

// What holds of a line's points however long it was fed: at most its capacity, none older than
// its span before the newest, times in order, no gap at the start and never two gaps in a row.
void ExpectBounded(const BoundedSeries& series)
{
    const auto& points = series.Points();
    ASSERT_FALSE(points.empty());
    EXPECT_LE(points.size(), series.Capacity());
    EXPECT_GE(points.front().timeMs, points.back().timeMs - series.Span());
    EXPECT_FALSE(points.front().gap && points.size() > 1);
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_LE(points[i - 1].timeMs, points[i].timeMs);
        EXPECT_FALSE(points[i - 1].gap && points[i].gap) << "two gaps at " << i;
    }
}

struct LongRun {
    const char* name;
    std::int64_t spanMs;
    std::size_t capacity;
    std::int64_t stepMs;
    int samples;
    int gapEvery; // every n-th sample has no value; 0: none
};

class BoundedLine : public ::testing::TestWithParam<LongRun> {};

TEST_P(BoundedLine, StaysWithinItsSpanAndCapacityAndEndsAtTheNewestValue)
{
    const LongRun& run = GetParam();
    BoundedSeries series(run.spanMs, run.capacity);
    std::size_t most = 0;
    double last = 0;
    for (int i = 0; i < run.samples; ++i) {
        const bool gap = run.gapEvery > 0 && i % run.gapEvery == run.gapEvery - 1;
        last = 20 + 5 * std::sin(i / 100.0);
        series.Add(i * run.stepMs, gap ? std::nullopt : std::optional(last));
        most = std::max(most, series.Points().size());
        if (gap)
            last = std::nan("");
    }
    ExpectBounded(series);
    EXPECT_LE(most, run.capacity);
    if (!std::isnan(last)) {
        EXPECT_EQ(series.Points().back(), (SeriesPoint{(run.samples - 1) * run.stepMs, last, false}));
    }
    // Unthinned, every gap within the span is still there.
    if (run.gapEvery > 0 && static_cast<std::size_t>(run.spanMs / run.stepMs) * 2 <= run.capacity) {
        const auto gaps = std::count_if(series.Points().begin(), series.Points().end(),
                                        [](const SeriesPoint& p) { return p.gap; });
        EXPECT_GE(gaps, run.spanMs / (run.stepMs * run.gapEvery) - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BoundedLine,
    ::testing::Values(LongRun{"AnHourAtOneSecondKeepsEverySample", Hour, BoundedSeries::DefaultCapacity, 1000, 100000,
                              0},
                      LongRun{"ADayAtOneSecondIsThinned", 24 * Hour, BoundedSeries::DefaultCapacity, 1000, 100000, 0},
                      LongRun{"ShortSpanFastSamples", 10 * Minute, 64, 100, 100000, 0},
                      LongRun{"SensorFlappingEveryOtherSample", Hour, 512, 1000, 20000, 2},
                      LongRun{"AGapEveryMinute", Hour, BoundedSeries::DefaultCapacity, 1000, 100000, 60},
                      LongRun{"ThinnedWithGaps", 24 * Hour, 256, 1000, 100000, 7}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BoundedLineSpan, AShorterSpanDropsTheOlderPointsAtOnce)
{
    BoundedSeries series(Hour);
    for (int i = 0; i <= 3600; ++i)
        series.Add(i * 1000LL, 20.0 + i % 3);
    EXPECT_EQ(series.Points().size(), 3601u);
    series.SetSpan(10 * Minute);
    EXPECT_EQ(series.Points().size(), 601u);
    EXPECT_EQ(series.Points().front().timeMs, 3000 * 1000LL);
    EXPECT_EQ(series.ValueRange(), (std::pair(20.0, 22.0)));
}

TEST(BoundedLineRange, LeavesGapsOutAndIsEmptyWithoutValues)
{
    BoundedSeries series(Hour);
    EXPECT_FALSE(series.ValueRange());
    series.Add(0, std::nullopt);
    EXPECT_FALSE(series.ValueRange());
    series.Add(1000, -3.5);
    series.Add(2000, std::nullopt);
    series.Add(3000, 7.25);
    EXPECT_EQ(series.ValueRange(), (std::pair(-3.5, 7.25)));
}

// The chart's lines after hours of sampling on virtual time: each within its span.
TEST_F(SamplingLine, TheChartLinesStayWithinTheirSpanOverALongRun)
{
    module->setDrift(true);
    Recorder::TrendLines lines(10 * Minute, 256);
    const Subscription feed = sampler.SampleTaken.subscribe([&](const Recorder::Sample& s) { lines.Add(s); });
    sampler.SetPeriodMs(1000);
    sampler.Start();
    clock.advance(2 * Hour);

    EXPECT_GT(samples.size(), 6000u);
    for (int chartLine = 0; chartLine < Recorder::LineCount; ++chartLine) {
        SCOPED_TRACE(chartLine);
        ExpectBounded(lines.Line(chartLine));
        EXPECT_EQ(lines.Line(chartLine).Points().back().timeMs, samples.back().timeMs);
    }
    EXPECT_EQ(lines.Latest(), samples.back().timeMs);
}

} // namespace
