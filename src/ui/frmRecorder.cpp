#include "ui/frmRecorder.h"

#include "ui/Fonts.h"
#include "recorder/RelayLimits.h"
#include "recorder/TimeTicks.h"
#include "recorder/ValueScale.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QCategoryAxis>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// One colour per line, told apart also in print: CH1..CH4, then the module.
const std::array<QColor, Recorder::LineCount> LineColours = {QColor(0xd6, 0x27, 0x28), QColor(0x1f, 0x77, 0xb4),
                                                             QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                                             QColor(0x7f, 0x7f, 0x7f)};

QString pointText(const Recorder::Point& point, int decimals)
{
    switch (point.status) {
    case Recorder::PointStatus::Value: return QString::number(point.value, 'f', decimals);
    case Recorder::PointStatus::SensorError: return QStringLiteral("错误");
    case Recorder::PointStatus::NoReply: return QStringLiteral("超时");
    case Recorder::PointStatus::Failed: return QStringLiteral("无效");
    }
    return {};
}

} // namespace

// The recorder's lines in the chart's plot area. Qt Charts draws a line series through every
// point; a gap must break the line, so the lines are drawn here, in segments with none across a
// gap, against the chart's own axes. A value alone between gaps is a dot. Each pixel column takes
// at most four points of a line, and only the part of the lines within the area to be drawn is.
class TrendPlot final : public QGraphicsItem {
public:
    TrendPlot(QChart& chart, const Recorder::TrendLines& lines, const std::array<bool, Recorder::LineCount>& shown)
        : QGraphicsItem(&chart), m_chart(chart), m_lines(lines), m_shown(shown)
    {
        setZValue(10);
        setFlag(ItemUsesExtendedStyleOption); // paint() learns the area to draw
    }

    // Draws the lines anew over new ranges; false when the ranges stay as they are.
    bool setRanges(std::int64_t fromMs, std::int64_t toMs, double low, double high)
    {
        if (fromMs == m_from && toMs == m_to && low == m_low && high == m_high)
            return false;
        m_from = fromMs;
        m_to = toMs;
        m_low = low;
        m_high = high;
        update();
        return true;
    }

    // Draws anew what samples added after sinceMs change while the ranges stay: the strip from the
    // column before that time's own (a dot there may become the start of a segment) to the right
    // end. (The points that leave the span lie left of the plot: the axis starts a span before
    // its end, which is at or after the newest sample.)
    void samplesAddedAfter(std::int64_t sinceMs)
    {
        const QRectF area = m_chart.plotArea();
        const double left = xOf(sinceMs, area) - 2 * columnWidth(area) - Margin;
        update(QRectF(left, area.top(), area.right() - left, area.height()));
    }

