#include "recorder/BoundedSeries.h"
#include "tests/recorder/SamplingLine.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <vector>

using Recorder::BoundedSeries;
using Recorder::PointsByColumn;
using Recorder::SeriesPoint;

namespace {

constexpr std::int64_t Minute = 60000;
constexpr std::int64_t Hour = 60 * Minute;

// What holds of a line's points however long it was fed: at most its capacity, none older than
// its span before the newest, times in order, no gap at the start and never two gaps in a row.
void ExpectBounded(const BoundedSeries& series)
{
    const auto& points = series.points();
    ASSERT_FALSE(points.empty());
    EXPECT_LE(points.size(), series.capacity());
    EXPECT_GE(points.front().timeMs, points.back().timeMs - series.span());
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
        series.add(i * run.stepMs, gap ? std::nullopt : std::optional(last));
        most = std::max(most, series.points().size());
        if (gap)
            last = std::nan("");
    }
    ExpectBounded(series);
    EXPECT_LE(most, run.capacity);
    if (!std::isnan(last)) {
        EXPECT_EQ(series.points().back(), (SeriesPoint{(run.samples - 1) * run.stepMs, last, false}));
    }
    // Unthinned, every gap within the span is still there.
    if (run.gapEvery > 0 && static_cast<std::size_t>(run.spanMs / run.stepMs) * 2 <= run.capacity) {
        const auto gaps = std::count_if(series.points().begin(), series.points().end(),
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
        series.add(i * 1000LL, 20.0 + i % 3);
    EXPECT_EQ(series.points().size(), 3601u);
    series.setSpan(10 * Minute);
    EXPECT_EQ(series.points().size(), 601u);
    EXPECT_EQ(series.points().front().timeMs, 3000 * 1000LL);
    EXPECT_EQ(series.valueRange(), (std::pair(20.0, 22.0)));
}

TEST(BoundedLineRange, LeavesGapsOutAndIsEmptyWithoutValues)
{
    BoundedSeries series(Hour);
    EXPECT_FALSE(series.valueRange());
    series.add(0, std::nullopt);
    EXPECT_FALSE(series.valueRange());
    series.add(1000, -3.5);
    series.add(2000, std::nullopt);
    series.add(3000, 7.25);
    EXPECT_EQ(series.valueRange(), (std::pair(-3.5, 7.25)));
}

// ---- The points drawn per pixel column --------------------------------------------------------

// A noisy line of `count` samples a second apart from time 0, with a gap at every n-th (0: none).
std::deque<SeriesPoint> noisyLine(int count, int gapEvery)
{
    std::deque<SeriesPoint> points;
    unsigned noise = 12345;
    for (int i = 0; i < count; ++i) {
        noise = noise * 1103515245 + 12345;
        const bool gap = gapEvery > 0 && i % gapEvery == gapEvery - 1;
        points.push_back({i * 1000LL, gap ? 0 : 20 + 3 * std::sin(i / 50.0) + (noise >> 16) % 100 / 100.0, gap});
    }
    return points;
}

int columnOf(const SeriesPoint& p, std::int64_t spanMs, int columns)
{
    return static_cast<int>(p.timeMs * columns / spanMs);
}

// Over 3600 samples in 100 columns: at most four points a column, the first, lowest, highest and
// last value of each run between gaps kept, every gap kept, all in their order.
TEST(PointsByColumn, KeepEachColumnsFirstLowestHighestAndLastValue)
{
    for (const int gapEvery : {0, 7, 500}) {
        SCOPED_TRACE(gapEvery);
        const auto points = noisyLine(3600, gapEvery);
        const auto kept = PointsByColumn(points.begin(), points.end(), 0, 3600000, 100);
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                                   [](const SeriesPoint& a, const SeriesPoint& b) { return a.timeMs < b.timeMs; }));
        for (const SeriesPoint& p : kept)
            EXPECT_NE(std::find(points.begin(), points.end(), p), points.end()) << p.timeMs;
        EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const SeriesPoint& p) { return p.gap; }),
                  std::count_if(points.begin(), points.end(), [](const SeriesPoint& p) { return p.gap; }));

        // Each run of values within a column, as it lies between gaps.
        std::map<std::pair<int, int>, std::vector<SeriesPoint>> runs;
        int run = 0;
        for (const SeriesPoint& p : points) {
            if (p.gap)
                ++run;
            else
                runs[{columnOf(p, 3600000, 100), run}].push_back(p);
        }
        std::map<std::pair<int, int>, int> keptPerRun;
        run = 0;
        for (const SeriesPoint& p : kept) {
            if (p.gap)
                ++run;
            else
                ++keptPerRun[{columnOf(p, 3600000, 100), run}];
        }
        for (const auto& [where, count] : keptPerRun)
            EXPECT_LE(count, 4) << "column " << where.first;
        for (const auto& [where, values] : runs) {
            const auto byValue = [](const SeriesPoint& a, const SeriesPoint& b) { return a.value < b.value; };
            for (const SeriesPoint& must :
                 {values.front(), values.back(), *std::min_element(values.begin(), values.end(), byValue),
                  *std::max_element(values.begin(), values.end(), byValue)})
                EXPECT_NE(std::find(kept.begin(), kept.end(), must), kept.end())
                    << "column " << where.first << " at " << must.timeMs;
        }
    }
}

