/*
 * Runs the bus scan window against simulated modules on virtual time, and checks what it lists and
 * how it shares the port with the main window. A test names its modules, place() puts them on
 * COM1, loads the main window and opens the scan window; choose() and start() then set it going
 * while the test advances the clock. Until the scan ends or is stopped, the main window's exchange
 * is suspended. Results are read back as text through rows(), state() and progress(). place() has
 * to come first, because those helpers reach through the pointer it stores.
 */
#include "sim/Mv48tModel.h"
#include "sim/SimulatedLine.h"
#include "tests/ui/WindowFixture.h"
#include "ui/frmBusScan.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableWidget>

#include <vector>

namespace {

// A module on the line of COM1: its station, rate and parity.
struct Placed {
    std::uint16_t station;
    int rate;
    std::uint16_t parityCode = 0; // 0 none, 1 odd, 2 even
};

// The main window on a line with several modules at COM1, and the window "总线扫描" opened from
// its button.
class BusScanWindow : public WindowOn<SimulatedLine> {
protected:
    // Modules go onto the line before the window loads. An empty list still loads the window and
    // opens the scan, which suits tests that add their own ports or modules beforehand.
    void place(const std::vector<Placed>& modules)
    {
        for (std::size_t i = 0; i < modules.size(); ++i) {
            ModuleConfig config;
            config.station = modules[i].station;
            config.baudCode = Mv48tModel::baudCodeOfRate(modules[i].rate).value();
            config.parityCode = modules[i].parityCode;
            // The id follows the position in the list, so a row tells which module answered: the
            // fourth entry gets 4096 + 3 = 4099.
            config.hardwareId = static_cast<std::uint16_t>(4096 + i);
            // Without drift the temperature stays put, so rows can be compared with a literal 31.0
            // ℃.
            config.drift = false;
            sio.addModule(1, config);
        }
        loadWindow();
        button("cmdBusScan").click();
        scan = window->busScan();
        ASSERT_NE(scan, nullptr);
    }

    template <typename Widget>
    Widget& part(const char* name)
    {
        return partOf<Widget>(*scan, name);
    }
    // Only these rates, at the stations first to last.
    void choose(const std::vector<int>& rates, int first, int last)
    {
        // The prefix test leaves other check boxes, such as chkSweep, as they are. A rate is
        // matched by the number in the box's text, so a rate without a box is silently ignored.
        for (QCheckBox* box : scan->findChildren<QCheckBox*>()) {
            if (box->objectName().startsWith(QStringLiteral("chkRate")))
                box->setChecked(std::find(rates.begin(), rates.end(), box->text().toInt()) != rates.end());
        }
        part<QSpinBox>("spnFirstStation").setValue(first);
        part<QSpinBox>("spnLastStation").setValue(last);
    }
    void start() { part<QPushButton>("cmdScanStart").click(); }
    // The limit is virtual time, ten minutes by default; a false result means the scan was still
    // running then.
    bool scanEnds(std::uint64_t limitMs = 10 * 60 * 1000)
    {
        return clock.advanceUntil([&] { return !scan->running(); }, limitMs);
    }
    // Each row as its cells read: "1 | 9600 | 8N1 | 4096 | 31.0 ℃".
    QStringList rows()
    {
        QTableWidget& table = part<QTableWidget>("tblModules");
        QStringList all;
        for (int row = 0; row < table.rowCount(); ++row) {
            QStringList cells;
            // Column 5 holds the button and is left out. A cell without an item adds nothing, not
            // even an empty piece, so a collision row joins to fewer parts than a module's row.
            for (int column = 0; column < 5; ++column)
                if (QTableWidgetItem* item = table.item(row, column))
                    cells << item->text();
            all << cells.join(QStringLiteral(" | "));
        }
        return all;
    }
    // Null when the row has no button, as for a collision, so callers check before they
    // dereference.
    QPushButton* useButton(int row)
    {
        return qobject_cast<QPushButton*>(part<QTableWidget>("tblModules").cellWidget(row, 5));
    }
    QString state() { return part<QLabel>("lblScanState").text(); }
    int progress() { return part<QProgressBar>("barScan").value(); }

    // Null until place() has run. Closing the window does not replace the object, so the pointer
    // stays good for the test.
    frmBusScan* scan = nullptr;
};

} // namespace

// The button sits in the status line, left of the recorder's, which keeps its place.
TEST_F(BusScanWindow, ItsButtonSitsInTheStatusLineBesideTheRecordersAndOpensOneWindow)
{
    place({});
    window->show();
    // geometry() is relative to the parent widget, so the comparisons below need the three widgets
    // to share one.
    const QRect own = button("cmdBusScan").geometry();
    const QRect recorder = button("cmdRecorder").geometry();
    const QRect status = control<QLabel>("lblStatus")->geometry();
    EXPECT_EQ(button("cmdBusScan").text(), "总线扫描");
    EXPECT_EQ(own.top(), recorder.top());
    EXPECT_EQ(own.bottom(), recorder.bottom());
    EXPECT_LT(own.right(), recorder.left());
    EXPECT_LT(status.right(), own.left());
    EXPECT_EQ(scan->windowTitle(), "总线扫描");
    EXPECT_TRUE(scan->isVisible());
    // Reopening after a close must show the same window again, not a second one.
    scan->close();
    button("cmdBusScan").click();
    EXPECT_EQ(window->busScan(), scan);
    EXPECT_TRUE(scan->isVisible());
}

