#include "net/NetSio.h"

#include "core/VirtualTime.h"
#include "modbus/FrameCodec.h"
#include "serial/OpenLine.h"
#include "serial/cComm.h"
#include "tests/net/HeldResolver.h"
#include "tests/net/TcpPeer.h"
#include "tests/support/Frames.h"
#include "tests/support/PortProblemPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kind = PortProblem::Kind;

constexpr int Port = 1;

ByteArray hex(const char* text) { return GetByteArrForHexString(text).value(); }

// A network port at COM1 over a peer the test plays, with every wire packet recorded.
class NetSioOn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(peer.port(), 0); }

    // Opens COM1 as the kind of line named, as the port object does, and takes the connection at
    // the peer.
    void open(const char* kind)
    {
        sio = std::make_unique<NetSio>(std::map<int, std::string>{{Port, peer.name(kind)}});
        wire = sio->OnWire.subscribe([this](const WirePacket& packet) { packets.push_back(packet); });
        ASSERT_EQ(OpenLine(*sio, Port, LineSettings{}, WriteTimeoutRule::LongestRequest), OpenLineResult::Opened)
            << sio->lastError(Port);
        ASSERT_TRUE(peer.accept());
    }
    // Opens COM1, a Modbus TCP line connecting in the background with the resolver given: the
    // open returns at once.
    void openInTheBackground(const TcpConnection::Resolver& resolver, int connectTimeoutMs = 2000)
    {
        sio = std::make_unique<NetSio>(std::map<int, std::string>{{Port, "mbtcp://gateway.example:502"}},
                                       connectTimeoutMs, NetSio::ConnectMode::InBackground, resolver);
        wire = sio->OnWire.subscribe([this](const WirePacket& packet) { packets.push_back(packet); });
        ASSERT_EQ(OpenLine(*sio, Port, LineSettings{}, WriteTimeoutRule::LongestRequest), OpenLineResult::Opened)
            << sio->lastError(Port);
    }
    // The peer's address, as a resolver gives it.
    TcpConnection::Resolved peerAddress() const { return {{}, {{"127.0.0.1", peer.port()}}}; }
    int readOnce()
    {
        std::uint8_t buf[1024];
        return sio->sio_read(Port, buf, sizeof buf);
    }

    bool write(const ByteArray& frame)
    {
        return sio->sio_write(Port, frame.data(), static_cast<int>(frame.size())) == static_cast<int>(frame.size());
    }

    // What the port reads within ms: bytes as they come, until a read finds nothing more once
    // some have come, or fails.
    ByteArray read(int ms = 2000)
    {
        ByteArray got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::uint8_t buf[1024];
            const int n = sio->sio_read(Port, buf, sizeof buf);
            if (n < 0) {
                failedReads++;
                break;
            }
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
                continue;
            }
            if (!sio->waitReadable(Port, got.empty() ? 50 : 20) && !got.empty())
                break;
        }
        return got;
    }

    std::vector<std::string> wireLog() const
    {
        std::vector<std::string> lines;
        for (const WirePacket& p : packets) {
            const char* kind = p.kind == WirePacket::Kind::Connecting    ? "connecting"
                             : p.kind == WirePacket::Kind::Connected     ? "connected"
                             : p.kind == WirePacket::Kind::ConnectFailed ? "not connected"
                             : p.kind == WirePacket::Kind::Sent          ? "sent"
                             : p.kind == WirePacket::Kind::Received      ? "received"
                             : p.kind == WirePacket::Kind::Unrequested   ? "unrequested"
                             : p.kind == WirePacket::Kind::Late          ? "late"
                                                                         : "unframed";
            lines.push_back(p.bytes.empty() ? kind : std::string(kind) + " " + GetHEXString(p.bytes));
        }
        return lines;
    }

    TcpPeer peer;
    std::unique_ptr<NetSio> sio;
    Subscription wire;
    std::vector<WirePacket> packets;
    int failedReads = 0;
};

