/*
 * Tests a detector that walks the serial ports from 1 to 16 and a list of baud rates, sends a
 * probe at each and waits for an answer. The fixture joins it to a scripted serial line and a
 * virtual clock, so a long scan needs no real waiting and its events carry exact times. A test
 * sets which ports open and which port and rate answer, calls start() and moves the clock. The
 * subscriptions turn the detector's events into log lines such as "start 1 300 @300", which the
 * test compares. Tests outside the fixture cover the wait formula, the rate list and release
 * during an attempt.
 */
#include "detect/cAutoComm.h"
#include "core/VirtualTime.h"
#include "serial/cComm.h"
#include "tests/support/ScriptedSio.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Expected times below depend on this length. Eight bytes are 80 bits at ten bits a byte, which
// gives a wait of 1550 ms at 300 bit/s; a probe of another length would shift the literal
// timestamps.
const ByteArray Probe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
const ByteArray Reply = {0x01, 0x03, 0x0A, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x12, 0x34};

// A detector on a scripted line and virtual time; every event it raises is logged with the time.
class Scan : public ::testing::Test {
protected:
    void SetUp() override
    {
        comm.InitObject(pollTimer);
        subs.push_back(detector.StartDetect.subscribe(
            [this](int port, int baud) { note("start " + std::to_string(port) + " " + std::to_string(baud)); }));
        subs.push_back(detector.EndDetect.subscribe([this](int port, int baud, bool ok) {
            note("end " + std::to_string(port) + " " + std::to_string(baud) + (ok ? " ok" : " timeout"));
        }));
        subs.push_back(detector.RecvData.subscribe([this](ByteArray& data, bool& isContinue) {
            received.push_back(data);
            // Sampled inside the handler, because the port's state after the scan would not show
            // whether it was already closed when the data was handed over.
            portOpenAtRecvData = comm.PortOpen();
            note("recv");
            // The detector reads this flag back after the handler: false ends the scan, true lets
            // it go on to the next rate.
            isContinue = continueScan;
        }));
        subs.push_back(detector.AllOK.subscribe([this] {
            note("allok");
            done = true;
        }));
        sio.onWrite = [this](int port, const ByteArray& frame) {
            ++probes;
            // The line answers only the exact probe on the chosen port at the chosen rate. Any
            // other combination stays silent, as a module set to another rate would, and the
            // attempt has to time out.
            if (port == answerPort && sio.lastBaudCode >= 0 && BaudRateOfCode(sio.lastBaudCode) == answerBaud
                && frame == Probe)
                clock.schedule(replyDelayMs, [this] { sio.feed(Reply); });
        };
    }

    void start()
    {
        detector.InitComm(comm, replyTimer, Probe);
        detector.StartAutoDetect();
        // Times in the log count from here, so a test that runs several scans on one clock still
        // sees the first attempt at 300.
        startedAt = clock.elapsed();
    }

    void runToEnd()
    {
        // The limit is far above the longest scan: a silent port costs 6350 ms of waits and 11
        // steps of 10 ms, so sixteen take under two minutes of the ten allowed. A failed assertion
        // leaves only this helper; the calling test runs on.
        ASSERT_TRUE(clock.advanceUntil([this] { return done; }, 10 * 60 * 1000, 10));
    }

    void note(const std::string& what) { log.push_back(what + " @" + std::to_string(clock.elapsed() - startedAt)); }

    // Drops the time from each entry, so "end 3 9600 ok @70" becomes "end 3 9600 ok". This serves
    // tests that care about order but not about the exact tick.
    std::vector<std::string> eventsOnly() const
    {
        std::vector<std::string> out;
        for (const auto& entry : log)
            out.push_back(entry.substr(0, entry.find(" @")));
        return out;
    }

    VirtualClock clock;
    VirtualTimer pollTimer{clock};
    VirtualTimer replyTimer{clock};
    ScriptedSio sio;
    cComm comm{sio, clock};
    std::set<int> networkPorts; // ports that stand for network lines
    cAutoComm detector{{}, [this](int port) { return networkPorts.contains(port); }};
    // Declared after the detector and therefore destroyed before it, while the events they were
    // taken from still exist.
    std::vector<Subscription> subs;

