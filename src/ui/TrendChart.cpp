/*
 * Paints a live line chart and keeps its repainting small. The setters store a new time range,
 * value axis, tick list or pair of limits, report whether anything differed and ask for a full
 * repaint, while samplesAddedAfter() asks for a strip at the right. paintEvent() then draws from
 * back to front: background, axes, limits, lines and legend. Places come from m_plot and
 * m_legendTop, which layOut() must renew when the size, the font or the value labels change.
 */
#include "ui/TrendChart.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// One colour per line, told apart also in print: CH1..CH4, then the module.
const std::array<QColor, Recorder::LineCount> LineColours = {QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4),
                                                             QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                                             QColor(0x7f, 0x7f, 0x7f)};
// Indexed like m_limits, the upper limit's pen first; drawLimits() and legendItems() both rely on
// that order.
const std::array<QPen, 2> LimitPens = {QPen(QColor(0x94, 0x00, 0xd3), 1.5, Qt::DashLine),
                                       QPen(QColor(0x8c, 0x56, 0x4b), 1.5, Qt::DashLine)};
const QColor TextColour(0x40, 0x40, 0x40);
const QColor GridColour(0xe4, 0xe4, 0xe4);
const QColor AxisColour(0xa0, 0xa0, 0xa0);

constexpr int Margin = 6;     // around the whole
constexpr int Gap = 4;        // between a label and what it labels
constexpr int TickLength = 4; // of the axes' tick marks
constexpr int LegendSpacing = 16;
constexpr double DotRadius = 2.5;
// How far beyond a point its drawing reaches: the dot, or half the pen and its antialiasing.
constexpr double Reach = DotRadius + 1;

QString lineName(int line)
{
    const std::string_view name = Recorder::LineName(line);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

// Both lines and shown are kept as references and read when painting. They must outlive the chart,
// and a change to them is not seen until samplesAddedAfter() or lineShownChanged() asks for a
// repaint.
TrendChart::TrendChart(const Recorder::TrendLines& lines, const std::array<bool, Recorder::LineCount>& shown,
                       QWidget* parent)
    : QWidget(parent), m_lines(lines), m_shown(shown)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted: Qt need not clear first
    layOut();
}

bool TrendChart::setTimeRange(std::int64_t fromMs, std::int64_t toMs)
{
    if (fromMs == m_from && toMs == m_to)
        return false;
    m_from = fromMs;
    // xOf() divides by the span, so an end at or before the start is moved to one millisecond
    // after it: 5000 to 5000 becomes 5000 to 5001.
    m_to = std::max(toMs, fromMs + 1);
    update();
    return true;
}

bool TrendChart::setTimeTicks(std::vector<Tick> ticks)
{
    if (ticks == m_timeTicks)
        return false;
    m_timeTicks = std::move(ticks);
    update();
    return true;
}

bool TrendChart::setValueAxis(double low, double high, std::vector<Tick> ticks)
{
    if (low == m_low && high == m_high && ticks == m_valueTicks)
        return false;
    m_low = low;
    // yOf() divides by high - low, so an empty or reversed range becomes one unit tall: 20 to 20
    // is kept as 20 to 21.
    m_high = high > low ? high : low + 1;
    m_valueTicks = std::move(ticks);
    layOut(); // the labels' width may move the plot's left edge
    update();
    return true;
}

bool TrendChart::setLimits(std::optional<Limit> high, std::optional<Limit> low)
{
    if (m_limits[0] == high && m_limits[1] == low)
        return false;
    m_limits = {std::move(high), std::move(low)};
    update();
    return true;
}

void TrendChart::samplesAddedAfter(std::int64_t sinceMs)
{
    // Two columns back reach the column before, wherever sinceMs lies in its own, and Reach adds
    // the dot or pen around a point there. With columns one pixel wide and sinceMs at x = 300, the
    // strip starts at 300 - 2 - 3.5 = 294.5, which toAlignedRect() widens to 294. The max keeps
    // the strip off the value labels.
    const double left = std::max(xOf(static_cast<double>(sinceMs)) - 2 * columnWidth() - Reach, m_plot.left());
    if (left < m_plot.right())
        update(QRectF(left, m_plot.top(), m_plot.right() - left, m_plot.height()).toAlignedRect());
}

void TrendChart::lineShownChanged() { update(); }

