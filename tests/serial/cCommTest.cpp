/*
 * Checks the port object on a scripted library, from opening and sending to framing received bytes
 * and closing. A successful open starts a 50 ms poll timer whose ticks move waiting bytes into the
 * receive buffer. Once more than 100 ms have passed since the last bytes were read, a tick raises
 * OnComm, and GetData then hands over the frame. Tests feed bytes at chosen moments and advance
 * the clock, so the exact tick of an event can be checked. InitObject must come before OpenComm,
 * which the fixture sees to.
 */
#include "serial/cComm.h"
#include "core/VirtualTime.h"
#include "tests/support/ScriptedSio.h"

#include <gtest/gtest.h>

namespace {

// A port object on a scripted library and virtual time, with its OnComm events counted.
class cCommOnVirtualTime : public ::testing::Test {
protected:
    // The start tick is a parameter so that a derived fixture can begin close to the counter's
    // wrap.
    explicit cCommOnVirtualTime(std::uint32_t startTick = 1000) : clock(startTick) {}

    void SetUp() override
    {
        comm.InitObject(pollTimer);
        onComm = comm.OnComm.subscribe([this] { ++onCommCount; });
    }

    void open(int baud = 9600) { ASSERT_EQ(comm.OpenComm(1, baud, 0, 0), cComm::OpenOk); }

    VirtualClock clock;
    VirtualTimer pollTimer{clock};
    ScriptedSio sio;
    cComm comm{sio, clock};
    int onCommCount = 0;
    // Declared last so that it is destroyed first: the subscription ends while the port object and
    // the counter it uses still exist.
    Subscription onComm;
};

// Bytes that step by 7 modulo 256. As 7 is odd, the pattern repeats only after 256 bytes, so lost
// or shifted data shows up in a comparison.
ByteArray sequence(std::size_t n)
{
    ByteArray b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7);
    return b;
}

} // namespace

TEST_F(cCommOnVirtualTime, InitObjectBindsAStoppedFiftyMillisecondTimer)
{
    EXPECT_FALSE(pollTimer.isActive());
    EXPECT_EQ(pollTimer.interval(), 50);
}

TEST_F(cCommOnVirtualTime, OpenConfiguresEightDataBitsNoFlowControlAndRaisedLines)
{
    // The stop bit argument is 0 for one and 1 for two; parity is 0 none, 1 odd, 2 even. For 9600,
    // 1, 2 the mode is 0x18 + 4 + 3 = 31.
    struct Case {
        int baud, stopBit, parity;
        int baudCode, mode;
        // clang-format off
    } cases[] = {
        {9600, 0, 0, 12, 3},         {9600, 1, 2, 12, 31},      {7200, 0, 1, 11, 0x08 | 3},
        {115200, 1, 0, 16, 3 | 4},   {50, 0, 2, 0, 0x18 | 3},
    };
    // clang-format on
    for (const auto& c : cases) {
        sio.calls.clear();
        ASSERT_EQ(comm.OpenComm(1, c.baud, c.stopBit, c.parity), cComm::OpenOk) << c.baud;
        EXPECT_TRUE(comm.PortOpen());
        EXPECT_TRUE(pollTimer.isActive());
        // clang-format off
        const std::vector<std::string> expected = {
            "open 1",
            "ioctl 1 " + std::to_string(c.baudCode) + " " + std::to_string(c.mode),
            "flowctrl 1 0",
            "DTR 1 1",
            "RTS 1 1",
            "getbaud 1",
            "SetWriteTimeouts 1 100",
        };
        // clang-format on
        EXPECT_EQ(sio.calls, expected) << c.baud;
        // An open port would answer the next round with AlreadyOpen.
        comm.CloseComm();
    }
}