    QRectF boundingRect() const override { return m_chart.plotArea(); }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) override
    {
        const QRectF area = m_chart.plotArea();
        if (area.isEmpty() || m_to <= m_from || m_high <= m_low)
            return;
        const auto at = [&](const Recorder::SeriesPoint& p) {
            return QPointF(xOf(p.timeMs, area), area.bottom() - area.height() * (p.value - m_low) / (m_high - m_low));
        };
        // The times of the area to draw, from the start of a column before it, so that a column
        // is taken whole; beyond it on either side, one point for the segments that cross its edges.
        const QRectF exposed = option->exposedRect.isValid() ? option->exposedRect : area;
        const int columns = columnsOf(area);
        const double columnMs = static_cast<double>(m_to - m_from) / columns;
        const auto columnStartAt = [&](double x) {
            return m_from + static_cast<std::int64_t>(std::floor((x - area.left()) / columnWidth(area)) * columnMs);
        };
        const std::int64_t firstMs = columnStartAt(exposed.left() - Margin) - static_cast<std::int64_t>(columnMs);
        const std::int64_t lastMs = columnStartAt(exposed.right() + Margin) + static_cast<std::int64_t>(2 * columnMs);

        painter->save();
        painter->setClipRect(area, Qt::IntersectClip);
        painter->setRenderHint(QPainter::Antialiasing);
        std::vector<QLineF> segments;
        std::vector<QPointF> alone;
        for (int line = 0; line < Recorder::LineCount; ++line) {
            if (!m_shown[static_cast<std::size_t>(line)])
                continue;
            const auto& all = m_lines.Line(line).Points();
            const auto byTime = [](const Recorder::SeriesPoint& p, std::int64_t t) { return p.timeMs < t; };
            auto first = std::lower_bound(all.begin(), all.end(), firstMs, byTime);
            if (first != all.begin())
                --first;
            auto last = std::lower_bound(first, all.end(), lastMs, byTime);
            if (last != all.end())
                ++last;
            const auto points = Recorder::PointsByColumn(first, last, m_from, m_to, columns);
            segments.clear();
            alone.clear();
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (points[i].gap)
                    continue;
                const bool starts = i == 0 || points[i - 1].gap;
                const bool ends = i + 1 == points.size() || points[i + 1].gap;
                if (starts && ends)
                    alone.push_back(at(points[i]));
                else if (!starts)
                    segments.emplace_back(at(points[i - 1]), at(points[i]));
            }
            // Segments rather than one path: Qt rasterises a wide segment directly, while a path
            // goes through its general stroker, joins and all.
            const QColor colour = LineColours[static_cast<std::size_t>(line)];
            painter->setPen(QPen(colour, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawLines(segments.data(), static_cast<int>(segments.size()));
            painter->setPen(Qt::NoPen);
            painter->setBrush(colour);
            for (const QPointF& p : alone)
                painter->drawEllipse(p, DotRadius, DotRadius);
        }
        painter->restore();
    }

    void areaChanged()
    {
        prepareGeometryChange();
        update();
    }

private:
    static constexpr double DotRadius = 2.5;
    // How far beyond a point its drawing reaches: the dot, or half the pen and its antialiasing.
    static constexpr double Margin = DotRadius + 1;

    static int columnsOf(const QRectF& area) { return std::max(static_cast<int>(std::ceil(area.width())), 1); }
    static double columnWidth(const QRectF& area) { return area.width() / columnsOf(area); }
    double xOf(std::int64_t timeMs, const QRectF& area) const
    {
        return area.left() + area.width() * static_cast<double>(timeMs - m_from) / static_cast<double>(m_to - m_from);
    }

    QChart& m_chart;
    const Recorder::TrendLines& m_lines;
    const std::array<bool, Recorder::LineCount>& m_shown;
    std::int64_t m_from = 0;
    std::int64_t m_to = 1;
    double m_low = 0;
    double m_high = 1;
};

frmRecorder::frmRecorder(RecorderHost host, const TickSource& ticks, const WindowTimerFactory& makeTimer,
                         QWidget* parent)
    : RecorderWindow(parent, Qt::Window),
      m_host(std::move(host)),
      m_periodTimer(makeTimer()),
      m_wall(ticks, QDateTime::currentMSecsSinceEpoch()),
      m_sender([this] { return m_host.exchange(); }),
      m_sampler(m_sender, [this] { return m_host.maySend(); }, *m_periodTimer,
                {[this] { return m_host.station(); }, [this] { return m_host.resolution(); },
                 [this] { return m_wall.NowMs(); }}),
      m_lines(static_cast<std::int64_t>(DefaultSpanMinutes) * 60000)
{
    setObjectName(QStringLiteral("frmRecorder"));
    setWindowTitle(QStringLiteral("温度曲线"));
    setFont(SongTiFont(10.5));
    BuildControls();
    resize(1000, 620);

    m_events.push_back(m_sampler.SampleTaken.subscribe([this](const Recorder::Sample& s) { OnSample(s); }));
    m_events.push_back(m_sampler.SampleSkipped.subscribe([this](Recorder::Sampler::Skip s) { OnSkip(s); }));

    AskSavePath = [this](const QString& title, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, suggested, filter);
    };
    PortStateChanged();
    RefreshChart();
    RefreshStats();
}

frmRecorder::~frmRecorder()
{
    m_sampler.Stop();
    m_sender.Cancel();
}

