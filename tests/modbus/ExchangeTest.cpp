#include "modbus/Exchange.h"
#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"
#include "tests/support/ScriptedSio.h"
#include "core/VirtualTime.h"
#include "serial/cComm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const ByteArray ReadStation = WithCrc("01 03 00 1E 00 01");
const ByteArray StationReply = WithCrc("01 03 02 00 05");
const ByteArray ReadBaud = WithCrc("01 03 00 1F 00 01");
const ByteArray BaudReply = WithCrc("01 03 02 00 06");
const ByteArray ReadAll = WithCrc("01 03 00 28 00 04");
const ByteArray AllReply = WithCrc("01 03 08 00 EB 00 EC 00 ED 00 EE");

// The exchange on a scripted line and virtual time, with the port open and what it reports kept.
class ExchangeOnVirtualTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        comm.InitObject(pollTimer);
        ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
        subscriptions.push_back(exchange.MonitorEntry.subscribe([this](const std::string& e) { entries.push_back(e); }));
        subscriptions.push_back(
            exchange.ProblemSeen.subscribe([this](const Exchange::Problem& p) { problems.push_back(p); }));
    }

    // Sends a request whose answers are recorded under `name`.
    Exchange::SendResult send(const ByteArray& request, std::string name, std::int32_t kind = 1)
    {
        return exchange.Send({request, kind, true, [this, name](const ByteArray& reply) {
                                  answers.push_back(name + ": " + GetHEXString(reply));
                              }});
    }
    // Bytes that arrive on the line after delayMs.
    void arriveIn(std::uint64_t delayMs, const ByteArray& bytes)
    {
        clock.schedule(delayMs, [this, bytes] { sio.feed(bytes); });
    }
    // A module that answers each request `delayMs` after it, with the reply the table gives.
    void answerEvery(std::uint64_t delayMs, std::vector<std::pair<ByteArray, ByteArray>> table)
    {
        sio.onWrite = [this, delayMs, table](int, const ByteArray& request) {
            for (const auto& [asked, reply] : table)
                if (asked == request)
                    arriveIn(delayMs, reply);
        };
    }

    VirtualClock clock;
    ScriptedSio sio;
    VirtualTimer pollTimer{clock};
    VirtualTimer replyTimer{clock};
    VirtualTimer timeoutTimer{clock};
    cComm comm{sio, clock};
    bool detecting = false;
    Exchange exchange{comm, replyTimer, timeoutTimer, [this] { return !detecting; }};
    std::vector<Subscription> subscriptions;
    std::vector<std::string> entries;
    std::vector<std::string> answers;
    std::vector<Exchange::Problem> problems;
};

TEST_F(ExchangeOnVirtualTime, AReplyIsTakenTheDelayAfterTheLineFellSilentAndLoggedAfterItsAnswer)
{
    send(ReadStation, "station");
    arriveIn(10, StationReply);
    // Read at the poll of 50 ms; the silence of more than 100 ms is seen at the poll of 200 ms.
    clock.advance(200 + Exchange::ReplyDelayMs - 1);
    EXPECT_TRUE(answers.empty());
    clock.advance(1);

    EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47"}));
    EXPECT_EQ(entries, (std::vector<std::string>{"发送: \r\n01 03 00 1E 00 01 E4 0C", "接收: \r\n01 03 02 00 05 78 47"}));
    EXPECT_TRUE(problems.empty());
}

// Station "读取" then baud "读取" about 450 ms apart: the first reply waits for its processing when
// the second press comes. It is decoded as the station's, and the baud reply as the baud's.
TEST_F(ExchangeOnVirtualTime, AReplyIsDecodedAsTheAnswerToTheRequestItAnswers)
{
    answerEvery(10, {{ReadStation, StationReply}, {ReadBaud, BaudReply}});
    send(ReadStation, "station");
    clock.advance(450);
    ASSERT_TRUE(replyTimer.isActive()) << "the station's reply waits for its processing";
    send(ReadBaud, "baud");
    clock.advance(1000);

    EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47", "baud: 01 03 02 00 06 38 46"}));
    EXPECT_TRUE(problems.empty());
}