TEST_F(NetSioOn, ModbusTcpSendsAdusAndReadsTheirRepliesAsRtuFrames)
{
    open("mbtcp");
    ASSERT_TRUE(write(WithCrc("01 03 00 1E 00 01")));
    EXPECT_EQ(peer.read(12), hex("00 01 00 00 00 06 01 03 00 1E 00 01"));
    ASSERT_TRUE(peer.write(hex("00 01 00 00 00 05 01 03 02 00 05")));
    EXPECT_EQ(read(), WithCrc("01 03 02 00 05"));

    // The next request goes under the next transaction id.
    ASSERT_TRUE(write(WithCrc("07 06 02 F8 FF F1")));
    EXPECT_EQ(peer.read(12), hex("00 02 00 00 00 06 07 06 02 F8 FF F1"));
    ASSERT_TRUE(peer.write(hex("00 02 00 00 00 06 07 06 02 F8 FF F1")));
    EXPECT_EQ(read(), WithCrc("07 06 02 F8 FF F1"));

    EXPECT_EQ(wireLog(), (std::vector<std::string>{
                             "connected",
                             "sent 00 01 00 00 00 06 01 03 00 1E 00 01",
                             "received 00 01 00 00 00 05 01 03 02 00 05",
                             "sent 00 02 00 00 00 06 07 06 02 F8 FF F1",
                             "received 00 02 00 00 00 06 07 06 02 F8 FF F1",
                         }));
    EXPECT_FALSE(sio->lastError(Port));
}

