/*
 * Samples a module's temperatures at a chosen period and shows them as a trend chart, a statistics
 * table and, on request, a CSV file. The sampler sends through the main window's exchange and
 * hands its samples to onSample, which feeds the statistics, the kept lines and an open file, then
 * redraws or leaves that to catchUp. refreshChart derives both axes from m_lines, m_shown and
 * m_limits, so a change to any of them has to be followed by it. The status label is shared by all
 * parts; while sampling runs, runningText supplies its usual content. buildControls must run
 * before the methods that use its widgets.
 */
#include "ui/frmRecorder.h"

#include "recorder/RelayLimits.h"
#include "recorder/TimeTicks.h"
#include "recorder/ValueScale.h"
#include "ui/Fonts.h"
#include "ui/TrendChart.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A point without a value shows a word in place of a number, so a broken sensor or a timeout
// cannot be taken for a temperature. `decimals` matters only for a real value.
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

// The sampler's initializer dereferences m_periodTimer and takes m_sender, so both members have to
// be initialized before it. Station, resolution and time are passed as functions, so the sampler
// can ask for the current ones rather than hold those of construction.
frmRecorder::frmRecorder(RecorderHost host, const TickSource& ticks, const WindowTimerFactory& makeTimer,
                         QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_host(std::move(host)),
      m_periodTimer(makeTimer()),
      m_wall(ticks, QDateTime::currentMSecsSinceEpoch()),
      m_sender([this] { return m_host.exchange(); }),
      m_sampler(m_sender, [this] { return m_host.maySend(); }, *m_periodTimer,
                {[this] { return m_host.station(); }, [this] { return m_host.resolution(); },
                 [this] { return m_wall.nowMs(); }}),
      m_lines(static_cast<std::int64_t>(DefaultSpanMinutes) * 60000)
{
    setObjectName(QStringLiteral("frmRecorder"));
    setWindowTitle(QStringLiteral("温度曲线"));
    setFont(SongTiFont(10.5));
    buildControls();
    resize(960, 600);

    m_events.push_back(m_sampler.SampleTaken.subscribe([this](const Recorder::Sample& s) { onSample(s); }));
    m_events.push_back(m_sampler.SampleSkipped.subscribe([this](Recorder::Sampler::Skip s) { onSkip(s); }));

    // The record and export buttons call through this member, so assigning another function
    // replaces the dialog for both.
    AskSavePath = [this](const QString& title, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, suggested, filter);
    };
    // Besides reacting to the port, this sets the first status text; with nothing running yet it
    // shows either the hint to start or the hint to open the port.
    portStateChanged();
    refreshChart();
    refreshStats();
}

// The callbacks given to the sampler and the sender capture `this`. Sampling stops first so that
// nothing new is asked for, then what the sender still has is cancelled.
frmRecorder::~frmRecorder()
{
    m_sampler.stop();
    m_sender.cancel();
}

