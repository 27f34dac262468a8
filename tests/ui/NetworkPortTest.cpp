#include "modbus/Mbap.h"
#include "tests/ui/ScanLines.h"
#include "tests/ui/WindowFixture.h"
#include "ui/frmBusScan.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <map>

namespace {

using Kind = PortProblem::Kind;

// A window whose COM5 is a Modbus TCP gateway and COM6 a serial device server, on a scripted line
// that plays the network library: it raises the wire packets a Modbus TCP line would.
class NetworkPort : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        sio.openablePorts = {1, 5, 6};
        loadWindow([this](int port) { return describe(port); },
                   [this](int port) { return problems.contains(port) ? problems[port] : PortProblem{}; },
                   [this](int port) { return names.contains(port) ? names[port] : QString(); });
    }
    QString describe(int port)
    {
        if (!names.contains(port))
            return {};
        return names[port] + (port == 5 ? QStringLiteral(" — Modbus TCP") : QStringLiteral(" — RTU over TCP"));
    }
    QString status() { return control<QLabel>("lblStatus")->text(); }
    void select(const char* listName, const char* entry)
    {
        list(listName).setCurrentIndex(list(listName).findText(QString::fromUtf8(entry)));
    }
    void openCom(int port)
    {
        list("ComboPort").setCurrentIndex(list("ComboPort").findText(QStringLiteral("COM%1").arg(port)));
        button("cmdOpenPort").click();
        ASSERT_TRUE(window->oComm()->PortOpen());
    }
    // Each write goes out as the ADU under the next transaction id, as on the wire.
    void wrapWrites()
    {
        sio.onWrite = [this](int port, const ByteArray& frame) {
            sio.OnWire.raise({port, WirePacket::Kind::Sent, Modbus::aduOfRtu(frame, ++transaction).value()});
        };
    }
    // The module's reply, as the line reads it from an ADU of this transaction id.
    void reply(const char* rtuWithoutCrc, std::uint16_t id)
    {
        const ByteArray rtu = WithCrc(rtuWithoutCrc);
        sio.OnWire.raise({5, WirePacket::Kind::Received, Modbus::aduOfRtu(rtu, id).value()});
        sio.feed(rtu);
    }

    std::map<int, QString> names{{5, QStringLiteral("mbtcp://10.0.0.20:502")},
                                 {6, QStringLiteral("rtu+tcp://10.0.0.21:4001")}};
    std::map<int, PortProblem> problems;
    std::uint16_t transaction = 0;
};

} // namespace

// The lists' settings mean nothing on a network line: it opens at the port object's own, even
// with a rate that has no library code, and the status line says so.
TEST_F(NetworkPort, OpensWithoutTheLineSettingsAndSaysSo)
{
    select("Combt", "43000");
    select("StopBit", "2");
    select("Parity", "Even");
    const qsizetype monitorBefore = window->monitorText().size();
    openCom(5);
    EXPECT_EQ(sio.lastBaudCode, 12) << "9600";
    EXPECT_EQ(sio.lastMode, 3) << "8 N 1";
    EXPECT_EQ(status(), QStringLiteral("COM5 (mbtcp://10.0.0.20:502 — Modbus TCP) 已连接: "
                                       "网络端口不使用波特率、停止位和校验"));
    EXPECT_EQ(ScanLines::linesAfter(window->monitorText(), monitorBefore),
              QStringList{QStringLiteral("Modbus TCP: 监视窗口按 RTU 格式显示帧 (含 CRC), 线路上收发的是 MBAP 报文 "
                                         "(见通信日志)")});

    // A device server carries the frames themselves: nothing to say in the monitor.
    button("cmdClosePort").click();
    const qsizetype monitorAtSecondOpen = window->monitorText().size();
    openCom(6);
    EXPECT_EQ(status(), QStringLiteral("COM6 (rtu+tcp://10.0.0.21:4001 — RTU over TCP) 已连接: "
                                       "网络端口不使用波特率、停止位和校验"));
    EXPECT_EQ(window->monitorText().size(), monitorAtSecondOpen);
}

