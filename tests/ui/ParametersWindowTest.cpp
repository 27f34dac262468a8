/*
 * Drives the parameters window through its buttons and cells against a simulated module and checks
 * both ends: what the table and state line show, and what frames and registers result. A click
 * only starts a read or write; it proceeds as the virtual clock advances, so a test clicks, runs
 * the clock until the window is no longer busy, and then looks. Frames are counted from a mark
 * taken just before the click, which keeps earlier traffic out. The production tests build on the
 * same fixture and swap the module while the run goes on.
 */
#include "cli/ReadPlan.h"
#include "cli/Values.h"
#include "modbus/FrameCodec.h"
#include "sim/Mv48tModel.h"
#include "sim/SimulatedLine.h"
#include "tests/support/Frames.h"
#include "tests/ui/ParameterControls.h"
#include "tests/ui/WindowFixture.h"
#include "ui/frmParameters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using Device::Family;
using Device::Param;

// The main window on a simulated module at COM1 (station 1, no drift), the port open at 9600
// and station 1 in Slaveaddr, with "参数配置" opened by its button.
class ParametersWindow : public WindowOn<SimulatedLine> {
protected:
    // The order matters: the base builds the main window, the module is on the line before the
    // port opens, and the parameters window is fetched after the click that brings it up.
    void SetUp() override
    {
        WindowOn::SetUp();
        ASSERT_TRUE(files.isValid());
        ModuleConfig config;
        // Without drift the temperatures stand still, so tests can expect exact texts such as 23.5
        // and 31.0.
        config.drift = false;
        module = &sio.attachModule(1, config);
        openAtStationOne();
        button("cmdParameters").click();
        parameters = window->parameters();
        ASSERT_NE(parameters, nullptr);
    }

    // Looks in the parameters window, whereas button(), control() and list() look in the main
    // window. It goes through the parameters pointer, so a test that reopens the window must fetch
    // that pointer again first.
    template <typename Widget>
    Widget& part(const char* name)
    {
        return partOf<Widget>(*parameters, name);
    }
    QTableWidget& table() { return part<QTableWidget>("tblParameters"); }
    // Finds the row by parameter, so tests do not depend on the order of the table. A parameter
    // without a row fails with its name.
    QTableWidgetItem* cell(const Device::Parameter& p, int column)
    {
        const int row = parameters->rowOf(p);
        EXPECT_GE(row, 0) << p.name();
        return table().item(row, column);
    }
    QString text(const Device::Parameter& p, int column) { return cell(p, column)->text(); }
    QString state() { return part<QLabel>("lblState").text(); }
    // False if the window is still busy at the limit, which is virtual time, so callers assert it.
    // Long writes, such as all values or several stations, pass a higher limit.
    bool idle(std::uint64_t limitMs = 60000)
    {
        return clock.advanceUntil([&] { return !parameters->busy(); }, limitMs);
    }
    void readAll()
    {
        part<QPushButton>("cmdReadAll").click();
        ASSERT_TRUE(idle());
    }
    // The frames written to the line from the mark on.
    std::vector<ByteArray> framesSince(std::size_t mark)
    {
        std::vector<ByteArray> frames;
        // The 1 is the COM port, as in attachModule(1, ...), not the station: the frames to all
        // stations on that port are in this one list. A mark equal to its size gives no frames.
        const auto& written = sio.written(1);
        for (std::size_t i = mark; i < written.size(); ++i)
            frames.push_back(written[i].bytes);
        return frames;
    }
    // The second byte of a frame is the function code, after the station. Reads, code 03, are
    // dropped and the rest keep their order; the size check comes first so that f[1] exists.
    static std::vector<ByteArray> writesAmong(const std::vector<ByteArray>& frames)
    {
        std::vector<ByteArray> writes;
        std::copy_if(frames.begin(), frames.end(), std::back_inserter(writes),
                     [](const ByteArray& f) { return f.size() > 1 && f[1] != 0x03; });
        return writes;
    }
    QString path(const char* name) { return files.filePath(QString::fromLatin1(name)); }
    static void writeFile(const QString& file, const std::string& content)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content.data(), static_cast<qint64>(content.size()));
    }
    // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. A
    // file that does not open therefore gives an empty string after the failure.
    static std::string readFile(const QString& file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll().toStdString();
    }

    QTemporaryDir files;
    // Neither pointer owns its object: the module belongs to the simulated line and the window to
    // the main window's side.
    Mv48tModel* module = nullptr;
    frmParameters* parameters = nullptr;
};