// Signals are connected at the end, after the combo boxes are filled and their defaults selected,
// so building the window does not set off the slots, some of which use widgets created further
// down.
void frmRecorder::buildControls()
{
    cmdRun = new QPushButton(QStringLiteral("开始"), this);
    cmdRun->setObjectName(QStringLiteral("cmdRun"));
    cboPeriod = new QComboBox(this);
    cboPeriod->setObjectName(QStringLiteral("cboPeriod"));
    // The period in milliseconds is the item's data and the text is only for display; the default
    // and the slot both go by the data.
    for (const int ms : Recorder::Sampler::PeriodsMs)
        cboPeriod->addItem(QStringLiteral("%1 秒").arg(ms / 1000), ms);
    cboPeriod->setCurrentIndex(cboPeriod->findData(Recorder::Sampler::DefaultPeriodMs));
    cboSpan = new QComboBox(this);
    cboSpan->setObjectName(QStringLiteral("cboSpan"));
    // From 60 minutes up the label is in hours by whole division: 120 reads as 2, but 90 would
    // read as 1, so longer spans should be whole hours.
    for (const int minutes : SpansMinutes)
        cboSpan->addItem(minutes < 60 ? QStringLiteral("%1 分钟").arg(minutes)
                                      : QStringLiteral("%1 小时").arg(minutes / 60),
                         minutes);
    cboSpan->setCurrentIndex(cboSpan->findData(DefaultSpanMinutes));
    cboLimits = new QComboBox(this);
    cboLimits->setObjectName(QStringLiteral("cboLimits"));
    // The first entry means no limits, which puts relay 1 at position 1; the slot below subtracts
    // one to get the zero-based relay.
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

    // The chart is handed m_lines and m_shown once; afterwards it is only told that they changed,
    // as in samplesAddedAfter and lineShownChanged.
    m_chart = new TrendChart(m_lines, m_shown, this);
    m_chart->setObjectName(QStringLiteral("chart"));
    m_chart->setMinimumSize(560, 360);
    m_chart->onLegendClicked = [this](int line) { setLineShown(line, !lineShown(line)); };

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
    // All cells get their item here because refreshStats writes through item() without checking
    // for null.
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
    // The scroll bars are off, so the size has to hold everything: the headers, the four columns,
    // a row for each line and the frame on both sides.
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
    middle->addWidget(m_chart, 1);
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

    connect(cmdRun, &QPushButton::clicked, this, [this] { running() ? stop() : start(); });
    connect(cboPeriod, &QComboBox::currentIndexChanged, this, [this] {
        m_sampler.setPeriodMs(cboPeriod->currentData().toInt());
        if (running())
            showState(runningText());
    });
    // Widened to 64 bits before multiplying, as the span is in milliseconds: 10 minutes become
    // 600000.
    connect(cboSpan, &QComboBox::currentIndexChanged, this, [this] {
        m_lines.setSpan(static_cast<std::int64_t>(cboSpan->currentData().toInt()) * 60000);
        refreshChart();
    });
    // Position 0 becomes no relay and position 1 becomes relay 0, the index showRelayLimits
    // expects.
    connect(cboLimits, &QComboBox::currentIndexChanged, this,
            [this](int position) { showRelayLimits(position > 0 ? std::optional(position - 1) : std::nullopt); });
    connect(chkMonitor, &QCheckBox::toggled, this, [this](bool on) { m_sender.setMonitored(on); });
    // One button starts and stops recording; an empty path is how recordTo is told to stop. A
    // cancelled dialog also returns an empty path, so it has to be caught before recordTo, which
    // would otherwise report a recording as stopped.
    connect(cmdRecord, &QPushButton::clicked, this, [this] {
        if (recording()) {
            recordTo({});
            return;
        }
        const QString suggested =
            m_host.suggestPath(QStringLiteral("mv48t-%1.csv")
                                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        const QString path = AskSavePath(QStringLiteral("记录到文件"), suggested, QStringLiteral("CSV 文件 (*.csv)"));
        if (path.isEmpty())
            return;
        m_host.fileChosen(path);
        recordTo(path);
    });
    connect(cmdExport, &QPushButton::clicked, this, [this] {
        const QString path = AskSavePath(QStringLiteral("导出图片"),
                                         m_host.suggestPath(QStringLiteral("mv48t-chart.png")),
                                         QStringLiteral("PNG 图片 (*.png)"));
        if (path.isEmpty())
            return;
        m_host.fileChosen(path);
        exportChart(path);
    });
    connect(cmdClear, &QPushButton::clicked, this, &frmRecorder::clearStats);
}

// Closing the window ends sampling and closes the file, but does not clear the kept samples or the
// statistics.
void frmRecorder::closeEvent(QCloseEvent* event)
{
    if (running())
        stop();
    if (recording())
        recordTo({});
    QWidget::closeEvent(event);
}

void frmRecorder::showState(const QString& text) { lblState->setText(text); }

// A recording failure takes precedence over the normal text. onSample shows this text after each
// sample while running, so a failure shown just once would vanish a period later. It stays until
// start, stop, recordTo or clearStats clears it.
QString frmRecorder::runningText() const
{
    if (!m_recordingFailure.isEmpty())
        return m_recordingFailure;
    const auto station = m_host.station();
    QString text = QStringLiteral("采样中: 每 %1 秒").arg(m_sampler.periodMs() / 1000);
    if (station)
        text += QStringLiteral(", 站地址 %1").arg(*station);
    text += m_host.resolution() == Device::ChannelResolution::Hundredths ? QStringLiteral(", 0.01 ℃")
                                                                         : QStringLiteral(", 0.1 ℃");
    // decodeName reverses the encodeName applied in recordTo, so a path with non-ASCII characters
    // is shown as it was chosen.
    if (recording())
        text += QStringLiteral(", 记录到 %1").arg(QFile::decodeName(m_csv.path().c_str()));
    return text;
}

void frmRecorder::start()
{
    if (!m_host.portOpen()) {
        showState(QStringLiteral("串口未打开: 请先在主窗口打开串口"));
        return;
    }
    m_recordingFailure.clear();
    m_sampler.start();
    cmdRun->setText(QStringLiteral("停止"));
    // The text is shown only if sampling is really on after the call; otherwise the message
    // already in the label stays.
    if (running())
        showState(runningText());
}

// Stops sampling only: an open file stays open, and a later start goes on appending to it.
void frmRecorder::stop()
{
    m_recordingFailure.clear();
    m_sampler.stop();
    cmdRun->setText(QStringLiteral("开始"));
    showState(QStringLiteral("已停止"));
}

void frmRecorder::portStateChanged()
{
    if (m_host.portOpen()) {
        if (!running())
            showState(QStringLiteral("串口已打开: 按 \"开始\" 采样"));
        return;
    }
    // Remembered before stop(), which changes the state and writes its own text. The message
    // naming the closed port must therefore come after it, or it would be overwritten.
    const bool wasRunning = running();
    if (wasRunning)
        stop();
    showState(wasRunning ? QStringLiteral("串口已关闭: 采样已停止")
                         : QStringLiteral("串口未打开: 请先在主窗口打开串口"));
}

// A missing port goes through portStateChanged, which stops sampling if the port is indeed closed.
// An invalid station only changes the text and leaves the sampler running, so correcting the
// station in the main window is enough to go on.
void frmRecorder::onSkip(Recorder::Sampler::Skip skip)
{
    switch (skip) {
    case Recorder::Sampler::Skip::NoPort: portStateChanged(); break;
    case Recorder::Sampler::Skip::NoStation: showState(QStringLiteral("主窗口的站地址无效: 本周期未采样")); break;
    }
}

void frmRecorder::onSample(const Recorder::Sample& sample)
{
    // Read before the sample is added, since adding it makes it the latest; the redraw below needs
    // the time of the one before.
    const std::optional<std::int64_t> previous = m_lines.latest();
    m_stats.add(sample);
    m_lines.add(sample);
    // Sampling and the chart go on without the file.
    if (recording() && !m_csv.append(sample)) {
        // Kept in a member so that runningText repeats it, starting with the call just below.
        m_recordingFailure = QStringLiteral("记录已停止: %1").arg(fromUtf8(m_csv.error()));
        cmdRecord->setText(QStringLiteral("记录到文件…"));
    }
    if (running())
        showState(runningText());
    // Nothing is drawn for a window that cannot be seen; it catches up when it shows again.
    if (!isVisible() || isMinimized()) {
        m_refreshPending = true;
        return;
    }
    // The redraw starts from the previous sample, because the stretch between it and the new one
    // changes too. The first sample has none before it and uses its own time.
    refreshChart(previous ? previous : sample.timeMs);
    refreshStats();
}

void frmRecorder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    catchUp();
}