void frmRecorder::BuildControls()
{
    cmdRun = new QPushButton(QStringLiteral("开始"), this);
    cmdRun->setObjectName(QStringLiteral("cmdRun"));
    cboPeriod = new QComboBox(this);
    cboPeriod->setObjectName(QStringLiteral("cboPeriod"));
    for (const int ms : Recorder::Sampler::PeriodsMs)
        cboPeriod->addItem(QStringLiteral("%1 秒").arg(ms / 1000), ms);
    cboPeriod->setCurrentIndex(cboPeriod->findData(Recorder::Sampler::DefaultPeriodMs));
    cboSpan = new QComboBox(this);
    cboSpan->setObjectName(QStringLiteral("cboSpan"));
    for (const int minutes : SpansMinutes)
        cboSpan->addItem(minutes < 60 ? QStringLiteral("%1 分钟").arg(minutes)
                                      : QStringLiteral("%1 小时").arg(minutes / 60),
                         minutes);
    cboSpan->setCurrentIndex(cboSpan->findData(DefaultSpanMinutes));
    cboLimits = new QComboBox(this);
    cboLimits->setObjectName(QStringLiteral("cboLimits"));
    cboLimits->addItem(QStringLiteral("不显示继电器限值"));
    for (int relay = 1; relay <= Device::InstanceCount; ++relay)
        cboLimits->addItem(QStringLiteral("继电器%1 上下限").arg(relay));
    chkMonitor = new QCheckBox(QStringLiteral("在监视器中显示"), this);
    chkMonitor->setObjectName(QStringLiteral("chkMonitor"));
    cmdRecord = new QPushButton(QStringLiteral("记录到文件…"), this);
    cmdRecord->setObjectName(QStringLiteral("cmdRecord"));
    cmdExport = new QPushButton(QStringLiteral("导出图片…"), this);
    cmdExport->setObjectName(QStringLiteral("cmdExport"));
    cmdClear = new QPushButton(QStringLiteral("清除"), this);
    cmdClear->setObjectName(QStringLiteral("cmdClear"));
    cmdClear->setToolTip(QStringLiteral("最小、最大、平均值和计数重新开始"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(cmdRun);
    bar->addWidget(new QLabel(QStringLiteral("周期:"), this));
    bar->addWidget(cboPeriod);
    bar->addWidget(new QLabel(QStringLiteral("显示:"), this));
    bar->addWidget(cboSpan);
    bar->addWidget(cboLimits);
    bar->addWidget(chkMonitor);
    bar->addStretch(1);
    bar->addWidget(cmdRecord);
    bar->addWidget(cmdExport);

    m_chart = new QChart;
    m_chart->setFont(font());
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->legend()->setFont(font());
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // White as the theme has it, but not as its white-to-white gradient, filled pixel by pixel.
    m_chart->setBackgroundBrush(Qt::white);
    // Ticks on round times, labelled at their place: the categories end at the ticks.
    m_timeAxis = new QCategoryAxis;
    m_timeAxis->setTitleText(QStringLiteral("时间"));
    m_timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // The value axis on its round steps, labelled here: a label format would have Qt Charts
    // compile a regular expression for it.
    m_valueAxis = new QCategoryAxis;
    m_valueAxis->setTitleText(QStringLiteral("温度 (℃)"));
    m_valueAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // In the window's font: the theme's default font and bold titles load two more fonts.
    for (QAbstractAxis* axis : std::initializer_list<QAbstractAxis*>{m_timeAxis, m_valueAxis}) {
        axis->setLabelsFont(font());
        axis->setTitleFont(font());
    }
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    // The legend's entries: series without points, in the lines' colours; the lines themselves
    // are drawn by the plot.
    for (int line = 0; line < Recorder::LineCount; ++line) {
        auto* series = new QLineSeries;
        series->setName(line == Recorder::ModuleLine ? QStringLiteral("模块") : QStringLiteral("CH%1").arg(line + 1));
        series->setPen(QPen(LineColours[static_cast<std::size_t>(line)], 2));
        m_chart->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_valueAxis);
        m_legendSeries[static_cast<std::size_t>(line)] = series;
    }
    for (int i = 0; i < 2; ++i) {
        auto* series = new QLineSeries;
        series->setName(i == 0 ? QStringLiteral("上限") : QStringLiteral("下限"));
        series->setPen(QPen(i == 0 ? QColor(0x94, 0x00, 0xd3) : QColor(0x8c, 0x56, 0x4b), 1.5, Qt::DashLine));
        m_chart->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_valueAxis);
        series->setVisible(false);
        m_limitSeries[static_cast<std::size_t>(i)] = series;
    }
    for (int line = 0; line < Recorder::LineCount; ++line) {
        for (QLegendMarker* marker : m_chart->legend()->markers(m_legendSeries[static_cast<std::size_t>(line)])) {
            connect(marker, &QLegendMarker::clicked, this, [this, line] { SetLineShown(line, !LineShown(line)); });
        }
    }
    for (QLineSeries* series : m_limitSeries) {
        for (QLegendMarker* marker : m_chart->legend()->markers(series))
            marker->setVisible(false);
    }
    m_plot = new TrendPlot(*m_chart, m_lines, m_shown);
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { m_plot->areaChanged(); });

    m_view = new QChartView(m_chart, this);
    m_view->setObjectName(QStringLiteral("chart"));
    m_view->setMinimumSize(560, 360);

    tblStats = new QTableWidget(Recorder::LineCount, 4, this);
    tblStats->setObjectName(QStringLiteral("tblStats"));
    tblStats->setHorizontalHeaderLabels(
        {QStringLiteral("当前"), QStringLiteral("最小"), QStringLiteral("最大"), QStringLiteral("平均")});
    QStringList names;
    for (int line = 0; line < Recorder::LineCount; ++line)
        names << fromUtf8(Recorder::LineName(line));
    tblStats->setVerticalHeaderLabels(names);
    tblStats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblStats->setSelectionMode(QAbstractItemView::NoSelection);
    for (int row = 0; row < Recorder::LineCount; ++row) {
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tblStats->setItem(row, column, item);
        }
    }
    // Compact: columns as wide as the widest value ("-1234.56"), rows as high as a line of text,
    // and the table as large as its cells, at the top beside the chart.
    const QFontMetrics metrics(tblStats->font());
    tblStats->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tblStats->horizontalHeader()->setDefaultSectionSize(metrics.horizontalAdvance(QStringLiteral("-1234.56")) + 10);
    tblStats->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tblStats->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    tblStats->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tblStats->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tblStats->setFixedSize(tblStats->verticalHeader()->sizeHint().width()
                               + 4 * tblStats->horizontalHeader()->defaultSectionSize() + 2 * tblStats->frameWidth(),
                           tblStats->horizontalHeader()->sizeHint().height()
                               + Recorder::LineCount * tblStats->verticalHeader()->defaultSectionSize()
                               + 2 * tblStats->frameWidth());
    auto* side = new QVBoxLayout;
    side->addWidget(tblStats);
    side->addWidget(cmdClear, 0, Qt::AlignRight);
    side->addStretch(1);

    auto* middle = new QHBoxLayout;
    middle->addWidget(m_view, 1);
    middle->addLayout(side);

    lblCounts = new QLabel(this);
    lblCounts->setObjectName(QStringLiteral("lblCounts"));
    lblState = new QLabel(this);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblState->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(middle, 1);
    layout->addWidget(lblCounts);
    layout->addWidget(lblState);

    connect(cmdRun, &QPushButton::clicked, this, [this] { Running() ? Stop() : Start(); });
    connect(cboPeriod, &QComboBox::currentIndexChanged, this, [this] {
        m_sampler.SetPeriodMs(cboPeriod->currentData().toInt());
        if (Running())
            ShowState(RunningText());
    });
    connect(cboSpan, &QComboBox::currentIndexChanged, this, [this] {
        m_lines.SetSpan(static_cast<std::int64_t>(cboSpan->currentData().toInt()) * 60000);
        RefreshChart();
    });
    connect(cboLimits, &QComboBox::currentIndexChanged, this,
            [this](int position) { ShowRelayLimits(position > 0 ? std::optional(position - 1) : std::nullopt); });
    connect(chkMonitor, &QCheckBox::toggled, this, [this](bool on) { m_sender.SetMonitored(on); });
    connect(cmdRecord, &QPushButton::clicked, this, [this] {
        if (Recording()) {
            RecordTo({});
            return;
        }
        const QString suggested =
            m_host.suggestPath(QStringLiteral("mv48t-%1.csv")
                                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        const QString path = AskSavePath(QStringLiteral("记录到文件"), suggested, QStringLiteral("CSV 文件 (*.csv)"));
        if (path.isEmpty())
            return;
        m_host.fileChosen(path);
        RecordTo(path);
    });
    connect(cmdExport, &QPushButton::clicked, this, [this] {
        const QString path = AskSavePath(QStringLiteral("导出图片"),
                                         m_host.suggestPath(QStringLiteral("mv48t-chart.png")),
                                         QStringLiteral("PNG 图片 (*.png)"));
        if (path.isEmpty())
            return;
        m_host.fileChosen(path);
        ExportChart(path);
    });
    connect(cmdClear, &QPushButton::clicked, this, &frmRecorder::ClearStats);
}

