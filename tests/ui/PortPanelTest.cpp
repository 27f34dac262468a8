/*
 * Drives the main window's port panel through its own widgets and checks which controls are
 * enabled, which ports open and what ends up in the settings file. A test first sets the ports
 * that can be opened and any stored values, because loading the window reads both, then presses
 * buttons and compares widgets, recorded calls and saved keys. Most tests run on a scripted serial
 * library; the last fixture puts the window on a simulated line with a module on it, so that
 * replies count too. Saved port and rate values are list positions, not port numbers or rates.
 */
#include "serial/LineSettings.h"
#include "settings/SavedSettings.h"
#include "sim/Mv48tModel.h"
#include "sim/SimulatedLine.h"
#include "tests/ui/WindowFixture.h"

#include <QFile>

#include <functional>
#include <optional>
#include <set>

namespace {

QStringList entries(const QComboBox& list)
{
    QStringList all;
    for (int i = 0; i < list.count(); ++i)
        all << list.itemText(i);
    return all;
}

// Enabled state of the port panel's controls after a sequence of presses.
struct EnablingCase {
    const char* name;
    // Runs before the window loads, so a failure scripted here is already in place for every call
    // the window makes.
    std::function<void(ScriptedSio&)> prepareLine;
    const char* pcRate;
    bool pressOpen;
    bool pressClose;
    // Expected states, given by position in the table rows; lineSettings stands for the three
    // lists Combt, StopBit and Parity together.
    bool comboPort, openButton, closeButton, lineSettings, command1;
};

class PortPanelEnabling : public WindowFixture, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(PortPanelEnabling, FollowsWhetherThePortOpened)
{
    const EnablingCase& c = GetParam();
    c.prepareLine(sio);
    loadWindow();
    // findText gives -1 for a text the list lacks, which would clear the selection, so pcRate has
    // to match an entry exactly.
    list("Combt").setCurrentIndex(list("Combt").findText(QString::fromLatin1(c.pcRate)));
    if (c.pressOpen)
        button("cmdOpenPort").click();
    if (c.pressClose)
        button("cmdClosePort").click();