QRect TrendChart::legendEntry(int line) const
{
    const std::vector<LegendItem> items = legendItems();
    return line >= 0 && line < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(line)].box : QRect();
}

QStringList TrendChart::legendNames() const
{
    QStringList names;
    for (const LegendItem& item : legendItems())
        names << item.name;
    return names;
}

// Works inwards from the widget's edges. With a font height of 16 and a widget height of 400, the
// legend starts at 374 and the plot ends at 330. The space between holds 4 for the tick marks, 16
// for the time labels, a gap of 4, 16 for the title and another gap of 4.
void TrendChart::layOut()
{
    const QFontMetrics metrics = fontMetrics();
    // Wide enough for the usual labels, so that the plot keeps its place as the values move.
    int labelWidth = metrics.horizontalAdvance(QStringLiteral("-000.0"));
    for (const Tick& tick : m_valueTicks)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(tick.label));
    const int line = metrics.height();
    const int legendHeight = line + 2 * Gap;
    m_legendTop = height() - Margin - legendHeight + Gap;
    const double left = Margin + line + Gap + labelWidth + Gap + TickLength;
    // Half a time label stays free at the right, and half a line at the top, so that labels
    // centred on ticks at the plot's ends still fit.
    const double right = width() - Margin - metrics.horizontalAdvance(QStringLiteral("00:00:00")) / 2.0;
    const double top = Margin + line / 2.0;
    const double bottom = height() - Margin - legendHeight - line - Gap - line - TickLength;
    // However small the widget, the plot keeps at least one pixel each way, so columnWidth() stays
    // above zero for the division in drawLines().
    m_plot = QRectF(QPointF(left, top), QPointF(std::max(right, left + 1), std::max(bottom, top + 1)));
}

std::vector<TrendChart::LegendItem> TrendChart::legendItems() const
{
    std::vector<LegendItem> items;
    for (int line = 0; line < Recorder::LineCount; ++line) {
        const bool shown = m_shown[static_cast<std::size_t>(line)];
        items.push_back({lineName(line), QPen(LineColours[static_cast<std::size_t>(line)], 2), !shown, {}});
    }
    for (std::size_t i = 0; i < m_limits.size(); ++i) {
        if (m_limits[i])
            items.push_back({m_limits[i]->name, LimitPens[i], false, {}});
    }
    const QFontMetrics metrics = fontMetrics();
    // drawLegend() uses the same formula; if one changed alone, the names would no longer fit
    // their boxes.
    const int marker = metrics.height() * 2 / 3;
    int total = 0;
    for (LegendItem& item : items) {
        item.box.setSize(QSize(marker + Gap + metrics.horizontalAdvance(item.name), metrics.height()));
        total += item.box.width();
    }
    // Spacing goes between entries, so there is one less of it than of them. A row of 364 pixels
    // in all starts at x = 118 in a widget 600 wide; one wider than the widget starts at the
    // margin and runs on past the right edge.
    total += LegendSpacing * static_cast<int>(items.size() - 1);
    int x = std::max((width() - total) / 2, Margin);
    for (LegendItem& item : items) {
        item.box.moveTopLeft(QPoint(x, m_legendTop));
        x += item.box.width() + LegendSpacing;
    }
    return items;
}

void TrendChart::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect exposed = event->rect();
    // Needed because of WA_OpaquePaintEvent: without it, the old drawing would stay between the
    // new lines.
    painter.fillRect(exposed, Qt::white);
    drawAxes(painter, exposed);
    drawLimits(painter);
    drawLines(painter, QRectF(exposed));
    if (exposed.bottom() >= m_legendTop)
        drawLegend(painter);
}

void TrendChart::resizeEvent(QResizeEvent* event)
{
    layOut();
    QWidget::resizeEvent(event);
}

void TrendChart::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        layOut();
        update();
    }
    QWidget::changeEvent(event);
}

