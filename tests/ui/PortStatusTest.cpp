/*
 * Checks what the main window's status line says when ports are loaded, opened, closed or used. A
 * test sets which ports open, loads the window with lookups over the fixture's two maps, presses
 * buttons and reads lblStatus. The lookups read the maps at each call, so a problem entered after
 * loading is reported at the next step. Several tests also check that the message boxes and the
 * traffic monitor do not repeat the reason.
 */
#include "tests/ui/WindowFixture.h"

#include <QLabel>

#include <map>

namespace {

using Kind = PortProblem::Kind;

// Ports with devices behind them and the problems the serial library reports for them.
class PortStatus : public WindowFixture {
protected:
    frmMain& load()
    {
        // A port in neither map gets an empty path and a default PortProblem. Asking contains
        // first keeps operator[] from adding entries for the ports merely asked about.
        return loadWindow([this](int port) { return devices.contains(port) ? devices[port] : QString(); },
                          [this](int port) { return problems.contains(port) ? problems[port] : PortProblem{}; });
    }
    QString status() { return control<QLabel>("lblStatus")->text(); }

    std::map<int, QString> devices{{1, QStringLiteral("/dev/ttyUSB0")}, {2, QStringLiteral("/dev/ttyUSB1")}};
    std::map<int, PortProblem> problems;
};

} // namespace

TEST_F(PortStatus, APortWithoutPermissionIsExplainedAfterLoadBesideTheMessage)
{
    // No port opens, so loading gives its one message, and both problems share a single 无法打开,
    // joined by a semicolon.
    sio.openablePorts = {};
    problems[1] = {Kind::NoPermission, "/dev/ttyUSB0", ""};
    problems[2] = {Kind::Busy, "/dev/ttyUSB1", ""};
    load();
    EXPECT_EQ(notifier.texts(), QStringList{QStringLiteral("未发现串口!")}) << "the message stays as it is";
    EXPECT_EQ(status(), QStringLiteral("无法打开 COM1 (/dev/ttyUSB0): 无权限 (请把用户加入 dialout 组); "
                                       "COM2 (/dev/ttyUSB1): 已被其他程序占用"));
}

TEST_F(PortStatus, AFailedOpenShowsNoBoxButTheDeviceAndTheReason)
{
    sio.openablePorts = {1};
    load();
    // Set only after load(), so that loading runs without the failure and the click on cmdOpenPort
    // is what meets it.
    sio.failingCall = "ioctl";
    problems[1] = {Kind::SettingsRefused, "/dev/ttyUSB0", "9600 bit/s"};
    list("Combt").setCurrentIndex(list("Combt").findText(QStringLiteral("9600")));
    button("cmdOpenPort").click();
    EXPECT_FALSE(window->oComm()->PortOpen());
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_EQ(status(), QStringLiteral("无法打开 COM1 (/dev/ttyUSB0): 不支持的串口设置: 9600 bit/s"));
    EXPECT_FALSE(window->monitorText().contains(QStringLiteral("无法打开"))) << "the monitor is for traffic";

    // failingCall is still set, so the second open fails as well, but the lookup now returns a
    // default PortProblem and the status line falls back to its general wording.
    problems.clear();
    button("cmdClosePort").click();
    button("cmdOpenPort").click();
    EXPECT_EQ(status(), QStringLiteral("COM1 (/dev/ttyUSB0) 打开失败")) << "a failure the library does not explain";
}

TEST_F(PortStatus, OpenRatesWithoutACodeAndCloseAreTold)
{
    sio.openablePorts = {1};
    load();
    list("Combt").setCurrentIndex(list("Combt").findText(QStringLiteral("43000")));
    button("cmdOpenPort").click();
    EXPECT_EQ(status(), QStringLiteral("COM1 (/dev/ttyUSB0) 未打开: 不支持 43000 bit/s"));

    // This window is loaded without the two lookups, so no device path follows COM1 in the texts
    // below.
    loadWindow();
    openPort();
    EXPECT_EQ(status(), QStringLiteral("COM1 已打开, 9600 bit/s"));
    button("cmdClosePort").click();
    EXPECT_EQ(status(), QStringLiteral("COM1 已关闭"));
}

TEST_F(PortStatus, AnAdapterPulledWhileOpenShowsAtTheNextRequest)
{
    sio.openablePorts = {1};
    load();
    openPort();
    EXPECT_EQ(status(), QStringLiteral("COM1 (/dev/ttyUSB0) 已打开, 9600 bit/s"));
    // Nothing is shown yet: the problem is looked up when the next command goes out.
    problems[1] = {Kind::Gone, "/dev/ttyUSB0", ""};
    window->SendCommand("01 03 00 1E 00 01");
    EXPECT_EQ(status(), QStringLiteral("COM1 (/dev/ttyUSB0): 设备已断开 (请关闭串口, 重新插入后再打开)"));
    // The command has six bytes; E4 0C is the Modbus checksum added on sending. The monitor ends
    // with that request, so the reason stands in the status line alone.
    EXPECT_TRUE(window->monitorText().endsWith(QStringLiteral("01 03 00 1E 00 01 E4 0C\r\n")));
    EXPECT_TRUE(notifier.messages.empty());
}