// From left to right the status text, this button and the bus scan button must not overlap, which
// the strict comparisons of right and left edges check.
TEST_F(ParametersWindow, OpensFromItsStatusLineButtonBesideTheOthers)
{
    window->show();
    EXPECT_EQ(parameters->windowTitle(), "参数配置");
    EXPECT_TRUE(parameters->isVisible());
    const QRect own = button("cmdParameters").geometry();
    const QRect bus = button("cmdBusScan").geometry();
    const QRect status = control<QLabel>("lblStatus")->geometry();
    EXPECT_EQ(own.top(), bus.top());
    EXPECT_LT(own.right(), bus.left());
    EXPECT_LT(status.right(), own.left());
    EXPECT_EQ(button("cmdParameters").text(), "参数配置");
    // Within a 1366x768 screen.
    EXPECT_LE(parameters->width(), 1366);
    EXPECT_LE(parameters->height(), 700);
    // A second press must bring back the same window, not build another one.
    button("cmdParameters").click();
    EXPECT_EQ(window->parameters(), parameters);
}

TEST_F(ParametersWindow, ReadAllFillsEveryRowInTheFewestRequestsWithoutTouchingTheMainWindow)
{
    // Three values away from the factory's make their rows prove a real read. Numbers are signed
    // tenths: 0xFFF1 is -15, shown as -1.5, and 805 is shown as 80.5.
    ASSERT_EQ(module->writeRegister(Reg::InputType + 1, 0x10), ModbusStatus::Ok); // CH2: K
    ASSERT_EQ(module->writeRegister(Reg::Offset + 2, 0xFFF1), ModbusStatus::Ok);  // CH3: -1.5
    ASSERT_EQ(module->writeRegister(Reg::RelayUpper + 3, 805), ModbusStatus::Ok); // RY4: 80.5
    // Taken after the setup and before the read: both windows share the port, and the table's
    // replies must reach neither the main window's boxes nor its monitor.
    const auto before = ControlStates(*window);
    const QString monitorBefore = window->monitorText();
    const std::size_t mark = sio.written(1).size();
    readAll();

    // Every row, with the main window's words and texts.
    struct Expected {
        Device::Parameter p;
        const char* name;
        const char* value;
    };
    for (const Expected& e : {
             Expected{Param("station"), "站地址", "1"},
             Expected{Param("baud"), "波特率", "9600"},
             Expected{Param("stop-bits"), "停止位", "1.0"},
             Expected{Param("parity"), "校验", "NONE"},
             Expected{Param("hardware-id"), "ID", "14972"},
             Expected{Param("module-temperature"), "设备温度 (℃)", "31.0"},
             Expected{Param("temperature", Family::Channel, 0), "CH1 实时温度 (℃)", "23.5"},
             Expected{Param("type", Family::Channel, 1), "CH2 输入类型", "K"},
             Expected{Param("offset", Family::Channel, 2), "CH3 偏移值 (℃)", "-1.5"},
             Expected{Param("enable", Family::Channel, 3), "CH4 通道使能", "开启"},
             Expected{Param("mode", Family::Relay, 0), "RY1 模式", "报警模式"},
             Expected{Param("source", Family::Relay, 1), "RY2 输入源", "远程控制"},
             Expected{Param("high", Family::Relay, 3), "RY4 上限 (℃)", "80.5"},
             Expected{Param("low", Family::Relay, 2), "RY3 下限 (℃)", "0.0"},
         }) {
        EXPECT_EQ(text(e.p, frmParameters::NameColumn), QString::fromUtf8(e.name)) << e.p.name();
        EXPECT_EQ(text(e.p, frmParameters::ModuleColumn), QString::fromUtf8(e.value)) << e.p.name();
    }
    for (const Device::Parameter& p : parameters->parameters())
        EXPECT_EQ(text(p, frmParameters::StateColumn), "已读取") << p.name();
    // The command line's own list is the measure, so a parameter known to one side and not to the
    // other shows up here.
    EXPECT_EQ(parameters->parameters().size(), Cli::Expand("all").size());
    EXPECT_TRUE(state().contains("已读取全部")) << state().toStdString();

    const std::vector<ByteArray> frames = framesSince(mark);
    // The expected count comes from the command line's read plan, which joins registers into
    // shared requests, and not from a fixed number.
    EXPECT_EQ(frames.size(), Cli::PlanReads(Cli::Expand("all"), 1, Device::ChannelResolution::Tenths).size());
    EXPECT_EQ(part<QProgressBar>("prgProgress").value(), part<QProgressBar>("prgProgress").maximum());
    EXPECT_EQ(ControlStates(*window), before);
    EXPECT_EQ(window->monitorText(), monitorBefore);
}

