#include "WindowFixture.h"

#include <QLabel>

#include <map>

namespace {

// Ports with devices behind them and the reasons the serial library gives for failures.
class PortStatus : public WindowFixture {
protected:
    frmMain& load()
    {
        return loadWindow([this](int port) { return devices.contains(port) ? devices[port] : QString(); },
                          [this](int port) { return problems.contains(port) ? problems[port] : QString(); });
    }
    QString status() { return control<QLabel>("lblStatus")->text(); }

    std::map<int, QString> devices{{1, QStringLiteral("/dev/ttyUSB0")}, {2, QStringLiteral("/dev/ttyUSB1")}};
    std::map<int, QString> problems;
};

} // namespace

TEST_F(PortStatus, APortWithoutPermissionIsExplainedAfterLoadBesideTheMessage)
{
    sio.openablePorts = {};
    problems[1] = QStringLiteral("Permission denied: /dev/ttyUSB0 (is the user in the dialout group?)");
    load();
    EXPECT_EQ(notifier.texts(), QStringList{QStringLiteral("未发现串口!")}) << "the message stays as it is";
    EXPECT_TRUE(status().contains(QStringLiteral("COM1: Permission denied: /dev/ttyUSB0"))) << status().toStdString();
    EXPECT_TRUE(status().contains(QStringLiteral("dialout")));
}

TEST_F(PortStatus, AFailedOpenShowsNoBoxButTheDeviceAndTheReason)
{
    sio.openablePorts = {1};
    load();
    sio.failingCall = "ioctl";
    problems[1] = QStringLiteral("/dev/ttyUSB0: cannot set 9600 bit/s (Invalid argument)");
    list("Combt").setCurrentIndex(list("Combt").findText(QStringLiteral("9600")));
    button("cmdOpenPort").click();
    EXPECT_FALSE(window->oComm()->PortOpen());
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_EQ(status(), QStringLiteral("COM1 (/dev/ttyUSB0) 打开失败: /dev/ttyUSB0: cannot set 9600 bit/s (Invalid argument)"));
    EXPECT_FALSE(window->MonitorText().contains(QStringLiteral("打开失败"))) << "the monitor is for traffic";
}

TEST_F(PortStatus, OpenRatesWithoutACodeAndCloseAreTold)
{
    sio.openablePorts = {1};
    load();
    list("Combt").setCurrentIndex(list("Combt").findText(QStringLiteral("43000")));
    button("cmdOpenPort").click();
    EXPECT_EQ(status(), QStringLiteral("COM1 (/dev/ttyUSB0) 未打开: 不支持 43000 bit/s"));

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
    problems[1] = QStringLiteral("device disconnected: /dev/ttyUSB0");
    window->SendCommand("01 03 00 1E 00 01");
    EXPECT_EQ(status(), QStringLiteral("COM1 (/dev/ttyUSB0): device disconnected: /dev/ttyUSB0"));
    EXPECT_TRUE(window->MonitorText().endsWith(QStringLiteral("01 03 00 1E 00 01 E4 0C\r\n")));
    EXPECT_TRUE(notifier.messages.empty());
}
