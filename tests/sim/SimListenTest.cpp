/*
 * Runs the simulator as a child process with --listen and talks to it over real TCP sockets.
 * SimProgram starts the process and keeps the first line it prints, here the name of the listening
 * address; Client parses that name, connects, sends a request and collects bytes until the
 * connection falls quiet. Since quiet marks the end of a reply, the timeouts are part of what the
 * tests assert. The last test starts the program directly, because it expects an exit with a
 * message and not an address.
 */
#include "modbus/FrameCodec.h"
#include "net/NetworkAddress.h"
#include "net/TcpConnection.h"
#include "tests/sim/ReplyTable.h"
#include "tests/sim/SimProgram.h"
#include "tests/sim/SimTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

// mv48t-sim listening as a serial device server or a Modbus gateway, driven by TCP clients.

namespace {

// Adds no CRC: Modbus TCP frames carry none, while the RTU frames below go through withCodecCrc.
ByteArray bytes(const char* text) { return GetByteArrForHexString(text).value(); }

// A client of the program's listening port.
struct Client {
    TcpConnection connection;
    bool ended = false;

    bool connect(const std::string& name)
    {
        const Net::ParsedAddress parsed = Net::ParseAddress(name);
        return parsed.address
            && connection.connect(parsed.address->host, parsed.address->port, 2000).failure == PortProblem::Kind::None;
    }
    bool send(const ByteArray& b)
    {
        return connection.send(b.data(), static_cast<int>(b.size()), 1000) == static_cast<int>(b.size());
    }
    // What arrives until `silenceMs` pass without more (firstMs before the first byte); notes
    // whether the connection ended.
    ByteArray collect(int firstMs = 2000, int silenceMs = 150)
    {
        ByteArray got;
        // The wait is firstMs until a byte is held and silenceMs from then on, so a slow start is
        // tolerated and a finished reply costs only the short pause.
        while (connection.waitReadable(got.empty() ? firstMs : silenceMs)) {
            std::uint8_t buf[512];
            const int n = connection.receive(buf, sizeof buf);
            // A negative count is taken as the end of the connection; bytes received before it are
            // still returned, which the drop test relies on.
            if (n < 0) {
                ended = true;
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
};

} // namespace

TEST(SimListening, AsAGatewayAnswersEachAduUnderItsTransactionId)
{
    // Port 0 lets the system pick a free port, so the real one has to be read from the printed
    // name.
    SimProgram sim({"--listen", "mbtcp://127.0.0.1:0", "--no-drift"});
    ASSERT_TRUE(sim.slavePath.rfind("mbtcp://127.0.0.1:", 0) == 0) << sim.slavePath;
    Client client;
    ASSERT_TRUE(client.connect(sim.slavePath));
    ASSERT_TRUE(client.send(bytes("12 34 00 00 00 06 01 03 00 1E 00 01")));
    EXPECT_EQ(hex(client.collect()), "12 34 00 00 00 05 01 03 02 00 01");
    // Two requests in one segment, an exception among them.
    ASSERT_TRUE(client.send(bytes("00 07 00 00 00 06 01 03 00 05 00 01 00 08 00 00 00 06 01 03 00 1E 00 01")));
    // 83 is function 03 with its top bit set and 02 the exception code, so the length field says
    // 3: unit, function and code. The second reply must start within 150 ms of the first to be
    // collected with it.
    EXPECT_EQ(hex(client.collect()), "00 07 00 00 00 03 01 83 02 00 08 00 00 00 05 01 03 02 00 01");
}

TEST(SimListening, AsADeviceServerCarriesRtuFrames)
{
    SimProgram sim({"--listen", "rtu+tcp://:0", "--no-drift"});
    ASSERT_TRUE(sim.slavePath.rfind("rtu+tcp://127.0.0.1:", 0) == 0) << sim.slavePath;
    Client client;
    ASSERT_TRUE(client.connect(sim.slavePath));
    ASSERT_TRUE(client.send(withCodecCrc("01 03 00 1E 00 01")));
    EXPECT_EQ(hex(client.collect()), hex(withCodecCrc("01 03 02 00 01")));
}

// As a gateway does: a second client is answered once the first has gone.
TEST(SimListening, ServesOneConnectionAtATime)
{
    SimProgram sim({"--listen", "mbtcp://127.0.0.1:0"});
    Client first;
    Client second;
    ASSERT_TRUE(first.connect(sim.slavePath));
    ASSERT_TRUE(second.connect(sim.slavePath)); // waits in the backlog
    ASSERT_TRUE(first.send(bytes("00 01 00 00 00 06 01 03 00 1E 00 01")));
    EXPECT_EQ(hex(first.collect()), "00 01 00 00 00 05 01 03 02 00 01");
    ASSERT_TRUE(second.send(bytes("00 01 00 00 00 06 01 03 00 1E 00 01")));
    // The request is not sent again: the answer expected below is to these same bytes, held until
    // the first client closes.
    EXPECT_EQ(hex(second.collect(300)), "(silence)");
    first.connection.close();
    EXPECT_EQ(hex(second.collect()), "00 01 00 00 00 05 01 03 02 00 01");
}

// The connection closes in the middle of the reply; after SIGUSR1 (the next fault: none) a new
// connection is answered whole.
TEST(SimListening, DropClosesTheConnectionInTheMiddleOfTheReply)
{
    for (const char* kind : {"mbtcp", "rtu+tcp"}) {
        SCOPED_TRACE(kind);
        SimProgram sim({"--listen", QString("%1://127.0.0.1:0").arg(kind), "--fault", "drop,none"});
        const bool modbusTcp = std::string(kind) == "mbtcp";
        const ByteArray request = modbusTcp ? bytes("00 01 00 00 00 06 01 03 00 1E 00 01")
                                            : withCodecCrc("01 03 00 1E 00 01");
        const std::string reply = modbusTcp ? "00 01 00 00 00 05 01 03 02 00 01" : hex(withCodecCrc("01 03 02 00 01"));
        Client dropped;
        ASSERT_TRUE(dropped.connect(sim.slavePath));
        ASSERT_TRUE(dropped.send(request));
        const ByteArray half = dropped.collect();
        EXPECT_TRUE(dropped.ended);
        // n bytes take n * 3 - 1 characters in hex: 3 bytes give the 8 of "01 03 02". With no
        // bytes the unsigned result wraps and substr yields the whole reply, which differs from
        // "(silence)", so the check still fails.
        EXPECT_EQ(hex(half), reply.substr(0, half.size() * 3 - 1));
        EXPECT_GT(half.size(), 0u);
        EXPECT_LT(half.size() * 3 - 1, reply.size());

        sim.signal(SIGUSR1);
        Client next;
        ASSERT_TRUE(next.connect(sim.slavePath));
        ASSERT_TRUE(next.send(request));
        EXPECT_EQ(hex(next.collect()), reply);
        EXPECT_FALSE(next.ended);
    }
}

TEST(SimListening, RefusesNamesItCannotListenAtAndDropWithoutAConnection)
{
    const struct {
        QStringList arguments;
        const char* message;
        // clang-format off
    } cases[] = {
        {{"--listen", "tcp://127.0.0.1:0"}, "mv48t-sim: --listen: unknown kind tcp://: rtu+tcp:// or mbtcp://\n"},
        {{"--listen", "rtu+tcp://127.0.0.1"}, "mv48t-sim: --listen: no port after the host: rtu+tcp://HOST:PORT\n"},
        {{"--listen", "mbtcp://127.0.0.1:0", "--link", "x"}, "mv48t-sim: --listen cannot go with --device or --link\n"},
        {{"--fault", "drop"}, "mv48t-sim: --fault drop: a connection to drop needs --listen\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        QProcess process;
        process.start(MV48T_SIM_PROGRAM, c.arguments);
        // No --time-limit is added here, so a program that accepted these options would keep
        // running and fail this wait.
        ASSERT_TRUE(process.waitForFinished(5000)) << c.message;
        EXPECT_EQ(process.exitCode(), EXIT_FAILURE) << c.message;
        EXPECT_EQ(process.readAllStandardError().toStdString(), c.message);
    }
}
