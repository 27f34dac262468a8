// The window over network lines against real peers: pymodbus's Modbus TCP server, socat carrying
// RTU frames to the simulated module's pseudo-terminal, and the simulated module listening as a
// gateway, for a dropped connection and the scan. The window runs on the program's serial library,
// connecting in the background as the program does, and on virtual time: its timers step while
// the peers answer in real time.

#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "tests/net/PeerProgram.h"
#include "tests/sim/SimProgram.h"
#include "tests/ui/WindowFixture.h"
#include "ui/frmRecorder.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <csignal>
#include <functional>

namespace {

const QRegularExpression ModbusTcpName(QStringLiteral("mbtcp://127\\.0\\.0\\.1:(\\d+)"));

class NetworkWindow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(settingsDir.isValid()); }

    // A window whose only port, COM1, is the peer's name, opened through the port panel.
    void openWindowOn(const std::string& name, const char* replyTimeoutMs = "3000")
    {
        settings = std::make_unique<QSettings>(settingsDir.filePath("mv48t-tool.conf"), QSettings::IniFormat);
        settings->setValue("Ports/COM1", QString::fromStdString(name));
        settings->setValue("Config/ReplyTimeoutMs", replyTimeoutMs);
        settings->sync();
        sio = std::make_unique<QtSio>(PortMap::load(*settings), NetSio::ConnectMode::InBackground);
        QtSio& lines = *sio;
        window = std::make_unique<frmMain>(
            lines, clock, [this] { return std::make_unique<VirtualTimer>(clock); }, notifier, *settings,
            [&lines](int port) {
                return lines.portMap().device(port) ? lines.portMap().device(port)->toolTip() : QString();
            },
            [&lines](int port) { return lines.lastError(port); },
            [&lines](int port) {
                return lines.portMap().device(port) ? lines.portMap().device(port)->path : QString();
            });
        window->Load();
        window->control<QComboBox>("ComboPort")->setCurrentIndex(0);
        window->control<QPushButton>("cmdOpenPort")->click();
        ASSERT_TRUE(runUntil([this] { return !status().endsWith("正在连接…"); }));
        ASSERT_TRUE(window->oComm()->PortOpen()) << status().toStdString();
        window->control<QLineEdit>("Slaveaddr")->setText("1");
    }

    // Steps the window's time by 10 ms while waiting up to 5 ms for the peer each step, until the
    // condition holds; real time gives up after 10 s.
    bool runUntil(const std::function<bool()>& holds)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!holds() && elapsed.elapsed() < 10000) {
            sio->waitReadable(1, 5);
            clock.advance(10);
        }
        return holds();
    }
    // Presses the button and waits until the window has processed one more reply.
    bool exchange(const char* button)
    {
        const qsizetype replies = window->monitorText().count("接收: ");
        window->control<QPushButton>(button)->click();
        return runUntil([&] { return window->monitorText().count("接收: ") > replies; });
    }
    QString text(const char* box) { return window->control<QLineEdit>(box)->text(); }
    QString status() { return window->control<QLabel>("lblStatus")->text(); }

    QTemporaryDir settingsDir;
    VirtualClock clock;
    RecordingNotifier notifier;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<QtSio> sio;
    std::unique_ptr<frmMain> window; // last: goes before the clock and the library it uses
};

} // namespace

