#include "tests/sim/SimProgram.h"
#include "tests/sim/ReplyTable.h"
#include "tests/sim/SimTestHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

// mv48t-sim on a pseudo-terminal, driven from the terminal's slave side in real time.

namespace {

} // namespace

// 56000 baud is beyond the classic rate table: the program must read it through termios2.
TEST(SimProgram, AnswersOnlyAtItsOwnBaudRateAndStopBits)
{
    SimProgram sim({"--baud", "56000", "--stop-bits", "2"});
    ASSERT_FALSE(sim.slavePath.empty());
    ASSERT_TRUE(sim.connect({56000, 8, Parity::None, 2}));
    struct Case {
        const char* name;
        LineSettings client;
        bool answers;
        // clang-format off
    } cases[] = {
        {"56000 baud, 2 stop bits", {56000, 8, Parity::None, 2}, true},
        {"57600 baud", {57600, 8, Parity::None, 2}, false},
        {"1 stop bit", {56000, 8, Parity::None, 1}, false},
        {"9600 baud", {9600, 8, Parity::None, 2}, false},
        {"even parity, which a pseudo-terminal does not carry", {56000, 8, Parity::Even, 2}, true},
    };
    // clang-format on
    const ByteArray reply = withCodecCrc("01 03 02 00 01");
    for (const Case& c : cases) {
        ASSERT_TRUE(sim.setLine(c.client)) << c.name;
        EXPECT_EQ(hex(sim.exchange(withCodecCrc("01 03 00 1E 00 01"), c.answers ? 2000 : 200)),
                  c.answers ? hex(reply) : "(silence)")
            << c.name;
    }
}

TEST(SimProgram, SplitReplyArrivesInTwoPartsAPauseApart)
{
    SimProgram sim({"--fault", "split"});
    ASSERT_TRUE(sim.connect());
    ASSERT_TRUE(sim.send(withCodecCrc("01 03 00 1E 00 01")));
    const ByteArray first = sim.collect(2000, 100);
    const auto firstEnded = sim.lastByteAt;
    const ByteArray second = sim.collect(2000, 40);
    EXPECT_EQ(hex(first), "01 03 02");
    EXPECT_EQ(hex(second), "00 01 79 84");
    EXPECT_GE(sim.firstByteAt - firstEnded, std::chrono::milliseconds(100)) << "the second part came without the pause";
}

TEST(SimProgram, PresetsRegistersAndLogsTrafficInHexadecimal)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("traffic.log");
    SimProgram sim({"--set", "0x001E=7", "--set", "0x02F8=-5", "--log", logPath});
    ASSERT_TRUE(sim.connect());
    EXPECT_EQ(hex(sim.exchange(withCodecCrc("01 03 00 1E 00 01"), 200)), "(silence)");
    EXPECT_EQ(hex(sim.exchange(withCodecCrc("07 03 02 F8 00 01"))), hex(withCodecCrc("07 03 02 FF FB")));
    ASSERT_EQ(sim.stop(), 0);

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("RX 07 03 02 F8 00 01 "));
    EXPECT_TRUE(text.contains("TX 07 03 02 FF FB ")) << text.toStdString();
}

// The fault changes while the program runs: each SIGUSR1 moves on along the list, after its end
// to its start again.
TEST(SimProgram, SigusrMovesOnToTheNextFaultOfTheList)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("traffic.log");
    SimProgram sim({"--fault", "none,bad-crc,silent", "--log", logPath});
    ASSERT_TRUE(sim.connect());
    const ByteArray request = withCodecCrc("01 03 00 1E 00 01");
    const ByteArray reply = withCodecCrc("01 03 02 00 01");
    ByteArray badCrc = reply;
    badCrc.back() ^= 0xFF;
    const std::string expected[] = {hex(reply), hex(badCrc), "(silence)", hex(reply)};
    for (std::size_t sent = 0; sent < std::size(expected); ++sent) {
        if (sent > 0)
            sim.signal(SIGUSR1);
        const bool silent = expected[sent] == "(silence)";
        EXPECT_EQ(hex(sim.exchange(request, silent ? 300 : 2000)), expected[sent]) << "after " << sent << " signals";
    }
    ASSERT_EQ(sim.stop(), 0);

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    for (const char* change : {"fault: bad-crc\n", "fault: silent\n", "fault: none\n"})
        EXPECT_TRUE(text.contains(change)) << change << " not in\n" << text.toStdString();
}

