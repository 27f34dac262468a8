/*
 * Exercises the simulated serial line through its sio_ calls, with time that moves only when a
 * test advances the virtual clock. A test attaches modules to a port, opens it and sets its line
 * settings, writes a request, advances the clock past the transmission and reads what has arrived.
 * Timing can therefore be checked to the character without real waiting. One test puts the cComm
 * port object on the line, with its poll timer on the same clock, to see how frames are told
 * apart. The later tests place several modules on one port.
 */
#include "sim/SimulatedLine.h"
#include "core/VirtualTime.h"
#include "serial/cComm.h"
#include "tests/sim/ReplyTable.h"
#include "tests/sim/SimTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Codes of the serial library.
constexpr int Baud300 = 5, Baud1200 = 7, Baud9600 = 12, Baud19200 = 13, Baud115200 = 16;
// The low two bits give the data bits (0x03 for 8, 0x02 for 7), 0x04 adds the second stop bit,
// 0x08 is odd parity and 0x18 even.
constexpr int Mode8N1 = 0x03, Mode8E1 = 0x18 | 0x03, Mode8O2 = 0x08 | 0x04 | 0x03, Mode8N2 = 0x04 | 0x03,
              Mode7N1 = 0x02;

// Gives each test its own clock and line. The clock is declared first because members are
// constructed in that order and the line is built on it.
class SimulatedLineTest : public ::testing::Test {
protected:
    // The port must already exist through addPort or attachModule. A failed ASSERT leaves only
    // this helper, not the test that called it.
    void open(int port, int baudCode = Baud9600, int mode = Mode8N1)
    {
        ASSERT_EQ(line.sio_open(port), 0);
        ASSERT_EQ(line.sio_ioctl(port, baudCode, mode), 0);
    }
    void send(int port, const ByteArray& frame)
    {
        ASSERT_EQ(line.sio_write(port, frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
    }
    // Does not advance the clock, so it takes just the bytes that have arrived by now. An error
    // and an empty port both come back as no bytes.
    ByteArray read(int port)
    {
        std::uint8_t buf[1024];
        const int n = line.sio_read(port, buf, sizeof buf);
        return n > 0 ? ByteArray(buf, buf + n) : ByteArray{};
    }
    // Sends the request, lets a second of virtual time pass and answers what arrived.
    ByteArray exchange(int port, const char* request)
    {
        // The clock must move between write and read, or nothing would have arrived. A second is
        // enough even at 300 baud, where the last byte of a 7-byte reply comes after about 622 ms.
        send(port, withCodecCrc(request));
        clock.advance(1000);
        return read(port);
    }

    VirtualClock clock{500};
    SimulatedLine line{clock};
};

} // namespace

TEST_F(SimulatedLineTest, PortsOpenWhenTheyExistAndOnceAtATime)
{
    line.addPort(3);
    line.attachModule(7);
    // Attaching a module creates its port just as addPort does; the other numbers were given to
    // neither and must be refused.
    const std::pair<int, bool> ports[] = {{3, true}, {7, true}, {1, false}, {100, false}, {0, false}, {101, false}};
    for (const auto& [port, opens] : ports) {
        EXPECT_EQ(line.sio_open(port) == 0, opens) << port;
        if (opens) {
            EXPECT_NE(line.sio_open(port), 0) << "a second open of " << port;
        }
    }
    EXPECT_EQ(line.sio_close(3), 0);
    EXPECT_EQ(line.sio_open(3), 0);
    EXPECT_EQ(line.module(3), nullptr);
    EXPECT_NE(line.module(7), nullptr);
}

TEST_F(SimulatedLineTest, APortThatIsNotOpenRefusesEverythingButClose)
{
    line.attachModule(1);
    std::uint8_t buf[8] = {};
    std::uint32_t timeout = 0;
    EXPECT_LT(line.sio_read(1, buf, 8), 0);
    EXPECT_LT(line.sio_write(1, buf, 8), 0);
    EXPECT_LT(line.sio_ioctl(1, Baud9600, Mode8N1), 0);
    EXPECT_LT(line.sio_getbaud(1), 0);
    EXPECT_LT(line.sio_GetWriteTimeouts(1, timeout), 0);
    EXPECT_EQ(line.sio_close(1), 0);
    // A refused write must leave no trace in the log either.
    EXPECT_TRUE(line.written(1).empty());
}

TEST_F(SimulatedLineTest, SettingsAreThoseOfTheLibrarysCodes)
{
    line.addPort(2);
    ASSERT_EQ(line.sio_open(2), 0);
    EXPECT_LT(line.sio_ioctl(2, 20, Mode8N1), 0) << "no such baud code";
    // 0x10 is half of the even-parity code 0x18; without 0x08 it selects nothing and is refused.
    EXPECT_LT(line.sio_ioctl(2, Baud9600, 0x10 | 0x03), 0) << "no such parity";
    ASSERT_EQ(line.sio_ioctl(2, Baud115200, Mode8N1), 0);
    EXPECT_EQ(line.sio_getbaud(2), 115200);
    ASSERT_EQ(line.sio_SetWriteTimeouts(2, 512), 0);
    std::uint32_t timeout = 0;
    ASSERT_EQ(line.sio_GetWriteTimeouts(2, timeout), 0);
    EXPECT_EQ(timeout, 512u);
}

// Two sets of codes meet here. The module's own codes go to at(): baud 2 is 1200, 5 is 9600, 6 is
// 19200 and 11 is 115200; parity 1 is odd and 2 even; stop bits 0, 1 and 2 mean 1, 1.5 and 2. The
// port takes the serial library's codes, where 5 is 300 baud, so the two must not be swapped.
TEST_F(SimulatedLineTest, TheModuleAnswersOnlyAtItsOwnLineSettings)
{
    struct Case {
        const char* name;
        ModuleConfig module;
        int baudCode, mode;
        bool answers;
        // clang-format off
    } cases[] = {
        {"both at 9600 8 N 1", at(5), Baud9600, Mode8N1, true},
        {"the PC at 19200", at(5), Baud19200, Mode8N1, false},
        {"the PC with even parity", at(5), Baud9600, Mode8E1, false},
        {"the PC with two stop bits", at(5), Baud9600, Mode8N2, false},
        {"the PC with 7 data bits", at(5), Baud9600, Mode7N1, false},
        {"both at 19200 8 E 1", at(6, 2), Baud19200, Mode8E1, true},
        {"both at 1200 8 O 2", at(2, 1, 2), Baud1200, Mode8O2, true},
        {"the module's 1.5 stop bits heard at 2", at(5, 0, 1), Baud9600, Mode8N2, true},
        {"the module's 1.5 stop bits not heard at 1", at(5, 0, 1), Baud9600, Mode8N1, false},
        {"both at 115200", at(11), Baud115200, Mode8N1, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clock and line for each case, so that a register written in one cannot show up
        // in the next.
        VirtualClock caseClock;
        SimulatedLine caseLine(caseClock);
        caseLine.attachModule(1, c.module);
        ASSERT_EQ(caseLine.sio_open(1), 0);
        ASSERT_EQ(caseLine.sio_ioctl(1, c.baudCode, c.mode), 0);
        // The normal reply to function 06 repeats the request, so the same frame serves as the
        // expected answer.
        const ByteArray write = withCodecCrc("01 06 02 F8 00 05");
        caseLine.sio_write(1, write.data(), static_cast<int>(write.size()));
        caseClock.advance(1000);
        std::uint8_t buf[64];
        const int n = caseLine.sio_read(1, buf, sizeof buf);
        EXPECT_EQ(hex(ByteArray(buf, buf + std::max(n, 0))), c.answers ? hex(write) : "(silence)");
        // Silence alone is not enough: the register must also keep its 0, which shows that the
        // module did not carry out a request it should not have understood.
        EXPECT_EQ(caseLine.module(1)->readRegister(Reg::Offset), c.answers ? 5 : 0) << "heard garbage, did it anyway";
    }
}

TEST_F(SimulatedLineTest, ReplyBytesBecomeReadableOneByOneAtTheLineRate)
{
    line.attachModule(1, at(0)); // 300 baud: 33.3 ms a character
    open(1, Baud300);
    send(1, withCodecCrc("01 03 00 1E 00 01"));
    // The request takes 266.7 ms, the gap 116.7 ms and the delay 5 ms; then a byte each 33.3 ms.
    const std::pair<int, std::size_t> polls[] = {{50, 0},  {100, 0}, {150, 0}, {200, 0}, {250, 0}, {300, 0}, {350, 0},
                                                 {400, 0}, {450, 1}, {500, 3}, {550, 4}, {600, 6}, {650, 7}, {700, 7}};
    ByteArray got;
    // The totals are cumulative, since each read empties the port. The first byte is complete at
    // 266.7 + 116.7 + 5 + 33.3 = 421.7 ms, hence 1 at 450 ms; those at 455 and 488.3 ms make it 3
    // at 500 ms, and the seventh comes at 621.7 ms.
    for (const auto& [ms, total] : polls) {
        clock.advance(50);
        const ByteArray part = read(1);
        got.insert(got.end(), part.begin(), part.end());
        EXPECT_EQ(got.size(), total) << "at " << ms << " ms";
    }
    EXPECT_EQ(hex(got), hex(withCodecCrc("01 03 02 00 01")));
}

TEST_F(SimulatedLineTest, TwoWritesWithinTheFrameGapAreOneFrameAndApartTheyAreTwo)
{
    line.attachModule(1);
    open(1);
    const ByteArray request = withCodecCrc("01 03 00 1E 00 01");
    const ByteArray head(request.begin(), request.begin() + 3), tail(request.begin() + 3, request.end());
    send(1, head);
    send(1, tail);
    clock.advance(1000);
    EXPECT_EQ(hex(read(1)), hex(withCodecCrc("01 03 02 00 01")));

    // At 9600 baud these 3 bytes take about 3.1 ms, so the 10 ms below leave nearly 7 ms of
    // silence. The module then sees two fragments, and neither is a valid request.
    send(1, head);
    clock.advance(10); // more than the 3.6 ms gap
    send(1, tail);
    clock.advance(1000);
    EXPECT_EQ(hex(read(1)), "(silence)");
}

TEST_F(SimulatedLineTest, WritesAreLoggedPerPortWithTimeAndSettings)
{
    line.attachModule(1);
    line.addPort(2);
    open(1);
    open(2, Baud19200, Mode8E1);
    clock.advance(20);
    send(2, {0xAA});
    send(1, withCodecCrc("01 03 00 1E 00 01"));
    ASSERT_EQ(line.written(1).size(), 1u);
    // The logged time is the 20 ms advanced since the line was made; the 500 given to the clock's
    // constructor is not in it.
    EXPECT_EQ(line.written(1)[0].atMs, 20u);
    EXPECT_EQ(hex(line.written(1)[0].bytes), "01 03 00 1E 00 01 E4 0C");
    EXPECT_EQ(line.written(1)[0].settings, (LineSettings{9600, 8, Parity::None, 1}));
    ASSERT_EQ(line.written(2).size(), 1u);
    EXPECT_EQ(line.written(2)[0].settings, (LineSettings{19200, 8, Parity::Even, 1}));
    clock.advance(500);
    EXPECT_EQ(hex(read(2)), "(silence)") << "nothing is attached at port 2";
}

TEST_F(SimulatedLineTest, InjectedBytesArriveFromTheirTimeAtTheLineRate)
{
    line.addPort(4);
    open(4, Baud300);
    line.inject(4, {0x10, 0x20, 0x30}, 10); // at 43.3, 76.7 and 110 ms
    const std::pair<int, const char*> polls[] = {{40, "(silence)"}, {50, "10"}, {100, "20"}, {110, "30"}};
    int passed = 0;
    for (const auto& [ms, expected] : polls) {
        // The table holds times from the start, while advance takes a step: 40, 10, 50 and 10 ms.
        clock.advance(static_cast<std::uint64_t>(ms - passed));
        passed = ms;
        EXPECT_EQ(hex(read(4)), expected) << "at " << ms << " ms";
    }
}

TEST_F(SimulatedLineTest, BytesArrivingWhileThePortIsClosedAreLost)
{
    line.attachModule(1, at(0));
    open(1, Baud300);
    send(1, withCodecCrc("01 03 00 1E 00 01")); // reply bytes at 421.7, 455, ... 621.7 ms
    line.inject(1, {0x77}, 10);
    clock.advance(450);
    // By 450 ms the injected 77 and the reply's first byte have arrived unread, and they do not
    // survive the close and reopening. The bytes at 455 and 488.3 ms fall in the closed interval
    // and are lost. The port is open again at 500 ms, so the four from 521.7 ms on are what can be
    // read.
    ASSERT_EQ(line.sio_close(1), 0);
    clock.advance(50);
    open(1, Baud300);
    clock.advance(200);
    EXPECT_EQ(hex(read(1)), "00 01 79 84") << "the reply's bytes after the port opened again";
}

TEST_F(SimulatedLineTest, AReplyHeardAtOtherSettingsIsGarbled)
{
    line.attachModule(1);
    open(1);
    send(1, withCodecCrc("01 03 00 1E 00 01"));
    // The request went out at 9600, so the module understands it and answers at 9600. Only the
    // receiving side has changed: the number of bytes stays 7, but their values no longer fit the
    // CRC.
    ASSERT_EQ(line.sio_ioctl(1, Baud19200, Mode8N1), 0);
    clock.advance(1000);
    const ByteArray got = read(1);
    EXPECT_EQ(got.size(), 7u);
    EXPECT_FALSE(CheckCRC(got, static_cast<std::int16_t>(got.size())));
}

TEST_F(SimulatedLineTest, AfterARestartTheModuleIsHeardOnlyAtItsNewSettings)
{
    line.attachModule(1);
    open(1);
    ASSERT_EQ(hex(exchange(1, "01 06 00 1F 00 06")), hex(withCodecCrc("01 06 00 1F 00 06")));
    ASSERT_EQ(hex(exchange(1, "01 06 00 09 00 02")), hex(withCodecCrc("01 06 00 09 00 02")));
    // The new code can already be read back although this exchange still runs at 9600 8 N 1: the
    // registers are stored at once and take effect with the restart. The reply to the restart
    // command itself still comes at the old settings.
    EXPECT_EQ(hex(exchange(1, "01 03 00 1F 00 01")), hex(withCodecCrc("01 03 02 00 06"))) << "not before the restart";
    ASSERT_EQ(hex(exchange(1, "01 06 00 25 55 AA")), hex(withCodecCrc("01 06 00 25 55 AA")));
    EXPECT_EQ(hex(exchange(1, "01 03 00 1F 00 01")), "(silence)");
    ASSERT_EQ(line.sio_ioctl(1, Baud19200, Mode8E1), 0);
    EXPECT_EQ(hex(exchange(1, "01 03 00 1F 00 01")), hex(withCodecCrc("01 03 02 00 06")));
}

TEST_F(SimulatedLineTest, TheResetWindowRunsOnVirtualTime)
{
    line.attachModule(1, at(6)); // 19200 baud
    open(1, Baud19200);
    clock.advance(1500);
    EXPECT_EQ(hex(exchange(1, "01 06 01 09 AA 55")), hex(withCodecCrc("01 06 01 09 AA 55")));
    EXPECT_EQ(hex(exchange(1, "01 03 00 1F 00 01")), "(silence)") << "9600 baud at once";
    ASSERT_EQ(line.sio_ioctl(1, Baud9600, Mode8N1), 0);
    EXPECT_EQ(hex(exchange(1, "01 03 00 1F 00 01")), hex(withCodecCrc("01 03 02 00 05")));
    // The first reset request was sent 1.5 s after the module was attached; this one follows three
    // exchanges of a second each, at 4.5 s. 86 is function 06 with its top bit set, the mark of an
    // exception.
    EXPECT_EQ(hex(exchange(1, "01 06 01 09 AA 55")), hex(withCodecCrc("01 86 03"))) << "too late now";
}

// The port object on the simulated line: its frame-gap detection meets the line's timing and faults.
TEST(SimulatedLineWithPortObject, OnCommOncePerFrameOnTheLine)
{
    const ByteArray request = withCodecCrc("01 03 00 1E 00 01");
    const ByteArray reply = withCodecCrc("01 03 02 00 01");
    // The good reply ends in 84; the fault inverts that last byte, and 84 XOR FF is 7B.
    const ByteArray badCrc = {0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x7B};
    struct Case {
        LineFault fault;
        std::vector<ByteArray> frames;
        // clang-format off
    } cases[] = {
        {LineFault::None, {reply}},
        {LineFault::Silent, {}},
        {LineFault::BadCrc, {badCrc}},
        {LineFault::SplitReply, {{0x01, 0x03, 0x02}, {0x00, 0x01, 0x79, 0x84}}},
        {LineFault::Noise, {reply, {0x00, 0xFF, 0x3C}}},
        {LineFault::EndlessStream, {}},
        {LineFault::Flood, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        VirtualClock clock(1000);
        SimulatedLine line(clock);
        line.attachModule(1, {}, {c.fault, {5}});
        VirtualTimer pollTimer(clock);
        cComm comm(line, clock);
        comm.InitObject(pollTimer);
        std::vector<ByteArray> frames;
        // Copies the data at each notification, so frames holds one entry per OnComm and a split
        // reply shows up as two.
        auto onComm = comm.OnComm.subscribe([&] { frames.push_back(comm.GetData()); });
        ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
        comm.SendData(request);
        clock.advance(2000);
        std::vector<std::string> got, expected;
        for (const ByteArray& f : frames)
            got.push_back(hex(f));
        for (const ByteArray& f : c.frames)
            expected.push_back(hex(f));
        EXPECT_EQ(got, expected);
        // These faults report no frame, just as silence does, so the received length tells them
        // apart. At 9600 baud 960 bytes a second arrive, about 1900 in the two seconds, well above
        // 1000.
        if (TransmitsWithoutEnd(c.fault)) {
            EXPECT_GT(comm.DataLen(), 1000) << "two seconds of bytes without a pause";
        }
    }
}

namespace {

// A module at station `station`, 9600 8 N 1 unless told, with its own id and answer delay.
ModuleConfig stationAt(std::uint16_t station, std::uint16_t hardwareId, std::uint16_t baudCode = 5)
{
    // Starting from at() keeps drift off and leaves parity and stop bits at code 0. The answer
    // delay is not part of the configuration; it is passed to addModule beside it.
    ModuleConfig c = at(baudCode);
    c.station = station;
    c.hardwareId = hardwareId;
    return c;
}

} // namespace

// Several modules on one line, named by who is on it and what is asked: each answers its own
// station, and all that hear it answer station 0 at once.
TEST_F(SimulatedLineTest, ModulesOnOneLineEachAnswerTheirStationAndMeetAtStationZero)
{
    // Register 0x21 returns the hardware id, so the reply shows which module spoke even at station
    // 0, where the station byte is 00 for all of them.
    struct Case {
        const char* name;
        std::vector<std::pair<ModuleConfig, std::uint32_t /*delay ms*/>> modules;
        int baudCode;
        const char* request;
        // The frames in order, each without its CRC and ended by ';'; "" for silence, "mixed" for the
        // bytes of two replies at the same moment, which are neither.
        const char* reply;
        // clang-format off
    } cases[] = {
        {"1 and 7, station 1 asked", {{stationAt(1, 0x1111), 5}, {stationAt(7, 0x7777), 5}}, Baud9600,
         "01 03 00 21 00 01", "01 03 02 11 11;"},
        {"1 and 7, station 7 asked", {{stationAt(1, 0x1111), 5}, {stationAt(7, 0x7777), 5}}, Baud9600,
         "07 03 00 21 00 01", "07 03 02 77 77;"},
        {"1 and 7, station 3 asked", {{stationAt(1, 0x1111), 5}, {stationAt(7, 0x7777), 5}}, Baud9600,
         "03 03 00 21 00 01", ""},
        {"1 and 7, station 0 asked", {{stationAt(1, 0x1111), 5}, {stationAt(7, 0x7777), 5}}, Baud9600,
         "00 03 00 21 00 01", "mixed"},
        {"7 twice, station 7 asked", {{stationAt(7, 0x1111), 5}, {stationAt(7, 0x2222), 5}}, Baud9600,
         "07 03 00 21 00 01", "mixed"},
        // Replies that do not meet come one after the other, whole.
        {"1 answering in 5 ms and 7 in 80 ms, station 0 asked",
         {{stationAt(1, 0x1111), 5}, {stationAt(7, 0x7777), 80}}, Baud9600, "00 03 00 21 00 01",
         "00 03 02 11 11;00 03 02 77 77;"},
        // A module at another rate hears noise and keeps silent.
        {"1 at 9600 and 7 at 19200, station 0 asked at 9600",
         {{stationAt(1, 0x1111), 5}, {stationAt(7, 0x7777, 6), 5}}, Baud9600, "00 03 00 21 00 01", "00 03 02 11 11;"},
        {"1 at 9600 and 7 at 19200, station 0 asked at 19200",
         {{stationAt(1, 0x1111), 5}, {stationAt(7, 0x7777, 6), 5}}, Baud19200, "00 03 00 21 00 01", "00 03 02 77 77;"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock caseClock;
        SimulatedLine caseLine(caseClock);
        // addModule puts a module beside those already on the port, where attachModule would
        // replace them.
        for (const auto& [config, delayMs] : c.modules)
            caseLine.addModule(1, config, {LineFault::None, {delayMs}});
        ASSERT_EQ(caseLine.sio_open(1), 0);
        ASSERT_EQ(caseLine.sio_ioctl(1, c.baudCode, Mode8N1), 0);
        const ByteArray request = withCodecCrc(c.request);
        caseLine.sio_write(1, request.data(), static_cast<int>(request.size()));
        caseClock.advance(1000);
        std::uint8_t buf[256];
        const int n = caseLine.sio_read(1, buf, sizeof buf);
        const ByteArray heard(buf, buf + std::max(n, 0));
        if (std::string(c.reply) == "mixed") {
            // One reply's characters, on the line at the same moments: neither reply.
            EXPECT_EQ(heard.size(), 7u) << hex(heard);
            EXPECT_FALSE(CheckCRC(heard, static_cast<std::int16_t>(heard.size()))) << hex(heard);
        } else if (*c.reply) {
            ByteArray frames;
            // Takes one frame per pass: "00 03 02 11 11;" is 15 characters, which are then
            // dropped. The last frame needs its ';' too, since without one find returns npos, npos
            // + 1 is 0, and the loop would not move on.
            for (std::string_view rest = c.reply; !rest.empty(); rest.remove_prefix(rest.find(';') + 1)) {
                const ByteArray frame = withCodecCrc(std::string(rest.substr(0, rest.find(';'))).c_str());
                frames.insert(frames.end(), frame.begin(), frame.end());
            }
            EXPECT_EQ(hex(heard), hex(frames));
        } else {
            EXPECT_EQ(hex(heard), "(silence)");
        }
    }
}

TEST_F(SimulatedLineTest, AttachingAModuleReplacesTheModulesOnTheLine)
{
    line.addModule(1, stationAt(1, 0x1111));
    line.addModule(1, stationAt(2, 0x2222));
    line.attachModule(1, stationAt(3, 0x3333));
    open(1);
    // Station 0 is asked because any module left over from before would answer as well and spoil
    // the frame; a whole reply with 33 33 shows that the third is alone.
    EXPECT_EQ(hex(exchange(1, "00 03 00 21 00 01")), hex(withCodecCrc("00 03 02 33 33")));
    EXPECT_EQ(line.module(1)->station(), 3);
    line.detachModule(1);
    EXPECT_EQ(line.module(1), nullptr);
    // Detaching takes away the module but not the port, which is still open and accepts the write.
    EXPECT_EQ(hex(exchange(1, "00 03 00 21 00 01")), "(silence)");
}