// Two reads pressed less than the reply's processing time apart: both replies are shown. Without
// taking the first reply before the second press, the two merge and fail the CRC together.
TEST_F(ExchangeOnVirtualTime, APressWhileAReplyIsPendingTakesThatReplyFirst)
{
    for (const std::uint64_t gap : {60u, 150u, 250u, 420u}) {
        SCOPED_TRACE(gap);
        answers.clear();
        answerEvery(10, {{ReadStation, StationReply}, {ReadBaud, BaudReply}});
        send(ReadStation, "station");
        clock.advance(gap);
        send(ReadBaud, "baud");
        clock.advance(1000);
        EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47", "baud: 01 03 02 00 06 38 46"}));
    }
    EXPECT_TRUE(problems.empty());
}

// Settled means the exchange is free: a press that takes the pending reply first holds it, so
// the reply it took raises no Settled; the press's own reply does.
TEST_F(ExchangeOnVirtualTime, APressThatTakesThePendingReplyKeepsTheExchangeBusy)
{
    std::vector<bool> busyAtSettled;
    subscriptions.push_back(exchange.Settled.subscribe([&] { busyAtSettled.push_back(exchange.Busy()); }));
    answerEvery(10, {{ReadStation, StationReply}, {ReadBaud, BaudReply}});
    send(ReadStation, "station");
    clock.advance(250); // its reply waits for the reply delay
    send(ReadBaud, "baud");
    EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47"}));
    EXPECT_TRUE(busyAtSettled.empty());
    EXPECT_TRUE(exchange.Busy());
    clock.advance(1000);
    EXPECT_EQ(busyAtSettled, (std::vector<bool>{false}));
    EXPECT_FALSE(exchange.Busy());
}

// About five presses a second for a long while: every reply is shown, none starves the next.
TEST_F(ExchangeOnVirtualTime, FastPressesShowEveryReply)
{
    answerEvery(15, {{ReadAll, AllReply}});
    constexpr int Presses = 600;
    for (int i = 0; i < Presses; ++i) {
        send(ReadAll, "all");
        clock.advance(200);
    }
    clock.advance(1000);

    EXPECT_EQ(answers.size(), static_cast<std::size_t>(Presses));
    EXPECT_TRUE(problems.empty());
}

TEST_F(ExchangeOnVirtualTime, AFrameThatDoesNotAnswerTheRequestIsLoggedButNotDecoded)
{
    const struct {
        const char* name;
        ByteArray reply;
        Modbus::Fit fit;
    } cases[] = {
        {"other station", WithCrc("02 03 02 00 05"), Modbus::Fit::WrongStation},
        {"other function", WithCrc("01 04 02 00 05"), Modbus::Fit::WrongFunction},
        {"two registers for one", WithCrc("01 03 04 00 05 00 06"), Modbus::Fit::WrongLength},
        {"three bytes", WithCrc("01 03"), Modbus::Fit::WrongLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        problems.clear();
        send(ReadStation, "station");
        arriveIn(10, c.reply);
        clock.advance(1000);

        EXPECT_TRUE(answers.empty());
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1], "接收: \r\n" + GetHEXString(c.reply));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::Misfit);
        EXPECT_EQ(problems[0].fit, c.fit);
        EXPECT_EQ(problems[0].bytes, c.reply);
    }
}

TEST_F(ExchangeOnVirtualTime, AnExceptionIsLoggedWithWhatItMeansAndNotDecoded)
{
    send(ReadStation, "station");
    arriveIn(10, WithCrc("01 83 02"));
    clock.advance(1000);

    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(entries, (std::vector<std::string>{"发送: \r\n01 03 00 1E 00 01 E4 0C", "接收: \r\n01 83 02 C0 F1",
                                                 "异常应答: 功能码 03, 异常码 02 (非法数据地址)"}));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::Exception);
    EXPECT_FALSE(exchange.Busy());
}

