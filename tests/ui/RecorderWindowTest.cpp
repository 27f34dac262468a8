#include "sim/Mv48tModel.h"
#include "sim/SimulatedLine.h"
#include "tests/support/FillingDisk.h"
#include "tests/ui/ParameterControls.h"
#include "tests/ui/WindowFixture.h"
#include "ui/frmRecorder.h"

#include "ui/MonitorPane.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

// The main window on a simulated module at COM1 (station 1, no drift), the port open at 9600
// and station 1 in Slaveaddr, with the recorder's window opened by its button.
class RecorderWindow : public WindowOn<SimulatedLine> {
protected:
    void SetUp() override
    {
        WindowOn::SetUp();
        ModuleConfig config;
        config.drift = false;
        module = &sio.attachModule(1, config);
        openAtStationOne();
        button("cmdRecorder").click();
        recorder = window->recorder();
        ASSERT_NE(recorder, nullptr);
    }

    template <typename Widget>
    Widget& part(const char* name)
    {
        return partOf<Widget>(*recorder, name);
    }
    QString state() { return part<QLabel>("lblState").text(); }
    QString stat(int line, int column) { return part<QTableWidget>("tblStats").item(line, column)->text(); }
    // Runs until the recorder has taken n samples since its statistics started.
    bool samplesTaken(int n, std::uint64_t limitMs = 20000)
    {
        return clock.advanceUntil([&] { return recorder->stats().samples() >= n; }, limitMs);
    }
    int framesInMonitor(const char* hex)
    {
        return static_cast<int>(window->monitorText().count(QString::fromLatin1(hex)));
    }

    Mv48tModel* module = nullptr;
    frmRecorder* recorder = nullptr;
};

TEST_F(RecorderWindow, OpensOnceFromItsButtonAndComesToTheFrontAgain)
{
    EXPECT_EQ(recorder->windowTitle(), "温度曲线");
    EXPECT_TRUE(recorder->isVisible());
    EXPECT_TRUE(recorder->isWindow());
    EXPECT_FALSE(recorder->isModal());
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(1));
    recorder->close();
    // Closed, it stops sampling; opened again, it is the same window with its chart.
    EXPECT_FALSE(recorder->running());
    const std::size_t written = sio.written(1).size();
    clock.advance(10000);
    EXPECT_EQ(sio.written(1).size(), written);
    button("cmdRecorder").click();
    EXPECT_EQ(window->recorder(), recorder);
    EXPECT_TRUE(recorder->isVisible());
    EXPECT_EQ(recorder->stats().samples(), 1);
}

// The button sits at the right end of the status line, which keeps the rest of its room.
TEST_F(RecorderWindow, ItsButtonSitsAtTheRightEndOfTheStatusLine)
{
    window->show();
    const QRect status = control<QLabel>("lblStatus")->geometry();
    const QRect own = button("cmdRecorder").geometry();
    EXPECT_EQ(own.top(), status.top());
    EXPECT_EQ(own.bottom(), status.bottom());
    EXPECT_LT(status.right(), own.left());
    EXPECT_LE(own.right(), window->width() - 1);
    EXPECT_GT(own.left(), window->width() * 3 / 4);
    EXPECT_EQ(button("cmdRecorder").text(), "温度曲线");
}

TEST_F(RecorderWindow, ReadsTheChannelsAndTheModuleEveryPeriodWithoutTouchingTheMainWindow)
{
    const auto before = ControlStates(*window);
    const QString monitorBefore = window->monitorText();
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(recorder->running());
    ASSERT_TRUE(samplesTaken(3));

    EXPECT_EQ(ControlStates(*window), before);
    EXPECT_EQ(window->monitorText(), monitorBefore);
    EXPECT_EQ(stat(0, 0), "23.5");
    EXPECT_EQ(stat(1, 1), "24.1");
    EXPECT_EQ(stat(Recorder::ModuleLine, 3), "31.0");
    EXPECT_EQ(part<QComboBox>("cboPeriod").currentText(), "2 秒");
    EXPECT_TRUE(state().contains("站地址 1")) << state().toStdString();
}