// SIGUSR2 puts the next module on the line: the first one's settings as the options give them,
// whatever the module before had been given, and the next hardware id.
TEST(SimProgram, SigusrTwoPutsTheNextModuleOnTheLine)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("traffic.log");
    SimProgram sim({"--hardware-id", "100", "--log", logPath});
    ASSERT_TRUE(sim.connect());
    const ByteArray readId = withCodecCrc("01 03 00 21 00 01");
    EXPECT_EQ(hex(sim.exchange(readId)), hex(withCodecCrc("01 03 02 00 64")));
    // The module is given CH1 = K (0x10), then taken off the line.
    const ByteArray setType = withCodecCrc("01 06 00 DC 00 10");
    EXPECT_EQ(hex(sim.exchange(setType)), hex(setType));
    for (const char* next : {"01 03 02 00 65", "01 03 02 00 66"}) {
        sim.signal(SIGUSR2);
        EXPECT_EQ(hex(sim.exchange(readId)), hex(withCodecCrc(next)));
        EXPECT_EQ(hex(sim.exchange(withCodecCrc("01 03 00 DC 00 01"))), hex(withCodecCrc("01 03 02 00 00")));
    }
    ASSERT_EQ(sim.stop(), 0);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("next module: hardware id 102\n"));
}

// A flood on a pseudo-terminal: far more bytes than the line rate carries (9600 baud: 960 bytes a
// second), the stream's bytes without a gap; once the fault moves on it stops, and the module
// answers again.
TEST(SimProgram, AFloodOutrunsTheLineRateAndEndsWithItsFault)
{
    SimProgram sim({"--fault", "flood,none"});
    ASSERT_TRUE(sim.connect());
    const ByteArray flood = sim.collectFor(500);
    EXPECT_GT(flood.size(), 20u * 480u);
    const auto gap = std::adjacent_find(flood.begin(), flood.end(), [](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a + 3) != b;
    });
    EXPECT_EQ(gap, flood.end()) << "a byte missing at " << (gap - flood.begin());

    sim.signal(SIGUSR1);
    sim.collect(2000, 100); // what was on its way when the flood stopped
    EXPECT_EQ(hex(sim.exchange(withCodecCrc("01 03 00 1E 00 01"))), hex(withCodecCrc("01 03 02 00 01")));
}

// A pseudo-terminal made here stands for the serial device: the program works on its slave
// side, the test on its master side, which also shows the settings the program gave the device.
TEST(SimProgram, RunsOnANamedSerialDeviceAndGivesItTheModulesSettings)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);
    const auto exchange = [&](const char* request) {
        const ByteArray frame = withCodecCrc(request);
        EXPECT_EQ(::write(master, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        ByteArray reply;
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, reply.empty() ? 2000 : 40) > 0) {
            std::uint8_t buf[64];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                reply.insert(reply.end(), buf, buf + n);
        }
        return hex(reply);
    };
    {
        SimProgram sim({"--device", QString::fromStdString(device), "--parity", "even"});
        ASSERT_EQ(sim.slavePath, device);
        EXPECT_EQ(ReadTtyLineSettings(master), (LineSettings{9600, 8, Parity::None, 1})) << "a pty keeps no parity";
        EXPECT_EQ(exchange("01 06 00 1F 00 06"), hex(withCodecCrc("01 06 00 1F 00 06")));
        EXPECT_EQ(exchange("01 06 00 25 55 AA"), hex(withCodecCrc("01 06 00 25 55 AA")));
        EXPECT_EQ(ReadTtyLineSettings(master).value_or(LineSettings{}).baudRate, 19200);
        EXPECT_EQ(sim.stop(), 0);
    }
    ::close(master);
}

TEST(SimProgram, EndsCleanlyOnSigtermAndRemovesItsLink)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("mv48t");
    SimProgram sim({"--link", link});
    ASSERT_FALSE(sim.slavePath.empty());
    EXPECT_EQ(QFileInfo(link).symLinkTarget().toStdString(), sim.slavePath);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(SimProgram, EndsByItselfAfterItsTimeLimit)
{
    SimProgram sim({"--time-limit", "0.2"});
    ASSERT_FALSE(sim.slavePath.empty());
    ASSERT_TRUE(sim.process().waitForFinished(5000));
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
}