    EXPECT_EQ(list("ComboPort").isEnabled(), c.comboPort);
    EXPECT_EQ(button("cmdOpenPort").isEnabled(), c.openButton);
    EXPECT_EQ(button("cmdClosePort").isEnabled(), c.closeButton);
    // The list's name is added to the failure text, since one expected value covers three widgets.
    for (const char* name : {"Combt", "StopBit", "Parity"})
        EXPECT_EQ(list(name).isEnabled(), c.lineSettings) << name;
    EXPECT_EQ(button("Command1").isEnabled(), c.command1);
    EXPECT_TRUE(notifier.messages.empty()) << notifier.texts().join(u'|').toStdString();
}

// Leaves the line as the fixture set it up.
const auto anyLine = [](ScriptedSio&) {};
// A failed open is not the same state as a fresh load: the port list and the open button stay
// usable in both, but after the failure the line settings and Command1 are disabled. The two
// failing rows reach that state differently, one by a scripted call failure, the other by the rate
// 43000. Closing an opened port brings back exactly the state after load.
INSTANTIATE_TEST_SUITE_P(
    Table, PortPanelEnabling,
    // clang-format off
    ::testing::Values(
        EnablingCase{"AfterLoad", anyLine, "9600", false, false, true, true, false, true, true},
        EnablingCase{"AfterOpen", anyLine, "9600", true, false, false, false, true, false, false},
        EnablingCase{"AfterOpenTheLibraryRefused", [](ScriptedSio& line) { line.failingCall = "ioctl"; }, "9600",
                     true, false, true, true, false, false, false},
        EnablingCase{"AfterOpenAtARateWithoutCode", anyLine, "43000", true, false, true, true, false, false, false},
        EnablingCase{"AfterOpenAndClose", anyLine, "9600", true, true, true, true, false, true, true}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

using PortPanel = WindowFixture;

TEST_F(PortPanel, FirstStartListsThePortsFoundAndSelectsTheFirstOfEach)
{
    // The gap matters: COM3 sits at position 1, so a mix-up of port numbers and list positions
    // shows.
    sio.openablePorts = {1, 3};
    loadWindow();

    EXPECT_EQ(entries(list("ComboPort")), (QStringList{"COM1", "COM3"}));
    EXPECT_EQ(list("ComboPort").currentText(), "COM1");
    EXPECT_EQ(list("Combt").currentText(), "300");
    EXPECT_EQ(list("StopBit").currentText(), "1");
    EXPECT_EQ(list("Parity").currentText(), "None");
    EXPECT_TRUE(window->AllowMonitor);
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(PortPanel, OpenUsesThePanelsLineSettings)
{
    sio.openablePorts = {12};
    loadWindow();
    // Stops here if another port is selected, since the checks below are about port 12.
    ASSERT_EQ(list("ComboPort").currentText(), "COM12");
    list("Combt").setCurrentIndex(list("Combt").findText(QStringLiteral("19200")));
    // Position 1 is two stop bits and, in the next line, position 2 is even parity; neither is the
    // default, so a setting that is not passed on fails the comparison.
    list("StopBit").setCurrentIndex(1);
    list("Parity").setCurrentIndex(2);

    button("cmdOpenPort").click();

    EXPECT_TRUE(sio.openPorts.contains(12));
    // The codes last given to the library are turned back into settings, so the expectation can be
    // written in plain values.
    EXPECT_EQ(LineSettingsFromCodes(sio.lastBaudCode, sio.lastMode), (LineSettings{19200, 8, Parity::Even, 2}));
}

TEST_F(PortPanel, SettingsSavedByOpenAreRestoredAtTheNextStart)
{
    sio.openablePorts = {1, 3};
    loadWindow();
    list("ComboPort").setCurrentIndex(1);
    // No rate is chosen in this test, yet 9600 is saved below: openPort selects it itself and
    // keeps the port chosen above.
    openPort();

    QSettings saved(settings().fileName(), QSettings::IniFormat);
    // COM3 is saved as 1, its position among COM1 and COM3; the 5 in the next check is likewise
    // the position of 9600.
    EXPECT_EQ(saved.value("Config/ComPort").toString(), "1");
    EXPECT_EQ(saved.value("Config/Baudrate").toString(), "5");

    window->close();
    EXPECT_TRUE(sio.openPorts.empty()) << "closing the window closes the port";

    loadWindow();
    EXPECT_EQ(list("ComboPort").currentText(), "COM3");
    EXPECT_EQ(list("Combt").currentText(), "9600");
}

TEST_F(PortPanel, AnOpenThatFailsSavesTheSettingsAllTheSame)
{
    loadWindow();
    // 56000 is in the list, at position 9, but a port cannot be opened at it, so the open fails
    // without any scripted error.
    list("Combt").setCurrentIndex(list("Combt").findText(QStringLiteral("56000")));
    button("cmdOpenPort").click();

    EXPECT_FALSE(window->oComm()->PortOpen());
    QSettings saved(settings().fileName(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("Config/ComPort").toString(), "0");
    EXPECT_EQ(saved.value("Config/Baudrate").toString(), "9");
}

// The device of a port "打开" opened is saved beside the list positions, which keep their form:
// the command line finds the same device with it. A port that did not open leaves the last one
// as it was; its list positions are saved all the same.
TEST_F(PortPanel, OpenSavesTheDeviceOfThePortBesideItsPosition)
{
    // Device numbers start at zero: COM3 becomes /dev/ttyUSB2.
    const auto devicePath = [](int port) { return QStringLiteral("/dev/ttyUSB%1").arg(port - 1); };
    const struct {
        const char* name;
        const char* pcRate;
        bool opens;
        const char* lastName;
        const char* lastDevice;
    } cases[] = {{"Opened", "9600", true, "COM3", "/dev/ttyUSB2"},
                 {"NotOpened", "56000", false, "COM1", "/dev/ttyUSB0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows use the same settings, so without this the COM3 record of the first row would
        // still be there in the second.
        settings().clear();
        sio.openablePorts = {1, 3};
        loadWindow({}, {}, devicePath);
        // Opens COM1 first so that there is an earlier record for the failing row to keep. It has
        // to be closed again, because the open button is disabled while a port is open.
        openPort(1);
        button("cmdClosePort").click();
        list("ComboPort").setCurrentIndex(1);
        list("Combt").setCurrentIndex(list("Combt").findText(QString::fromLatin1(c.pcRate)));
        button("cmdOpenPort").click();
        EXPECT_EQ(window->oComm()->PortOpen(), c.opens);

        const QSettings saved(settings().fileName(), QSettings::IniFormat);
        // In the row that fails, the record and the position part ways: the name stays COM1 while
        // ComPort becomes 1, the position of COM3.
        EXPECT_EQ(saved.value("Config/LastPortName").toString(), c.lastName);
        EXPECT_EQ(saved.value("Config/LastPortDevice").toString(), c.lastDevice);
        EXPECT_EQ(saved.value("Config/ComPort").toString(), "1");
        // The first row still has COM3 open here; closing the window releases it before the next
        // row starts.
        window->close();
    }
}

// What a stored value selects when the window loads with the two ports COM1 and COM3.
struct StoredCase {
    const char* name;
    // An empty optional leaves the key out of the file, which is a different case from a stored
    // empty string.
    std::optional<QString> comPort;
    std::optional<QString> baudrate;
    // -1 means that no entry is selected.
    int comboPortIndex;
    int combtIndex;
};

class StoredSettings : public WindowFixture, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredSettings, SelectOnlyAnEntryTheyName)
{
    const StoredCase& c = GetParam();
    if (c.comPort)
        settings().setValue("Config/ComPort", *c.comPort);
    if (c.baudrate)
        settings().setValue("Config/Baudrate", *c.baudrate);
    // Writes the values out before the window loads and reads them.
    settings().sync();
    sio.openablePorts = {1, 3};

    loadWindow();

    EXPECT_EQ(list("ComboPort").currentIndex(), c.comboPortIndex);
    EXPECT_EQ(list("Combt").currentIndex(), c.combtIndex);
    EXPECT_TRUE(notifier.messages.empty());
}

// Only a missing key falls back to the first entry; a value that is present but unusable selects
// nothing. The two keys are judged apart: with port 2 and rate 5, the port is beyond positions 0
// and 1 and gives -1, while the rate is still restored. The rate list ends at position 11, so 12
// is rejected. COM3 is rejected although such a port exists, because only whole-number positions
// count; spaces around the number are accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredSettings,
    ::testing::Values(StoredCase{"Missing", std::nullopt, std::nullopt, 0, 0},
                      StoredCase{"LastEntries", "1", "11", 1, 11},
                      StoredCase{"PortBeyondThePortsFound", "2", "5", -1, 5},
                      StoredCase{"RateBeyondTheList", "0", "12", 0, -1}, StoredCase{"Negative", "-1", "-1", -1, -1},
                      StoredCase{"Fraction", "1.0", "5.5", -1, -1}, StoredCase{"Letters", "COM3", "9600bps", -1, -1},
                      StoredCase{"Empty", "", "", -1, -1}, StoredCase{"SurroundedBySpaces", " 1 ", " 5", 1, 5}),
    [](const auto& row) { return std::string(row.param.name); });

// With no port or no PC rate selected there is nothing to open: no port is touched, nothing saved.
TEST_F(PortPanel, OpenWithoutAPortOrARateDoesNothing)
{
    // The first pair leaves the port unselected, the second the rate, each with a position past
    // the end of its list.
    for (const auto& [comPort, baudrate] : {std::pair{"3", "5"}, std::pair{"0", "12"}}) {
        SCOPED_TRACE(std::string("ComPort=") + comPort + " Baudrate=" + baudrate);
        settings().setValue("Config/ComPort", comPort);
        settings().setValue("Config/Baudrate", baudrate);
        settings().sync();
        loadWindow();
        // Loading makes library calls of its own to find the ports, so the count is taken after
        // it.
        const auto callsAtLoad = sio.calls.size();

        button("cmdOpenPort").click();

        EXPECT_EQ(sio.calls.size(), callsAtLoad);
        // An open that was tried and failed would have disabled this list.
        EXPECT_TRUE(list("Combt").isEnabled());
        QSettings saved(settings().fileName(), QSettings::IniFormat);
        // The out-of-range value must survive as stored; a save would have replaced it with the
        // position of the empty selection.
        EXPECT_EQ(saved.value("Config/ComPort").toString(), comPort);
        EXPECT_EQ(saved.value("Config/Baudrate").toString(), baudrate);
    }
}

TEST_F(PortPanel, NoPortFoundWarnsOnceAndStillRestoresTheRate)
{
    sio.openablePorts = {};
    settings().setValue("Config/Baudrate", "5");
    settings().sync();

    loadWindow();

    // Stops here on any other count, as the next lines read the first message.
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].text, "未发现串口!");
    EXPECT_EQ(notifier.messages[0].title, "警告");
    EXPECT_EQ(notifier.messages[0].icon, Notifier::Icon::Information);
    EXPECT_EQ(list("ComboPort").count(), 0);
    EXPECT_EQ(list("Combt").currentText(), "9600");

    button("cmdOpenPort").click();
    EXPECT_TRUE(sio.openPorts.empty());
}

// Readied ahead of its load, while the splash stands, the window lists the ports and restores the
// saved ones, but warns of none and starts no traffic log: that waits for Load, as it shows.
TEST_F(PortPanel, PrepareLoadListsThePortsButShowsAndStartsNothingUntilLoad)
{
    const QString logPath = settingsDir.filePath(QStringLiteral("traffic.log"));
    for (const bool portPresent : {false, true}) {
        SCOPED_TRACE(portPresent ? "a port present" : "no port");
        sio.openablePorts = portPresent ? std::set<int>{2} : std::set<int>{};
        // The notifier outlives the window, so the warning from the first pass has to go before
        // the second.
        notifier.messages.clear();
        // The first pass starts a log at this path; a file left from it would break the check that
        // none exists before Load.
        QFile::remove(logPath);
        settings().setValue("Config/Baudrate", "5");
        settings().setValue("Log/Enabled", true);
        settings().setValue("Log/File", logPath);
        settings().sync();

        // Runs only the first stage of loading, so that the state between the two stages can be
        // checked.
        makeWindow().prepareLoad();
        EXPECT_EQ(list("ComboPort").count(), portPresent ? 1 : 0);
        EXPECT_EQ(list("Combt").currentText(), "9600");
        EXPECT_TRUE(notifier.messages.empty());
        EXPECT_FALSE(window->trafficLogActive());
        EXPECT_FALSE(QFile::exists(logPath));

        // Load must take over the list already made: a second search would raise this count.
        const auto callsBeforeLoad = sio.calls.size();
        window->Load();
        EXPECT_EQ(sio.calls.size(), callsBeforeLoad) << "the ports are listed once";
        EXPECT_EQ(notifier.texts(), portPresent ? QStringList{} : QStringList{QStringLiteral("未发现串口!")});
        EXPECT_TRUE(window->trafficLogActive());
        // Load must not append the ports a second time either.
        EXPECT_EQ(list("ComboPort").count(), portPresent ? 1 : 0);
    }
}

TEST_F(PortPanel, ClosingTheWindowClosesAnOpenPort)
{
    loadWindow();
    openPort();

    // Destroys the window without calling close() first, so the port has to be released on this
    // path too. There is no window after this, only the line can be checked.
    window.reset();

    EXPECT_TRUE(sio.openPorts.empty());
}

TEST_F(PortPanel, ThePortListTellsWhichDeviceAnEntryStandsFor)
{
    sio.openablePorts = {1, 3};
    loadWindow([](int port) { return QStringLiteral("/dev/ttyUSB%1").arg(port - 1); });

    EXPECT_EQ(list("ComboPort").itemData(1, Qt::ToolTipRole).toString(), "/dev/ttyUSB2");
    // The list's own tooltip follows the selected entry, at first COM1, and changes with the
    // selection below.
    EXPECT_EQ(list("ComboPort").toolTip(), "/dev/ttyUSB0");
    list("ComboPort").setCurrentIndex(1);
    EXPECT_EQ(list("ComboPort").toolTip(), "/dev/ttyUSB2");
}

TEST_F(PortPanel, CaptionCarriesTheMakersAddressInCapitals)
{
    loadWindow();
    EXPECT_EQ(window->windowTitle(), "MV48-T 调试软件 WWW.EXAMPLE.COM V1.0");

    settings().setValue("Maker/Url", "www.mv-instruments.cn");
    settings().sync();
    // The caption is made while loading, so the changed setting needs a new load to show.
    loadWindow();
    EXPECT_EQ(window->windowTitle(), "MV48-T 调试软件 WWW.MV-INSTRUMENTS.CN V1.0");
}

} // namespace

namespace {

// The window on a simulated line: nothing at COM1, a module at 19200 bit/s at COM3, the devices
// /dev/ttyUSB0 and /dev/ttyUSB2.
class AnsweredRate : public WindowOn<SimulatedLine> {
protected:
    void SetUp() override
    {
        WindowOn::SetUp();
        // A port without a module: it opens, but nothing on it replies.
        sio.addPort(1);
        ModuleConfig config;
        config.baudCode = 6; // 19200
        sio.attachModule(3, config);
        // Comes last, because the window lists the ports that exist when it loads.
        loadWindow({}, {}, [](int port) { return QStringLiteral("/dev/ttyUSB%1").arg(port - 1); });
    }