// The monitor shows the frames; the traffic log has the ADUs that carried them as well.
TEST_F(NetworkPort, TheTrafficLogHoldsTheAdusBesideTheFrames)
{
    const QString path = settingsDir.filePath("traffic.log");
    settings().setValue("Log/File", path);
    window->setTrafficLogActive(true);
    openCom(5);
    wrapWrites();
    control<QLineEdit>("Slaveaddr")->setText("1");
    button("Command41").click();
    reply("01 03 02 00 EB", 1);
    clock.advance(1000);
    EXPECT_TRUE(
        window->monitorText().endsWith("发送: \r\n01 03 00 28 00 01 04 02\r\n接收: \r\n01 03 02 00 EB F8 0B\r\n"));
    window->setTrafficLogActive(false);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.mid(24);
    EXPECT_EQ(lines, (QStringList{
                         "MBAP TX 00 01 00 00 00 06 01 03 00 28 00 01",
                         "TX 01 03 00 28 00 01 04 02  read ch1.temperature",
                         "MBAP RX 00 01 00 00 00 05 01 03 02 00 EB",
                         "RX 01 03 02 00 EB F8 0B  ch1.temperature = 23.5",
                     }));
}

// A reply of another transaction id is dropped by the line: the status line names it, and the
// request's no-reply says why it got none.
TEST_F(NetworkPort, AReplyOfAnotherTransactionIsNamedWhenTheRequestGoesUnanswered)
{
    openCom(5);
    wrapWrites();
    control<QLineEdit>("Slaveaddr")->setText("1");
    button("Command20").click();
    sio.OnWire.raise({5, WirePacket::Kind::Unrequested, Modbus::aduOfRtu(WithCrc("01 03 02 00 01"), 0x2A).value()});
    EXPECT_EQ(status(), QStringLiteral("COM5: 收到的 Modbus TCP 应答事务号 002A 不对应任何请求, 已丢弃"));
    clock.advance(1000);
    EXPECT_EQ(status(), QStringLiteral("COM5: 无应答 (收到的 Modbus TCP 应答事务号 002A 不对应任何请求, 已丢弃)"));

    // The next request starts afresh.
    button("Command20").click();
    clock.advance(1000);
    EXPECT_EQ(status(), QStringLiteral("COM5: 无应答: 请检查站地址, 以及串口服务器或网关的地址和串口设置"));

    sio.OnWire.raise({5, WirePacket::Kind::Unframed, {0x00, 0xFF, 0x3C, 0x11}});
    EXPECT_EQ(status(), QStringLiteral("COM5: 已丢弃 4 字节, 不是 Modbus TCP 报文: 00 FF 3C …"));
}

// A connection that drops while a request waits is its no-reply's reason; one that dropped while
// the line was idle is connected anew by the next request, which says so once.
TEST_F(NetworkPort, ALostConnectionIsToldAndSoIsTheReconnect)
{
    openCom(5);
    control<QLineEdit>("Slaveaddr")->setText("1");
    button("Command20").click();
    problems[5] = {Kind::ConnectionLost, "mbtcp://10.0.0.20:502", "closed by the peer"};
    clock.advance(1000);
    EXPECT_EQ(status(), QStringLiteral("COM5 (mbtcp://10.0.0.20:502): 连接已断开 (下一个请求将重新连接)"));

    // The write finds the connection gone and connects anew, as the line does.
    sio.onWrite = [this](int port, const ByteArray&) {
        if (problems.erase(5) > 0)
            sio.OnWire.raise({port, WirePacket::Kind::Connected, {}});
    };
    button("Command20").click();
    EXPECT_EQ(status(), QStringLiteral("COM5 (mbtcp://10.0.0.20:502 — Modbus TCP): 连接曾断开, 已重新连接"));
    clock.advance(1000);
    const QString noReply = QStringLiteral("COM5: 无应答: 请检查站地址, 以及串口服务器或网关的地址和串口设置");
    EXPECT_EQ(status(), noReply);
    button("Command20").click();
    EXPECT_EQ(status(), noReply) << "the reconnect is said once";

    // A server that is still away refuses the new connection.
    problems[5] = {Kind::ConnectionLost, "mbtcp://10.0.0.20:502", "closed by the peer"};
    sio.onWrite = [this](int, const ByteArray&) { problems[5] = {Kind::Refused, "mbtcp://10.0.0.20:502", ""}; };
    button("Command20").click();
    EXPECT_EQ(status(), QStringLiteral("COM5 (mbtcp://10.0.0.20:502): 连接被拒绝 (请检查地址和端口)"));
}