TEST_F(BusScanWindow, FindsTheModulesOfTheLineAndShowsItsProgress)
{
    // Two modules share station 7 to force a collision, station 9 is at even parity and station 5
    // at another rate. By position the ids run from 4096 to 4101; 4097 and 4098 belong to the
    // colliding pair and appear in no row.
    place({{1, 9600}, {7, 9600}, {7, 9600}, {12, 9600}, {9, 9600, 2}, {5, 19200}});
    choose({9600, 19200}, 1, 20);
    // Station 9 answers at 8E1 while the others use 8N1, so one parity alone would not find them
    // all.
    part<QComboBox>("cboScanParity").setCurrentIndex(part<QComboBox>("cboScanParity").findText("全部"));
    start();
    ASSERT_TRUE(scan->running());
    EXPECT_EQ(window->exchange()->state(), Exchange::State::Suspended);
    EXPECT_FALSE(button("cmdOpenPort").isEnabled()) << "the scan holds the port";

    // A press meanwhile sends nothing: the main window's exchange waits.
    button("Command20").click();
    std::vector<int> seen;
    // The cap ends the loop after 1000 steps of 200 ms, 200 s of virtual time, if the scan hangs;
    // the assertion after the loop then reports it.
    while (scan->running() && seen.size() < 1000) {
        clock.advance(200);
        seen.push_back(progress());
        // Asked again because the step just taken may have ended the scan, and the closing summary
        // names no rate.
        if (scan->running()) {
            EXPECT_TRUE(state().contains(" bit/s ")) << state().toStdString();
        }
    }
    ASSERT_FALSE(scan->running());
    // Equal neighbours pass, so the bar may pause but must not go back. At least four samples have
    // to lie strictly between the ends, which a jump from 0 to 1000 would fail.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 1000; }), 3);
    EXPECT_EQ(progress(), 1000);

    // Rows come by rate, then parity, then station: 12 at 8N1 stands before 9 at 8E1, and 19200
    // comes last.
    EXPECT_EQ(rows(), (QStringList{"1 | 9600 | 8N1 | 4096 | 31.0 ℃", "7 | 9600 | 8N1 | 站地址 7 上有多个模块应答",
                                   "12 | 9600 | 8N1 | 4099 | 31.0 ℃", "9 | 9600 | 8E1 | 4100 | 31.0 ℃",
                                   "5 | 19200 | 8N1 | 4101 | 31.0 ℃"}));
    EXPECT_EQ(useButton(1), nullptr) << "a collision has none";
    ASSERT_NE(useButton(0), nullptr);
    EXPECT_TRUE(useButton(0)->isEnabled());
    // Six modules make five rows: four found singly, and the pair at station 7 counted as one
    // place.
    EXPECT_EQ(state(), "扫描完成: 找到 4 个模块, 1 处多个模块应答");
    for (const SimulatedLine::Written& w : sio.written(1))
        EXPECT_EQ(w.bytes[3], 0x1E) << "only the scan's reads: " << GetHEXString(w.bytes);

    EXPECT_EQ(window->exchange()->state(), Exchange::State::Idle);
    EXPECT_FALSE(window->oComm()->PortOpen());
    EXPECT_TRUE(button("cmdOpenPort").isEnabled());
}

TEST_F(BusScanWindow, AStopInTheMiddleKeepsWhatWasFound)
{
    // Station 200 lies far beyond the point of the stop, so it must be missing from the rows.
    place({{1, 9600}, {2, 9600}, {200, 9600}});
    choose({9600}, 1, 247);
    start();
    ASSERT_TRUE(clock.advanceUntil([&] { return rows().size() == 2; }, 60 * 1000));
    EXPECT_TRUE(useButton(0) && !useButton(0)->isEnabled()) << "the port is the scan's while it runs";
    part<QPushButton>("cmdScanStop").click();
    EXPECT_FALSE(scan->running());
    EXPECT_EQ(rows(), (QStringList{"1 | 9600 | 8N1 | 4096 | 31.0 ℃", "2 | 9600 | 8N1 | 4097 | 31.0 ℃"}));
    EXPECT_TRUE(state().startsWith("已停止: 找到 2 个模块")) << state().toStdString();
    EXPECT_LT(progress(), 500);
    EXPECT_EQ(window->exchange()->state(), Exchange::State::Idle);
    // The count is taken after the stop; five more seconds of virtual time would expose a probe
    // still scheduled.
    const std::size_t written = sio.written(1).size();
    clock.advance(5000);
    EXPECT_EQ(sio.written(1).size(), written) << "nothing more goes out";
}