void frmRecorder::closeEvent(QCloseEvent* event)
{
    if (Running())
        Stop();
    if (Recording())
        RecordTo({});
    QWidget::closeEvent(event);
}

void frmRecorder::ShowState(const QString& text) { lblState->setText(text); }

QString frmRecorder::RunningText() const
{
    if (!m_recordingFailure.isEmpty())
        return m_recordingFailure;
    const auto station = m_host.station();
    QString text = QStringLiteral("采样中: 每 %1 秒").arg(m_sampler.PeriodMs() / 1000);
    if (station)
        text += QStringLiteral(", 站地址 %1").arg(*station);
    text += m_host.resolution() == Device::ChannelResolution::Hundredths ? QStringLiteral(", 0.01 ℃")
                                                                         : QStringLiteral(", 0.1 ℃");
    if (Recording())
        text += QStringLiteral(", 记录到 %1").arg(QFile::decodeName(m_csv.Path().c_str()));
    return text;
}

void frmRecorder::Start()
{
    if (!m_host.portOpen()) {
        ShowState(QStringLiteral("串口未打开: 请先在主窗口打开串口"));
        return;
    }
    m_recordingFailure.clear();
    m_sampler.Start();
    cmdRun->setText(QStringLiteral("停止"));
    if (Running())
        ShowState(RunningText());
}