TEST_F(RecorderWindow, ItsFramesGoToTheMonitorOnlyWhenAskedAndAlwaysToTheTrafficLog)
{
    const QString logPath = settingsDir.filePath(QStringLiteral("traffic.log"));
    settings().setValue("Log/File", logPath);
    window->setTrafficLogActive(true);
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(1));
    EXPECT_EQ(framesInMonitor("01 03 00 28 00 04"), 0);

    part<QCheckBox>("chkMonitor").setChecked(true);
    ASSERT_TRUE(samplesTaken(3));
    EXPECT_GE(framesInMonitor("01 03 00 28 00 04"), 1);
    EXPECT_GE(framesInMonitor("01 03 00 20 00 01"), 1);

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_GE(text.count(QStringLiteral("TX 01 03 00 28 00 04")), 3);
    EXPECT_GE(text.count(QStringLiteral("TX 01 03 00 20 00 01")), 3);
}

// A press while the recorder runs is answered into the main window; the samples carry on whole.
TEST_F(RecorderWindow, AButtonPressGoesFirstAndIsAnsweredIntoTheMainWindow)
{
    part<QPushButton>("cmdRun").click();
    for (const std::uint64_t at : {100u, 700u, 1990u}) {
        SCOPED_TRACE(at);
        recorder->clearStats();
        clock.advance(at);
        window->control<QLineEdit>(QStringLiteral("fhGPRSaddr"))->setText(QStringLiteral("x"));
        button("Command20").click(); // read the station address
        ASSERT_TRUE(clock.advanceUntil(
            [&] { return window->control<QLineEdit>(QStringLiteral("fhGPRSaddr"))->text() == "1"; }, 2000));
        ASSERT_TRUE(samplesTaken(2));
        EXPECT_EQ(recorder->stats().noReplies() + recorder->stats().failures(), 0);
        EXPECT_EQ(window->control<QLineEdit>(QStringLiteral("device_Temp"))->text(), "");
    }
}

TEST_F(RecorderWindow, SensorErrorsAndTimeoutsAreGapsCountedUnderTheChart)
{
    module->setSensorOpen(2, true);
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(2));
    EXPECT_EQ(stat(2, 0), "错误");
    EXPECT_EQ(stat(2, 3), "");
    EXPECT_TRUE(part<QLabel>("lblCounts").text().contains("传感器错误 (断线): 2"))
        << part<QLabel>("lblCounts").text().toStdString();

    window->control<QLineEdit>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("9"));
    ASSERT_TRUE(samplesTaken(4));
    EXPECT_EQ(stat(0, 0), "超时");
    EXPECT_TRUE(part<QLabel>("lblCounts").text().contains("超时: 4")) << part<QLabel>("lblCounts").text().toStdString();
    // The recorder's timeouts are its own: the main window's status line stays as it was.
    EXPECT_FALSE(control<QLabel>("lblStatus")->text().contains("无应答"));
    for (const auto& point : recorder->lines().line(2).points())
        EXPECT_TRUE(point.gap);

    part<QPushButton>("cmdClear").click();
    EXPECT_EQ(stat(0, 0), "");
    EXPECT_TRUE(part<QLabel>("lblCounts").text().startsWith("样本: 0"));
}

TEST_F(RecorderWindow, NeedsTheOpenPortAndStopsWhenItCloses)
{
    button("cmdClosePort").click();
    part<QPushButton>("cmdRun").click();
    EXPECT_FALSE(recorder->running());
    EXPECT_TRUE(state().contains("串口未打开")) << state().toStdString();

    openPort(1);
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(1));
    const std::size_t written = sio.written(1).size();
    button("cmdClosePort").click();
    EXPECT_FALSE(recorder->running());
    EXPECT_TRUE(state().contains("串口已关闭")) << state().toStdString();
    clock.advance(10000);
    EXPECT_EQ(sio.written(1).size(), written);
}

TEST_F(RecorderWindow, RecordsEverySampleToTheCsvFileChosen)
{
    const QString path = settingsDir.filePath(QStringLiteral("recording.csv"));
    QStringList asked;
    recorder->AskSavePath = [&](const QString& title, const QString&, const QString&) {
        asked << title;
        return path;
    };
    part<QPushButton>("cmdRecord").click();
    part<QPushButton>("cmdRun").click();
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(samplesTaken(n));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
        EXPECT_EQ(bytes.count("\r\n"), n + 1);
    }
    part<QPushButton>("cmdRecord").click(); // stops the recording
    EXPECT_FALSE(recorder->recording());
    ASSERT_TRUE(samplesTaken(5));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("\r\n"), 4);
    EXPECT_EQ(asked, QStringList{"记录到文件"});
}