TEST_F(cCommOnVirtualTime, StopBitAndParityOutsideTheirCodesKeepThePreviousSetting)
{
    open();
    comm.CloseComm();
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 2), cComm::OpenOk);
    comm.CloseComm();
    // Neither 7 nor -1 is a valid argument, so the two stop bits and even parity of the open
    // before remain, again mode 31.
    ASSERT_EQ(comm.OpenComm(1, 9600, 7, -1), cComm::OpenOk);
    EXPECT_EQ(sio.lastMode, 31);
}

TEST_F(cCommOnVirtualTime, RatesWithoutACodeOpenNothing)
{
    for (int baud : {43000, 56000, 0}) {
        sio.calls.clear();
        EXPECT_EQ(comm.OpenComm(1, baud, 0, 0), cComm::BaudNotInTable) << baud;
        EXPECT_TRUE(sio.calls.empty()) << baud;
        EXPECT_FALSE(comm.PortOpen());
    }
}

TEST_F(cCommOnVirtualTime, OpenWhileOpenKeepsThePortAndItsSettings)
{
    open();
    sio.calls.clear();
    EXPECT_EQ(comm.OpenComm(2, 19200, 1, 1), cComm::AlreadyOpen);
    EXPECT_TRUE(sio.calls.empty());
    // Sending makes the object name its port to the library, which shows that the refused open did
    // not replace port 1 with 2.
    comm.SendData({0x01});
    EXPECT_EQ(sio.calls.front(), "getbaud 1") << "still port 1";
    EXPECT_EQ(sio.writeTimeoutsDuringWrite.back(), 512u) << "still 9600 bit/s";
}

TEST_F(cCommOnVirtualTime, AnyFailingStepClosesThePortAndLeavesTheTimerStopped)
{
    // These steps come before the write timeout, so a failure in one of them must leave
    // SetWriteTimeouts uncalled. The rounds need no CloseComm because a failed open leaves the
    // object closed.
    for (const char* failing : {"ioctl", "flowctrl", "DTR", "RTS"}) {
        sio.failingCall = failing;
        sio.calls.clear();
        EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenFailed) << failing;
        EXPECT_FALSE(comm.PortOpen()) << failing;
        EXPECT_FALSE(pollTimer.isActive()) << failing;
        EXPECT_EQ(sio.calls.back(), "close 1") << failing;
        EXPECT_EQ(sio.callCount("SetWriteTimeouts"), 0) << failing;
    }
    // Lifts the scripted failure, so that the refused open is now the sole cause.
    sio.failingCall.clear();
    sio.openablePorts = {};
    sio.calls.clear();
    EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenFailed);
    EXPECT_EQ(sio.calls, (std::vector<std::string>{"open 1", "close 1"}));
}

TEST_F(cCommOnVirtualTime, APortThatCannotTellItsRateDoesNotOpen)
{
    for (int reported : {0, -1200}) {
        sio.reportedBaud = reported;
        EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenFailed) << reported;
        EXPECT_FALSE(comm.PortOpen());
        EXPECT_TRUE(sio.openPorts.empty());
    }
}

TEST_F(cCommOnVirtualTime, WriteTimeoutFollowsTheRateAndIsRestored)
{
    // The timeouts match 512000 divided by the rate, rounded to the nearest millisecond and not
    // below 512: 300 gives 1706.67, so 1707, while 1200 would give 427 and is raised to 512.
    struct Case {
        int baud;
        std::uint32_t timeout;
    } cases[] = {{9600, 512}, {1200, 512}, {600, 853}, {300, 1707}, {50, 10240}, {921600, 512}};
    for (const auto& c : cases) {
        ASSERT_EQ(comm.OpenComm(1, c.baud, 0, 0), cComm::OpenOk);
        EXPECT_EQ(sio.writeTimeouts[1], 100u) << "standing timeout after the open at " << c.baud;
        comm.SendData({0x01, 0x03});
        // The long timeout holds just for the write; the standing 100 ms is back once SendData
        // returns.
        EXPECT_EQ(sio.writeTimeoutsDuringWrite.back(), c.timeout) << c.baud;
        EXPECT_EQ(sio.writeTimeouts[1], 100u) << "restored after the write at " << c.baud;
        comm.CloseComm();
    }
}