    void open(const char* port, const char* rate)
    {
        // The open button does nothing while a port is open. After a failed open the close button
        // is disabled instead, hence the check.
        if (window->oComm()->PortOpen())
            button("cmdClosePort").click();
        list("ComboPort").setCurrentIndex(list("ComboPort").findText(QString::fromLatin1(port)));
        // A failed open leaves this list disabled, but that stops only the user: setting the index
        // from code still works, so the next open can choose another rate.
        list("Combt").setCurrentIndex(list("Combt").findText(QString::fromLatin1(rate)));
        button("cmdOpenPort").click();
    }
    // A read of the station address at station 1, and time for its reply and a timeout.
    void readStation()
    {
        window->SendCommand("01 03 00 1E 00 01");
        // Moves the fixture's clock on instead of waiting in real time.
        clock.advance(3000);
    }
    // What the command line reads from the file: the port and the rate a module answered it at.
    QString saved() const
    {
        // Reads through the SavedSettings functions rather than the raw keys. Port and rate are
        // looked up separately, so a port can be recorded without a rate, as in "COM3 unanswered".
        const QSettings file(m_settings->fileName(), QSettings::IniFormat);
        const auto rate = SavedSettings::LastPortAnsweredRate(file);
        const auto port = SavedSettings::LastOpenedPort(file);
        return (port ? port->name : QStringLiteral("no port")) + u' '
             + (rate ? QString::number(*rate) : QStringLiteral("unanswered"));
    }
};

} // namespace

// The command line takes the window's rate only where a module answered the window at it: the
// first reply after an open saves it, an open anew forgets it, and a port that did not open
// leaves the last one and its rate as they were.
TEST_F(AnsweredRate, IsSavedOnceAModuleAnswersOnThePortOpenedLast)
{
    open("COM3", "300");
    ASSERT_TRUE(window->oComm()->PortOpen());
    readStation();
    EXPECT_EQ(saved(), "COM3 unanswered") << "nothing answers at 300 bit/s";

    open("COM3", "19200");
    // The open by itself records no rate, even though it is the right one; only the reply below
    // does.
    EXPECT_EQ(saved(), "COM3 unanswered");
    readStation();
    EXPECT_EQ(saved(), "COM3 19200") << window->monitorText().toStdString();

    // The helper closes COM3 before this attempt, so the record checked below outlasts both the
    // close and the failed open.
    open("COM1", "56000");
    ASSERT_FALSE(window->oComm()->PortOpen());
    EXPECT_EQ(saved(), "COM3 19200") << "a port that did not open";

    open("COM1", "19200");
    ASSERT_TRUE(window->oComm()->PortOpen());
    readStation();
    // 19200 is selected here and was the rate recorded before, so "unanswered" shows that the old
    // rate was dropped and the selected one is not taken in its place.
    EXPECT_EQ(saved(), "COM1 unanswered") << "nothing is at COM1";
    // The window itself still restores the last selection.
    loadWindow();
    // The selection comes back from the saved list positions, which do not depend on any reply.
    EXPECT_EQ(list("ComboPort").currentText(), "COM1");
    EXPECT_EQ(list("Combt").currentText(), "19200");
}