// The recording stops, and says why until the user acts; the sampling and the chart go on.
TEST_F(RecorderWindow, ADiskThatFillsUpStopsTheRecordingAndTheSamplingGoesOn)
{
    const QString path = settingsDir.filePath(QStringLiteral("recording.csv"));
    recorder->AskSavePath = [&](const QString&, const QString&, const QString&) { return path; };
    const std::string header = std::string(Recorder::CsvLog::ByteOrderMark) + Recorder::CsvLog::header();
    recorder->csvLog().WriteBytes = FillingDisk(header.size() + 10);
    part<QPushButton>("cmdRecord").click();
    ASSERT_TRUE(recorder->recording());
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(1));

    const QString stopped = "记录已停止: No space left on device";
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(state(), stopped);
    EXPECT_EQ(part<QPushButton>("cmdRecord").text(), "记录到文件…");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), header) << "no row cut off";

    ASSERT_TRUE(samplesTaken(3));
    EXPECT_TRUE(recorder->running());
    EXPECT_EQ(state(), stopped);
    EXPECT_EQ(recorder->lines().line(0).points().size(), 3u);
    EXPECT_EQ(stat(0, 0), "23.5");

    part<QPushButton>("cmdClear").click();
    ASSERT_TRUE(samplesTaken(1));
    EXPECT_TRUE(state().startsWith("采样中")) << state().toStdString();
}

// The picture carries its title above the chart: the port, the station, the date and the time span.
TEST_F(RecorderWindow, ExportsTheChartAsAPictureWithItsTitle)
{
    const QString path = settingsDir.filePath(QStringLiteral("chart.png"));
    recorder->AskSavePath = [&](const QString&, const QString&, const QString&) { return path; };
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(3));
    part<QPushButton>("cmdExport").click();
    QImage image;
    ASSERT_TRUE(image.load(path, "PNG"));
    const QSize chart = part<QWidget>("chart").size();
    EXPECT_EQ(image.width(), chart.width());
    ASSERT_GT(image.height(), chart.height());

    const auto& points = recorder->lines().line(0).points();
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(points.front().timeMs);
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(points.back().timeMs);
    EXPECT_EQ(recorder->exportTitle(), QStringLiteral("MV48-T 温度曲线   COM1   站地址 1   %1 – %2")
                                           .arg(first.toString("yyyy-MM-dd HH:mm:ss"), last.toString("HH:mm:ss")));
    // The band above the chart holds the title's ink.
    int ink = 0;
    for (int y = 0; y < image.height() - chart.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    }
    EXPECT_GT(ink, 50);
}

// Ticks at whole ten minutes over the hour shown, each labelled with its time.
TEST_F(RecorderWindow, TheTimeAxisTicksOnRoundTimes)
{
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(2));
    const TrendChart& chart = *recorder->chart();
    ASSERT_GE(chart.timeTicks().size(), 5u);
    for (const TrendChart::Tick& tick : chart.timeTicks()) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(tick.at));
        EXPECT_EQ(at.time().minute() % 10, 0) << tick.label.toStdString();
        EXPECT_EQ(at.time().second(), 0) << tick.label.toStdString();
        EXPECT_EQ(tick.label, at.toString("HH:mm"));
        EXPECT_GE(tick.at, static_cast<double>(chart.timeFrom()));
        EXPECT_LE(tick.at, static_cast<double>(chart.timeTo()));
    }
}

// The table takes the room its cells need, at the top beside the chart, and shows them all.
TEST_F(RecorderWindow, TheStatisticsTableIsCompactBesideTheChart)
{
#ifdef _WIN32
    GTEST_SKIP() << "the proportions hold for the Linux CJK fonts; Windows' fallback for SimSun is wider";
#endif
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(1));
    auto& table = part<QTableWidget>("tblStats");
    const QWidget& chart = part<QWidget>("chart");
    const int cells = table.horizontalHeader()->height() + Recorder::LineCount * table.rowHeight(0);
    EXPECT_LE(table.height(), cells + 2 * table.frameWidth() + 2);
    EXPECT_LT(table.height(), chart.height() / 2);
    EXPECT_LT(table.width(), chart.width() / 2);
    EXPECT_LE(std::abs(table.geometry().top() - chart.geometry().top()), 8);
    EXPECT_GT(table.geometry().left(), chart.geometry().right());
    for (int row = 0; row < Recorder::LineCount; ++row) {
        for (int column = 0; column < 4; ++column) {
            EXPECT_TRUE(table.viewport()->rect().contains(table.visualItemRect(table.item(row, column))))
                << row << "," << column;
        }
    }
}