// One frame in total means two things: the unanswered request is not repeated, and the remaining
// requests of the plan are not tried.
TEST_F(ParametersWindow, AModuleThatDoesNotAnswerIsAskedOnce)
{
    sio.detachModule(1);
    const std::size_t mark = sio.written(1).size();
    readAll();
    EXPECT_EQ(framesSince(mark).size(), 1u);
    EXPECT_EQ(state(), "模块无应答");
    EXPECT_EQ(text(Param("baud"), frmParameters::StateColumn), "无应答");
}

TEST_F(ParametersWindow, TheMainWindowsPressesGoFirstWhileItReads)
{
    part<QPushButton>("cmdReadAll").click();
    ASSERT_TRUE(parameters->busy());
    // Puts the press in the middle of the running read.
    clock.advance(50);
    window->control<QPushButton>(QStringLiteral("Command37"))->click(); // 设备温度 读取
    // Waits for the table's read alone. That the temperature is in its box by then shows the press
    // did not stay behind in the queue, and the complete table shows that the read lost nothing to
    // it.
    ASSERT_TRUE(idle());
    EXPECT_EQ(window->control<QLineEdit>(QStringLiteral("device_Temp"))->text(), "31.0");
    EXPECT_TRUE(state().contains("已读取全部")) << state().toStdString();
}

TEST_F(ParametersWindow, AValueTheModuleWouldRefuseIsRefusedInItsCellAndNeverSent)
{
    readAll();
    struct Case {
        Device::Parameter p;
        const char* typed;
        const char* why;
    };
    // Each row breaks another rule: 20 is 200 tenths, above the limit of 127; abc is no number;
    // 300 is above 247; 43000 is a rate the module knows but a PC cannot use; PT99 is in no list.
    for (const Case& c : {
             Case{Param("offset", Family::Channel, 0), "20", "超出范围 -12.8~12.7"},
             Case{Param("offset", Family::Channel, 0), "abc", "不是数字"},
             Case{Param("station"), "300", "超出范围 1~247"},
             Case{Param("baud"), "43000", "PC 不能使用此波特率"},
             Case{Param("type", Family::Channel, 1), "PT99", "不在列表中"},
         }) {
        // Setting the item's text counts as an edit, and the window judges it within the call, so
        // the reason can be read without moving the clock. The refused text is taken out again and
        // the cell is empty as before.
        cell(c.p, frmParameters::ProfileColumn)->setText(QString::fromUtf8(c.typed));
        EXPECT_TRUE(text(c.p, frmParameters::StateColumn).contains(QString::fromUtf8(c.why)))
            << c.p.name() << " " << c.typed << ": " << text(c.p, frmParameters::StateColumn).toStdString();
        EXPECT_EQ(text(c.p, frmParameters::ProfileColumn), "") << c.p.name();
    }
    EXPECT_TRUE(parameters->assignments().empty());
    const std::size_t mark = sio.written(1).size();
    // With no value left there is nothing to compare either, so not even a read goes out.
    part<QPushButton>("cmdWrite").click();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(framesSince(mark).empty());
    EXPECT_TRUE(state().contains("没有要写入的值")) << state().toStdString();
}

