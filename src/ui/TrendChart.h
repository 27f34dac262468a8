#pragma once

#include "recorder/BoundedSeries.h"

#include <QPen>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The recorder's chart, drawn with QPainter: the lines over a time axis labelled on round times and a
// value axis on round steps, with their grid and titles, a legend under them and the relay limits as
// dashed lines. A line is drawn in segments with none across a gap; a value alone between gaps is a
// dot. A sample that moves neither axis draws only the strip it changes.
class TrendChart final : public QWidget {
public:
    struct Tick {
        double at;
        QString label;
        bool operator==(const Tick&) const = default;
    };
    struct Limit {
        double value;
        QString name; // "继电器1 上限"
        bool operator==(const Limit&) const = default;
    };

    TrendChart(const Recorder::TrendLines& lines, const std::array<bool, Recorder::LineCount>& shown,
               QWidget* parent = nullptr);

    // Each returns whether it changed what the chart shows, and then draws the whole chart anew.
    bool setTimeRange(std::int64_t fromMs, std::int64_t toMs);
    bool setTimeTicks(std::vector<Tick> ticks);
    bool setValueAxis(double low, double high, std::vector<Tick> ticks);
    bool setLimits(std::optional<Limit> high, std::optional<Limit> low);

    // Draws anew what samples added after sinceMs change while the axes stay: the strip from the
    // column before that time's own (a dot there may become the start of a segment) to the right
    // end. (The points that leave the span lie left of the plot: the axis starts a span before its
    // end, which is at or after the newest sample.)
    void samplesAddedAfter(std::int64_t sinceMs);
    // A line was hidden or shown: the lines and the legend anew.
    void lineShownChanged();

    // Where the lines are drawn, in the widget's coordinates.
    QRectF plotArea() const { return m_plot; }
    std::int64_t timeFrom() const { return m_from; }
    std::int64_t timeTo() const { return m_to; }
    double valueLow() const { return m_low; }
    double valueHigh() const { return m_high; }
    const std::vector<Tick>& timeTicks() const { return m_timeTicks; }
    const std::vector<Tick>& valueTicks() const { return m_valueTicks; }
    // The relay limits drawn: upper, lower.
    const std::array<std::optional<Limit>, 2>& limits() const { return m_limits; }
    // The legend's entry of a line (0..LineCount-1), where a click hides or shows it.
    QRect legendEntry(int line) const;
    // The legend's entries as they read: the lines, then the limits shown.
    QStringList legendNames() const;

    // A click on a line's legend entry.
    std::function<void(int line)> onLegendClicked;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct LegendItem {
        QString name;
        QPen pen;
        bool dimmed;
        QRect box; // the marker and the name
    };

    // The plot area and the legend's places, from the size, the font and the labels.
    void layOut();
    std::vector<LegendItem> legendItems() const;
    void drawAxes(QPainter& painter, const QRect& exposed) const;
    void drawLines(QPainter& painter, const QRectF& exposed) const;
    void drawLimits(QPainter& painter) const;
    void drawLegend(QPainter& painter) const;

    int columns() const;
    double columnWidth() const;
    double xOf(double timeMs) const;
    double yOf(double value) const;

    const Recorder::TrendLines& m_lines;
    const std::array<bool, Recorder::LineCount>& m_shown;
    std::int64_t m_from = 0;
    std::int64_t m_to = 1;
    double m_low = 0;
    double m_high = 1;
    std::vector<Tick> m_timeTicks;
    std::vector<Tick> m_valueTicks;
    std::array<std::optional<Limit>, 2> m_limits; // upper, lower
    QRectF m_plot;
    int m_legendTop = 0;
};
