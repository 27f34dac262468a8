// The window over a Modbus TCP line that connects in the background, on virtual time: the test
// holds the name server (as one that takes its time) and plays the gateway on the loopback address.

#include "net/NetSio.h"
#include "tests/net/HeldResolver.h"
#include "tests/net/TcpPeer.h"
#include "tests/ui/WindowFixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <map>

namespace {

using Kind = PortProblem::Kind;

const char* const Name = "mbtcp://gateway.example:502";
const QString Connecting = QStringLiteral("COM1 (mbtcp://gateway.example:502 — Modbus TCP) 正在连接…");

ByteArray hex(const char* text) { return GetByteArrForHexString(text).value(); }

class ConnectingWindow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(settingsDir.isValid()); }

    // A window whose only port, COM1, is the line; the resolver answers as told once released.
    void loadWindow(const TcpConnection::Resolved& answer)
    {
        resolver = std::make_unique<HeldResolver>(answer);
        settings = std::make_unique<QSettings>(settingsDir.filePath("mv48t-tool.conf"), QSettings::IniFormat);
        sio = std::make_unique<NetSio>(std::map<int, std::string>{{1, Name}}, NetSio::DefaultConnectTimeoutMs,
                                       NetSio::ConnectMode::InBackground, resolver->resolver());
        const auto name = [](int port) { return port == 1 ? QString::fromLatin1(Name) : QString(); };
        window = std::make_unique<frmMain>(
            *sio, clock, [this] { return std::make_unique<VirtualTimer>(clock); }, notifier, *settings,
            [name](int port) { return name(port) + QStringLiteral(" — Modbus TCP"); },
            [this](int port) { return sio->lastError(port); }, name);
        window->Load();
        window->control<QComboBox>("ComboPort")->setCurrentIndex(0);
        window->control<QLineEdit>("Slaveaddr")->setText("1");
    }
    // Steps the window's time by 10 ms while waiting up to 5 ms for the line each step, until the
    // condition holds; real time gives up after 5 s.
    bool runUntil(const std::function<bool()>& holds)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!holds() && elapsed.elapsed() < 5000) {
            sio->waitReadable(1, 5);
            clock.advance(10);
        }
        return holds();
    }
    void click(const char* button) { window->control<QPushButton>(button)->click(); }
    QString status() { return window->control<QLabel>("lblStatus")->text(); }
    // The request that reaches the gateway next, without its transaction id.
    ByteArray nextRequest()
    {
        const ByteArray adu = gateway.read(12);
        return adu.size() > 2 ? ByteArray(adu.begin() + 2, adu.end()) : adu;
    }

    TcpPeer gateway;
    QTemporaryDir settingsDir;
    VirtualClock clock;
    RecordingNotifier notifier;
    std::unique_ptr<HeldResolver> resolver;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<NetSio> sio;
    std::unique_ptr<frmMain> window; // last: goes before the clock and the line it uses
};

} // namespace

// The open returns at once and says that the line connects; the window goes on meanwhile, and the
// presses made wait in their order, to go out once the line is connected. After the gateway went
// away the next press connects anew the same way.
TEST_F(ConnectingWindow, TheWindowGoesOnWhileTheLineConnects)
{
    loadWindow({{}, {{"127.0.0.1", gateway.port()}}});
    click("cmdOpenPort");
    EXPECT_EQ(status(), Connecting);
    EXPECT_TRUE(window->oComm()->PortOpen());
    click("Command20"); // the station address
    click("Command41"); // CH1's temperature
    clock.advance(5000);
    EXPECT_EQ(status(), Connecting);
    EXPECT_FALSE(window->monitorText().contains("发送")) << "nothing sent before the line is there";
    EXPECT_TRUE(notifier.messages.empty()) << notifier.texts().join('|').toStdString();

    resolver->release();
    ASSERT_TRUE(runUntil([&] { return status() != Connecting; }));
    EXPECT_EQ(status(), QStringLiteral("COM1 (mbtcp://gateway.example:502 — Modbus TCP) 已连接: "
                                       "网络端口不使用波特率、停止位和校验"));
    ASSERT_TRUE(gateway.accept());
    EXPECT_EQ(nextRequest(), hex("00 00 00 06 01 03 00 1E 00 01"));
    ASSERT_TRUE(gateway.write(hex("00 01 00 00 00 05 01 03 02 00 07")));
    ASSERT_TRUE(runUntil([&] { return window->control<QLineEdit>("fhGPRSaddr")->text() == "7"; }));
    EXPECT_EQ(nextRequest(), hex("00 00 00 06 01 03 00 28 00 01")) << "the second press follows the first";

    gateway.hangUp();
    ASSERT_TRUE(runUntil([&] { return sio->lastError(1).kind == Kind::ConnectionLost; }));
    click("Command20");
    EXPECT_EQ(status(), Connecting);
    clock.advance(1000);
    resolver->release();
    ASSERT_TRUE(runUntil([&] { return status() != Connecting; }));
    EXPECT_EQ(status(), QStringLiteral("COM1 (mbtcp://gateway.example:502 — Modbus TCP): 连接曾断开, 已重新连接"));
    ASSERT_TRUE(gateway.accept());
    EXPECT_EQ(nextRequest(), hex("00 00 00 06 01 03 00 1E 00 01"));
}

// An open whose connection cannot be made fails as one that could not connect at once: the port
// closes, and the presses that waited are not sent, the status line saying why. Closing the port
// while it connects gives them up as well.
TEST_F(ConnectingWindow, APressWaitingForAConnectionThatFailsIsNotSent)
{
    loadWindow({{Kind::Unresolved, "Name or service not known"}, {}});
    click("cmdOpenPort");
    click("Command20");
    resolver->release();
    ASSERT_TRUE(runUntil([&] { return !window->oComm()->PortOpen(); }));
    EXPECT_EQ(status(), QStringLiteral("无法打开 COM1 (mbtcp://gateway.example:502): 主机名无法解析 (请检查地址); "
                                       "1 个请求未发送"));
    EXPECT_TRUE(window->control<QPushButton>("cmdOpenPort")->isEnabled());
    EXPECT_FALSE(window->monitorText().contains("发送"));

    click("cmdOpenPort");
    click("Command20");
    EXPECT_TRUE(window->exchange()->isBusy());
    click("cmdClosePort");
    EXPECT_FALSE(window->exchange()->isBusy());
    EXPECT_EQ(window->exchange()->state(), Exchange::State::Idle);
    EXPECT_TRUE(notifier.messages.empty()) << notifier.texts().join('|').toStdString();
}