// With line time a request written at once is heard at the line's pace: at 1200 baud 8 N 1 its 8
// bytes take 66.7 ms, then come the 29.2 ms of silence and the reply's 7 bytes, 58.3 ms.
TEST(SimProgram, WithLineTimeHearsTheRequestAtTheLinesPace)
{
    SimProgram sim({"--baud", "1200", "--delay", "0", "--line-time"});
    ASSERT_TRUE(sim.connect({1200, 8, Parity::None, 1}));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(hex(sim.exchange(withCodecCrc("01 03 00 1E 00 01"), 2000, 100)), hex(withCodecCrc("01 03 02 00 01")));
    EXPECT_GE(sim.firstByteAt - sent, std::chrono::microseconds(66'667 + 29'167 + 8'333));
    EXPECT_GE(sim.lastByteAt - sent, std::chrono::microseconds(66'667 + 29'167 + 58'333));
}

TEST(SimProgram, RefusesBadOptionsWithAMessageAndNoTerminal)
{
    QTemporaryDir dir;
    const QString regularFile = dir.filePath("file");
    QFile(regularFile).open(QIODevice::WriteOnly);
    // clang-format off
    const QStringList cases[] = {
        {"--station", "0"},        {"--station", "248"},          {"--station", "1x"},
        {"--baud", "12345"},       {"--parity", "mark"},          {"--stop-bits", "3"},
        {"--temp", "5=20"},        {"--temp", "1=hot"},           {"--temp", "1=-300"},
        {"--open-sensor", "0"},    {"--hardware-id", "0x10000"},  {"--set", "0x001F=12"},
        {"--set", "0x0021=1"},     {"--set", "0x02F8"},           {"--fault", "loud"},
        {"--fault", "none,loud"},  {"--fault", "none,"},
        {"--delay", "-1"},         {"--time-limit", "0"},         {"--link", regularFile},
        {"--log", dir.filePath("no/such/dir/log")},               {"stray"},
        {"--module", "0"},         {"--module", "7@12345"},       {"--module", "7,parity=mark"},
        {"--station", "3", "--module", "1"},
        {"--line-time", "--device", regularFile},                 {"--line-time", "--listen", "mbtcp://127.0.0.1:0"},
    };
    // clang-format on
    for (const QStringList& arguments : cases) {
        QProcess p;
        p.start(MV48T_SIM_PROGRAM, arguments);
        ASSERT_TRUE(p.waitForFinished(5000)) << arguments.join(' ').toStdString();
        EXPECT_NE(p.exitCode(), 0) << arguments.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty()) << arguments.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardError().contains("mv48t-sim:")) << arguments.join(' ').toStdString();
    }
}

// Several modules on the pseudo-terminal: 1 and 7 at 9600, 7 at 19200, each with its own id.
TEST(SimProgram, ServesSeveralModulesEachAtItsOwnRate)
{
    SimProgram sim({"--module", "1", "--module", "7@19200", "--module", "7", "--hardware-id", "0x1000"});
    ASSERT_TRUE(sim.connect());
    struct Case {
        const char* name;
        int rate;
        const char* request;
        const char* reply; // "" for bytes that are no module's reply
        // clang-format off
    } cases[] = {
        {"station 1 at 9600", 9600, "01 03 00 21 00 01", "01 03 02 10 00"},
        {"station 7 at 9600", 9600, "07 03 00 21 00 01", "07 03 02 10 02"},
        {"station 7 at 19200", 19200, "07 03 00 21 00 01", "07 03 02 10 01"},
        {"station 1 at 19200", 19200, "01 03 00 21 00 01", ""},
        // Both modules at 9600 answer at once.
        {"station 0 at 9600", 9600, "00 03 00 21 00 01", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.setLine({c.rate, 8, Parity::None, 1}));
        const ByteArray reply = sim.exchange(withCodecCrc(c.request), 300);
        if (*c.reply) {
            EXPECT_EQ(hex(reply), hex(withCodecCrc(c.reply)));
        } else if (std::string(c.request).starts_with("00")) {
            EXPECT_EQ(reply.size(), 7u) << hex(reply);
            EXPECT_FALSE(CheckCRC(reply, static_cast<std::int16_t>(reply.size()))) << hex(reply);
        } else {
            EXPECT_EQ(hex(reply), "(silence)");
        }
    }
}
