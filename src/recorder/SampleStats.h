#pragma once

#include "recorder/Sample.h"

#include <array>
#include <optional>

namespace Recorder {

// What one line has shown since the statistics started: its last point, and the minimum, maximum
// and mean of its values. Points without a value count by their reason.
struct LineStats {
    std::optional<Point> last;
    int values = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    int sensorErrors = 0;
    int noReplies = 0;
    int failures = 0;

    std::optional<double> mean() const { return values > 0 ? std::optional(sum / values) : std::nullopt; }
    int gaps() const { return sensorErrors + noReplies + failures; }
};

// The live values of the lines since the start or the last clear, and the counts shown under the
// chart: samples, channel values that were sensor errors, and requests that went unanswered or
// failed (one sample makes two requests: the channels and the module).
class SampleStats {
public:
    void add(const Sample& sample);
    void clear() { *this = {}; }

    const LineStats& line(int line) const { return m_lines[static_cast<std::size_t>(line)]; }
    int samples() const { return m_samples; }
    int sensorErrors() const { return m_sensorErrors; }
    int noReplies() const { return m_noReplies; }
    int failures() const { return m_failures; }

private:
    std::array<LineStats, LineCount> m_lines{};
    int m_samples = 0;
    int m_sensorErrors = 0;
    int m_noReplies = 0;
    int m_failures = 0;
};

} // namespace Recorder