TEST_F(ParametersWindow, ListValuesAreChosenFromTheMainWindowsListsWithoutTheRatesAPcCannotUse)
{
    QTableWidget& t = table();
    // Asks the delegate for an editor directly instead of opening one in the table. The caller
    // owns what createEditor returns, hence the unique_ptr.
    const auto editorOf = [&](const Device::Parameter& p) {
        const QModelIndex index = t.model()->index(parameters->rowOf(p), frmParameters::ProfileColumn);
        return std::unique_ptr<QWidget>(
            t.itemDelegateForColumn(frmParameters::ProfileColumn)->createEditor(t.viewport(), {}, index));
    };
    const auto entries = [](const QComboBox& list) {
        QStringList all;
        for (int i = 0; i < list.count(); ++i)
            all << list.itemText(i);
        return all;
    };
    const auto type = editorOf(Param("type", Family::Channel, 2));
    ASSERT_NE(qobject_cast<QComboBox*>(type.get()), nullptr);
    EXPECT_EQ(entries(*qobject_cast<QComboBox*>(type.get())), entries(list("IN_Type")));
    const auto baud = editorOf(Param("baud"));
    ASSERT_NE(qobject_cast<QComboBox*>(baud.get()), nullptr);
    // The main window's list keeps 43000 and 56000, codes 8 and 9, because a module can hold them;
    // the editor must offer the same entries in the same order without these two.
    QStringList usable = entries(list("bt"));
    usable.removeAll(QStringLiteral("43000"));
    usable.removeAll(QStringLiteral("56000"));
    EXPECT_EQ(entries(*qobject_cast<QComboBox*>(baud.get())), usable);
    // A relay limit is a free number, so its editor is not a list.
    EXPECT_EQ(qobject_cast<QComboBox*>(editorOf(Param("high", Family::Relay, 1)).get()), nullptr);
}

TEST_F(ParametersWindow, WriteAllWritesEveryValueEvenThoseTheModuleHolds)
{
    readAll();
    // Saving what was just read and opening it again gives a profile equal to the module, so an
    // ordinary write has no differences to send.
    ASSERT_TRUE(parameters->saveProfile(path("same.json")));
    ASSERT_TRUE(parameters->openProfile(path("same.json")));
    EXPECT_TRUE(state().contains("0 个与模块不同")) << state().toStdString();

    std::size_t mark = sio.written(1).size();
    part<QPushButton>("cmdWrite").click();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(writesAmong(framesSince(mark)).empty());
    EXPECT_EQ(state(), "模块已有这些值, 没有写入; 未写入通讯参数: 站地址、波特率、停止位、校验");

    // Ticked, equal values are written as well: 4 channels times 3 settings and 4 relays times 4
    // settings, 12 + 16 = 28. The communication settings still stay out, because their own box is
    // not ticked.
    part<QCheckBox>("chkWriteAll").setChecked(true);
    mark = sio.written(1).size();
    part<QPushButton>("cmdWrite").click();
    ASSERT_TRUE(idle(120000));
    // Every channel's type, offset and enable, every relay's four settings.
    EXPECT_EQ(writesAmong(framesSince(mark)).size(), 28u);
    EXPECT_TRUE(state().contains("写入 28 个, 读回一致 28 个, 失败 0 个")) << state().toStdString();
}

TEST_F(ParametersWindow, AnEditedValueIsMarkedAndWrittenAloneThenReadBack)
{
    readAll();
    const Device::Parameter offset = Param("offset", Family::Channel, 1);
    // CH2's offset of 1.5 is 15 tenths, sent as 00 0F to register 02F9, one above CH1's.
    cell(offset, frmParameters::ProfileColumn)->setText(QStringLiteral("1.5"));
    EXPECT_TRUE(cell(offset, frmParameters::ProfileColumn)->font().bold());
    // A default QBrush is what an unmarked cell has, so any difference from it means the cell is
    // coloured.
    EXPECT_NE(cell(offset, frmParameters::ProfileColumn)->background(), QBrush());
    EXPECT_EQ(text(offset, frmParameters::StateColumn), "已修改, 与模块不同");

    const std::size_t mark = sio.written(1).size();
    part<QPushButton>("cmdWrite").click();
    ASSERT_TRUE(idle());
    const std::vector<ByteArray> frames = framesSince(mark);
    EXPECT_EQ(writesAmong(frames), std::vector<ByteArray>{WithCrc("01 06 02 F9 00 0F")});
    // The read of the value before, the write, and its read back.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], WithCrc("01 03 02 F9 00 01"));
    EXPECT_EQ(module->readRegister(Reg::Offset + 1), 15);
    EXPECT_EQ(text(offset, frmParameters::StateColumn), "已写入, 读回一致");
    EXPECT_EQ(text(offset, frmParameters::ModuleColumn), "1.5");
    // Once the read back agrees, the value no longer counts as edited and the bold type goes.
    EXPECT_FALSE(cell(offset, frmParameters::ProfileColumn)->font().bold());
    EXPECT_TRUE(state().contains("写入 1 个, 读回一致 1 个, 失败 0 个")) << state().toStdString();
}