    // Ports are counted from 1, so 0 means that no port answers until a test picks one.
    int answerPort = 0;
    int answerBaud = 0;
    std::uint64_t replyDelayMs = 20;
    bool continueScan = false;

    std::uint64_t startedAt = 0;
    std::vector<std::string> log;
    std::vector<ByteArray> received;
    // Starts as true so that a check for a closed port fails if the handler never ran.
    bool portOpenAtRecvData = true;
    bool done = false;
    int probes = 0;
};

} // namespace

TEST(cAutoCommReplyWait, IsFourAndAHalfProbeTimesAtLeast100MsPlusTheAnswerAllowance)
{
    // The expected values assume ten bits a byte. Eight bytes at 300 bit/s last 266.7 ms, times
    // 4.5 is 1200, plus 350 gives 1550. From 4800 bit/s up the product falls below 100 (75 at
    // 4800), so the minimum applies and the wait stays at 450.
    static_assert(cAutoComm::AnswerAllowanceMs == 350, "a 300 ms answer, seen at the next 50 ms poll");
    struct Case {
        int rate, waitMs;
    } cases[] = {{300, 1550}, {600, 950},   {1200, 650},  {2400, 500},  {4800, 450},
                 {9600, 450}, {19200, 450}, {38400, 450}, {57600, 450}, {115200, 450}};
    for (const auto& c : cases)
        EXPECT_EQ(cAutoComm::replyWaitMs(8, c.rate), c.waitMs) << c.rate;
    // Halves go to the even neighbour: 4 bytes at 4000 bit/s give 45, 5 bytes at 2000 give 112.5.
    EXPECT_EQ(cAutoComm::replyWaitMs(4, 4000), 450);
    EXPECT_EQ(cAutoComm::replyWaitMs(5, 2000), 462);
    EXPECT_EQ(cAutoComm::replyWaitMs(7, 2000), 508) << "157.5 becomes 158";
    // The true result is about 15 billion ms, more than a 32-bit integer holds, so the calculation
    // must limit it rather than wrap to a negative wait.
    EXPECT_GT(cAutoComm::replyWaitMs(100000000, 300), 0) << "a huge probe does not overflow";
}

TEST(cAutoCommFields, BaudListAndRateOutsideAnAttempt)
{
    cAutoComm detector;
    // 56000 is in the list although the serial library has no code for it, so a scan reports an
    // attempt at that rate without sending a probe.
    EXPECT_EQ(detector.BaudList(),
              (std::vector<std::int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}));
    EXPECT_EQ(detector.ComPort(), 0);
    VirtualClock clock;
    VirtualTimer poll(clock), timer(clock);
    ScriptedSio sio;
    cComm comm(sio, clock);
    comm.InitObject(poll);
    detector.InitComm(comm, timer, Probe);
    EXPECT_EQ(detector.Baudrate(), 0) << "before the first attempt";
}

TEST_F(Scan, InitCommClosesTheLentPortAndPreparesTheTimer)
{
    sio.openablePorts = {1};
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    // An odd interval and a running timer make sure that InitComm itself stops the timer and sets
    // 300, instead of the test finding a state that was there before.
    replyTimer.setInterval(55);
    replyTimer.start();
    detector.InitComm(comm, replyTimer, Probe);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(replyTimer.isActive());
    EXPECT_EQ(replyTimer.interval(), 300);
    EXPECT_EQ(detector.DetectState(), cAutoComm::Idle);
}

TEST_F(Scan, FirstAttemptComes300MsAfterTheStart)
{
    sio.openablePorts = {};
    start();
    // Stops one millisecond short, so an attempt that came early would show up in the log before
    // the next step.
    clock.advance(299);
    EXPECT_TRUE(log.empty());
    clock.advance(1);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "start 1 300 @300");
}

TEST_F(Scan, APortThatDoesNotOpenIsLeftAfterOneAttempt)
{
    sio.openablePorts = {2};
    start();
    // The failed open ends port 1 in the same tick, and the next attempt follows one 10 ms step
    // later, at 310. Port 2 does open, so its attempt is still waiting at 311 and has no end
    // entry.
    clock.advance(311);
    EXPECT_EQ(log, (std::vector<std::string>{"start 1 300 @300", "end 1 300 timeout @300", "start 2 300 @310"}));
}

