/*
 * Folds each sample into running figures per line and into totals over all lines. Means are not
 * stored: the sum and the count of values are kept for them.
 */
#include "recorder/SampleStats.h"

#include <algorithm>

namespace Recorder {

void SampleStats::add(const Sample& sample)
{
    ++m_samples;
    for (int line = 0; line < LineCount; ++line) {
        const Point& point = sample.points[static_cast<std::size_t>(line)];
        LineStats& stats = m_lines[static_cast<std::size_t>(line)];
        stats.last = point;
        switch (point.status) {
        case PointStatus::Value:
            // The first value replaces the initial 0, which would otherwise stay as the minimum of
            // a line that never drops below 25.3.
            stats.min = stats.values == 0 ? point.value : std::min(stats.min, point.value);
            stats.max = stats.values == 0 ? point.value : std::max(stats.max, point.value);
            stats.sum += point.value;
            ++stats.values;
            break;
        case PointStatus::SensorError:
            ++stats.sensorErrors;
            ++m_sensorErrors;
            break;
        case PointStatus::NoReply: ++stats.noReplies; break;
        case PointStatus::Failed: ++stats.failures; break;
        }
    }
    // The four channels come from one request: its outcome counts once.
    for (const int line : {0, ModuleLine}) {
        const PointStatus status = sample.points[static_cast<std::size_t>(line)].status;
        m_noReplies += status == PointStatus::NoReply;
        m_failures += status == PointStatus::Failed;
    }
}

} // namespace Recorder