TEST_F(ParametersWindow, AWriteToAModuleThatHasGoneEndsAtItsFirstRead)
{
    readAll();
    cell(Param("high", Family::Relay, 0), frmParameters::ProfileColumn)->setText(QStringLiteral("120.5"));
    sio.detachModule(1);
    const std::size_t mark = sio.written(1).size();
    part<QPushButton>("cmdWrite").click();
    ASSERT_TRUE(idle());
    // A write first reads what the module holds, here RY1's upper limit at 03AC. With no answer to
    // that read the write itself must not go out, so this frame is the only one.
    EXPECT_EQ(framesSince(mark), std::vector<ByteArray>{WithCrc("01 03 03 AC 00 01")});
    EXPECT_EQ(state(), "模块无应答: 没有写入");
}

TEST_F(ParametersWindow, ASavedTableIsTheCommandLinesDumpAndAnOpenedOneShowsItsDifferences)
{
    readAll();
    const Device::Parameter type = Param("type", Family::Channel, 0);
    const Device::Parameter low = Param("low", Family::Relay, 2);
    // Both edits stay in the table and are not written: the saved file must take them in place of
    // the module's values, while the module keeps PT100 for the second half of the test.
    cell(type, frmParameters::ProfileColumn)->setText(QStringLiteral("PT1000"));
    cell(low, frmParameters::ProfileColumn)->setText(QStringLiteral("-5.5"));
    ASSERT_TRUE(parameters->saveProfile(path("edited.json")));
    const std::string saved = readFile(path("edited.json"));
    EXPECT_NE(saved.find("\"ch1.type\": {\n      \"value\": \"PT1000\",\n      \"code\": 1\n"), std::string::npos)
        << saved;

    // A fresh window on the same module: the file's differences are marked, and written alone.
    window->parameters()->close();
    openAtStationOne();
    button("cmdParameters").click();
    // The helpers read through this pointer, so it is set again before anything in the reopened
    // window is used.
    parameters = window->parameters();
    readAll();
    ASSERT_TRUE(parameters->openProfile(path("edited.json")));
    EXPECT_TRUE(state().contains("2 个与模块不同")) << state().toStdString();
    EXPECT_EQ(text(type, frmParameters::ProfileColumn), "PT1000");
    EXPECT_EQ(text(type, frmParameters::ModuleColumn), "PT100");
    // A value that came from a file is not called edited, unlike one typed into its cell, even
    // though both differ from the module.
    EXPECT_EQ(text(type, frmParameters::StateColumn), "与模块不同");
    EXPECT_EQ(text(Param("baud"), frmParameters::StateColumn), "已读取");
    EXPECT_NE(cell(low, frmParameters::ProfileColumn)->background(), QBrush());
    EXPECT_EQ(cell(Param("parity"), frmParameters::ProfileColumn)->background(), QBrush());

    const std::size_t mark = sio.written(1).size();
    part<QPushButton>("cmdWrite").click();
    ASSERT_TRUE(idle());
    // The two differences go in table order, channels before relays. PT1000 is code 1, and -5.5 is
    // -55 tenths, which is FF C9 as a signed 16-bit value.
    EXPECT_EQ(writesAmong(framesSince(mark)),
              (std::vector<ByteArray>{WithCrc("01 06 00 DC 00 01"), WithCrc("01 06 03 C2 FF C9")}));
    EXPECT_EQ(module->readRegister(Reg::InputType), 1);
    EXPECT_EQ(module->readRegister(Reg::RelayLower + 2), 0xFFC9);
}