// Restoring a minimized window need not bring a show event, so the state change is watched as
// well. Whichever of the two comes first does the pending work.
void frmRecorder::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isMinimized())
        catchUp();
}

// The flag is cleared as it is read, so a second event costs nothing. The chart is refreshed
// without a start time, which redraws it whole, as several samples may have arrived unseen.
void frmRecorder::catchUp()
{
    if (!std::exchange(m_refreshPending, false))
        return;
    refreshChart();
    refreshStats();
}

// The current column can show an error word while minimum, maximum and mean keep the values
// gathered so far. Those three stay blank until there is a value, so an initial zero is not shown
// as a reading.
void frmRecorder::refreshStats()
{
    const int tenthsDecimals = 1;
    for (int line = 0; line < Recorder::LineCount; ++line) {
        const Recorder::LineStats& s = m_stats.line(line);
        // The module's own line keeps one decimal at either resolution; the others get two at
        // hundredths. A value of 23.46 thus shows as 23.46 on a channel line and as 23.5 on the
        // module line.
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
                           .arg(m_stats.samples())
                           .arg(m_stats.sensorErrors())
                           .arg(m_stats.noReplies())
                           .arg(m_stats.failures()));
}

// The axes change only when what they show does; a sample that moves nothing else draws only
// the lines it changed.
void frmRecorder::refreshChart(std::optional<std::int64_t> sinceMs)
{
    const std::int64_t span = m_lines.span();
    // Before the first sample the wall clock stands in for the latest time, so an empty chart
    // still has a time axis. The plot width is passed along because the axis end depends on it.
    const std::int64_t to = Recorder::TimeAxisEndMs(m_lines.latest().value_or(m_wall.nowMs()), span,
                                                    static_cast<int>(m_chart->plotArea().width()));
    const std::int64_t from = to - span;
    // `moved` gathers whether any setter changed the chart. The later ones are joined with |=,
    // which does not short-circuit, so they run even when it is already true; || would skip them.
    bool moved = m_chart->setTimeRange(from, to);
    // The labels change only when a tick comes into the span or leaves it.
    const Recorder::TimeTicks ticks = Recorder::RoundTimeTicks(from, to, MaxTimeTicks);
    // The interval is compared as well as the times because it decides the label format: ticks 15
    // seconds apart need seconds, ticks 5 minutes apart do not.
    if (ticks.atMs != m_timeTicks.atMs || ticks.intervalMs != m_timeTicks.intervalMs) {
        const QString format = ticks.intervalMs < 60000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
        std::vector<TrendChart::Tick> labels;
        for (const std::int64_t at : ticks.atMs)
            labels.push_back({static_cast<double>(at), QDateTime::fromMSecsSinceEpoch(at).toString(format)});
        moved |= m_chart->setTimeTicks(std::move(labels));
        m_timeTicks = ticks;
    }

    // The value axis follows the lines shown, and the limits when they are drawn.
    std::optional<std::pair<double, double>> range = m_lines.valueRange(m_shown);
    // Widens the range to take in a value: 20 to 30 with 35 becomes 20 to 35. An absent value
    // changes nothing, and the first value of an empty range becomes both its ends.
    const auto include = [&range](std::optional<double> v) {
        if (v)
            range = range ? std::pair(std::min(range->first, *v), std::max(range->second, *v)) : std::pair(*v, *v);
    };
    if (m_limits) {
        include(m_limits->high);
        include(m_limits->low);
    }
    // With no values the axis is built around 0 to 50. The margin is a tenth of the range but at
    // least 0.5: 20 to 30 asks for 19 to 31, while a flat line at 25 asks for 24.5 to 25.5 instead
    // of an axis of no height.
    const double low = range ? range->first : 0;
    const double high = range ? range->second : 50;
    const double margin = std::max((high - low) * 0.1, 0.5);
    const Recorder::ValueScale scale = Recorder::RoundValueScale(low - margin, high + margin, ValueTicks);
    if (scale != m_valueScale) {
        std::vector<TrendChart::Tick> labels;
        // There is one gap fewer than there are ticks: 5 ticks from 0 to 40 lie 10 apart. A single
        // tick gets step 0, which avoids dividing by zero.
        const double step = scale.ticks > 1 ? (scale.high - scale.low) / (scale.ticks - 1) : 0;
        for (int tick = 0; tick < scale.ticks; ++tick) {
            const double at = scale.low + tick * step;
            labels.push_back({at, QString::number(at, 'f', 1)});
        }
        moved |= m_chart->setValueAxis(scale.low, scale.high, std::move(labels));
        m_valueScale = scale;
    }

    // Either limit may be missing, so each is handled alone. Passing two empty ones is how limits
    // drawn earlier are taken off the chart.
    std::optional<TrendChart::Limit> upper;
    std::optional<TrendChart::Limit> lower;
    if (m_limits && m_limits->high)
        upper = TrendChart::Limit{*m_limits->high, QStringLiteral("继电器%1 上限").arg(m_limits->relay + 1)};
    if (m_limits && m_limits->low)
        lower = TrendChart::Limit{*m_limits->low, QStringLiteral("继电器%1 下限").arg(m_limits->relay + 1)};
    moved |= m_chart->setLimits(upper, lower);

    // When something moved, the redraw is left to the chart's setters. Otherwise a new sample
    // redraws from the given time on, and a call without one redraws the whole chart.
    if (!moved) {
        if (sinceMs)
            m_chart->samplesAddedAfter(*sinceMs);
        else
            m_chart->update();
    }
}