// What a gateway may do to the stream: each row is what the peer sends after the request went
// out as transaction 1, and what the port reads of it.
TEST_F(NetSioOn, ModbusTcpRepliesAreMatchedByTransactionId)
{
    const struct {
        const char* name;
        std::vector<const char*> sent; // by the peer, one TCP write each
        ByteArray read;
        std::vector<std::string> dropped;
        // clang-format off
    } cases[] = {
        {"reply in two parts", {"00 01 00 00 00 05 01 03", "02 00 05"}, WithCrc("01 03 02 00 05"), {}},
        {"wrong transaction id", {"00 02 00 00 00 05 01 03 02 00 05"}, {},
         {"unrequested 00 02 00 00 00 05 01 03 02 00 05"}},
        {"noise before the reply", {"00 FF 3C 00 01 00 00 00 05 01 03 02 00 05"}, WithCrc("01 03 02 00 05"),
         {"unframed 00 FF 3C"}},
        {"a second reply to the same request", {"00 01 00 00 00 05 01 03 02 00 05 00 01 00 00 00 05 01 03 02 00 06"},
         WithCrc("01 03 02 00 05"), {"unrequested 00 01 00 00 00 05 01 03 02 00 06"}},
        {"exception", {"00 01 00 00 00 03 01 83 02"}, WithCrc("01 83 02"), {}},
        {"reply from another unit", {"00 01 00 00 00 05 09 03 02 00 05"}, WithCrc("09 03 02 00 05"), {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        packets.clear();
        open("mbtcp");
        ASSERT_TRUE(write(WithCrc("01 03 00 1E 00 01")));
        ASSERT_EQ(peer.read(12).size(), 12u);
        for (const char* part : c.sent) {
            ASSERT_TRUE(peer.write(hex(part)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(GetHEXString(read(300)), GetHEXString(c.read));
        std::vector<std::string> dropped;
        for (const std::string& line : wireLog())
            if (line.rfind("unrequested", 0) == 0 || line.rfind("unframed", 0) == 0)
                dropped.push_back(line);
        EXPECT_EQ(dropped, c.dropped);
        sio.reset();
    }
}

// A reply that comes after its request timed out still answers it: the exchange above takes it
// as that request's late reply, and the next request's reply comes after it.
TEST_F(NetSioOn, ModbusTcpLateReplyComesBeforeTheNext)
{
    open("mbtcp");
    ASSERT_TRUE(write(WithCrc("01 03 00 1E 00 01")));
    ASSERT_TRUE(write(WithCrc("01 03 00 1F 00 01")));
    ASSERT_EQ(peer.read(24).size(), 24u);
    ASSERT_TRUE(peer.write(hex("00 01 00 00 00 05 01 03 02 00 05 00 02 00 00 00 05 01 03 02 00 03")));
    ByteArray both = WithCrc("01 03 02 00 05");
    const ByteArray second = WithCrc("01 03 02 00 03");
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(read(), both);
}

// Once its reader no longer waits for a request's reply, that reply is dropped as late when it
// comes, however much it looks like the answer to the request after it; a reply of that request
// begun and not yet whole counts as begun, a late one's does not.
TEST_F(NetSioOn, ModbusTcpDropsTheLateReplyOfARequestNoLongerWaitedFor)
{
    open("mbtcp");
    ASSERT_TRUE(write(WithCrc("01 03 00 1E 00 01")));
    ASSERT_EQ(peer.read(12).size(), 12u);
    EXPECT_TRUE(sio->sio_awaitLatest(Port, 0));
    ASSERT_TRUE(write(WithCrc("01 03 03 C0 00 01")));
    ASSERT_EQ(peer.read(12).size(), 12u);

    ASSERT_TRUE(peer.write(hex("00 01 00 00 00 05 01 03")));
    EXPECT_EQ(read(100), ByteArray{});
    EXPECT_FALSE(sio->sio_replyBegun(Port)) << "transaction 1 is no longer waited for";
    ASSERT_TRUE(peer.write(hex("02 00 01 00 02 00 00")));
    EXPECT_EQ(read(100), ByteArray{});
    EXPECT_TRUE(sio->sio_replyBegun(Port)) << "transaction 2 has begun";
    ASSERT_TRUE(peer.write(hex("00 05 01 03 02 00 00")));
    EXPECT_EQ(read(), WithCrc("01 03 02 00 00"));
    EXPECT_FALSE(sio->sio_replyBegun(Port));
    EXPECT_EQ(wireLog(), (std::vector<std::string>{
                             "connected",
                             "sent 00 01 00 00 00 06 01 03 00 1E 00 01",
                             "sent 00 02 00 00 00 06 01 03 03 C0 00 01",
                             "late 00 01 00 00 00 05 01 03 02 00 01",
                             "received 00 02 00 00 00 05 01 03 02 00 00",
                         }));
}

// RTU over TCP carries no mark of the request a reply answers: telling them apart is its reader's.
TEST_F(NetSioOn, RtuOverTcpLeavesTellingRepliesApartToItsReader)
{
    open("rtu+tcp");
    EXPECT_FALSE(sio->sio_awaitLatest(Port, 0));
    ASSERT_TRUE(peer.write(hex("01 03")));
    EXPECT_FALSE(sio->sio_replyBegun(Port));
}

TEST_F(NetSioOn, RtuOverTcpCarriesTheFramesAsTheyAre)
{
    open("rtu+tcp");
    const ByteArray request = WithCrc("01 03 00 1E 00 01");
    ASSERT_TRUE(write(request));
    EXPECT_EQ(peer.read(request.size()), request);
    const ByteArray noisy = {0x01, 0x03, 0x02, 0x00, 0x05, 0x79, 0x84, 0x00, 0xFF};
    ASSERT_TRUE(peer.write(noisy));
    EXPECT_EQ(read(), noisy);
    EXPECT_EQ(wireLog(), std::vector<std::string>{"connected"}) << "the frames are what goes on the wire";
}

// A dropped connection is told by one failed read; reads then find nothing until the next write,
// which connects anew.
TEST_F(NetSioOn, ADroppedConnectionIsReportedOnceAndTheNextWriteConnects)
{
    for (const char* kind : {"mbtcp", "rtu+tcp"}) {
        SCOPED_TRACE(kind);
        open(kind);
        peer.hangUp();
        failedReads = 0;
        EXPECT_EQ(read(300), ByteArray{});
        EXPECT_EQ(failedReads, 1);
        EXPECT_EQ(sio->lastError(Port).kind, Kind::ConnectionLost);
        EXPECT_EQ(sio->lastError(Port).device, peer.name(kind));
        EXPECT_EQ(sio->lastError(Port).detail, "closed by the peer");
        failedReads = 0;
        EXPECT_EQ(read(100), ByteArray{});
        EXPECT_EQ(failedReads, 0);

        const ByteArray request = WithCrc("01 03 00 1E 00 01");
        packets.clear();
        ASSERT_TRUE(write(request));
        ASSERT_TRUE(peer.accept());
        EXPECT_EQ(peer.read(1).size(), 1u);
        EXPECT_FALSE(sio->lastError(Port));
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets.front().kind, WirePacket::Kind::Connected) << "before the request goes out";
        sio.reset();
    }
}

// The peer goes while the reply is half sent: the half is no reply, and the loss is told.
TEST_F(NetSioOn, AConnectionClosedInTheMiddleOfAReplyLeavesNoReply)
{
    open("mbtcp");
    ASSERT_TRUE(write(WithCrc("01 03 00 1E 00 01")));
    ASSERT_EQ(peer.read(12).size(), 12u);
    ASSERT_TRUE(peer.write(hex("00 01 00 00 00 05 01")));
    peer.hangUp();
    EXPECT_EQ(read(300), ByteArray{});
    EXPECT_EQ(failedReads, 1);
    EXPECT_EQ(sio->lastError(Port).kind, Kind::ConnectionLost);
}

// A server that is away refuses the reconnect; once it is back, the next write connects.
TEST_F(NetSioOn, TheNextWriteWorksOnceThePeerIsBack)
{
    open("mbtcp");
    peer.hangUp();
    peer.stopListening();
    EXPECT_EQ(read(300), ByteArray{});
    EXPECT_FALSE(write(WithCrc("01 03 00 1E 00 01")));
    EXPECT_EQ(sio->lastError(Port).kind, Kind::Refused);

    ASSERT_TRUE(peer.listenAgain());
    ASSERT_TRUE(write(WithCrc("01 03 00 1E 00 01")));
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(12), hex("00 01 00 00 00 06 01 03 00 1E 00 01"));
    ASSERT_TRUE(peer.write(hex("00 01 00 00 00 05 01 03 02 00 05")));
    EXPECT_EQ(read(), WithCrc("01 03 02 00 05"));
    EXPECT_FALSE(sio->lastError(Port));
}

// In the background the open returns at once, however long the name takes to resolve: reads find
// nothing while the connection is made, and the read after it tells that it was.
TEST_F(NetSioOn, InTheBackgroundTheOpenGoesOnWhileTheConnectionIsMade)
{
    HeldResolver resolver(peerAddress());
    openInTheBackground(resolver.resolver());
    EXPECT_EQ(wireLog(), std::vector<std::string>{"connecting"});
    EXPECT_FALSE(sio->lastError(Port));
    EXPECT_EQ(readOnce(), 0);
    EXPECT_FALSE(sio->waitReadable(Port, 20));

    resolver.release();
    ASSERT_TRUE(sio->waitReadable(Port, 2000));
    EXPECT_EQ(wireLog(), std::vector<std::string>{"connecting"}) << "told by the read";
    EXPECT_EQ(readOnce(), 0);
    EXPECT_EQ(wireLog(), (std::vector<std::string>{"connecting", "connected"}));
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(write(WithCrc("01 03 00 1E 00 01")));
    EXPECT_EQ(peer.read(12), hex("00 01 00 00 00 06 01 03 00 1E 00 01"));
}

// A connection that cannot be made makes the read that finds out answer below 0, with the reason;
// the next write begins another.
// GCC 12's optimiser takes the clean-up of the table below, should building a case throw, for a
// read of that case's detail before it is made: a false -Wmaybe-uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST_F(NetSioOn, InTheBackgroundAConnectionThatFailsIsToldByTheNextRead)
{
    const struct {
        const char* name;
        TcpConnection::Resolved resolved;
        Kind kind;
    } cases[] = {
        {"a name that does not resolve", {{Kind::Unresolved, "Name or service not known"}, {}}, Kind::Unresolved},
        {"a host that refuses", {{}, {{"127.0.0.1", RefusingPort()}}}, Kind::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        packets.clear();
        HeldResolver resolver(c.resolved);
        resolver.release();
        openInTheBackground(resolver.resolver());
        ASSERT_TRUE(sio->waitReadable(Port, 2000));
        EXPECT_EQ(readOnce(), -1);
        EXPECT_EQ(sio->lastError(Port).kind, c.kind);
        EXPECT_EQ(wireLog(), (std::vector<std::string>{"connecting", "not connected"}));
        EXPECT_EQ(readOnce(), 0) << "told once";

        packets.clear();
        EXPECT_EQ(sio->sio_write(Port, WithCrc("01 03 00 1E 00 01").data(), 8), 0);
        EXPECT_EQ(wireLog(), std::vector<std::string>{"connecting"});
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// After a drop the write that finds the connection gone begins a new one and writes nothing, for
// its caller to write again once connected.
TEST_F(NetSioOn, InTheBackgroundTheWriteAfterADropConnectsWithoutWaiting)
{
    HeldResolver resolver(peerAddress());
    resolver.release();
    openInTheBackground(resolver.resolver());
    ASSERT_TRUE(sio->waitReadable(Port, 2000));
    EXPECT_EQ(readOnce(), 0);
    ASSERT_TRUE(peer.accept());
    peer.hangUp();
    EXPECT_EQ(read(300), ByteArray{});
    EXPECT_EQ(failedReads, 1);

    packets.clear();
    const ByteArray request = WithCrc("01 03 00 1E 00 01");
    EXPECT_EQ(sio->sio_write(Port, request.data(), static_cast<int>(request.size())), 0);
    EXPECT_EQ(wireLog(), std::vector<std::string>{"connecting"});
    EXPECT_EQ(readOnce(), 0);
    resolver.release();
    ASSERT_TRUE(sio->waitReadable(Port, 2000));
    EXPECT_EQ(readOnce(), 0);
    EXPECT_EQ(wireLog(), (std::vector<std::string>{"connecting", "connected"}));
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(write(request));
    EXPECT_EQ(peer.read(12), hex("00 01 00 00 00 06 01 03 00 1E 00 01"));
}

// A write while the connection is being made (a scan's probe right after the open) waits for it,
// at most the connect timeout: a resolver that has not answered by then is given up.
TEST_F(NetSioOn, InTheBackgroundAWriteWaitsForTheConnectionOnItsWay)
{
    const ByteArray request = WithCrc("01 03 00 1E 00 01");
    {
        HeldResolver resolver(peerAddress());
        resolver.release();
        openInTheBackground(resolver.resolver());
        ASSERT_TRUE(write(request));
        EXPECT_EQ(wireLog(),
                  (std::vector<std::string>{"connecting", "connected", "sent 00 01 00 00 00 06 01 03 00 1E 00 01"}));
        ASSERT_TRUE(peer.accept());
        EXPECT_EQ(peer.read(12).size(), 12u);
    }
    packets.clear();
    HeldResolver silent(peerAddress());
    openInTheBackground(silent.resolver(), 100);
    EXPECT_EQ(sio->sio_write(Port, request.data(), static_cast<int>(request.size())), -1);
    EXPECT_EQ(sio->lastError(Port).kind, Kind::TimedOut);
    EXPECT_EQ(wireLog(), (std::vector<std::string>{"connecting", "not connected"}));
}

// Listing the ports opens and closes each: that connects to no host, and a host that is down
// is listed all the same.
TEST_F(NetSioOn, AnOpenAloneConnectsToNoHost)
{
    NetSio net({{Port, peer.name("mbtcp")}, {2, "mbtcp://127.0.0.1:" + std::to_string(RefusingPort())}});
    for (const int port : {Port, 2}) {
        EXPECT_EQ(net.sio_open(port), 0);
        EXPECT_EQ(net.sio_close(port), 0);
        EXPECT_FALSE(net.lastError(port));
    }
    EXPECT_FALSE(peer.accept(100));
}

// Why a port does not open, by its name: a name that is no address at once, a host that cannot be
// reached when the open's first setting connects.
TEST(NetSio, OpenFailuresAreTyped)
{
    const UnansweredPort full;
    const std::string refusing = "mbtcp://127.0.0.1:" + std::to_string(RefusingPort());
    const std::string unanswered = "rtu+tcp://127.0.0.1:" + std::to_string(full.port());

    const struct {
        std::string name;
        Kind kind;
        std::optional<std::string> detail; // the resolver's words differ between systems
        // clang-format off
    } cases[] = {
        {"mbtcp://gateway.invalid",    Kind::Unresolved, std::nullopt},
        {refusing,                     Kind::Refused,    ""},
        {unanswered,                   Kind::TimedOut,   ""},
        {"rtu+tcp://10.0.0.20",        Kind::BadAddress, "no port after the host: rtu+tcp://HOST:PORT"},
        {"tcp://10.0.0.20:502",        Kind::BadAddress, "unknown kind tcp://: rtu+tcp:// or mbtcp://"},
        {"mbtcp://:502",               Kind::BadAddress, "no host"},
        {"mbtcp://127.0.0.1:0",        Kind::BadAddress, "port 0"},
    };
    // clang-format on
    for (const auto& c : cases) {
        NetSio sio({{Port, c.name}}, 200);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenLine(sio, Port, LineSettings{}, WriteTimeoutRule::ThreeBitTimes),
                  c.kind == Kind::BadAddress ? OpenLineResult::NotOpened : OpenLineResult::SettingFailed)
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        const PortProblem problem = sio.lastError(Port);
        EXPECT_EQ(problem.kind, c.kind) << c.name;
        EXPECT_EQ(problem.device, c.name);
        if (c.detail) {
            EXPECT_EQ(problem.detail, *c.detail) << c.name;
        }
        std::uint8_t buf[8];
        EXPECT_EQ(sio.sio_read(Port, buf, sizeof buf), -1) << c.name;
    }
}

// The port object opens a network port whatever the line settings: they are taken and ignored.
TEST_F(NetSioOn, LineSettingsAreTakenAndIgnored)
{
    NetSio net({{Port, peer.name("mbtcp")}});
    VirtualClock clock;
    VirtualTimer timer(clock);
    cComm comm(net, clock);
    comm.InitObject(timer);
    EXPECT_EQ(comm.OpenComm(Port, 300, 1, 2), cComm::OpenOk);
    EXPECT_EQ(net.sio_getbaud(Port), 300);
    comm.CloseComm();

    LineSettings odd;
    odd.baudRate = 115200;
    odd.parity = Parity::Mark;
    odd.stopBits = 2;
    EXPECT_EQ(OpenLine(net, Port, odd, WriteTimeoutRule::LongestRequest), OpenLineResult::Opened);
    EXPECT_EQ(net.sio_getbaud(Port), 115200);
}

} // namespace