// Noise 250 ms after the reply arrives while the reply waits: the reply is taken from the start,
// and the noise is dropped and reported.
TEST_F(ExchangeOnVirtualTime, NoiseAfterAReplyIsDroppedAndTheReplyTaken)
{
    for (const auto& [reply, answered] : {std::pair{StationReply, true}, std::pair{WithCrc("01 83 02"), false}}) {
        answers.clear();
        entries.clear();
        problems.clear();
        send(ReadStation, "station");
        arriveIn(10, reply);
        arriveIn(260, {0x5A, 0xA5, 0xFF});
        clock.advance(2000);

        EXPECT_EQ(entries.at(1), "接收: \r\n" + GetHEXString(reply));
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems.back().kind, Exchange::Problem::Kind::Trailing);
        EXPECT_EQ(problems.back().bytes, (ByteArray{0x5A, 0xA5, 0xFF}));
        EXPECT_EQ(answers.size(), answered ? 1u : 0u);
    }
}

// Bytes left on the line (the backlog of a flood that just ended) arrive right before the reply,
// with no pause between: the reply is taken from the end, and the bytes before it are dropped.
TEST_F(ExchangeOnVirtualTime, AReplyBehindBytesLeftOnTheLineIsTakenFromTheEnd)
{
    ByteArray received(40, 0xFF);
    received.insert(received.end(), StationReply.begin(), StationReply.end());
    send(ReadStation, "station");
    arriveIn(10, received);
    clock.advance(1000);

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(entries.at(1), "接收: \r\n" + GetHEXString(StationReply));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::Leading);
    EXPECT_EQ(problems[0].bytes, ByteArray(40, 0xFF));
    EXPECT_FALSE(exchange.Busy());
}

TEST_F(ExchangeOnVirtualTime, BytesWithoutAFrameThatFitsAreDroppedAndReported)
{
    ByteArray damaged = StationReply;
    damaged[4] ^= 0x01;
    send(ReadStation, "station");
    arriveIn(10, damaged);
    clock.advance(1000);

    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(entries.size(), 1u) << "a damaged reply is not logged";
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::BadCrc);
    EXPECT_EQ(problems[0].bytes, damaged);
}

// A reply of a single byte (a glitch on the line, a module that stops after its first byte) is
// bytes received like any others: dropped and reported, and the request settles. Taking it for
// the port object's answer to an empty buffer left the request busy for good, its timeout stopped.
TEST_F(ExchangeOnVirtualTime, ASingleByteIsDroppedAndTheRequestSettles)
{
    for (const std::uint8_t byte : {std::uint8_t{0x38}, std::uint8_t{0x01}, std::uint8_t{0x00}}) {
        SCOPED_TRACE(static_cast<int>(byte));
        problems.clear();
        int settled = 0;
        std::vector<Exchange::Problem::Kind> failures;
        subscriptions.push_back(exchange.Settled.subscribe([&] { ++settled; }));
        exchange.Send({ReadStation, 1, true, {}, [&](const Exchange::Problem& p) { failures.push_back(p.kind); }});
        arriveIn(10, ByteArray{byte});
        clock.advance(3000);

        EXPECT_FALSE(exchange.Busy());
        EXPECT_EQ(settled, 1);
        EXPECT_EQ(failures, (std::vector<Exchange::Problem::Kind>{Exchange::Problem::Kind::BadCrc}));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].bytes, ByteArray{byte});
        subscriptions.pop_back();
    }
}