TEST_F(Scan, APortThatNeverAnswersIsProbedAtEveryRateThatHasALibraryCode)
{
    sio.openablePorts = {1};
    start();
    clock.advanceUntil(
        [this] { return std::any_of(log.begin(), log.end(), [](auto& e) { return e.starts_with("start 2 "); }); },
        60000, 1);

    std::vector<std::string> expected;
    // t follows the scan's own timetable: the first attempt at 300, then each attempt's wait and a
    // 10 ms step. For example, 300 bit/s ends at 1850 and 600 starts at 1860.
    std::uint64_t t = 300, waits = 0;
    for (int rate : detector.BaudList()) {
        expected.push_back("start 1 " + std::to_string(rate) + " @" + std::to_string(t));
        if (rate != 56000) { // 56000 has no code: the attempt fails at once, without a probe
            const int wait = cAutoComm::replyWaitMs(Probe.size(), rate);
            waits += static_cast<std::uint64_t>(wait);
            t += static_cast<std::uint64_t>(wait);
        }
        expected.push_back("end 1 " + std::to_string(rate) + " timeout @" + std::to_string(t));
        t += 10;
    }
    expected.push_back("start 2 300 @" + std::to_string(t));
    expected.push_back("end 2 300 timeout @" + std::to_string(t)); // port 2 does not open
    EXPECT_EQ(log, expected);
    // Without the answer allowance the waits are 1200, 600, 300 and 150, then six times the
    // minimum of 100, which makes 2850. The allowance is added once for each of the ten rates that
    // send a probe.
    EXPECT_EQ(waits, 2850u + 10 * 350);
    EXPECT_EQ(probes, 10);
    EXPECT_FALSE(comm.PortOpen());
}

// A network line has no rate of the PC's to find: one probe, reported at rate 0 and waited on as
// long as the slowest rate's; then the next port at its first rate.
TEST_F(Scan, ANetworkPortIsProbedOnceWithoutARate)
{
    sio.openablePorts = {1, 2};
    networkPorts = {1};
    start();
    clock.advanceUntil(
        [this] { return std::any_of(log.begin(), log.end(), [](auto& e) { return e.starts_with("start 2 "); }); },
        60000, 1);
    // 300 plus 1550 is 1850, so port 2 starts at 1860.
    const std::uint64_t waited = 300 + static_cast<std::uint64_t>(cAutoComm::replyWaitMs(Probe.size(), 300));
    EXPECT_EQ(log, (std::vector<std::string>{"start 1 0 @300", "end 1 0 timeout @" + std::to_string(waited),
                                             "start 2 300 @" + std::to_string(waited + 10)}));
    // One probe went to the network port; the other belongs to port 2, whose first attempt writes
    // in the same tick as its start event.
    EXPECT_EQ(probes, 2);
}

TEST_F(Scan, ANetworkPortThatAnswersIsFoundWithoutARate)
{
    sio.openablePorts = {1, 2};
    networkPorts = {2};
    answerPort = 2;
    answerBaud = 300; // the rate it is opened at, which its line ignores
    start();
    runToEnd();
    const std::vector<std::string> events = eventsOnly();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"start 2 0", "recv", "end 2 0 ok", "allok"}));
    EXPECT_EQ(detector.ComPort(), 2);
    EXPECT_EQ(detector.Baudrate(), 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front(), Reply);
}

TEST_F(Scan, NoAnswerAnywhereEndsAfterPort16)
{
    sio.openablePorts = {};
    start();
    runToEnd();
    // Each port leaves a start and an end, and AllOK adds one more entry. Port 16 is the fifteenth
    // step after 300, hence index 30 and time 450; the step past it, at 460, ends the scan.
    EXPECT_EQ(log.size(), 16u * 2 + 1);
    EXPECT_EQ(log[30], "start 16 300 @450");
    EXPECT_EQ(log.back(), "allok @460");
    // The port number is left one past the last port, which tells a scan without a result from one
    // that found something.
    EXPECT_EQ(detector.ComPort(), 17);
    EXPECT_EQ(detector.Baudrate(), 0);
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(replyTimer.isActive());
}