// The plot draws a sample's column anew, not the line before it, and only the part of the line
// it must draw: what is kept of the columns before the newest sample's does not change with it,
// nor the first point kept of its own column, where the segment from the columns before ends; and
// the columns from the start of one on come out as they do from the whole line.
TEST(PointsByColumn, ANewSampleChangesOnlyItsColumnAndAPartComesOutAsTheWhole)
{
    const auto points = noisyLine(1200, 13);
    const std::int64_t span = 1200000;
    const int columns = 150;
    for (std::size_t n = 2; n <= points.size(); ++n) {
        const auto before = PointsByColumn(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(n - 1), 0, span,
                                           columns);
        const auto after = PointsByColumn(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(n), 0, span,
                                          columns);
        const int newColumn = columnOf(points[n - 1], span, columns);
        const auto earlier = [&](const SeriesPoint& p) { return columnOf(p, span, columns) < newColumn; };
        auto settled = std::find_if_not(before.begin(), before.end(), earlier);
        if (settled != before.end())
            ++settled;
        ASSERT_GE(after.size(), static_cast<std::size_t>(settled - before.begin()));
        ASSERT_TRUE(std::equal(before.begin(), settled, after.begin())) << "sample " << n - 1;
    }

    const auto whole = PointsByColumn(points.begin(), points.end(), 0, span, columns);
    const std::int64_t columnStart = 60 * span / columns; // the start of column 60
    const auto from = std::lower_bound(points.begin(), points.end(), columnStart,
                                       [](const SeriesPoint& p, std::int64_t t) { return p.timeMs < t; });
    const auto part = PointsByColumn(from, points.end(), 0, span, columns);
    const auto sameFrom = std::find_if(whole.begin(), whole.end(),
                                       [&](const SeriesPoint& p) { return p.timeMs >= columnStart; });
    EXPECT_TRUE(std::equal(part.begin(), part.end(), sameFrom, whole.end()));
}

TEST(PointsByColumn, WithoutColumnsEveryPointIsKept)
{
    const auto points = noisyLine(50, 5);
    EXPECT_EQ(PointsByColumn(points.begin(), points.end(), 0, 50000, 0),
              std::vector<SeriesPoint>(points.begin(), points.end()));
}

// The chart's lines after hours of sampling on virtual time: each within its span.
TEST_F(SamplingLine, TheChartLinesStayWithinTheirSpanOverALongRun)
{
    module->setDrift(true);
    Recorder::TrendLines lines(10 * Minute, 256);
    const Subscription feed = sampler.SampleTaken.subscribe([&](const Recorder::Sample& s) { lines.add(s); });
    sampler.setPeriodMs(1000);
    sampler.start();
    clock.advance(2 * Hour);

    EXPECT_GT(samples.size(), 6000u);
    for (int chartLine = 0; chartLine < Recorder::LineCount; ++chartLine) {
        SCOPED_TRACE(chartLine);
        ExpectBounded(lines.line(chartLine));
        EXPECT_EQ(lines.line(chartLine).points().back().timeMs, samples.back().timeMs);
    }
    EXPECT_EQ(lines.latest(), samples.back().timeMs);
}

} // namespace