// The scan probes a network port once, naming it instead of a rate; a find there leaves the
// PC rate as it was.
TEST_F(NetworkPort, TheScanProbesANetworkPortOnce)
{
    sio.openablePorts = {5};
    select("Combt", "19200");
    sio.onWrite = [this](int port, const ByteArray& frame) {
        if (port == 5 && frame == ScanLines::Probe)
            clock.schedule(20, [this] { sio.feed(WithCrc("00 03 0A 00 00 00 00 00 00 00 00 00 00")); });
    };
    const qsizetype monitorBefore = window->monitorText().size();
    button("Command1").click();
    ASSERT_TRUE(clock.advanceUntil([this] { return window->oAC() == nullptr; }, 60000, 10));
    const QStringList lines = ScanLines::linesAfter(window->monitorText(), monitorBefore);
    ASSERT_GE(lines.size(), 5);
    const ByteArray found = WithCrc("00 03 0A 00 00 00 00 00 00 00 00 00 00");
    const QStringList expected = QStringList{"开始检测: COM-5, mbtcp://10.0.0.20:502"} + ScanLines::received(found)
                               + QStringList{"完成检测: COM-5, mbtcp://10.0.0.20:502, 通讯正常", ScanLines::ScanDone};
    EXPECT_EQ(lines.mid(lines.size() - 5), expected);
    EXPECT_EQ(lines.filter("COM-5").size(), 2) << "one attempt";
    EXPECT_EQ(list("ComboPort").currentText(), "COM5");
    EXPECT_EQ(list("Combt").currentText(), "19200");
}

// The bus scan reads a network port's stations once, whatever rates and parities are ticked: the
// device server or gateway has its own. Its row shows no rate, and "使用" leaves the PC's line
// settings as they were.
TEST_F(NetworkPort, TheBusScanReadsANetworkPortOnceWithoutRates)
{
    select("ComboPort", "COM5");
    select("Combt", "19200");
    const ByteArray stationZeroRead = WithCrc("00 03 00 1E 00 04");
    const ByteArray stationRead = WithCrc("07 03 00 1E 00 04"); // confirms the find
    sio.onWrite = [&](int port, const ByteArray& frame) {
        if (port == 5 && frame == stationZeroRead)
            clock.schedule(20, [this] { sio.feed(WithCrc("00 03 08 00 07 00 05 01 35 3A 7C")); });
        if (port == 5 && frame == stationRead)
            clock.schedule(20, [this] { sio.feed(WithCrc("07 03 08 00 07 00 05 01 35 3A 7C")); });
    };
    button("cmdBusScan").click();
    frmBusScan* scan = window->busScan();
    ASSERT_NE(scan, nullptr);
    auto* parity = scan->findChild<QComboBox*>(QStringLiteral("cboScanParity"));
    parity->setCurrentIndex(parity->findText(QStringLiteral("全部")));
    scan->findChild<QPushButton*>(QStringLiteral("cmdScanStart"))->click();
    ASSERT_TRUE(clock.advanceUntil([&] { return !scan->running(); }, 60000));

    EXPECT_EQ(sio.writes, (std::vector<ByteArray>{stationZeroRead, stationRead}))
        << "one read and its confirmation, not one a rate and parity: "
        << scan->findChild<QLabel*>(QStringLiteral("lblScanState"))->text().toStdString();
    auto* table = scan->findChild<QTableWidget*>(QStringLiteral("tblModules"));
    ASSERT_EQ(table->rowCount(), 1);
    QStringList cells;
    for (int column = 0; column < 5; ++column)
        cells << table->item(0, column)->text();
    EXPECT_EQ(cells.join(QStringLiteral(" | ")), "7 | 网络端口 | - | 14972 | 30.9 ℃");

    qobject_cast<QPushButton*>(table->cellWidget(0, 5))->click();
    EXPECT_TRUE(window->oComm()->PortOpen());
    EXPECT_EQ(list("ComboPort").currentText(), "COM5");
    EXPECT_EQ(list("Combt").currentText(), "19200");
    EXPECT_EQ(control<QLineEdit>("Slaveaddr")->text(), "7");
}