// `line` indexes m_shown unchecked, so it must be a valid line number. The flag is set first
// because both calls after it depend on it; hiding a line can also narrow the value axis, which
// follows the shown lines.
void frmRecorder::setLineShown(int line, bool shown)
{
    m_shown[static_cast<std::size_t>(line)] = shown;
    m_chart->lineShownChanged();
    refreshChart();
}

// `relay` is zero-based, and none removes the limits. The counter goes up on each call, even one
// that sends nothing, so an answer still on its way for an earlier choice is recognised as stale.
void frmRecorder::showRelayLimits(std::optional<int> relay)
{
    ++m_limitsAsked;
    m_limits.reset();
    if (relay) {
        const auto station = m_host.station();
        if (!m_host.maySend() || !station) {
            showState(m_host.portOpen() ? QStringLiteral("主窗口的站地址无效: 继电器限值未读取")
                                        : QStringLiteral("串口未打开: 继电器限值未读取"));
        } else {
            showState(QStringLiteral("读取继电器%1 的上下限…").arg(*relay + 1));
            // Copied into the callback to be compared when the answer comes. If relay 1 is asked
            // for as number 1 and relay 2 is chosen before the reply, the counter is 2 and the
            // first answer is dropped.
            const std::uint64_t asked = m_limitsAsked;
            Recorder::ReadRelayLimits(m_sender, *station, *relay, [this, asked](const Recorder::RelayLimits& limits) {
                if (asked != m_limitsAsked)
                    return;
                // Stored even when one limit could not be read: the message says so, and
                // refreshChart draws the one that is there.
                m_limits = limits;
                if (!limits.high || !limits.low)
                    showState(QStringLiteral("继电器%1 的上下限无法读取").arg(limits.relay + 1));
                else
                    showState(running() ? runningText()
                                        : QStringLiteral("继电器%1: 上限 %2 ℃, 下限 %3 ℃")
                                              .arg(limits.relay + 1)
                                              .arg(*limits.high, 0, 'f', 1)
                                              .arg(*limits.low, 0, 'f', 1));
                refreshChart();
            });
        }
    }
    // Runs without waiting for the answer, so the previous relay's limits leave the chart at once;
    // the callback refreshes again when the new ones arrive.
    refreshChart();
}

