#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "serial/OpenLine.h"
#include "tests/net/TcpPeer.h"
#include "tests/platform/PtyPair.h"
#include "tests/support/PortProblemPrinter.h"

#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

ByteArray hex(const char* text) { return GetByteArrForHexString(text).value(); }

// A settings file whose [Ports] name the given devices and network lines.
class PortsFile {
public:
    explicit PortsFile(const std::map<int, QString>& ports)
        : m_settings(m_dir.filePath(QStringLiteral("mv48t-tool.conf")), QSettings::IniFormat)
    {
        for (const auto& [port, path] : ports)
            m_settings.setValue(QStringLiteral("Ports/COM%1").arg(port), path);
        m_settings.sync();
    }
    QSettings& settings() { return m_settings; }

private:
    QTemporaryDir m_dir;
    QSettings m_settings;
};

} // namespace

TEST(PortMap, NetworkEntriesAreDescribedByTheirKind)
{
    PortsFile file({{1, QStringLiteral("/dev/ttyS0")},
                    {5, QStringLiteral("mbtcp://10.0.0.20")},
                    {6, QStringLiteral("rtu+tcp://[fd00::21]:4001")},
                    {7, QStringLiteral("tcp://10.0.0.22:502")}});
    const PortMap map = PortMap::fromSettings(file.settings(), {});
    ASSERT_EQ(map.ports(), (std::vector<int>{1, 5, 6, 7}));
    EXPECT_EQ(map.device(5)->toolTip(), QStringLiteral("mbtcp://10.0.0.20 — Modbus TCP"));
    EXPECT_EQ(map.device(6)->toolTip(), QStringLiteral("rtu+tcp://[fd00::21]:4001 — RTU over TCP"));
    EXPECT_EQ(map.device(7)->toolTip(), QStringLiteral("tcp://10.0.0.22:502")) << "no kind to name";
    EXPECT_EQ(map.device(1)->toolTip(), QStringLiteral("/dev/ttyS0"));

    // A network name after mv48t -p stands for itself, as a device path does.
    const PortMap given = PortMap::fromDevices({SerialDevice{.path = QStringLiteral("mbtcp://10.0.0.20:1502")}});
    EXPECT_EQ(given.device(1)->description, QStringLiteral("Modbus TCP"));
}

// One library for both: the serial device goes to Qt Serial Port, the network line to its socket,
// and its wire packets come out of the library the window holds.
TEST(QtSio, HandsNetworkPortsToTheNetworkLine)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isOpen());
    TcpPeer peer;
    const std::string refused = "mbtcp://127.0.0.1:" + std::to_string(RefusingPort());
    PortsFile file(
        {{1, pty.slavePath()}, {2, QString::fromStdString(peer.name("mbtcp"))}, {3, QString::fromStdString(refused)}});
    QtSio sio(PortMap::load(file.settings()));
    std::vector<WirePacket> packets;
    const Subscription wire = sio.OnWire.subscribe([&](const WirePacket& p) { packets.push_back(p); });

    for (const int port : {1, 2})
        ASSERT_EQ(OpenLine(sio, port, LineSettings{}, WriteTimeoutRule::LongestRequest), OpenLineResult::Opened)
            << sio.lastError(port);
    EXPECT_EQ(OpenLine(sio, 3, LineSettings{}, WriteTimeoutRule::LongestRequest), OpenLineResult::SettingFailed);
    EXPECT_EQ(sio.lastError(3), (PortProblem{PortProblem::Kind::Refused, refused, ""}));
    ASSERT_TRUE(peer.accept());

    const ByteArray request = WithCrc("01 03 00 1E 00 01");
    ASSERT_EQ(sio.sio_write(2, request.data(), static_cast<int>(request.size())), 8);
    EXPECT_EQ(peer.read(12), hex("00 01 00 00 00 06 01 03 00 1E 00 01"));
    ASSERT_TRUE(peer.write(hex("00 01 00 00 00 05 01 03 02 00 05")));
    ASSERT_TRUE(sio.waitReadable(2, 2000));
    std::uint8_t buf[64];
    EXPECT_EQ(ByteArray(buf, buf + std::max(sio.sio_read(2, buf, sizeof buf), 0)), WithCrc("01 03 02 00 05"));
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].kind, WirePacket::Kind::Connected);
    EXPECT_EQ(packets[1].kind, WirePacket::Kind::Sent);
    EXPECT_EQ(packets[2].kind, WirePacket::Kind::Received);
    EXPECT_EQ(packets[2].port, 2);

    // The serial port is untouched by all this.
    ASSERT_EQ(sio.sio_write(1, request.data(), static_cast<int>(request.size())), 8);
    EXPECT_EQ(pty.readFromMaster(8, 2000), QByteArray(reinterpret_cast<const char*>(request.data()), 8));
    EXPECT_EQ(sio.sio_read(1, buf, sizeof buf), 0);
}

// Each routine of a port goes to the line that serves it: the network line's answers differ from
// a serial port's where the two tell apart (the rate last set, replies told apart by transaction
// id, a reply begun, the write timeout), and a wait to the microsecond waits on the connection.
TEST(QtSio, EachRoutineOfANetworkPortIsTheNetworkLines)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isOpen());
    TcpPeer peer;
    PortsFile file({{1, pty.slavePath()}, {2, QString::fromStdString(peer.name("mbtcp"))}});
    QtSio sio(PortMap::load(file.settings()));
    for (const int port : {1, 2})
        ASSERT_EQ(OpenLine(sio, port, LineSettings{.baudRate = 19200}, WriteTimeoutRule::LongestRequest),
                  OpenLineResult::Opened)
            << sio.lastError(port);
    ASSERT_TRUE(peer.accept());

    EXPECT_EQ(sio.sio_getbaud(2), 19200);
    ASSERT_EQ(sio.sio_SetWriteTimeouts(2, 321), 0);
    std::uint32_t timeout = 0;
    ASSERT_EQ(sio.sio_GetWriteTimeouts(2, timeout), 0);
    EXPECT_EQ(timeout, 321u);
    ASSERT_EQ(sio.sio_GetWriteTimeouts(1, timeout), 0);
    EXPECT_NE(timeout, 321u) << "the serial port keeps its own";
    EXPECT_TRUE(sio.sio_awaitLatest(2, 1));
    EXPECT_FALSE(sio.sio_awaitLatest(1, 1));
    EXPECT_EQ(sio.sio_lowlatency(2, 1), -1);

    const ByteArray request = WithCrc("01 03 00 1E 00 01");
    ASSERT_EQ(sio.sio_write(2, request.data(), static_cast<int>(request.size())), 8);
    ASSERT_EQ(peer.read(12).size(), 12u);
    ASSERT_TRUE(peer.write(hex("00 01 00 00 00 05 01 03")));
    ASSERT_TRUE(sio.waitReadable(2, std::chrono::microseconds(2'000'000)));
    std::uint8_t buf[64];
    EXPECT_EQ(sio.sio_read(2, buf, sizeof buf), 0) << "a Modbus TCP line holds a reply until it is whole";
    EXPECT_TRUE(sio.sio_replyBegun(2));
    EXPECT_FALSE(sio.sio_replyBegun(1));
    ASSERT_TRUE(peer.write(hex("02 00 05")));
    ASSERT_TRUE(sio.waitReadable(2, std::chrono::microseconds(2'000'000)));
    EXPECT_EQ(ByteArray(buf, buf + std::max(sio.sio_read(2, buf, sizeof buf), 0)), WithCrc("01 03 02 00 05"));
}
