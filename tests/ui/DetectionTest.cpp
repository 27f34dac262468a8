#include "detect/cAutoComm.h"
#include "device/ReplyKinds.h"
#include "sim/SimulatedLine.h"
#include "tests/ui/ScanLines.h"
#include "tests/ui/WindowFixture.h"

#include <QCoreApplication>
#include <QLineEdit>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ScanLines;

// Any module's answer to the probe: five registers that read 0, with the probe's station 0.
const ByteArray ProbeReply = WithCrc("00 03 0A 00 00 00 00 00 00 00 00 00 00");

// A main window on the in-process simulated line with ports 1 to 5, on virtual time.
class Detection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        for (int port = 1; port <= 5; ++port)
            line.addPort(port);
    }

    void loadWindow()
    {
        settings = std::make_unique<QSettings>(settingsDir.filePath(QStringLiteral("mv48t-tool.conf")),
                                               QSettings::IniFormat);
        window = std::make_unique<frmMain>(
            line, clock, [this] { return std::make_unique<VirtualTimer>(clock); }, notifier, *settings);
        window->Load();
        monitorAtLoad = window->monitorText();
    }

    void attachModule(int port, int rate, LineBehaviour behaviour = {})
    {
        line.attachModule(port, ModuleConfig{.baudCode = Mv48tModel::baudCodeOfRate(rate).value()},
                          std::move(behaviour));
    }

    template <typename Widget>
    Widget& control(const char* name)
    {
        auto* widget = window->control<Widget>(QString::fromLatin1(name));
        if (!widget)
            throw std::runtime_error(std::string("no control ") + name);
        return *widget;
    }
    QComboBox& list(const char* name) { return control<QComboBox>(name); }
    QPushButton& button(const char* name) { return control<QPushButton>(name); }
    void select(const char* listName, const char* entry)
    {
        list(listName).setCurrentIndex(list(listName).findText(QString::fromUtf8(entry)));
        ASSERT_EQ(list(listName).currentText(), QString::fromUtf8(entry));
    }

    // The hidden auto-search button: created invisible, so pressed from code.
    void pressAutoSearch() { button("Command1").click(); }
    // Runs virtual time until the window has dropped the scan's detector.
    bool scanEnds()
    {
        return clock.advanceUntil([this] { return window->oAC() == nullptr; }, 10 * 60 * 1000);
    }

    // The monitor's lines since the window loaded.
    QStringList newLines() const { return linesAfter(window->monitorText(), monitorAtLoad.size()); }

    QTemporaryDir settingsDir;
    VirtualClock clock;
    SimulatedLine line{clock};
    RecordingNotifier notifier;
    std::unique_ptr<QSettings> settings;
    QString monitorAtLoad;
    std::unique_ptr<frmMain> window; // last: goes before the line and the clock it uses
};

// A module at COM3, answering at one rate only, is found at that rate.
class ModuleFound : public Detection, public ::testing::WithParamInterface<int> {};

TEST_P(ModuleFound, SelectsItsPortAndRateAndLogsEveryAttempt)
{
    const int rate = GetParam();
    attachModule(3, rate);
    loadWindow();
    select("ComboPort", "COM2");
    select("Combt", "19200");
    select("bt", "4800");
    control<QLineEdit>("fhGPRSaddr").setText("12");

    pressAutoSearch();

    EXPECT_EQ(window->ReplyKind, Device::rkDetecting);
    EXPECT_EQ(list("bt").currentText(), "300");
    EXPECT_EQ(control<QLineEdit>("fhGPRSaddr").text(), " ");
    clock.advance(5000);
    ASSERT_NE(window->oAC(), nullptr) << "the scan is still on COM1";
    EXPECT_FALSE(button("Command1").isEnabled());
    EXPECT_FALSE(button("cmdOpenPort").isEnabled()) << "no open by hand while the detector has the port";

    ASSERT_TRUE(scanEnds());

    const QStringList expected = silentPort(1) + silentPort(2) + attemptsBefore(3, rate) + QStringList{start(3, rate)}
                               + received(ProbeReply) + QStringList{end(3, rate, true), ScanDone};
    EXPECT_EQ(newLines(), expected);
    EXPECT_EQ(list("ComboPort").currentText(), "COM3");
    EXPECT_EQ(list("Combt").currentText(), QString::number(rate));
    EXPECT_EQ(list("bt").currentText(), "300");
    EXPECT_EQ(control<QLineEdit>("fhGPRSaddr").text(), " ");
    EXPECT_FALSE(window->oComm()->PortOpen());
    EXPECT_EQ(window->ReplyKind, Device::rkDetecting);
    EXPECT_TRUE(button("Command1").isEnabled());
    EXPECT_TRUE(button("cmdOpenPort").isEnabled());
    EXPECT_FALSE(button("cmdClosePort").isEnabled());
    EXPECT_TRUE(notifier.messages.empty()) << notifier.texts().join(u'|').toStdString();
    for (int port : {1, 2, 3}) {
        ASSERT_FALSE(line.written(port).empty()) << port;
        for (const auto& write : line.written(port))
            EXPECT_EQ(write.bytes, Probe) << "COM" << port << " at " << write.settings.baudRate;
    }
    EXPECT_EQ(line.written(3).back().settings, (LineSettings{rate, 8, Parity::None, 1}));
}