// Each file dialog opens where the last file was chosen, the main window's too.
TEST_F(RecorderWindow, FileDialogsOpenInTheFolderUsedLast)
{
    QStringList suggested;
    QString answer;
    recorder->AskSavePath = [&](const QString&, const QString& path, const QString&) {
        suggested << path;
        return answer;
    };
    window->AskSavePath = [&](const QString& path) {
        suggested << path;
        return QString();
    };
    const QTemporaryDir chosen;
    answer = chosen.filePath("chart.png");
    part<QPushButton>("cmdExport").click();
    answer.clear();
    part<QPushButton>("cmdRecord").click();
    emit control<MonitorPane>("txtMonitor")->saveRequested();

    ASSERT_EQ(suggested.size(), 3);
    EXPECT_EQ(suggested[0], QDir::home().filePath("mv48t-chart.png"));
    EXPECT_EQ(QFileInfo(suggested[1]).absolutePath(), chosen.path());
    EXPECT_TRUE(QFileInfo(suggested[1]).fileName().endsWith(".csv"));
    EXPECT_EQ(suggested[2], QDir(chosen.path()).filePath("mv48t-monitor.txt"));
}

// Samples that come while the window is minimised are drawn when it shows again.
TEST_F(RecorderWindow, AMinimisedWindowDrawsWhenItShowsAgain)
{
    part<QPushButton>("cmdRun").click();
    recorder->showMinimized();
    ASSERT_TRUE(samplesTaken(2));
    EXPECT_EQ(stat(0, 0), "");
    recorder->showNormal();
    EXPECT_EQ(stat(0, 0), "23.5");
    EXPECT_TRUE(part<QLabel>("lblCounts").text().startsWith("样本: 2"));
}

// A legend entry hides its line, and the value axis follows the lines shown.
TEST_F(RecorderWindow, ALegendClickHidesAndShowsItsLine)
{
    module->setChannelTemperature(3, 8000); // CH4 at 80 degrees, the others near 25
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(2));
    TrendChart& chart = *recorder->chart();
    EXPECT_GE(chart.valueHigh(), 80);

    const auto clickCh4 = [&] {
        ASSERT_EQ(chart.legendNames().value(3), "CH4");
        const QPointF at = QRectF(chart.legendEntry(3)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, chart.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&chart, &press);
    };
    clickCh4();
    EXPECT_FALSE(recorder->lineShown(3));
    EXPECT_LT(chart.valueHigh(), 80);
    EXPECT_GE(chart.valueHigh(), 31);
    clickCh4();
    EXPECT_TRUE(recorder->lineShown(3));
    EXPECT_GE(chart.valueHigh(), 80);
}

TEST_F(RecorderWindow, DrawsARelaysLimitsReadFromTheModule)
{
    ASSERT_EQ(module->writeRegister(0x03AD, 455), ModbusStatus::Ok);                             // relay 2 upper 45.5
    ASSERT_EQ(module->writeRegister(0x03C1, static_cast<std::uint16_t>(-25)), ModbusStatus::Ok); // lower -2.5
    part<QComboBox>("cboLimits").setCurrentIndex(2);
    const TrendChart& chart = *recorder->chart();
    ASSERT_TRUE(clock.advanceUntil([&] { return chart.limits()[1].has_value(); }, 3000));
    const auto [upper, lower] = chart.limits();
    ASSERT_TRUE(upper);
    EXPECT_DOUBLE_EQ(upper->value, 45.5);
    EXPECT_DOUBLE_EQ(lower->value, -2.5);
    EXPECT_EQ(chart.legendNames().mid(Recorder::LineCount), QStringList({"继电器2 上限", "继电器2 下限"}));
    EXPECT_LE(chart.valueLow(), -2.5) << "the value axis takes the limits in";

    part<QComboBox>("cboLimits").setCurrentIndex(0);
    EXPECT_FALSE(chart.limits()[0]);
    EXPECT_EQ(chart.legendNames().size(), Recorder::LineCount);
}