TEST_F(ParametersWindow, LineSettingsAreWrittenOnlyWhenTickedAndLastWithTheRestartHint)
{
    readAll();
    cell(Param("baud"), frmParameters::ProfileColumn)->setText(QStringLiteral("19200"));
    cell(Param("station"), frmParameters::ProfileColumn)->setText(QStringLiteral("7"));
    cell(Param("enable", Family::Channel, 3), frmParameters::ProfileColumn)->setText(QStringLiteral("关闭"));

    std::size_t mark = sio.written(1).size();
    // With the line box unticked, the edited baud rate and station are left out and named in the
    // state line; CH4's enable goes alone.
    part<QPushButton>("cmdWrite").click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(writesAmong(framesSince(mark)), std::vector<ByteArray>{WithCrc("01 06 02 5B 00 00")});
    EXPECT_TRUE(state().contains("未写入通讯参数: 站地址、波特率")) << state().toStdString();

    part<QCheckBox>("chkLine").setChecked(true);
    mark = sio.written(1).size();
    part<QPushButton>("cmdWrite").click();
    ASSERT_TRUE(idle());
    // The channel already holds its value: only the line settings go, after it, station first as
    // the table lists them.
    EXPECT_EQ(writesAmong(framesSince(mark)),
              (std::vector<ByteArray>{WithCrc("01 06 00 1E 00 07"), WithCrc("01 06 00 1F 00 06")}));
    EXPECT_TRUE(state().contains("站地址 7、波特率 19200 已写入: 模块在 \"重启模块\" 后使用")) << state().toStdString();
    EXPECT_EQ(module->station(), 1); // until it restarts
}

TEST_F(ParametersWindow, StopEndsTheReadAtOnce)
{
    part<QPushButton>("cmdReadAll").click();
    // Waits for the first value to arrive, so that the stop falls inside a read that has begun and
    // is not finished.
    ASSERT_TRUE(clock.advanceUntil([&] { return !text(Param("baud"), frmParameters::ModuleColumn).isEmpty(); }, 10000));
    part<QPushButton>("cmdStop").click();
    // Checked before the clock moves: the stop must take effect within the click. The ten seconds
    // after it would bring out a request still queued.
    EXPECT_FALSE(parameters->busy());
    const std::size_t mark = sio.written(1).size();
    clock.advance(10000);
    EXPECT_TRUE(framesSince(mark).empty());
    EXPECT_TRUE(state().contains("已停止")) << state().toStdString();
    // RY4's lower limit had not been read at the stop, so its cell must stay empty.
    EXPECT_EQ(text(Param("low", Family::Relay, 3), frmParameters::ModuleColumn), "");
}

TEST_F(ParametersWindow, SeveralStationsEachVerifiedAndAMissingOneDoesNotStopTheOthers)
{
    ModuleConfig second;
    second.drift = false;
    second.station = 2;
    Mv48tModel& two = sio.addModule(1, second);
    // Copied from the second, so drift stays off here too.
    ModuleConfig fourth = second;
    fourth.station = 4;
    Mv48tModel& four = sio.addModule(1, fourth);
    readAll();
    cell(Param("mode", Family::Relay, 1), frmParameters::ProfileColumn)->setText(QStringLiteral("温控模式"));
    // A station value with the line box ticked would be written to a single module. For several it
    // must be left out, or they would all end up at 9.
    cell(Param("station"), frmParameters::ProfileColumn)->setText(QStringLiteral("9"));
    part<QCheckBox>("chkLine").setChecked(true);
    // The window calls this function for the station list, so the test answers in its place. The
    // text mixes a range, commas and a blank and means 1, 2, 3 and 4; nothing answers at 3.
    parameters->AskStations = [] { return QStringLiteral("1-2, 3,4"); };
    part<QPushButton>("cmdWriteStations").click();
    ASSERT_TRUE(idle(120000));

    const QTableWidget& summary = part<QTableWidget>("tblStations");
    ASSERT_EQ(summary.rowCount(), 4);
    // The columns are the station, the result, the number of values written and the reason of a
    // failure. The count is 1, not 2, because the station value was left out.
    const QStringList expected[] = {
        {"1", "成功", "1", ""}, {"2", "成功", "1", ""}, {"3", "失败", "0", "模块无应答"}, {"4", "成功", "1", ""}};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(summary.item(row, column)->text(), expected[row][column]) << row << "," << column;
    for (Mv48tModel* m : {module, &two, &four}) {
        EXPECT_EQ(m->readRegister(Reg::RelayMode + 1), 1);
        // Several modules never take one station.
        EXPECT_EQ(m->readRegister(Reg::Station), m->station());
    }
    EXPECT_TRUE(state().contains("3 个站成功, 1 个站失败")) << state().toStdString();
}