// An empty path closes the file and counts as success. False is returned only when the file cannot
// be opened; the reason is then shown and the button keeps its text.
bool frmRecorder::recordTo(const QString& path)
{
    m_recordingFailure.clear();
    if (path.isEmpty()) {
        m_csv.close();
        cmdRecord->setText(QStringLiteral("记录到文件…"));
        // The row count is read after closing, so close() must not reset it.
        showState(QStringLiteral("记录已停止: %1 行").arg(m_csv.rows()));
        return true;
    }
    if (!m_csv.open(QFile::encodeName(path).toStdString())) {
        showState(QStringLiteral("无法记录到 %1: %2").arg(path, fromUtf8(m_csv.error())));
        return false;
    }
    cmdRecord->setText(QStringLiteral("停止记录"));
    showState(running() ? runningText() : QStringLiteral("记录到 %1 (按 \"开始\" 采样)").arg(path));
    return true;
}

// The title covers the samples still kept in m_lines, not the axis shown. With none kept, start
// and end are both the current time.
QString frmRecorder::exportTitle()
{
    const auto station = m_host.station();
    // Every line has a point, or a gap, for each sample kept.
    const auto& points = m_lines.line(0).points();
    const std::int64_t to = m_lines.latest().value_or(m_wall.nowMs());
    const std::int64_t from = points.empty() ? to : points.front().timeMs;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(to);
    QString span = start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The date is repeated only when the end falls on another day: 09:00:00 to 10:30:00 on one day
    // shows just the time after the dash.
    span += QStringLiteral(" – ")
          + end.toString(start.date() == end.date() ? QStringLiteral("HH:mm:ss")
                                                    : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString title = QStringLiteral("MV48-T 温度曲线   %1").arg(m_host.portName());
    if (station)
        title += QStringLiteral("   站地址 %1").arg(*station);
    return title + QStringLiteral("   ") + span;
}

// The chart as shown, under a band with its title: which port and module, and when.
bool frmRecorder::exportChart(const QString& path)
{
    // Grabbed as it stands on screen, so hidden lines stay out and the image takes the chart's
    // current size plus the title band, which is two text lines high.
    const QPixmap chart = m_chart->grab();
    QFont titleFont = font();
    titleFont.setBold(true);
    const int band = QFontMetrics(titleFont).height() * 2;
    QImage image(chart.width(), chart.height() + band, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&image);
        painter.setFont(titleFont);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, image.width(), band), Qt::AlignCenter, exportTitle());
        painter.drawPixmap(0, band, chart);
    }
    // The format is named explicitly, so a PNG is written whatever extension the chosen path has.
    const bool saved = image.save(path, "PNG");
    showState(saved ? QStringLiteral("图片已保存: %1").arg(path) : QStringLiteral("图片无法保存: %1").arg(path));
    return saved;
}

// Restarts the table's figures and counts while the chart keeps its lines. Clearing the failure as
// well lets the normal running text return with the next sample.
void frmRecorder::clearStats()
{
    m_recordingFailure.clear();
    m_stats.clear();
    refreshStats();
}