INSTANTIATE_TEST_SUITE_P(Rates, ModuleFound, ::testing::Values(9600, 1200, 2400, 38400),
                         [](const auto& row) { return "At" + std::to_string(row.param); });

// A module at COM2 that answers after 5 to 300 ms, at each rate of the detector's list; COM1
// opens and stays silent. The module is found at its own rate, every rate after 56000 included,
// and the late answer of a slow module is never reported with the next rate. The PC cannot use
// 56000, so a module at that rate stays unfound.
struct SlowModule {
    int answerMs;
    int rate;
};
void PrintTo(const SlowModule& m, std::ostream* os) { *os << m.answerMs << " ms at " << m.rate; }

class SlowModuleFound : public Detection, public ::testing::WithParamInterface<SlowModule> {};

TEST_P(SlowModuleFound, AtItsOwnRate)
{
    const auto [answerMs, rate] = GetParam();
    attachModule(2, rate, LineBehaviour{.processingDelaysMs = {static_cast<std::uint32_t>(answerMs)}});
    loadWindow();
    select("ComboPort", "COM4");
    select("Combt", "4800");

    pressAutoSearch();
    ASSERT_TRUE(scanEnds());

    QStringList expected = silentPort(1);
    if (rate == 56000) {
        for (int port = 2; port <= 5; ++port)
            expected += silentPort(port);
        for (int port = 6; port <= 16; ++port)
            expected += missingPort(port);
        expected << ScanDone;
    } else {
        expected += attemptsBefore(2, rate) + QStringList{start(2, rate)} + received(ProbeReply)
                  + QStringList{end(2, rate, true), ScanDone};
    }
    EXPECT_EQ(newLines(), expected);
    EXPECT_EQ(list("ComboPort").currentText(), rate == 56000 ? "COM4" : "COM2");
    EXPECT_EQ(list("Combt").currentText(), rate == 56000 ? "4800" : QString::number(rate));
    EXPECT_FALSE(window->oComm()->PortOpen());
}