void frmRecorder::Stop()
{
    m_recordingFailure.clear();
    m_sampler.Stop();
    cmdRun->setText(QStringLiteral("开始"));
    ShowState(QStringLiteral("已停止"));
}

void frmRecorder::PortStateChanged()
{
    if (m_host.portOpen()) {
        if (!Running())
            ShowState(QStringLiteral("串口已打开: 按 \"开始\" 采样"));
        return;
    }
    const bool wasRunning = Running();
    if (wasRunning)
        Stop();
    ShowState(wasRunning ? QStringLiteral("串口已关闭: 采样已停止")
                         : QStringLiteral("串口未打开: 请先在主窗口打开串口"));
}

void frmRecorder::OnSkip(Recorder::Sampler::Skip skip)
{
    switch (skip) {
    case Recorder::Sampler::Skip::NoPort: PortStateChanged(); break;
    case Recorder::Sampler::Skip::NoStation: ShowState(QStringLiteral("主窗口的站地址无效: 本周期未采样")); break;
    }
}

void frmRecorder::OnSample(const Recorder::Sample& sample)
{
    const std::optional<std::int64_t> previous = m_lines.Latest();
    m_stats.Add(sample);
    m_lines.Add(sample);
    // Sampling and the chart go on without the file.
    if (Recording() && !m_csv.Append(sample)) {
        m_recordingFailure = QStringLiteral("记录已停止: %1").arg(fromUtf8(m_csv.Error()));
        cmdRecord->setText(QStringLiteral("记录到文件…"));
    }
    if (Running())
        ShowState(RunningText());
    // Nothing is drawn for a window that cannot be seen; it catches up when it shows again.
    if (!isVisible() || isMinimized()) {
        m_refreshPending = true;
        return;
    }
    RefreshChart(previous ? previous : sample.timeMs);
    RefreshStats();
}

void frmRecorder::showEvent(QShowEvent* event)
{
    RecorderWindow::showEvent(event);
    CatchUp();
}

void frmRecorder::changeEvent(QEvent* event)
{
    RecorderWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        CatchUp();
}

void frmRecorder::CatchUp()
{
    if (!std::exchange(m_refreshPending, false))
        return;
    RefreshChart();
    RefreshStats();
}