// Sampling at 1 s for four times the span: the chart holds the chosen span, no more.
TEST_F(RecorderWindow, TheChartKeepsToItsSpanOverALongRun)
{
    module->setDrift(true);
    part<QComboBox>("cboPeriod").setCurrentIndex(0);
    part<QComboBox>("cboSpan").setCurrentIndex(1); // 10 minutes
    part<QPushButton>("cmdRun").click();
    clock.advance(40 * 60000);

    EXPECT_GT(recorder->stats().samples(), 2000);
    const std::int64_t latest = *recorder->lines().latest();
    for (int line = 0; line < Recorder::LineCount; ++line) {
        const auto& points = recorder->lines().line(line).points();
        EXPECT_LE(points.size(), 601u);
        EXPECT_GE(points.front().timeMs, latest - 10 * 60000);
    }
}

// The whole chart is drawn anew when an axis moves: over an hour of samples a second, the time
// axis moves with the lines by whole pixels, once in several samples, and the value axis stays
// while the values do.
TEST_F(RecorderWindow, TheAxesChangeOnlyWhenWhatTheyShowDoes)
{
    part<QComboBox>("cboPeriod").setCurrentIndex(0); // 1 s, shown over an hour
    part<QPushButton>("cmdRun").click();
    ASSERT_TRUE(samplesTaken(2));
    QCoreApplication::processEvents();
    const TrendChart& chart = *recorder->chart();
    int timeMoves = 0;
    int valueMoves = 0;
    for (int sample = 3; sample <= 62; ++sample) {
        const auto time = std::pair(chart.timeFrom(), chart.timeTo());
        const auto value = std::pair(chart.valueLow(), chart.valueHigh());
        ASSERT_TRUE(samplesTaken(sample));
        timeMoves += time != std::pair(chart.timeFrom(), chart.timeTo());
        valueMoves += value != std::pair(chart.valueLow(), chart.valueHigh());
    }
    const double pixels = chart.plotArea().width();
    ASSERT_GT(pixels, 300);
    // A pixel a minute's share of the hour, give or take the ends of the minute.
    EXPECT_LE(timeMoves, 60 * pixels / 3600 + 2);
    EXPECT_GE(timeMoves, 60 * pixels / 3600 - 2);
    EXPECT_EQ(valueMoves, 0);
}

// The chart drawn sample by sample, most samples drawing only what they changed, shows on the
// screen what drawing it afresh shows: lines that move by less than a pixel, a line that breaks
// at a sensor's errors, values alone between them (dots that later grow into lines), and the
// value axis that grows with a new extreme.
TEST_F(RecorderWindow, TheChartDrawnSampleBySampleIsTheChartDrawnAfresh)
{
    const auto channelsAt = [&](int i) {
        for (int channel = 0; channel < 4; ++channel)
            module->setChannelTemperature(channel, 2300 + channel * 150 + (i * (37 + channel * 11)) % 200 - 100);
        module->setSensorOpen(2, i >= 40 && i % 2 == 0 && i < 50);
        module->setModuleTemperature(i == 70 ? 3600 : 3000 + i % 7);
    };
    part<QComboBox>("cboPeriod").setCurrentIndex(0); // 1 s, shown over an hour
    channelsAt(0);
    part<QPushButton>("cmdRun").click();
    for (int i = 1; i <= 120; ++i) {
        ASSERT_TRUE(samplesTaken(i));
        QCoreApplication::processEvents(); // draws what changed
        channelsAt(i);
    }
    auto& view = part<QWidget>("chart");
    const QPoint at = view.mapTo(recorder, QPoint(0, 0));
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(recorder->winId(), at.x(), at.y(), view.width(), view.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage afresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), afresh.size());
    int differing = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) != afresh.pixel(x, y) && differing++ == 0)
                first = QPoint(x, y);
        }
    }
    EXPECT_EQ(differing, 0) << "the first at " << first.x() << ", " << first.y();
}

} // namespace