TEST_F(Scan, AReplyIsReportedOnceAndEndsTheScanWithinOneTick)
{
    sio.openablePorts = {1, 2, 3};
    answerPort = 3;
    answerBaud = 9600;
    start();
    runToEnd();
    const auto events = eventsOnly();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"start 3 9600", "recv", "end 3 9600 ok", "allok"}));
    const auto at = [](const std::string& e) { return e.substr(e.find('@')); };
    EXPECT_EQ(at(log[log.size() - 3]), at(log.back())) << "RecvData, EndDetect and AllOK in one tick";
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Reply);
    EXPECT_FALSE(portOpenAtRecvData);
    EXPECT_EQ(detector.ComPort(), 3);
    EXPECT_EQ(detector.Baudrate(), 9600);
    EXPECT_FALSE(replyTimer.isActive());
}

TEST_F(Scan, AModuleIsReportedAtItsOwnRateDespiteTheFrameEndLatency)
{
    // The reply's last byte comes when the module has answered (at its rate) after processing;
    // the port object reports it only on the first 50 ms poll more than 100 ms later.
    for (int baud : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
        SCOPED_TRACE(baud);
        log.clear();
        received.clear();
        done = false;
        sio.openablePorts = {1};
        answerPort = 1;
        answerBaud = baud;
        // The line delivers the whole reply at once, so the delay stands for the time until its
        // last byte: 5 ms of processing plus 15 bytes of ten bits. That is 505 ms at 300 bit/s and
        // 6 ms at 115200.
        replyDelayMs = 5 + Reply.size() * 10 * 1000 / static_cast<std::size_t>(baud);
        start();
        runToEnd();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(detector.Baudrate(), baud);
        const auto events = eventsOnly();
        // A reply noticed just after the timeout would still be reported with the right rate, so
        // the final rate alone does not prove that the wait was long enough.
        EXPECT_EQ(std::count(events.begin(), events.end(), "end 1 " + std::to_string(baud) + " timeout"), 0);
    }
}

// Bytes at port 1 on a schedule relative to a 9600 bit/s probe, whatever their rate.
TEST_F(Scan, AReplyUnderWayWhenTheWaitEndsIsAwaitedUntilItsFrameEnds)
{
    sio.openablePorts = {1};
    // The wait is 450 ms here, so the first five bytes arrive 370 ms after the probe and the other
    // ten at 740 ms.
    const auto wait = static_cast<std::uint64_t>(cAutoComm::replyWaitMs(Probe.size(), 9600));
    sio.onWrite = [&](int, const ByteArray&) {
        if (BaudRateOfCode(sio.lastBaudCode) != 9600)
            return;
        // The first bytes come shortly before the wait ends (read at a poll before its end), the rest
        // 300 ms after it.
        clock.schedule(wait - 80, [this] { sio.feed(ByteArray(Reply.begin(), Reply.begin() + 5)); });
        clock.schedule(wait + 290, [this] { sio.feed(ByteArray(Reply.begin() + 5, Reply.end())); });
    };
    start();
    runToEnd();
    const auto events = eventsOnly();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"start 1 9600", "recv", "end 1 9600 ok", "allok"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), "end 1 9600 timeout"), 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Reply);
}

TEST_F(Scan, AReplyThatDoesNotEndWithinTheLimitIsAbandoned)
{
    sio.openablePorts = {1};
    const int wait = cAutoComm::replyWaitMs(Probe.size(), 9600);
    // From shortly before the wait's end, a byte every 20 ms while the port is open at 9600.
    std::function<void()> trickle = [&] {
        if (sio.openPorts.contains(1) && BaudRateOfCode(sio.lastBaudCode) == 9600) {
            sio.feed({0x55});
            clock.schedule(20, trickle);
        }
    };
    sio.onWrite = [&](int, const ByteArray&) {
        if (BaudRateOfCode(sio.lastBaudCode) == 9600)
            clock.schedule(static_cast<std::uint64_t>(wait - 80), trickle);
    };
    start();
    clock.advanceUntil([this] { return !log.empty() && log.back().starts_with("start 1 19200"); }, 60000, 1);

    ASSERT_GE(log.size(), 3u);
    const auto at = [](const std::string& e) { return std::stoi(e.substr(e.find('@') + 1)); };
    const std::string& started = log[log.size() - 3];
    ASSERT_TRUE(started.starts_with("start 1 9600 @")) << started;
    // The attempt gets its normal wait and then the frame end limit on top, counted from the end
    // of the wait and not from the last byte, which would keep moving it.
    EXPECT_EQ(log[log.size() - 2],
              "end 1 9600 timeout @" + std::to_string(at(started) + wait + cAutoComm::FrameEndLimitMs));
    EXPECT_EQ(at(log.back()), at(log[log.size() - 2]) + cAutoComm::StepMs);
    EXPECT_TRUE(received.empty());
}