TEST_F(NetworkWindow, ReadsAndWritesAServerOfPymodbusOverModbusTcp)
{
    const PeerProgram server(MV48T_PYTHON3, {MV48T_REGISTERS_SERVER}, "mbtcp", ModbusTcpName);
    ASSERT_FALSE(server.name.empty()) << server.failure;
    openWindowOn(server.name);
    EXPECT_EQ(status(), QString::fromStdString("COM1 (" + server.name
                                               + " — Modbus TCP) 已连接: "
                                                 "网络端口不使用波特率、停止位和校验"));

    ASSERT_TRUE(exchange("Command45"));
    EXPECT_EQ(QStringList({text("PT_T1"), text("PT_T2"), text("PT_T3"), text("PT_T4")}),
              QStringList({"21.5", "-3.3", "错误", "250.1"}));
    ASSERT_TRUE(exchange("Command20"));
    EXPECT_EQ(text("fhGPRSaddr"), "1");
    window->control<QLineEdit>("fhGPRSaddr")->setText("7");
    ASSERT_TRUE(exchange("Command21"));
    ASSERT_TRUE(exchange("Command20"));
    EXPECT_EQ(text("fhGPRSaddr"), "7") << "the server keeps what was written";

    // The monitor shows the frames as RTU, and says once that the line is Modbus TCP.
    const QString monitor = window->monitorText();
    EXPECT_EQ(monitor.count("Modbus TCP:"), 1);
    EXPECT_TRUE(monitor.contains("发送: \r\n01 03 00 28 00 04 C4 01\r\n接收: \r\n01 03 08 00 D7 FF DF F8 00 09 C5 "));
    EXPECT_TRUE(notifier.messages.empty()) << notifier.texts().join('|').toStdString();
}

TEST_F(NetworkWindow, ReadsTheSimulatedModuleThroughSocatOverRtuOverTcp)
{
    SimProgram module({"--no-drift"});
    ASSERT_FALSE(module.slavePath.empty());
    const PeerProgram socat("socat",
                            {"-d", "-d", "-t", "0", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr",
                             QStringLiteral("FILE:%1,rawer,b9600").arg(QString::fromStdString(module.slavePath))},
                            "rtu+tcp", QRegularExpression(R"(listening on AF=2 127\.0\.0\.1:(\d+))"),
                            PeerProgram::Output::Errors);
    ASSERT_FALSE(socat.name.empty()) << socat.failure;
    openWindowOn(socat.name);

    ASSERT_TRUE(exchange("Command45"));
    EXPECT_EQ(QStringList({text("PT_T1"), text("PT_T2"), text("PT_T3"), text("PT_T4")}),
              QStringList({"23.5", "24.1", "22.8", "25.3"}));
    ASSERT_TRUE(exchange("Command20"));
    EXPECT_EQ(text("fhGPRSaddr"), "1");
    EXPECT_FALSE(window->monitorText().contains("Modbus TCP")) << "the frames travel as they are";
}

// The gateway closes the connection in the middle of a reply: the request's no-reply names the
// loss, and once the gateway answers again the next press connects anew, says so, and is answered.
TEST_F(NetworkWindow, ADroppedConnectionIsToldAndTheNextPressConnectsAgain)
{
    PeerProgram sim(MV48T_SIM_PROGRAM, {"--listen", "mbtcp://127.0.0.1:0", "--fault", "none,drop,none"}, "mbtcp",
                    ModbusTcpName);
    ASSERT_FALSE(sim.name.empty()) << sim.failure;
    openWindowOn(sim.name);
    ASSERT_TRUE(exchange("Command20"));
    EXPECT_EQ(text("fhGPRSaddr"), "1");

    sim.signal(SIGUSR1); // drop
    window->control<QPushButton>("Command20")->click();
    const QString lost = QString::fromStdString("COM1 (" + sim.name + "): 连接已断开 (下一个请求将重新连接)");
    ASSERT_TRUE(runUntil([&] { return status() == lost; })) << status().toStdString();

    sim.signal(SIGUSR1); // none
    window->control<QPushButton>("Command20")->click();
    EXPECT_EQ(status(), QString::fromStdString("COM1 (" + sim.name + " — Modbus TCP) 正在连接…"));
    const QString again = QString::fromStdString("COM1 (" + sim.name + " — Modbus TCP): 连接曾断开, 已重新连接");
    ASSERT_TRUE(runUntil([&] { return status() == again; })) << status().toStdString();
    ASSERT_TRUE(runUntil([&] { return text("fhGPRSaddr") == "1"; }));
}

