#include "recorder/BoundedSeries.h"

#include <algorithm>

namespace Recorder {

BoundedSeries::BoundedSeries(std::int64_t spanMs, std::size_t capacity)
    : m_spanMs(spanMs), m_capacity(std::max<std::size_t>(capacity, 4))
{
}

void BoundedSeries::Add(std::int64_t timeMs, std::optional<double> value)
{
    if (!value) {
        if (m_points.empty() || !m_points.back().gap)
            m_points.push_back({timeMs, 0, true});
        Prune();
        return;
    }
    const std::int64_t spacing = m_spanMs / static_cast<std::int64_t>(m_capacity / 2);
    const std::size_t n = m_points.size();
    if (n >= 2 && !m_points[n - 1].gap && !m_points[n - 2].gap && timeMs - m_points[n - 2].timeMs < spacing)
        m_points.back() = {timeMs, *value, false};
    else
        m_points.push_back({timeMs, *value, false});
    Prune();
}

void BoundedSeries::SetSpan(std::int64_t spanMs)
{
    m_spanMs = spanMs;
    Prune();
}

void BoundedSeries::Prune()
{
    if (m_points.empty())
        return;
    const std::int64_t oldest = m_points.back().timeMs - m_spanMs;
    while (!m_points.empty() && (m_points.front().timeMs < oldest || m_points.size() > m_capacity))
        m_points.pop_front();
    // A gap with nothing before it separates nothing.
    while (m_points.size() > 1 && m_points.front().gap)
        m_points.pop_front();
}

std::optional<std::pair<double, double>> BoundedSeries::ValueRange() const
{
    std::optional<std::pair<double, double>> range;
    for (const SeriesPoint& point : m_points) {
        if (point.gap)
            continue;
        if (!range)
            range = std::pair(point.value, point.value);
        range->first = std::min(range->first, point.value);
        range->second = std::max(range->second, point.value);
    }
    return range;
}

TrendLines::TrendLines(std::int64_t spanMs, std::size_t capacity)
    : m_lines{BoundedSeries(spanMs, capacity), BoundedSeries(spanMs, capacity), BoundedSeries(spanMs, capacity),
              BoundedSeries(spanMs, capacity), BoundedSeries(spanMs, capacity)}
{
    static_assert(LineCount == 5);
}

void TrendLines::Add(const Sample& sample)
{
    for (int line = 0; line < LineCount; ++line) {
        const Point& point = sample.points[static_cast<std::size_t>(line)];
        m_lines[static_cast<std::size_t>(line)].Add(
            sample.timeMs, point.status == PointStatus::Value ? std::optional(point.value) : std::nullopt);
    }
    m_latest = sample.timeMs;
}

void TrendLines::SetSpan(std::int64_t spanMs)
{
    for (BoundedSeries& line : m_lines)
        line.SetSpan(spanMs);
}

void TrendLines::Clear()
{
    for (BoundedSeries& line : m_lines)
        line.Clear();
    m_latest.reset();
}

std::optional<std::pair<double, double>> TrendLines::ValueRange(const std::array<bool, LineCount>& shown) const
{
    std::optional<std::pair<double, double>> range;
    for (int line = 0; line < LineCount; ++line) {
        if (!shown[static_cast<std::size_t>(line)])
            continue;
        const auto own = m_lines[static_cast<std::size_t>(line)].ValueRange();
        if (!own)
            continue;
        range = range ? std::pair(std::min(range->first, own->first), std::max(range->second, own->second)) : *own;
    }
    return range;
}

} // namespace Recorder