void TrendChart::mousePressEvent(QMouseEvent* event)
{
    for (int line = 0; line < Recorder::LineCount; ++line) {
        // The limits' entries are not tried, so a press on one goes on to QWidget. The chart
        // changes no flag itself: the handler has to do that and then call lineShownChanged().
        if (legendEntry(line).contains(event->position().toPoint())) {
            if (onLegendClicked)
                onLegendClicked(line);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

// The grid and the frame; the labels and titles only where the area to draw reaches them.
void TrendChart::drawAxes(QPainter& painter, const QRect& exposed) const
{
    painter.setPen(QPen(GridColour, 1));
    for (const Tick& tick : m_timeTicks) {
        // The half puts the line on the middle of a pixel. The tick marks further down round in
        // the same way, so that they meet their grid lines.
        const double x = std::round(xOf(tick.at)) + 0.5;
        painter.drawLine(QPointF(x, m_plot.top()), QPointF(x, m_plot.bottom()));
    }
    for (const Tick& tick : m_valueTicks) {
        const double y = std::round(yOf(tick.at)) + 0.5;
        painter.drawLine(QPointF(m_plot.left(), y), QPointF(m_plot.right(), y));
    }
    painter.setPen(QPen(AxisColour, 1));
    const double left = std::round(m_plot.left()) - 0.5;
    const double bottom = std::round(m_plot.bottom()) + 0.5;
    painter.drawLine(QPointF(left, m_plot.top()), QPointF(left, bottom));
    painter.drawLine(QPointF(left, bottom), QPointF(m_plot.right(), bottom));

    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    painter.setPen(TextColour);
    if (exposed.bottom() > m_plot.bottom()) {
        for (const Tick& tick : m_timeTicks) {
            const double x = std::round(xOf(tick.at)) + 0.5;
            painter.setPen(AxisColour);
            painter.drawLine(QPointF(x, bottom), QPointF(x, bottom + TickLength));
            painter.setPen(TextColour);
            const int width = metrics.horizontalAdvance(tick.label);
            painter.drawText(QRectF(x - width / 2.0 - 1, bottom + TickLength + 1, width + 2, line), Qt::AlignCenter,
                             tick.label);
        }
        painter.drawText(QRectF(m_plot.left(), bottom + TickLength + 1 + line + Gap, m_plot.width(), line),
                         Qt::AlignCenter, QStringLiteral("时间"));
    }
    if (exposed.left() < m_plot.left()) {
        for (const Tick& tick : m_valueTicks) {
            const double y = std::round(yOf(tick.at)) + 0.5;
            painter.setPen(AxisColour);
            painter.drawLine(QPointF(left - TickLength, y), QPointF(left, y));
            painter.setPen(TextColour);
            painter.drawText(QRectF(Margin, y - line / 2.0, left - TickLength - Gap - Margin, line),
                             Qt::AlignRight | Qt::AlignVCenter, tick.label);
        }
        // The value axis's title, its characters upright one above the other, as Chinese is
        // written in columns.
        const std::array<QString, 3> title = {QStringLiteral("温"), QStringLiteral("度"), QStringLiteral("℃")};
        const double top = m_plot.center().y() - line * static_cast<double>(title.size()) / 2.0;
        for (std::size_t i = 0; i < title.size(); ++i)
            painter.drawText(QRectF(Margin, top + static_cast<double>(i) * line, line, line), Qt::AlignCenter,
                             title[i]);
    }
}

void TrendChart::drawLimits(QPainter& painter) const
{
    painter.save();
    // A limit may lie outside the value axis, and yOf() then gives a place beyond the plot, which
    // the clip hides. Without the restore() below, the legend would be clipped away too.
    painter.setClipRect(m_plot, Qt::IntersectClip);
    for (std::size_t i = 0; i < m_limits.size(); ++i) {
        if (!m_limits[i])
            continue;
        painter.setPen(LimitPens[i]);
        const double y = yOf(m_limits[i]->value);
        painter.drawLine(QPointF(m_plot.left(), y), QPointF(m_plot.right(), y));
    }
    painter.restore();
}

// Each pixel column takes at most four points of a line, and only the part of the lines within the
// area to be drawn is drawn.
void TrendChart::drawLines(QPainter& painter, const QRectF& exposed) const
{
    if (m_plot.isEmpty() || !exposed.intersects(m_plot))
        return;
    const auto at = [&](const Recorder::SeriesPoint& p) {
        return QPointF(xOf(static_cast<double>(p.timeMs)), yOf(p.value));
    };
    // The times of the area to draw, from the start of a column before it, so that a column is
    // taken whole; beyond it on either side, one point for the segments that cross its edges.
    const int columnCount = columns();
    const double columnMs = static_cast<double>(m_to - m_from) / columnCount;
    const auto columnStartAt = [&](double x) {
        // Rounds x down to the start of its column. With columns of 1000 ms, a place 222.5 columns
        // from the plot's left edge gives m_from + 222000.
        return m_from + static_cast<std::int64_t>(std::floor((x - m_plot.left()) / columnWidth()) * columnMs);
    };
    const std::int64_t firstMs = columnStartAt(exposed.left() - Reach) - static_cast<std::int64_t>(columnMs);
    // Two columns are added because columnStartAt() gives a column's start: the first reaches that
    // column's end, the second takes in the next one.
    const std::int64_t lastMs = columnStartAt(exposed.right() + Reach) + static_cast<std::int64_t>(2 * columnMs);

    painter.save();
    painter.setClipRect(m_plot, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each line as a path: Qt rasterises a path's outline whole and clips the pixels, so a strip
    // drawn alone is that strip of the whole chart. (Separate wide segments it would clip to the
    // area drawn first, which shades their edge pixels differently.)
    QPainterPath path;
    std::vector<QPointF> alone;
    for (int line = 0; line < Recorder::LineCount; ++line) {
        if (!m_shown[static_cast<std::size_t>(line)])
            continue;
        const auto& all = m_lines.line(line).points();
        const auto byTime = [](const Recorder::SeriesPoint& p, std::int64_t t) { return p.timeMs < t; };
        // The binary search needs the points in ascending order of time.
        auto first = std::lower_bound(all.begin(), all.end(), firstMs, byTime);
        if (first != all.begin())
            --first;
        auto last = std::lower_bound(first, all.end(), lastMs, byTime);
        if (last != all.end())
            ++last;
        // The columns are counted over the whole axis and not over the area to draw, so that a
        // strip and a full repaint reduce a column to the same points.
        const auto points = Recorder::PointsByColumn(first, last, m_from, m_to, columnCount);
        path.clear();
        alone.clear();
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (points[i].gap)
                continue;
            // A run of values starts at the beginning or after a gap and ends before a gap or at
            // the end. For A, B, gap, C, gap, D, E the path gets A to B and D to E as two pieces,
            // while C both starts and ends its run and becomes a dot.
            const bool starts = i == 0 || points[i - 1].gap;
            const bool ends = i + 1 == points.size() || points[i + 1].gap;
            if (starts && ends)
                alone.push_back(at(points[i]));
            else if (starts)
                path.moveTo(at(points[i]));
            else
                path.lineTo(at(points[i]));
        }
        const QColor colour = LineColours[static_cast<std::size_t>(line)];
        // A mitred join could stick out from a sharp peak by more than Reach, and a strip repaint
        // would cut it; a bevel stays within half the pen.
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
        // The brush may still hold the colour of the previous line's dots, and drawPath() would
        // fill the path with it.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        for (const QPointF& p : alone)
            painter.drawEllipse(p, DotRadius, DotRadius);
    }
    painter.restore();
}

// A hidden line's entry is greyed; a click on it shows the line again.
void TrendChart::drawLegend(QPainter& painter) const
{
    const QFontMetrics metrics = fontMetrics();
    const int marker = metrics.height() * 2 / 3;
    for (const LegendItem& item : legendItems()) {
        const QRect box(item.box.left(), item.box.center().y() - marker / 2, marker, marker);
        painter.fillRect(box, item.dimmed ? QColor(Qt::lightGray) : item.pen.color());
        QColor text = TextColour;
        if (item.dimmed)
            text.setAlpha(90);
        painter.setPen(text);
        painter.drawText(item.box.adjusted(marker + Gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, item.name);
    }
}

// A part of a pixel counts as a whole column: a plot 400.5 wide has 401 columns, each slightly
// narrower than a pixel.
int TrendChart::columns() const { return std::max(static_cast<int>(std::ceil(m_plot.width())), 1); }
double TrendChart::columnWidth() const { return m_plot.width() / columns(); }

// Not held to the plot: a time outside the axis gives a place beyond its edge, which the segments
// crossing that edge need.
double TrendChart::xOf(double timeMs) const
{
    return m_plot.left() + m_plot.width() * (timeMs - static_cast<double>(m_from)) / static_cast<double>(m_to - m_from);
}

// Widget coordinates grow downwards, so the low value is at the bottom: on an axis from 0 to 50
// and 300 pixels high, 20 lies 120 above it.
double TrendChart::yOf(double value) const
{
    return m_plot.bottom() - m_plot.height() * (value - m_low) / (m_high - m_low);
}