TEST_F(Scan, ASubscriberMayLetTheScanGoOn)
{
    sio.openablePorts = {1};
    answerPort = 1;
    answerBaud = 300;
    continueScan = true;
    start();
    clock.advanceUntil([this] { return !received.empty(); }, 10000, 1);
    // Takes the time of the reply's own tick, since the next attempt is due one 10 ms step after
    // it.
    const std::string recvAt = log.back().substr(log.back().find('@') + 1);
    clock.advance(10);
    EXPECT_EQ(log.back(), "start 1 600 @" + std::to_string(std::stoi(recvAt) + 10));
}

TEST_F(Scan, ABytesNoticeInThePauseAfterATimeoutReportsThatAttemptTwice)
{
    sio.openablePorts = {1};
    start();
    // The 300 bit/s attempt times out at 300 + 1550; a frame end noticed 5 ms later.
    clock.advance(300 + 1550 + 5);
    ASSERT_EQ(log.back(), "end 1 300 timeout @1850");
    sio.feed({0x42});
    // Raised by hand to place the notice exactly inside the 10 ms pause, where the polling of the
    // port would not put it.
    comm.OnComm.raise();
    clock.advance(300);
    const auto events = eventsOnly();
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"recv", "end 1 300 ok", "allok"}));
    // The notice came at 1855 and the data is handled 300 ms later, so the pending step to 600
    // bit/s at 1860 did not happen.
    EXPECT_EQ(log.back(), "allok @2155");
}

TEST_F(Scan, ANoticeWhileNoAttemptIsCurrentIsIgnored)
{
    sio.openablePorts = {};
    detector.InitComm(comm, replyTimer, Probe);
    // With no attempt current a notice must not start the timer, or its tick would report data for
    // a port that was never tried.
    comm.OnComm.raise();
    EXPECT_FALSE(replyTimer.isActive());
    start();
    runToEnd(); // the scan past port 16 leaves no attempt current
    comm.OnComm.raise();
    clock.advance(1000);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(detector.Baudrate(), 0);
}

TEST(cAutoCommLifetime, AScanEndedAndReleasedWhilePendingEventsRunStopsThere)
{
    // A modal box opened while pending events run brings a nested event loop, in which a whole
    // tick can end the scan; the window releases the detector on AllOK.
    for (int releaseAtPass : {1, 2}) {
        SCOPED_TRACE(releaseAtPass);
        VirtualClock clock;
        VirtualTimer pollTimer(clock), replyTimer(clock);
        ScriptedSio sio;
        sio.openablePorts = {1};
        cComm comm(sio, clock);
        comm.InitObject(pollTimer);
        std::unique_ptr<cAutoComm> detector;
        int passes = 0;
        // The callback runs inside the detector's own attempt and destroys it there, so after each
        // such call the detector must find out that it is gone before it touches a member.
        detector = std::make_unique<cAutoComm>([&] {
            if (++passes == releaseAtPass)
                detector.reset();
        });
        detector->InitComm(comm, replyTimer, Probe);
        detector->StartAutoDetect();
        clock.advance(300);
        EXPECT_EQ(detector, nullptr);
        // The first pass comes before the probe is written and the second after it, so the number
        // of writes shows at which point the attempt stopped.
        EXPECT_EQ(sio.writes.size(), releaseAtPass == 1 ? 0u : 1u) << "nothing more happened after the release";
        EXPECT_FALSE(replyTimer.isActive());
        // Runs well past the 1550 ms wait, so a timer or port event still tied to the released
        // detector would fire here.
        clock.advance(2000);
    }
}