// A press between a reply's arrival and the end of its frame takes that reply first; the frame
// end seen afterwards holds no bytes and must not stop the next request's timeout: a request
// without a reply is still reported unanswered, however soon after a reply it was sent.
TEST_F(ExchangeOnVirtualTime, ARequestSentBeforeTheLastReplysFrameEndStillTimesOut)
{
    for (const std::uint64_t gap : {60u, 100u, 140u}) {
        SCOPED_TRACE(gap);
        answers.clear();
        problems.clear();
        answerEvery(10, {{ReadStation, StationReply}});
        send(ReadStation, "station");
        clock.advance(gap); // read at the poll of 50 ms, its frame end seen at the poll of 200 ms
        ASSERT_GT(comm.DataLen(), 0);
        send(ReadBaud, "baud"); // no answer to it
        clock.advance(3000);

        EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47"}));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::NoReply);
        EXPECT_FALSE(exchange.Busy());
    }
}

// A reply waits for its processing when the port is closed and opened again: the open empties the
// receive buffer, so the request has its reply still to come. It waits for it for a full timeout
// and is then unanswered; it was left busy for good, its timeout stopped by the bytes that went.
TEST_F(ExchangeOnVirtualTime, AReplyThatAReopenEmptiedLeavesTheRequestWaitingForItsTimeout)
{
    for (const bool answeredAgain : {false, true}) {
        SCOPED_TRACE(answeredAgain);
        answers.clear();
        problems.clear();
        send(ReadStation, "station");
        arriveIn(10, StationReply);
        clock.advance(250); // its frame end seen at 200 ms, its processing due at 500 ms
        ASSERT_TRUE(replyTimer.isActive());
        comm.CloseComm();
        ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
        if (answeredAgain)
            arriveIn(600, StationReply);
        clock.advance(Exchange::DefaultReplyTimeoutMs + 1000);

        EXPECT_FALSE(exchange.Busy());
        if (answeredAgain) {
            EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47"}));
            EXPECT_TRUE(problems.empty());
        } else {
            EXPECT_TRUE(answers.empty());
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::NoReply);
        }
    }
}

// The same emptied reply, taken by a press whose request does not go out: the request before it
// still waits for its timeout.
TEST_F(ExchangeOnVirtualTime, AnEmptiedReplyTakenByARequestThatDoesNotGoOutLeavesTheRequestWaiting)
{
    send(ReadStation, "station");
    arriveIn(10, StationReply);
    clock.advance(250);
    ASSERT_TRUE(replyTimer.isActive());
    comm.CloseComm();
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    sio.failingCall = "write";
    EXPECT_EQ(send(ReadBaud, "baud"), Exchange::SendResult::NotWritten);
    clock.advance(Exchange::DefaultReplyTimeoutMs + 1000);

    EXPECT_FALSE(exchange.Busy());
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::NotWritten);
    EXPECT_EQ(problems[1].kind, Exchange::Problem::Kind::NoReply);
}

// Bytes that came just before the timeout wait for their frame end, and the timeout lets them; a
// reopen of the port then empties the buffer before the frame end. The request is unanswered at
// the next timeout instead of busy for good.
TEST_F(ExchangeOnVirtualTime, BytesAReopenEmptiedBeforeTheirFrameEndLeaveTheRequestUnanswered)
{
    send(ReadStation, "station");
    arriveIn(940, StationReply);
    clock.advance(1020); // read at the poll of 950 ms; the timeout at 1000 ms sees them
    ASSERT_GT(comm.DataLen(), 0);
    ASSERT_FALSE(replyTimer.isActive());
    comm.CloseComm();
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    clock.advance(2 * Exchange::DefaultReplyTimeoutMs);

    EXPECT_FALSE(exchange.Busy());
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::NoReply);
}

// The reply kind holds until the next request: the same reply received twice is decoded twice.
TEST_F(ExchangeOnVirtualTime, ARepeatedReplyIsDecodedUnderTheSameRequest)
{
    send(ReadStation, "station");
    arriveIn(10, StationReply);
    arriveIn(1000, StationReply);
    clock.advance(2000);

    EXPECT_EQ(answers.size(), 2u);
}

