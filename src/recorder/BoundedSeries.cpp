/*
 * Keeps the latest stretch of the recorded lines in a bounded number of points, and thins them to
 * at most four values per column and unbroken run. TrendLines hands each line's point to its own
 * series, where a missing value becomes a gap. Points must come in time order, since age is
 * measured from the newest.
 */
#include "recorder/BoundedSeries.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Recorder {

// The minimum of 4 keeps capacity / 2, the divisor in add(), from being zero.
BoundedSeries::BoundedSeries(std::int64_t spanMs, std::size_t capacity)
    : m_spanMs(spanMs), m_capacity(std::max<std::size_t>(capacity, 4))
{
}

void BoundedSeries::add(std::int64_t timeMs, std::optional<double> value)
{
    if (!value) {
        // A run of missing values is one gap, at the time of the first.
        if (m_points.empty() || !m_points.back().gap)
            m_points.push_back({timeMs, 0, true});
        prune();
        return;
    }
    const std::int64_t spacing = m_spanMs / static_cast<std::int64_t>(m_capacity / 2);
    const std::size_t n = m_points.size();
    // Values two places apart stay at least one spacing apart, so a span fits the capacity. With
    // 60000 ms and capacity 600 the spacing is 200: after 0 and 150, a value at 180 replaces the
    // one at 150, but one at 200 is appended.
    if (n >= 2 && !m_points[n - 1].gap && !m_points[n - 2].gap && timeMs - m_points[n - 2].timeMs < spacing)
        m_points.back() = {timeMs, *value, false};
    else
        m_points.push_back({timeMs, *value, false});
    prune();
}

void BoundedSeries::setSpan(std::int64_t spanMs)
{
    m_spanMs = spanMs;
    prune();
}

void BoundedSeries::prune()
{
    if (m_points.empty())
        return;
    const std::int64_t oldest = m_points.back().timeMs - m_spanMs;
    // Gaps interrupt the thinning in add(), so the count needs its own limit here.
    while (!m_points.empty() && (m_points.front().timeMs < oldest || m_points.size() > m_capacity))
        m_points.pop_front();
    // A gap with nothing before it separates nothing.
    while (m_points.size() > 1 && m_points.front().gap)
        m_points.pop_front();
}

std::optional<std::pair<double, double>> BoundedSeries::valueRange() const
{
    std::optional<std::pair<double, double>> range;
    for (const SeriesPoint& point : m_points) {
        // A gap carries the value 0, which would stretch the range to zero.
        if (point.gap)
            continue;
        if (!range)
            range = std::pair(point.value, point.value);
        range->first = std::min(range->first, point.value);
        range->second = std::max(range->second, point.value);
    }
    return range;
}

std::vector<SeriesPoint> PointsByColumn(SeriesIterator first, SeriesIterator last, std::int64_t fromMs,
                                        std::int64_t toMs, int columns)
{
    if (columns <= 0 || toMs <= fromMs)
        return {first, last};
    const double columnsPerMs = columns / static_cast<double>(toMs - fromMs);
    const auto columnOf = [&](const SeriesPoint& p) {
        // Floor, unlike a plain cast, keeps points before fromMs out of column 0: at 0.1 columns
        // per ms, -5 ms gives -1 and 257 ms gives 25.
        return static_cast<std::int64_t>(std::floor(static_cast<double>(p.timeMs - fromMs) * columnsPerMs));
    };
    std::vector<SeriesPoint> kept;
    // The column being gathered: its first, lowest, highest and last value so far.
    std::array<std::optional<SeriesPoint>, 4> gathered;
    std::int64_t column = 0;
    const auto flush = [&] {
        if (!gathered[0])
            return;
        // One point may fill several of the four places, and sorting by time brings its copies
        // together to be kept once. Values 3 then 8 are gathered as 3, 3, 8, 8 and leave two
        // points.
        std::array<SeriesPoint, 4> inOrder{*gathered[0], *gathered[1], *gathered[2], *gathered[3]};
        std::sort(inOrder.begin(), inOrder.end(),
                  [](const SeriesPoint& a, const SeriesPoint& b) { return a.timeMs < b.timeMs; });
        for (const SeriesPoint& p : inOrder) {
            if (kept.empty() || kept.back() != p)
                kept.push_back(p);
        }
        gathered = {};
    };
    for (auto it = first; it != last; ++it) {
        const SeriesPoint& point = *it;
        if (point.gap) {
            // The values gathered so far must be written before the gap, or the break would move.
            flush();
            kept.push_back(point);
            continue;
        }
        if (gathered[0] && columnOf(point) != column)
            flush();
        if (!gathered[0]) {
            gathered = {point, point, point, point};
            column = columnOf(point);
            continue;
        }
        if (point.value < gathered[1]->value)
            gathered[1] = point;
        if (point.value > gathered[2]->value)
            gathered[2] = point;
        gathered[3] = point;
    }
    flush();
    return kept;
}

TrendLines::TrendLines(std::int64_t spanMs, std::size_t capacity)
    : m_lines{BoundedSeries(spanMs, capacity), BoundedSeries(spanMs, capacity), BoundedSeries(spanMs, capacity),
              BoundedSeries(spanMs, capacity), BoundedSeries(spanMs, capacity)}
{
    // The initialiser list above is written by hand and must match LineCount.
    static_assert(LineCount == 5);
}

void TrendLines::add(const Sample& sample)
{
    for (int line = 0; line < LineCount; ++line) {
        const Point& point = sample.points[static_cast<std::size_t>(line)];
        m_lines[static_cast<std::size_t>(line)].add(
            sample.timeMs, point.status == PointStatus::Value ? std::optional(point.value) : std::nullopt);
    }
    // Advances even when the sample brought only gaps.
    m_latest = sample.timeMs;
}

void TrendLines::setSpan(std::int64_t spanMs)
{
    for (BoundedSeries& line : m_lines)
        line.setSpan(spanMs);
}

void TrendLines::clear()
{
    for (BoundedSeries& line : m_lines)
        line.clear();
    m_latest.reset();
}

std::optional<std::pair<double, double>> TrendLines::valueRange(const std::array<bool, LineCount>& shown) const
{
    std::optional<std::pair<double, double>> range;
    for (int line = 0; line < LineCount; ++line) {
        if (!shown[static_cast<std::size_t>(line)])
            continue;
        const auto own = m_lines[static_cast<std::size_t>(line)].valueRange();
        // A line without values leaves the range alone; 2 to 5 and 4 to 9 join as 2 to 9.
        if (!own)
            continue;
        range = range ? std::pair(std::min(range->first, own->first), std::max(range->second, own->second)) : *own;
    }
    return range;
}

} // namespace Recorder