TEST_F(cCommOnVirtualTime, WriteTimeoutFallsBackToTheOpenedRateWhenThePortForgetsIt)
{
    ASSERT_EQ(comm.OpenComm(1, 300, 0, 0), cComm::OpenOk);
    // The rate disappears after the open. At 300 the expected 1707 differs from the lower limit of
    // 512, so the result shows that the remembered rate was used.
    sio.reportedBaud = 0;
    comm.SendData({0x01});
    EXPECT_EQ(sio.writeTimeoutsDuringWrite.back(), 1707u);
}

TEST_F(cCommOnVirtualTime, SendDataWritesTheWholeFrameAndRaisesOnSend)
{
    open();
    std::vector<ByteArray> sent;
    // Two subscribers, one write: both must get the frame, and the frame must go out once.
    auto first = comm.OnSend.subscribe([&](const ByteArray& b) { sent.push_back(b); });
    auto second = comm.OnSend.subscribe([&](const ByteArray& b) { sent.push_back(b); });
    const ByteArray frame = {0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C};
    comm.SendData(frame);
    ASSERT_EQ(sio.writes.size(), 1u);
    EXPECT_EQ(sio.writes[0], frame);
    EXPECT_EQ(sent, (std::vector<ByteArray>{frame, frame}));
}

TEST_F(cCommOnVirtualTime, BurstsCloserThanTheGapMakeOneFrame)
{
    open();
    // Polls fall on multiples of 50 ms, so these two bursts are read at most 50 ms apart and the
    // silence between them stays under the gap.
    clock.schedule(60, [&] { sio.feed({0x01, 0x03, 0x02}); });
    clock.schedule(100, [&] { sio.feed({0x00, 0x01, 0x79, 0x84}); });
    clock.advance(1000);
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84}));
}

TEST_F(cCommOnVirtualTime, BurstsFartherApartThanTheGapMakeTwoFrames)
{
    open();
    clock.schedule(60, [&] { sio.feed({0x01}); });
    // The first byte is read at 100 and the second at 400. The tick at 250 sees 150 ms of silence
    // and ends the first frame before the second byte comes.
    clock.schedule(360, [&] { sio.feed({0x02}); });
    clock.advance(1000);
    EXPECT_EQ(onCommCount, 2);
}

TEST_F(cCommOnVirtualTime, OnCommComesOnTheFirstTickMoreThanTheGapAfterTheLastBytes)
{
    open();
    clock.schedule(10, [&] { sio.feed({0x01}); });
    clock.advance(150); // read at 50; 100 ms later is not yet more than the gap
    EXPECT_EQ(onCommCount, 0);
    clock.advance(50); // tick at 200: 150 ms of silence
    EXPECT_EQ(onCommCount, 1);
    clock.advance(1000);
    EXPECT_EQ(onCommCount, 1) << "once per burst";
}

TEST_F(cCommOnVirtualTime, NoOnCommWhileBytesKeepComing)
{
    open();
    // Bytes 90 ms apart are read on ticks 50 or 100 ms apart, and exactly 100 is not yet more than
    // the gap. The last byte comes at 1930 and is read at 1950, so the frame is still open at
    // 2000.
    for (int t = 40; t < 2000; t += 90)
        clock.schedule(static_cast<std::uint64_t>(t), [&] { sio.feed({0x55}); });
    clock.advance(2000);
    EXPECT_EQ(onCommCount, 0);
    clock.advance(200);
    EXPECT_EQ(onCommCount, 1);
}

class cCommAcrossTheTickWrap : public cCommOnVirtualTime {
protected:
    // Starts 60 ticks below the highest 32-bit value, so the counter returns to 0 after 61 ms,
    // between the first and the second poll.
    cCommAcrossTheTickWrap() : cCommOnVirtualTime(0xFFFFFFFFu - 60) {}
};