TEST_F(ParametersWindow, AStationListThatIsNoneIsRefused)
{
    // A range that runs backwards is refused as a whole at the click; the clock then runs on to
    // show that no request was merely delayed.
    parameters->AskStations = [] { return QStringLiteral("5-2"); };
    const std::size_t mark = sio.written(1).size();
    part<QPushButton>("cmdWriteStations").click();
    EXPECT_TRUE(state().contains("无效")) << state().toStdString();
    clock.advance(5000);
    EXPECT_TRUE(framesSince(mark).empty());
}

TEST_F(ParametersWindow, AClosedPortStopsWhatRuns)
{
    part<QPushButton>("cmdReadAll").click();
    clock.advance(10);
    button("cmdClosePort").click();
    // Closing the port ends the read at once, without waiting for a reply that can no longer come.
    EXPECT_FALSE(parameters->busy());
    EXPECT_TRUE(state().contains("串口已关闭")) << state().toStdString();
}

// The production line in the window: the table's values onto module after module, each swapped
// for the next (another hardware id) once it is done, as an operator would.
class ProductionWindow : public ParametersWindow {
protected:
    // The table is not read first, so the profile holds just these two values. They and the first
    // station must be set before a test starts the run.
    void SetUp() override
    {
        ParametersWindow::SetUp();
        cell(Param("baud"), frmParameters::ProfileColumn)->setText(QStringLiteral("19200"));
        cell(Param("type", Family::Channel, 0), frmParameters::ProfileColumn)->setText(QStringLiteral("K"));
        part<QPushButton>("cmdProductionMode").click();
        // isVisibleTo asks whether the box would show within its window, so the answer does not
        // depend on the window being on the screen.
        ASSERT_TRUE(part<QGroupBox>("fraProduction").isVisibleTo(parameters));
        part<QSpinBox>("txtFirstStation").setValue(5);
        log = path("shift.csv");
        part<QLineEdit>("txtLogPath").setText(log);
    }
    QString production() { return part<QLabel>("lblProduction").text(); }
    // Reads the file anew at each call and gives an empty list while it does not exist. The header
    // counts as a row, so a fresh log with one module has two.
    QStringList logRows()
    {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                           : QStringList();
    }
    static ModuleConfig moduleWithId(std::uint16_t id)
    {
        ModuleConfig config;
        config.drift = false;
        config.hardwareId = id;
        return config;
    }
    // Runs the virtual clock until the condition holds, for two minutes at most.
    bool runUntil(const std::function<bool()>& holds) { return clock.advanceUntil(holds, 120000, 50); }

    QString log;
};