// "使用" sets the main window's rate, opens the port and takes the station: the next "读取" of the
// station address reaches the module found.
TEST_F(BusScanWindow, UseMakesTheNextReadReachTheModuleFound)
{
    place({{1, 9600}, {5, 19200}});
    choose({9600, 19200}, 1, 247);
    openPort(1); // at 9600: the scan closes it, and the panel says so
    start();
    EXPECT_FALSE(button("cmdClosePort").isEnabled());
    EXPECT_EQ(control<QLabel>("lblStatus")->text(), "总线扫描中: 串口由扫描使用");
    ASSERT_TRUE(scanEnds());
    ASSERT_EQ(rows().size(), 2);
    ASSERT_TRUE(rows()[1].startsWith("5 | 19200"));

    useButton(1)->click();
    EXPECT_EQ(list("Combt").currentText(), "19200");
    EXPECT_TRUE(window->oComm()->PortOpen());
    EXPECT_EQ(control<QLineEdit>("Slaveaddr")->text(), "5");
    button("Command20").click();
    // The box can show 5 only after a reply, so this proves that both the rate and the station
    // were taken over.
    ASSERT_TRUE(clock.advanceUntil([&] { return control<QLineEdit>("fhGPRSaddr")->text() == "5"; }, 5000));

    // At the same settings the port stays open: nothing is reopened.
    useButton(1)->click();
    EXPECT_TRUE(window->oComm()->PortOpen());
    // Row 0 is at the other rate, so this press has to change the rate of a port that is already
    // open.
    useButton(0)->click();
    EXPECT_EQ(list("Combt").currentText(), "9600");
    EXPECT_EQ(control<QLineEdit>("Slaveaddr")->text(), "1");
    button("Command20").click();
    ASSERT_TRUE(clock.advanceUntil([&] { return control<QLineEdit>("fhGPRSaddr")->text() == "1"; }, 5000));
}

// A station written but not yet in effect: the row names the station that answers, which "使用"
// takes, and says what the register holds.
TEST_F(BusScanWindow, NamesTheStationThatAnswersAndWhatTheRegisterHolds)
{
    place({{3, 9600}});
    // Written straight into the model, not over the line. The module goes on answering at 3, and
    // the range 1 to 8 covers both numbers, so an answer at 5 would show up as well.
    ASSERT_EQ(sio.module(1)->writeRegister(0x001E, 5), ModbusStatus::Ok);
    choose({9600}, 1, 8);
    start();
    ASSERT_TRUE(scanEnds());
    EXPECT_EQ(rows(), QStringList{"3 (寄存器为 5, 重启后生效) | 9600 | 8N1 | 4096 | 31.0 ℃"});
    useButton(0)->click();
    EXPECT_EQ(control<QLineEdit>("Slaveaddr")->text(), "3");
}

// Three bytes of noise after every reply: the module is found, and nothing collides.
TEST_F(BusScanWindow, NoiseAfterEachReplyIsNoCollision)
{
    ModuleConfig config;
    config.hardwareId = 4096;
    config.drift = false;
    // Added by hand because place() has no way to give a module a line fault; the empty place()
    // below then just opens the windows.
    sio.addModule(1, config, {LineFault::Noise});
    place({});
    choose({9600}, 1, 30);
    part<QCheckBox>("chkSweep").setChecked(true);
    start();
    ASSERT_TRUE(scanEnds());
    EXPECT_EQ(rows(), QStringList{"1 | 9600 | 8N1 | 4096 | 31.0 ℃"});
    EXPECT_EQ(state(), "扫描完成: 找到 1 个模块");
}

// Where nobody answered station 00 the sweep looks for other devices, briefly, and says so.
TEST_F(BusScanWindow, WhereNobodyAnsweredStationZeroTheProgressSaysTheWaitIsForOtherDevices)
{
    // The module is at 19200 and the scan tries 9600 alone, so station 00 stays unanswered.
    place({{1, 19200}});
    choose({9600}, 1, 20);
    part<QCheckBox>("chkSweep").setChecked(true);
    start();
    // The comma matters: without it the text would match station 20 too.
    ASSERT_TRUE(clock.advanceUntil([&] { return state().contains(QStringLiteral("站地址 2,")); }, 10000));
    EXPECT_TRUE(
        state().contains(QStringLiteral("站地址 00 无模块应答: 按其他设备每站等待 40 ms (更慢的设备请设应答等待)")))
        << state().toStdString();
    ASSERT_TRUE(scanEnds());
}

TEST_F(BusScanWindow, ThePortListAndTheLineSettingsAreTheMainWindows)
{
    sio.addPort(1);
    sio.addPort(4);
    place({});
    list("ComboPort").setCurrentIndex(1);
    list("Parity").setCurrentIndex(2);
    list("StopBit").setCurrentIndex(1);
    // The first opening, inside place(), came before the main window's lists were changed. This
    // second press must carry over the new port, parity and stop bits.
    button("cmdBusScan").click();
    QComboBox& ports = part<QComboBox>("cboScanPort");
    ASSERT_EQ(ports.count(), 2);
    EXPECT_EQ(ports.currentText(), "COM4");
    EXPECT_EQ(part<QComboBox>("cboScanParity").currentText(), "Even");
    EXPECT_EQ(part<QComboBox>("cboScanStopBits").currentText(), "2");
}
