#pragma once

#include "recorder/Sample.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace Recorder {

// A point of a chart line; a gap stands for the samples without a value between its neighbours.
struct SeriesPoint {
    std::int64_t timeMs;
    double value; // 0 for a gap
    bool gap;

    bool operator==(const SeriesPoint&) const = default;
};

// The points one chart line shows: those of the last span, at most `capacity` of them however
// long the recording runs. Points older than the span before the newest are dropped. When samples
// come faster than the span and capacity allow (one point per span / (capacity / 2)), a value
// replaces the newest one instead of adding to it, so the line keeps its shape at an even spacing
// and always ends at the latest value. Runs of gaps collapse into one; a value next to a gap is
// always kept.
class BoundedSeries {
public:
    static constexpr std::size_t DefaultCapacity = 8192; // an hour at one point a second, whole

    explicit BoundedSeries(std::int64_t spanMs, std::size_t capacity = DefaultCapacity);

    // A sample's value, or nullopt for a gap; times do not go backwards.
    void add(std::int64_t timeMs, std::optional<double> value);
    void setSpan(std::int64_t spanMs);
    void clear() { m_points.clear(); }

    const std::deque<SeriesPoint>& points() const { return m_points; }
    std::int64_t span() const { return m_spanMs; }
    std::size_t capacity() const { return m_capacity; }
    // The lowest and highest value held; nullopt without values.
    std::optional<std::pair<double, double>> valueRange() const;

private:
    void prune();

    std::int64_t m_spanMs;
    std::size_t m_capacity;
    std::deque<SeriesPoint> m_points;
};

// The points of a line worth drawing over `columns` pixel columns from fromMs to toMs, of those
// from first to last: of the values between two gaps that fall in one column, the first, the
// lowest, the highest and the last, in their order; every gap where it stands. The line through
// them shows every peak and dip that the line through all the points shows, with at most four
// points a column however many samples it holds. A sample added at the end changes only what is
// kept of its own column. Without columns, all the points.
using SeriesIterator = std::deque<SeriesPoint>::const_iterator;
std::vector<SeriesPoint> PointsByColumn(SeriesIterator first, SeriesIterator last, std::int64_t fromMs,
                                        std::int64_t toMs, int columns);

// The chart's lines of the four channels and the module, fed one sample at a time: a point
// without a value (a sensor error, a timeout, a failed reply) becomes a gap of its line.
class TrendLines {
public:
    explicit TrendLines(std::int64_t spanMs, std::size_t capacity = BoundedSeries::DefaultCapacity);

    void add(const Sample& sample);
    void setSpan(std::int64_t spanMs);
    void clear();

    const BoundedSeries& line(int line) const { return m_lines[static_cast<std::size_t>(line)]; }
    std::int64_t span() const { return m_lines[0].span(); }
    // The time of the newest sample; nullopt before the first.
    std::optional<std::int64_t> latest() const { return m_latest; }
    // The lowest and highest value of the lines marked shown; nullopt without values.
    std::optional<std::pair<double, double>> valueRange(const std::array<bool, LineCount>& shown) const;

private:
    std::array<BoundedSeries, LineCount> m_lines;
    std::optional<std::int64_t> m_latest;
};

} // namespace Recorder
