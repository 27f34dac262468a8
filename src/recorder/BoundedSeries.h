#pragma once

#include "recorder/Sample.h"

#include <cstddef>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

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
    void Add(std::int64_t timeMs, std::optional<double> value);
    void SetSpan(std::int64_t spanMs);
    void Clear() { m_points.clear(); }

    const std::deque<SeriesPoint>& Points() const { return m_points; }
    std::int64_t Span() const { return m_spanMs; }
    std::size_t Capacity() const { return m_capacity; }
    // The lowest and highest value held; nullopt without values.
    std::optional<std::pair<double, double>> ValueRange() const;

private:
    void Prune();

    std::int64_t m_spanMs;
    std::size_t m_capacity;
    std::deque<SeriesPoint> m_points;
};

// The chart's lines of the four channels and the module, fed one sample at a time: a point
// without a value (a sensor error, a timeout, a failed reply) becomes a gap of its line.
class TrendLines {
public:
    explicit TrendLines(std::int64_t spanMs, std::size_t capacity = BoundedSeries::DefaultCapacity);

    void Add(const Sample& sample);
    void SetSpan(std::int64_t spanMs);
    void Clear();

    const BoundedSeries& Line(int line) const { return m_lines[static_cast<std::size_t>(line)]; }
    std::int64_t Span() const { return m_lines[0].Span(); }
    // The time of the newest sample; nullopt before the first.
    std::optional<std::int64_t> Latest() const { return m_latest; }
    // The lowest and highest value of the lines marked shown; nullopt without values.
    std::optional<std::pair<double, double>> ValueRange(const std::array<bool, LineCount>& shown) const;

private:
    std::array<BoundedSeries, LineCount> m_lines;
    std::optional<std::int64_t> m_latest;
};

} // namespace Recorder