void frmRecorder::RefreshStats()
{
    const int tenthsDecimals = 1;
    for (int line = 0; line < Recorder::LineCount; ++line) {
        const Recorder::LineStats& s = m_stats.Line(line);
        const int decimals = line != Recorder::ModuleLine
                                  && m_host.resolution() == Device::ChannelResolution::Hundredths
                               ? 2
                               : tenthsDecimals;
        const auto number = [&](double v) { return QString::number(v, 'f', decimals); };
        tblStats->item(line, 0)->setText(s.last ? pointText(*s.last, decimals) : QString());
        tblStats->item(line, 1)->setText(s.values ? number(s.min) : QString());
        tblStats->item(line, 2)->setText(s.values ? number(s.max) : QString());
        tblStats->item(line, 3)->setText(s.mean() ? number(*s.mean()) : QString());
    }
    lblCounts->setText(QStringLiteral("样本: %1    传感器错误 (断线): %2    超时: %3    无效应答: %4")
                           .arg(m_stats.Samples())
                           .arg(m_stats.SensorErrors())
                           .arg(m_stats.NoReplies())
                           .arg(m_stats.Failures()));
}

// Qt Charts lays out an axis anew, every label of it, whenever its range changes, and then the
// whole chart is drawn again: the axes change only when what they show does, and a sample that
// moves nothing else draws only the lines.
void frmRecorder::RefreshChart(std::optional<std::int64_t> sinceMs)
{
    const std::int64_t span = m_lines.Span();
    const std::int64_t to = Recorder::TimeAxisEndMs(m_lines.Latest().value_or(m_wall.NowMs()), span,
                                                    static_cast<int>(m_chart->plotArea().width()));
    const std::int64_t from = to - span;
    if (m_timeAxis->min() != static_cast<double>(from) || m_timeAxis->max() != static_cast<double>(to))
        m_timeAxis->setRange(static_cast<double>(from), static_cast<double>(to));
    // The labels change only when a tick comes into the span or leaves it.
    const Recorder::TimeTicks ticks = Recorder::RoundTimeTicks(from, to, MaxTimeTicks);
    if (ticks.atMs != m_timeTicks) {
        for (const QString& label : m_timeAxis->categoriesLabels())
            m_timeAxis->remove(label);
        const QString format = ticks.intervalMs < 60000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
        for (const std::int64_t at : ticks.atMs)
            m_timeAxis->append(QDateTime::fromMSecsSinceEpoch(at).toString(format), static_cast<double>(at));
        m_timeTicks = ticks.atMs;
    }

    // The value axis follows the lines shown, and the limits when they are drawn.
    std::optional<std::pair<double, double>> range = m_lines.ValueRange(m_shown);
    const auto include = [&range](std::optional<double> v) {
        if (v)
            range = range ? std::pair(std::min(range->first, *v), std::max(range->second, *v)) : std::pair(*v, *v);
    };
    if (m_limits) {
        include(m_limits->high);
        include(m_limits->low);
    }
    const double low = range ? range->first : 0;
    const double high = range ? range->second : 50;
    const double margin = std::max((high - low) * 0.1, 0.5);
    const Recorder::ValueScale scale = Recorder::RoundValueScale(low - margin, high + margin, ValueTicks);
    if (scale != m_valueScale) {
        for (const QString& label : m_valueAxis->categoriesLabels())
            m_valueAxis->remove(label);
        m_valueAxis->setStartValue(scale.low);
        m_valueAxis->setRange(scale.low, scale.high);
        const double step = scale.ticks > 1 ? (scale.high - scale.low) / (scale.ticks - 1) : 0;
        for (int tick = 0; tick < scale.ticks; ++tick) {
            const double at = scale.low + tick * step;
            m_valueAxis->append(QString::number(at, 'f', 1), at);
        }
        m_valueScale = scale;
    }
    if (!m_plot->setRanges(from, to, scale.low, scale.high)) {
        if (sinceMs)
            m_plot->samplesAddedAfter(*sinceMs);
        else
            m_plot->update();
    }

    for (std::size_t i = 0; i < m_limitSeries.size(); ++i) {
        std::optional<double> limit;
        if (m_limits)
            limit = i == 0 ? m_limits->high : m_limits->low;
        QLineSeries* series = m_limitSeries[i];
        if (series->isVisible() != limit.has_value()) {
            series->setVisible(limit.has_value());
            for (QLegendMarker* marker : m_chart->legend()->markers(series))
                marker->setVisible(limit.has_value());
        }
        QList<QPointF> points;
        if (limit)
            points = {QPointF(static_cast<double>(from), *limit), QPointF(static_cast<double>(to), *limit)};
        if (series->points() != points)
            series->replace(points);
    }
}