// A gateway that answers the station read late, right before the reply to the next request: the
// late reply's transaction id is that of a request the window no longer waits for, so it is
// dropped, and the temperature box shows the temperature.
TEST_F(NetworkWindow, AGatewaysLateReplyIsNeverTheNextRequestsAnswer)
{
    const PeerProgram sim(MV48T_SIM_PROGRAM, {"--no-drift", "--listen", "mbtcp://127.0.0.1:0", "--fault", "late"},
                          "mbtcp", ModbusTcpName);
    ASSERT_FALSE(sim.name.empty()) << sim.failure;
    openWindowOn(sim.name, "300");
    ASSERT_TRUE(exchange("Command37"));
    const QString temperature = text("device_Temp");
    ASSERT_FALSE(temperature.trimmed().isEmpty());

    window->control<QPushButton>("Command20")->click(); // its reply is held back
    ASSERT_TRUE(runUntil([&] { return status().contains("无应答"); })) << status().toStdString();
    clock.advance(1000); // the station read is forgotten

    ASSERT_TRUE(exchange("Command37"));
    EXPECT_EQ(text("device_Temp"), temperature);
    EXPECT_TRUE(status().contains("通信正常")) << status().toStdString();
    EXPECT_EQ(window->monitorText().count("接收: "), 2) << "the late reply is no frame of the window's";
}

// The scan probes the network port once and finds the module there.
TEST_F(NetworkWindow, TheScanFindsTheModuleBehindAGatewayWithOneProbe)
{
    const PeerProgram sim(MV48T_SIM_PROGRAM, {"--listen", "mbtcp://127.0.0.1:0"}, "mbtcp", ModbusTcpName);
    ASSERT_FALSE(sim.name.empty()) << sim.failure;
    openWindowOn(sim.name);
    window->control<QPushButton>("cmdClosePort")->click();
    window->control<QPushButton>("Command1")->click();
    ASSERT_TRUE(runUntil([&] { return window->oAC() == nullptr; }));
    const QString monitor = window->monitorText();
    EXPECT_EQ(monitor.count("开始检测: COM-1"), 1);
    EXPECT_TRUE(monitor.contains(QString::fromStdString("完成检测: COM-1, " + sim.name + ", 通讯正常")));
}

// The recorder samples a module behind either kind of network line, as it does on a serial one:
// every sample answered, the values of the module.
TEST_F(NetworkWindow, TheRecorderSamplesAModuleBehindEitherKindOfNetworkLine)
{
    for (const char* kind : {"mbtcp", "rtu+tcp"}) {
        SCOPED_TRACE(kind);
        const PeerProgram sim(
            MV48T_SIM_PROGRAM, {"--no-drift", "--listen", QStringLiteral("%1://127.0.0.1:0").arg(kind)}, kind,
            QRegularExpression(QStringLiteral("%1://127\\.0\\.0\\.1:(\\d+)").arg(QRegularExpression::escape(kind))));
        ASSERT_FALSE(sim.name.empty()) << sim.failure;
        openWindowOn(sim.name);
        window->control<QPushButton>("cmdRecorder")->click();
        frmRecorder* recorder = window->recorder();
        ASSERT_NE(recorder, nullptr);
        recorder->findChild<QPushButton*>(QStringLiteral("cmdRun"))->click();
        ASSERT_TRUE(runUntil([&] { return recorder->stats().samples() >= 3; }));
        recorder->close();
        EXPECT_EQ(recorder->stats().noReplies(), 0);
        EXPECT_EQ(recorder->stats().failures(), 0);
        const auto* stats = recorder->findChild<QTableWidget*>(QStringLiteral("tblStats"));
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(stats->item(0, 0)->text().toDouble(), 23.5) << "CH1 now";
        EXPECT_EQ(stats->item(3, 0)->text().toDouble(), 25.3) << "CH4 now";
        window.reset();
    }
}
