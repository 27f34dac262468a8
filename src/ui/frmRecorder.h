#pragma once

#include "core/WindowTimer.h"
#include "device/RegisterMap.h"
#include "recorder/BackgroundSender.h"
#include "recorder/BoundedSeries.h"
#include "recorder/CsvLog.h"
#include "recorder/RelayLimits.h"
#include "recorder/SampleStats.h"
#include "recorder/Sampler.h"
#include "recorder/TimeTicks.h"
#include "recorder/ValueScale.h"
#include "recorder/WallClock.h"
#include "ui/TrendChart.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class Exchange;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class TickSource;

// What the recorder takes from the main window, asked for at the moment it needs it.
struct RecorderHost {
    std::function<Exchange*()> exchange; // null while the window has none
    // Whether requests may go out: the port is open and no port scan runs.
    std::function<bool()> maySend;
    std::function<bool()> portOpen;
    std::function<std::optional<std::uint8_t>()> station;  // Slaveaddr; nullopt when unusable
    std::function<Device::ChannelResolution()> resolution; // temp_High
    std::function<QString()> portName;                     // "COM1"
    // Where a file dialog suggests a file of this name: the folder used last; and the file chosen.
    std::function<QString(const QString& fileName)> suggestPath;
    std::function<void(const QString& chosen)> fileChosen;
};

// The window "温度曲线": while it runs, a sample of the four channels and the module every period
// through the main window's exchange, drawn as lines over the last span, with the live values
// beside the chart and the gaps counted under it; a CSV recording and a PNG of the chart.
class frmRecorder final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::array<int, 7> SpansMinutes = {5, 10, 30, 60, 120, 360, 1440};
    static constexpr int DefaultSpanMinutes = 60;
    static constexpr int MaxTimeTicks = 7;
    static constexpr int ValueTicks = 5;

    using WindowTimerFactory = std::function<std::unique_ptr<WindowTimer>()>;

    frmRecorder(RecorderHost host, const TickSource& ticks, const WindowTimerFactory& makeTimer,
                QWidget* parent = nullptr);
    ~frmRecorder() override;

    void start();
    void stop();
    bool running() const { return m_sampler.running(); }
    // The main window's port opened or closed: a closed port stops the recorder.
    void portStateChanged();

    // Starts a CSV recording at path, or stops the one running (empty path).
    bool recordTo(const QString& path);
    bool recording() const { return m_csv.isOpen(); }
    // The recording's file, for tests that put a disk that fills up under it.
    Recorder::CsvLog& csvLog() { return m_csv; }
    // Saves the chart as a PNG under its title.
    bool exportChart(const QString& path);
    // "MV48-T 温度曲线   COM1   站地址 1   2026-12-31 08:12:03 – 09:12:03": the port, the station and
    // the time span of the lines shown.
    QString exportTitle();
    void clearStats();
    void setLineShown(int line, bool shown);
    bool lineShown(int line) const { return m_shown[static_cast<std::size_t>(line)]; }
    // Reads the relay's limits (0..3) from the module and draws them; nullopt hides them.
    void showRelayLimits(std::optional<int> relay);

    const Recorder::TrendLines& lines() const { return m_lines; }
    const Recorder::SampleStats& stats() const { return m_stats; }
    TrendChart* chart() const { return m_chart; }

    // Asks where to save; empty for no file. A file dialog unless a test replaces it.
    std::function<QString(const QString& title, const QString& suggested, const QString& filter)> AskSavePath;

protected:
    // Closing the window stops the sampling and the recording; the chart stays for the next opening.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildControls();
    void onSample(const Recorder::Sample& sample);
    void onSkip(Recorder::Sampler::Skip skip);
    // The axes follow the lines; what the plot draws anew is all of it, or with sinceMs, when
    // nothing else changed, only what samples added after that time changed.
    void refreshChart(std::optional<std::int64_t> sinceMs = std::nullopt);
    void refreshStats();
    // Draws what came while the window could not be seen.
    void catchUp();
    void showState(const QString& text);
    // The state while sampling; why the recording stopped, once it stopped by itself, until the
    // user acts.
    QString runningText() const;

    RecorderHost m_host;
    std::unique_ptr<WindowTimer> m_periodTimer;
    Recorder::WallClock m_wall;
    BackgroundSender m_sender;
    Recorder::Sampler m_sampler;
    Recorder::SampleStats m_stats;
    Recorder::TrendLines m_lines;
    Recorder::CsvLog m_csv;
    // "记录已停止: No space left on device" after a failed write; cleared by the user's next
    // start or stop of the sampling or of a recording, and by "清除".
    QString m_recordingFailure;
    std::array<bool, Recorder::LineCount> m_shown{true, true, true, true, true};
    std::optional<Recorder::RelayLimits> m_limits;
    std::uint64_t m_limitsAsked = 0; // a newer choice makes older answers stale
    std::vector<Subscription> m_events;
    bool m_refreshPending = false; // samples came while the window could not be seen

    QPushButton* cmdRun;
    QComboBox* cboPeriod;
    QComboBox* cboSpan;
    QComboBox* cboLimits;
    QCheckBox* chkMonitor;
    QPushButton* cmdRecord;
    QPushButton* cmdExport;
    QPushButton* cmdClear;
    QTableWidget* tblStats;
    QLabel* lblCounts;
    QLabel* lblState;
    TrendChart* m_chart;
    // What the axes show, labelled on the chart; none before the first refresh.
    Recorder::TimeTicks m_timeTicks;
    Recorder::ValueScale m_valueScale{0, 0, 0};
};