void frmRecorder::SetLineShown(int line, bool shown)
{
    m_shown[static_cast<std::size_t>(line)] = shown;
    for (QLegendMarker* marker : m_chart->legend()->markers(m_legendSeries[static_cast<std::size_t>(line)])) {
        QColor label = palette().color(QPalette::WindowText);
        if (!shown)
            label.setAlpha(90);
        marker->setLabelBrush(label);
        marker->setPen(shown ? QPen(LineColours[static_cast<std::size_t>(line)]) : QPen(Qt::lightGray));
    }
    RefreshChart();
}

void frmRecorder::ShowRelayLimits(std::optional<int> relay)
{
    ++m_limitsAsked;
    m_limits.reset();
    if (relay) {
        const auto station = m_host.station();
        if (!m_host.maySend() || !station) {
            ShowState(m_host.portOpen() ? QStringLiteral("主窗口的站地址无效: 继电器限值未读取")
                                        : QStringLiteral("串口未打开: 继电器限值未读取"));
        } else {
            ShowState(QStringLiteral("读取继电器%1 的上下限…").arg(*relay + 1));
            const std::uint64_t asked = m_limitsAsked;
            Recorder::ReadRelayLimits(m_sender, *station, *relay, [this, asked](const Recorder::RelayLimits& limits) {
                if (asked != m_limitsAsked)
                    return;
                m_limits = limits;
                m_limitSeries[0]->setName(QStringLiteral("继电器%1 上限").arg(limits.relay + 1));
                m_limitSeries[1]->setName(QStringLiteral("继电器%1 下限").arg(limits.relay + 1));
                if (!limits.high || !limits.low)
                    ShowState(QStringLiteral("继电器%1 的上下限无法读取").arg(limits.relay + 1));
                else
                    ShowState(Running() ? RunningText()
                                        : QStringLiteral("继电器%1: 上限 %2 ℃, 下限 %3 ℃")
                                              .arg(limits.relay + 1)
                                              .arg(*limits.high, 0, 'f', 1)
                                              .arg(*limits.low, 0, 'f', 1));
                RefreshChart();
            });
        }
    }
    RefreshChart();
}

bool frmRecorder::RecordTo(const QString& path)
{
    m_recordingFailure.clear();
    if (path.isEmpty()) {
        m_csv.Close();
        cmdRecord->setText(QStringLiteral("记录到文件…"));
        ShowState(QStringLiteral("记录已停止: %1 行").arg(m_csv.Rows()));
        return true;
    }
    if (!m_csv.Open(QFile::encodeName(path).toStdString())) {
        ShowState(QStringLiteral("无法记录到 %1: %2").arg(path, fromUtf8(m_csv.Error())));
        return false;
    }
    cmdRecord->setText(QStringLiteral("停止记录"));
    ShowState(Running() ? RunningText() : QStringLiteral("记录到 %1 (按 \"开始\" 采样)").arg(path));
    return true;
}

QString frmRecorder::ExportTitle()
{
    const auto station = m_host.station();
    // Every line has a point, or a gap, for each sample kept.
    const auto& points = m_lines.Line(0).Points();
    const std::int64_t to = m_lines.Latest().value_or(m_wall.NowMs());
    const std::int64_t from = points.empty() ? to : points.front().timeMs;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(to);
    QString span = start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    span += QStringLiteral(" – ")
          + end.toString(start.date() == end.date() ? QStringLiteral("HH:mm:ss")
                                                    : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString title = QStringLiteral("MV48-T 温度曲线   %1").arg(m_host.portName());
    if (station)
        title += QStringLiteral("   站地址 %1").arg(*station);
    return title + QStringLiteral("   ") + span;
}

// The chart as shown, under a band with its title: which port and module, and when.
bool frmRecorder::ExportChart(const QString& path)
{
    const QPixmap chart = m_view->grab();
    QFont titleFont = font();
    titleFont.setBold(true);
    const int band = QFontMetrics(titleFont).height() * 2;
    QImage image(chart.width(), chart.height() + band, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(titleFont);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, image.width(), band), Qt::AlignCenter, ExportTitle());
        painter.drawPixmap(0, band, chart);
    }
    const bool saved = image.save(path, "PNG");
    ShowState(saved ? QStringLiteral("图片已保存: %1").arg(path) : QStringLiteral("图片无法保存: %1").arg(path));
    return saved;
}

void frmRecorder::ClearStats()
{
    m_recordingFailure.clear();
    m_stats.Clear();
    RefreshStats();
}