TEST_F(ProductionWindow, ConfiguresModuleAfterModuleAndLeavesOneTheLogHolds)
{
    {
        // An earlier shift's log with 14980 already configured. The block closes the file before
        // the run opens it, and the header and this row make two rows to start from.
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("time,hardware-id,station,profile,result\n2026-12-01T08:00:00.000+08:00,14980,3,old.json,configured\n");
    }
    part<QSpinBox>("txtCount").setValue(3);
    part<QPushButton>("cmdProductionStart").click();
    ASSERT_TRUE(parameters->busy()) << state().toStdString();

    struct Done {
        int station;
        int baud;
        std::optional<std::uint16_t> type;
    };
    std::vector<Done> done;
    // Records the module before the swap, because replaceBy turns the same object into the next
    // module and its settings are gone afterwards.
    const auto next = [&](std::uint16_t id) {
        done.push_back({module->station(), module->lineSettings().baudRate, module->readRegister(Reg::InputType)});
        module->replaceBy(moduleWithId(id));
    };
    // The third row is the first module's: its log entry marks the point at which it may be
    // swapped.
    ASSERT_TRUE(runUntil([&] { return logRows().size() == 3; })) << production().toStdString();
    EXPECT_EQ(production(), "完成: 请更换下一个模块");
    EXPECT_EQ(list("Combt").currentText(), "9600"); // the PC's settings back at the factory's
    next(14973);
    ASSERT_TRUE(runUntil([&] { return logRows().size() == 4; })) << production().toStdString();
    next(14980); // configured on another shift
    ASSERT_TRUE(runUntil([&] { return production().contains("14980 已在记录中"); })) << production().toStdString();
    // Time for any write still to come: input type 0 and station 1 show that the module already in
    // the log was left as it was.
    clock.advance(5000);
    EXPECT_EQ(module->readRegister(Reg::InputType), 0);
    EXPECT_EQ(module->readRegister(Reg::Station), 1);
    // Swapped without next(), so that the module left alone does not enter the list of configured
    // ones.
    module->replaceBy(moduleWithId(14974));
    // The third configured module reaches the count and the run ends by itself; neither the log's
    // old row nor the module left alone counts towards it.
    ASSERT_TRUE(runUntil([&] { return !parameters->busy(); })) << production().toStdString();
    done.push_back({module->station(), module->lineSettings().baudRate, module->readRegister(Reg::InputType)});

    ASSERT_EQ(done.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The stations run 5, 6, 7 without a gap: the module left alone used up no number.
        EXPECT_EQ(done[i].station, 5 + static_cast<int>(i));
        EXPECT_EQ(done[i].baud, 19200);
        EXPECT_EQ(done[i].type, 0x10);
    }
    const QStringList rows = logRows();
    ASSERT_EQ(rows.size(), 5);
    // Rows 0 and 1 are the header and the old entry. Only the ends are compared, since each row
    // begins with the time of its writing.
    EXPECT_TRUE(rows[2].endsWith(",14972,5,参数配置,configured")) << rows[2].toStdString();
    EXPECT_TRUE(rows[3].endsWith(",14973,6,参数配置,configured")) << rows[3].toStdString();
    EXPECT_TRUE(rows[4].endsWith(",14974,7,参数配置,configured")) << rows[4].toStdString();
    EXPECT_EQ(production(), "生产配置已结束: 已配置 3 个模块");
}

TEST_F(ProductionWindow, AFailureWaitsForTheOperatorToRetryOrSkip)
{
    ModuleConfig stubborn = moduleWithId(14972);
    // A restart code other than the one in the settings makes the module refuse the restart, so
    // its configuration fails in a way that a retry cannot cure.
    stubborn.restartCode = 0x1234;
    module->replaceBy(stubborn);
    part<QPushButton>("cmdProductionStart").click();
    ASSERT_TRUE(runUntil([&] { return part<QPushButton>("cmdRetry").isEnabled(); })) << production().toStdString();
    EXPECT_EQ(production(), "模块 14972 失败: 模块拒绝重启 (重启码与设置不符)。请选择 \"重试\" 或 \"跳过\"");
    const std::size_t mark = sio.written(1).size();
    clock.advance(10000);
    EXPECT_EQ(sio.written(1).size(), mark); // it waits for the operator

    part<QPushButton>("cmdRetry").click();
    // The retry must fail again before Skip can be pressed; the frames beyond the mark show that
    // it was really tried.
    ASSERT_TRUE(runUntil([&] { return part<QPushButton>("cmdSkip").isEnabled(); })) << production().toStdString();
    EXPECT_GT(sio.written(1).size(), mark);
    part<QPushButton>("cmdSkip").click();
    EXPECT_EQ(production(), "完成: 请更换下一个模块");
    const QStringList rows = logRows();
    ASSERT_EQ(rows.size(), 2);
    // A skipped module is logged with its reason and an empty station field, since it was given
    // none.
    EXPECT_TRUE(rows[1].endsWith(",14972,,参数配置,skipped: 模块拒绝重启 (重启码与设置不符)")) << rows[1].toStdString();

    module->replaceBy(moduleWithId(14973));
    ASSERT_TRUE(runUntil([&] { return logRows().size() == 3; })) << production().toStdString();
    // The next module gets station 5, the first number, which the skipped one did not use up.
    EXPECT_TRUE(logRows()[2].endsWith(",14973,5,参数配置,configured")) << logRows()[2].toStdString();
    part<QPushButton>("cmdProductionStop").click();
    EXPECT_FALSE(parameters->busy());
}

} // namespace