std::vector<SlowModule> SlowModules()
{
    std::vector<SlowModule> cases;
    for (int answerMs : {5, 80, 150, 300})
        for (int rate : ScanRates)
            cases.push_back({answerMs, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AnswerDelaysAndRates, SlowModuleFound, ::testing::ValuesIn(SlowModules()),
                         [](const auto& row) {
                             return "Answer" + std::to_string(row.param.answerMs) + "msAt"
                                  + std::to_string(row.param.rate);
                         });

TEST_F(Detection, WithNoModuleEveryPortIsTriedAndThePanelStaysAsItWas)
{
    loadWindow();
    select("ComboPort", "COM2");
    select("Combt", "19200");

    pressAutoSearch();
    ASSERT_TRUE(scanEnds());

    QStringList expected;
    for (int port = 1; port <= 5; ++port)
        expected += silentPort(port);
    for (int port = 6; port <= 16; ++port)
        expected += missingPort(port);
    expected << ScanDone;
    EXPECT_EQ(newLines(), expected);
    EXPECT_EQ(list("ComboPort").currentText(), "COM2");
    EXPECT_EQ(list("Combt").currentText(), "19200");
    EXPECT_FALSE(window->oComm()->PortOpen());
    for (const char* name : {"ComboPort", "Combt", "StopBit", "Parity"})
        EXPECT_TRUE(list(name).isEnabled()) << name;
    EXPECT_TRUE(button("cmdOpenPort").isEnabled());
    EXPECT_FALSE(button("cmdClosePort").isEnabled());
    EXPECT_TRUE(button("Command1").isEnabled());
}

// The list holds the ports that opened at load; one that came later is named, not selected.
TEST_F(Detection, AModuleOnAPortMissingFromTheListIsNamedInTheMonitor)
{
    loadWindow();
    select("ComboPort", "COM2");
    attachModule(7, 9600);

    pressAutoSearch();
    ASSERT_TRUE(scanEnds());

    const QStringList lines = newLines();
    ASSERT_GE(lines.size(), 5);
    const QStringList ending = received(ProbeReply) + QStringList{"COM7 不在串口列表中", end(7, 9600, true), ScanDone};
    EXPECT_EQ(lines.mid(lines.size() - 5), ending);
    EXPECT_TRUE(lines.contains(end(6, 300, false)));
    EXPECT_EQ(list("ComboPort").currentText(), "COM2");
    EXPECT_EQ(list("Combt").currentText(), "9600");
}

// Each press scans from port 1 again; the scan's detector is gone once the scan is over.
TEST_F(Detection, EveryPressStartsAFreshScan)
{
    attachModule(1, 300);
    loadWindow();
    ASSERT_NE(window->oAC(), nullptr) << "an idle detector from load";

    const QStringList oneScan = QStringList{start(1, 300)} + received(ProbeReply)
                              + QStringList{end(1, 300, true), ScanDone};
    pressAutoSearch();
    ASSERT_TRUE(scanEnds());
    EXPECT_EQ(newLines(), oneScan);

    pressAutoSearch();
    ASSERT_TRUE(scanEnds());
    EXPECT_EQ(newLines(), oneScan + oneScan);
}

// A scan that found nothing leaves Timer1 at its 10 ms step: the window's own reply wait must not
// take it over, or a reply in two parts would be cut at its pause and lost.
TEST_F(Detection, AfterAScanAReplyInTwoPartsIsStillOneFrame)
{
    loadWindow();
    pressAutoSearch();
    ASSERT_TRUE(scanEnds());
    attachModule(1, 9600, LineBehaviour{.fault = LineFault::SplitReply});
    select("ComboPort", "COM1");
    select("Combt", "9600");
    button("cmdOpenPort").click();
    ASSERT_TRUE(window->oComm()->PortOpen());
    const qsizetype before = newLines().size();

    button("Command20").click(); // reads the station address
    clock.advance(3000);

    const ByteArray request = WithCrc("00 03 00 1E 00 01");
    const ByteArray reply = WithCrc("00 03 02 00 01");
    EXPECT_EQ(newLines().mid(before), (QStringList{"发送: ", QString::fromStdString(GetHEXString(request)),
                                                   "接收: ", QString::fromStdString(GetHEXString(reply))}));
    EXPECT_EQ(control<QLineEdit>("fhGPRSaddr").text(), "1");
}

// A close that arrives while the detector lets events run inside its tick waits for the tick to
// end: unloading there would free the port object and the detector under the running tick.
TEST_F(Detection, ClosingTheWindowDuringAScanTickClosesItOnceTheTickIsOver)
{
    loadWindow();
    pressAutoSearch();
    QMetaObject::invokeMethod(
        window.get(), [this] { window->close(); }, Qt::QueuedConnection);

    clock.advance(300); // the first attempt: its tick runs the pending events
    ASSERT_NE(window->oComm(), nullptr);
    EXPECT_EQ(line.written(1).size(), 1u) << "the attempt went on to its probe";

    QCoreApplication::processEvents();
    EXPECT_EQ(window->oComm(), nullptr) << "unloaded";
    EXPECT_EQ(window->oAC(), nullptr);
    EXPECT_EQ(line.sio_open(1), 0) << "the port was closed";
    clock.advance(10000);
    EXPECT_EQ(newLines(), QStringList{start(1, 300)});
}

} // namespace