TEST_F(cCommAcrossTheTickWrap, GapIsMeasuredModuloTwoToTheThirtyTwo)
{
    open();
    sio.feed({0x01});
    clock.advance(100); // bytes read just before the counter wraps
    EXPECT_EQ(onCommCount, 0);
    // The read happened 11 ticks before the wrap and the counter now stands at 139. Unsigned
    // subtraction gives 150, which is over the gap; a plain comparison of the two ticks would go
    // wrong.
    clock.advance(100);
    EXPECT_EQ(onCommCount, 1);
}

TEST_F(cCommOnVirtualTime, GetDataGivesWhatCameThenCountsAsEmpty)
{
    EXPECT_EQ(comm.GetData(), ByteArray{0x00}) << "nothing ever received: one zero byte";
    open();
    // Ends in a zero byte to show that the length comes from the count of bytes received and not
    // from their content.
    const ByteArray reply = {0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84, 0x00};
    sio.feed(reply);
    clock.advance(50);
    EXPECT_EQ(comm.DataLen(), 8);
    EXPECT_EQ(comm.GetData(), reply);
    EXPECT_EQ(comm.DataLen(), 0);
    EXPECT_EQ(comm.GetData(), ByteArray{0x01}) << "empty again: the stale first byte";
}

TEST_F(cCommOnVirtualTime, APendingFrameSurvivesTheCloseAndStillEndsWithOnComm)
{
    open();
    sio.feed({0x01, 0x02});
    // One tick moves the bytes from the library into the object; the frame stays pending because
    // the silence is still too short.
    clock.advance(50);
    comm.CloseComm();
    // The timer has to outlive the close here, since its ticks are what measures the silence and
    // raises OnComm.
    EXPECT_TRUE(pollTimer.isActive());
    clock.advance(200);
    EXPECT_EQ(onCommCount, 1);
    EXPECT_EQ(comm.GetData(), (ByteArray{0x01, 0x02}));
}

TEST_F(cCommOnVirtualTime, AStreamWithoutPausesStaysWithinTheReceiveBuffer)
{
    open();
    const ByteArray stream = sequence(30000);
    sio.feed(stream);
    // Forty polls without a pause, so no frame end empties the buffer. Once it is full, later
    // bytes must not overwrite those already held.
    clock.advance(50 * 40);
    EXPECT_EQ(comm.DataLen(), cComm::RxBufSize);
    const ByteArray held = comm.GetData();
    EXPECT_EQ(held, ByteArray(stream.begin(), stream.begin() + cComm::RxBufSize)) << "the frame's start is kept";
}

TEST_F(cCommOnVirtualTime, GetComPortListTriesAndClosesEveryNumber)
{
    std::vector<std::int32_t> ports;
    sio.openablePorts = {};
    EXPECT_EQ(comm.GetComPortList(ports), 0);
    // The list has 100 entries even when nothing was found, so the returned count tells how many
    // of them are ports. Found ports stand at the front in ascending order.
    EXPECT_EQ(ports.size(), 100u);

    sio.openablePorts = {3, 1, 100};
    sio.calls.clear();
    ASSERT_EQ(comm.GetComPortList(ports), 3);
    EXPECT_EQ((std::vector<std::int32_t>(ports.begin(), ports.begin() + 3)), (std::vector<std::int32_t>{1, 3, 100}));
    EXPECT_EQ(sio.callCount("open"), 100);
    // Numbers that failed to open are closed as well, so the two counts match.
    EXPECT_EQ(sio.callCount("close"), 100);
    EXPECT_TRUE(sio.openPorts.empty());
}

TEST(cCommLifetime, EndingTheObjectStopsTheTimerAndClosesThePort)
{
    VirtualClock clock;
    VirtualTimer timer(clock);
    ScriptedSio sio;
    {
        // The inner block ends the port object while the clock, timer and library live on, so
        // their state can be examined afterwards.
        cComm comm(sio, clock);
        comm.InitObject(timer);
        ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    }
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(sio.openPorts.empty());
    clock.advance(200); // ticks no longer reach the ended object
}