// A late reply to a port scan waits in the port object; an open starts with an empty buffer, so
// the first read after it is not spoiled.
TEST_F(ExchangeOnVirtualTime, AnOpenStartsWithAnEmptyReceiveBuffer)
{
    detecting = true;
    sio.feed(WithCrc("00 03 0A 00 00 00 00 00 00 00 00 00 00"));
    clock.advance(1000);
    ASSERT_GT(comm.DataLen(), 0);
    comm.CloseComm();
    detecting = false;

    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    EXPECT_EQ(comm.DataLen(), 0);
    answerEvery(10, {{ReadStation, StationReply}});
    send(ReadStation, "station");
    clock.advance(1000);
    EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47"}));
    EXPECT_TRUE(problems.empty());
}

TEST_F(ExchangeOnVirtualTime, DuringAScanNoReplyIsTaken)
{
    send(ReadStation, "station");
    detecting = true;
    arriveIn(10, StationReply);
    clock.advance(1000);

    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(replyTimer.isActive());
    EXPECT_EQ(comm.DataLen(), static_cast<int>(StationReply.size()));
}

TEST_F(ExchangeOnVirtualTime, ARequestThatDoesNotGoOutIsSaidSo)
{
    sio.failingCall = "write";
    EXPECT_EQ(send(ReadStation, "station"), Exchange::SendResult::NotWritten);
    EXPECT_EQ(entries, (std::vector<std::string>{"未发送: \r\n01 03 00 1E 00 01 E4 0C"}));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::NotWritten);

    comm.CloseComm();
    EXPECT_EQ(send(ReadStation, "station"), Exchange::SendResult::NotOpen);
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(ExchangeOnVirtualTime, AnUnmonitoredRequestLeavesNoMonitorEntries)
{
    answerEvery(10, {{ReadAll, AllReply}});
    exchange.Send({ReadAll, 26, false, [this](const ByteArray&) { answers.push_back("quiet"); }});
    clock.advance(1000);

    EXPECT_EQ(answers, (std::vector<std::string>{"quiet"}));
    EXPECT_TRUE(entries.empty());
}

// No byte within the reply timeout: the request is unanswered, and says so once.
TEST_F(ExchangeOnVirtualTime, ARequestWithoutReplyIsReportedAtTheTimeout)
{
    int settled = 0;
    std::vector<Exchange::Problem::Kind> failures;
    subscriptions.push_back(exchange.Settled.subscribe([&] { ++settled; }));
    exchange.Send({ReadStation, 13, true, {}, [&](const Exchange::Problem& p) { failures.push_back(p.kind); }});
    EXPECT_TRUE(exchange.Busy());
    clock.advance(Exchange::DefaultReplyTimeoutMs - 1);
    EXPECT_EQ(entries.size(), 1u);
    clock.advance(1);

    EXPECT_EQ(entries, (std::vector<std::string>{"发送: \r\n01 03 00 1E 00 01 E4 0C", "无应答 (1000 ms)"}));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::NoReply);
    EXPECT_EQ(problems[0].timeoutMs, 1000);
    EXPECT_EQ(failures, (std::vector<Exchange::Problem::Kind>{Exchange::Problem::Kind::NoReply}));
    EXPECT_FALSE(exchange.Busy());
    EXPECT_EQ(settled, 1);
    clock.advance(5000);
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(ExchangeOnVirtualTime, TheTimeoutCountsToTheFirstByteAndALateReplyIsStillTaken)
{
    exchange.SetReplyTimeout(500);
    // Bytes begin within the timeout, the reply is processed after it: answered, not unanswered.
    send(ReadStation, "early");
    arriveIn(450, StationReply);
    clock.advance(2000);
    EXPECT_EQ(answers, (std::vector<std::string>{"early: 01 03 02 00 05 78 47"}));
    EXPECT_TRUE(problems.empty());

    // A reply after the timeout is still decoded as the answer to its request.
    send(ReadBaud, "late");
    arriveIn(800, BaudReply);
    clock.advance(2000);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, Exchange::Problem::Kind::NoReply);
    EXPECT_EQ(answers.back(), "late: 01 03 02 00 06 38 46");
}

} // namespace
