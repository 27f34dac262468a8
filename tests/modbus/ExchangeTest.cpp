#include "modbus/Exchange.h"

#include "core/VirtualTime.h"
#include "modbus/FrameCodec.h"
#include "serial/cComm.h"
#include "tests/support/Frames.h"
#include "tests/support/ScriptedSio.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Kind = Exchange::Traffic::Kind;
using State = Exchange::State;

const ByteArray ReadStation = WithCrc("01 03 00 1E 00 01");
const ByteArray StationReply = WithCrc("01 03 02 00 05");
const ByteArray ReadBaud = WithCrc("01 03 00 1F 00 01");
const ByteArray BaudReply = WithCrc("01 03 02 00 06");
const ByteArray ReadAll = WithCrc("01 03 00 28 00 04");
const ByteArray AllReply = WithCrc("01 03 08 00 EB 00 EC 00 ED 00 EE");
const ByteArray ReadModuleTemp = WithCrc("01 03 00 1D 00 01");
const ByteArray ModuleTempReply = WithCrc("01 03 02 01 36");
const ByteArray ReadCh1 = WithCrc("01 03 00 28 00 01");
const ByteArray Ch1Reply = WithCrc("01 03 02 00 EB");

ByteArray Joined(std::initializer_list<ByteArray> parts)
{
    ByteArray all;
    for (const ByteArray& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string ErrorName(Modbus::Error::Kind kind)
{
    switch (kind) {
    case Modbus::Error::Kind::NoReply: return "no reply";
    case Modbus::Error::Kind::BadCrc: return "bad crc";
    case Modbus::Error::Kind::Misfit: return "misfit";
    case Modbus::Error::Kind::Exception: return "exception";
    case Modbus::Error::Kind::NotWritten: return "not written";
    }
    return "?";
}

// One line per event on the line, in words of the test's own.
std::string Described(const Exchange::Traffic& t)
{
    const std::string bytes = GetHEXString(t.bytes);
    switch (t.kind) {
    case Kind::Sent: return "sent " + bytes;
    case Kind::NotWritten: return "not written " + bytes;
    case Kind::NoReply: return "no reply " + std::to_string(t.timeoutMs);
    case Kind::Dropped: {
        const char* where[] = {"dropped ", "dropped before ", "dropped after "};
        return where[static_cast<int>(t.drop)] + bytes;
    }
    case Kind::Received: break;
    }
    switch (t.fit.value_or(Modbus::Fit::Answer)) {
    case Modbus::Fit::Answer: return "received " + bytes;
    case Modbus::Fit::Exception: return "received exception " + bytes;
    case Modbus::Fit::Ambiguous: return "received ambiguous " + bytes;
    default: return "received misfit " + bytes;
    }
}

// The exchange on a scripted line and virtual time, with the port open and what it reports kept.
class ExchangeOnVirtualTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        comm.InitObject(pollTimer);
        ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
        subscriptions.push_back(exchange.TrafficSeen.subscribe([this](const Exchange::Traffic& t) {
            traffic.push_back(t);
            line.push_back(Described(t));
        }));
    }

    // Sends a request whose answers and failures are recorded under `name`.
    Exchange::SendResult send(const ByteArray& request, const std::string& name,
                              Exchange::Priority priority = Exchange::Priority::Press, bool monitored = true)
    {
        Exchange::Request r{request, 1, monitored, priority};
        r.done = [this, name](const Exchange::Outcome& o) {
            switch (o.kind) {
            case Exchange::Outcome::Kind::Answer: answers.push_back(name + ": " + GetHEXString(o.reply)); break;
            case Exchange::Outcome::Kind::Failed: failures.push_back(name + ": " + ErrorName(o.error->kind)); break;
            case Exchange::Outcome::Kind::Abandoned: failures.push_back(name + ": abandoned"); break;
            }
        };
        r.sent = [this, name] { sentNames.push_back(name); };
        return exchange.send(std::move(r));
    }
    // Bytes that arrive on the line after delayMs.
    void arriveIn(std::uint64_t delayMs, const ByteArray& bytes)
    {
        clock.schedule(delayMs, [this, bytes] { sio.feed(bytes); });
    }
    // A module that answers each request `delayMs` after it, with the reply the table gives.
    void answerEvery(std::uint64_t delayMs, std::vector<std::pair<ByteArray, ByteArray>> table)
    {
        sio.onWrite = [this, delayMs, table = std::move(table)](int, const ByteArray& request) {
            for (const auto& [asked, reply] : table)
                if (asked == request)
                    arriveIn(delayMs, reply);
        };
    }
    void clear()
    {
        answers.clear();
        failures.clear();
        line.clear();
        traffic.clear();
        sentNames.clear();
    }
    std::vector<std::string> received() const
    {
        std::vector<std::string> lines;
        for (const std::string& l : line)
            if (l.rfind("sent ", 0) != 0)
                lines.push_back(l);
        return lines;
    }

    VirtualClock clock;
    ScriptedSio sio;
    VirtualTimer pollTimer{clock};
    VirtualTimer replyTimer{clock};
    VirtualTimer timeoutTimer{clock};
    cComm comm{sio, clock};
    Exchange exchange{comm, clock, replyTimer, timeoutTimer};
    std::vector<Subscription> subscriptions;
    std::vector<Exchange::Traffic> traffic;
    std::vector<std::string> line;
    std::vector<std::string> answers;
    std::vector<std::string> failures;
    std::vector<std::string> sentNames;
};

TEST_F(ExchangeOnVirtualTime, AReplyIsTakenTheDelayAfterTheLineFellSilentAndLoggedAfterItsAnswer)
{
    EXPECT_EQ(exchange.state(), State::Idle);
    send(ReadStation, "station");
    EXPECT_EQ(exchange.state(), State::Waiting);
    arriveIn(10, StationReply);
    // Read at the poll of 50 ms; the silence of more than 100 ms is seen at the poll of 200 ms.
    clock.advance(200);
    EXPECT_EQ(exchange.state(), State::Receiving);
    clock.advance(Exchange::ReplyDelayMs - 1);
    EXPECT_TRUE(answers.empty());
    std::vector<std::string> answersAtReceived;
    subscriptions.push_back(
        exchange.TrafficSeen.subscribe([&](const Exchange::Traffic&) { answersAtReceived = answers; }));
    clock.advance(1);

    EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47"}));
    EXPECT_EQ(answersAtReceived, answers) << "the answer is decoded before its frame is logged";
    EXPECT_EQ(line, (std::vector<std::string>{"sent 01 03 00 1E 00 01 E4 0C", "received 01 03 02 00 05 78 47"}));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(exchange.state(), State::Idle);
}

// Station "读取" then baud "读取" about 450 ms apart: the first reply waits for its processing when
// the second press comes. It is decoded as the station's, and the baud reply as the baud's.
TEST_F(ExchangeOnVirtualTime, APressWhileAReplyIsPendingTakesThatReplyFirst)
{
    for (const std::uint64_t gap : {60u, 150u, 250u, 420u, 450u}) {
        SCOPED_TRACE(gap);
        clear();
        answerEvery(10, {{ReadStation, StationReply}, {ReadBaud, BaudReply}});
        send(ReadStation, "station");
        clock.advance(gap);
        send(ReadBaud, "baud");
        clock.advance(1000);
        EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47", "baud: 01 03 02 00 06 38 46"}));
        EXPECT_TRUE(failures.empty());
    }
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
    EXPECT_TRUE(failures.empty());
}

// Two presses before the first reply has begun: both requests are on the line and the module
// answers them in order, within one frame or as it can. Each reply goes to the request it answers,
// or to none; never to another.
TEST_F(ExchangeOnVirtualTime, RepliesToRequestsOnTheLineTogetherGoToTheRequestsTheyAnswer)
{
    const ByteArray OtherStation = WithCrc("02 03 02 00 05");
    const struct {
        const char* name;
        ByteArray first, second, arriving;
        std::vector<std::string> answers, failures;
        // clang-format off
    } cases[] = {
        {"replies alike, merged", ReadModuleTemp, ReadCh1, Joined({ModuleTempReply, Ch1Reply}),
         {"first: " + GetHEXString(ModuleTempReply), "second: 01 03 02 00 EB F8 0B"}, {}},
        {"replies of different lengths, merged", ReadAll, ReadStation, Joined({AllReply, StationReply}),
         {"first: " + GetHEXString(AllReply), "second: 01 03 02 00 05 78 47"}, {}},
        {"the first of different lengths missing", ReadAll, ReadStation, StationReply,
         {"second: 01 03 02 00 05 78 47"}, {"first: no reply"}},
        {"the second missing", ReadAll, ReadStation, AllReply, {"first: " + GetHEXString(AllReply)}, {"second: no reply"}},
        {"one of two replies alike missing", ReadModuleTemp, ReadCh1, Ch1Reply, {}, {"first: misfit", "second: misfit"}},
        {"a frame that fits neither", ReadModuleTemp, ReadCh1, OtherStation, {}, {"first: misfit", "second: no reply"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        send(c.first, "first");
        clock.advance(5);
        send(c.second, "second");
        EXPECT_EQ(exchange.requestsOnLine(), 2u);
        arriveIn(10, c.arriving);
        clock.advance(3000);

        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(failures, c.failures);
        EXPECT_FALSE(exchange.isBusy());
    }
}

TEST_F(ExchangeOnVirtualTime, FramesThatFitTheRequestsInTwoWaysAreLoggedAsAmbiguous)
{
    send(ReadModuleTemp, "module");
    send(ReadCh1, "ch1");
    arriveIn(10, Ch1Reply);
    clock.advance(1000);

    EXPECT_EQ(received(), (std::vector<std::string>{"received ambiguous 01 03 02 00 EB F8 0B"}));
    ASSERT_EQ(traffic.back().fit, Modbus::Fit::Ambiguous);
}

// A network line connected anew: nothing asked before can be answered. The request that timed
// out is forgotten, so the reply to its repeat is that repeat's answer and no late reply's; a
// request still waiting is given up.
TEST_F(ExchangeOnVirtualTime, ALineConnectedAnewLeavesNoEarlierRequestToAnswer)
{
    for (const bool connectedAnew : {false, true}) {
        SCOPED_TRACE(connectedAnew ? "connected anew" : "the same line");
        clear();
        send(ReadStation, "first");
        clock.advance(1000);
        ASSERT_EQ(failures, (std::vector<std::string>{"first: no reply"}));
        if (connectedAnew)
            exchange.lineConnected();
        send(ReadStation, "again");
        arriveIn(10, StationReply);
        clock.advance(1000);
        if (connectedAnew)
            EXPECT_EQ(answers, (std::vector<std::string>{"again: 01 03 02 00 05 78 47"}));
        else
            EXPECT_EQ(received(),
                      (std::vector<std::string>{"no reply 1000", "received ambiguous 01 03 02 00 05 78 47"}));
    }

    clear();
    send(ReadBaud, "waiting");
    exchange.lineConnected();
    EXPECT_EQ(failures, (std::vector<std::string>{"waiting: abandoned"}));
    EXPECT_EQ(exchange.state(), State::Idle);
    clock.advance(2000);
    EXPECT_TRUE(received().empty()) << "no timeout for it afterwards";
}

// While the line connects every request waits, presses too, with no timeout running: once it is
// connected they go out in the order sent, each when the line is free, and a press made meanwhile
// follows them. A connection that fails abandons those waiting, and the line is free again.
TEST_F(ExchangeOnVirtualTime, RequestsWaitInOrderForTheLineToConnect)
{
    answerEvery(
        10,
        {{ReadStation, StationReply}, {ReadBaud, BaudReply}, {ReadAll, AllReply}, {ReadModuleTemp, ModuleTempReply}});
    send(ReadCh1, "abandoned with the old connection");
    exchange.lineConnecting();
    EXPECT_EQ(exchange.state(), State::Connecting);
    EXPECT_EQ(failures, std::vector<std::string>{"abandoned with the old connection: abandoned"});
    clear();
    sio.writes.clear();
    EXPECT_EQ(send(ReadStation, "press"), Exchange::SendResult::Queued);
    EXPECT_EQ(send(ReadBaud, "sample", Exchange::Priority::Background), Exchange::SendResult::Queued);
    EXPECT_EQ(send(ReadAll, "second press"), Exchange::SendResult::Queued);
    clock.advance(5000);
    EXPECT_TRUE(sio.writes.empty());
    EXPECT_TRUE(line.empty());
    EXPECT_TRUE(failures.empty());

    exchange.lineConnected();
    EXPECT_EQ(sio.writes, std::vector<ByteArray>{ReadStation});
    EXPECT_EQ(send(ReadModuleTemp, "press after the connect"), Exchange::SendResult::Queued) << "behind those before";
    clock.advance(5000);
    EXPECT_EQ(sio.writes, (std::vector<ByteArray>{ReadStation, ReadBaud, ReadAll, ReadModuleTemp}));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"press: " + GetHEXString(StationReply), "sample: " + GetHEXString(BaudReply),
                                        "second press: " + GetHEXString(AllReply),
                                        "press after the connect: " + GetHEXString(ModuleTempReply)}));
    EXPECT_TRUE(failures.empty());

    // A recorder that stops takes its samples back; the presses wait on.
    clear();
    exchange.lineConnecting();
    send(ReadStation, "press");
    send(ReadBaud, "sample", Exchange::Priority::Background);
    send(ReadAll, "second press");
    exchange.cancelBackground();
    EXPECT_EQ(failures, std::vector<std::string>{"sample: abandoned"});
    EXPECT_EQ(exchange.lineNotConnected(), 2u);
    EXPECT_EQ(failures, (std::vector<std::string>{"sample: abandoned", "press: abandoned", "second press: abandoned"}));
    EXPECT_EQ(exchange.state(), State::Idle);
    EXPECT_EQ(exchange.lineNotConnected(), 0u) << "nothing waits";
    EXPECT_EQ(send(ReadStation, "after"), Exchange::SendResult::Sent);
}

// A write that finds the connection gone begins a new one and writes nothing (the line tells
// Connecting from within it): the press waits for the connection, before those sent after it.
TEST_F(ExchangeOnVirtualTime, APressWhoseWriteBeginsAConnectionWaitsForIt)
{
    answerEvery(10, {{ReadStation, StationReply}, {ReadBaud, BaudReply}});
    sio.failingCall = "write";
    const Subscription connecting = comm.OnSend.subscribe([this](const ByteArray&) {
        if (sio.failingCall == "write")
            exchange.lineConnecting();
    });
    EXPECT_EQ(send(ReadStation, "first"), Exchange::SendResult::Queued);
    sio.failingCall.clear();
    EXPECT_EQ(send(ReadBaud, "second"), Exchange::SendResult::Queued);
    EXPECT_TRUE(line.empty()) << "neither sent nor failed";

    exchange.lineConnected();
    clock.advance(3000);
    EXPECT_EQ(sio.writes, (std::vector<ByteArray>{ReadStation, ReadBaud}));
    EXPECT_EQ(answers,
              (std::vector<std::string>{"first: " + GetHEXString(StationReply), "second: " + GetHEXString(BaudReply)}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(ExchangeOnVirtualTime, AFrameThatDoesNotAnswerTheRequestIsLoggedButNotDecoded)
{
    const struct {
        const char* name;
        ByteArray reply;
        Modbus::Fit fit;
        // clang-format off
    } cases[] = {
        {"other station", WithCrc("02 03 02 00 05"), Modbus::Fit::WrongStation},
        {"other function", WithCrc("01 04 02 00 05"), Modbus::Fit::WrongFunction},
        {"two registers for one", WithCrc("01 03 04 00 05 00 06"), Modbus::Fit::WrongLength},
        {"three bytes", WithCrc("01 03"), Modbus::Fit::WrongLength},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        send(ReadStation, "station");
        arriveIn(10, c.reply);
        clock.advance(1000);

        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(received(), (std::vector<std::string>{"received misfit " + GetHEXString(c.reply)}));
        EXPECT_EQ(traffic.back().fit, c.fit);
        EXPECT_EQ(failures, (std::vector<std::string>{"station: misfit"}));
    }
}

TEST_F(ExchangeOnVirtualTime, AnExceptionIsLoggedAndNotDecoded)
{
    std::optional<Modbus::Error> error;
    Exchange::Request r{ReadStation, 1};
    r.done = [&](const Exchange::Outcome& o) { error = o.error; };
    exchange.send(std::move(r));
    arriveIn(10, WithCrc("01 83 02"));
    clock.advance(1000);

    EXPECT_EQ(received(), (std::vector<std::string>{"received exception 01 83 02 C0 F1"}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, Modbus::Error::Kind::Exception);
    EXPECT_EQ(error->exceptionCode, 0x02);
    EXPECT_FALSE(exchange.isBusy());
}

// Noise 250 ms after the reply arrives while the reply waits: the reply is taken from the start,
// and the noise is dropped and reported.
TEST_F(ExchangeOnVirtualTime, NoiseAfterAReplyIsDroppedAndTheReplyTaken)
{
    for (const auto& [reply, answered] : {std::pair{StationReply, true}, std::pair{WithCrc("01 83 02"), false}}) {
        clear();
        send(ReadStation, "station");
        arriveIn(10, reply);
        arriveIn(260, {0x5A, 0xA5, 0xFF});
        clock.advance(2000);

        const std::string taken = (answered ? "received " : "received exception ") + GetHEXString(reply);
        EXPECT_EQ(received(), (std::vector<std::string>{taken, "dropped after 5A A5 FF"}));
        EXPECT_EQ(answers.size(), answered ? 1u : 0u);
    }
}

// Bytes left on the line (the backlog of a flood that just ended) arrive right before the reply,
// with no pause between: the reply is taken from the end, and the bytes before it are dropped.
TEST_F(ExchangeOnVirtualTime, AReplyBehindBytesLeftOnTheLineIsTakenFromTheEnd)
{
    send(ReadStation, "station");
    arriveIn(10, Joined({ByteArray(40, 0xFF), StationReply}));
    clock.advance(1000);

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(received(), (std::vector<std::string>{"dropped before " + GetHEXString(ByteArray(40, 0xFF)),
                                                    "received 01 03 02 00 05 78 47"}));
    EXPECT_FALSE(exchange.isBusy());
}

// Bytes that hold no frame whose CRC holds are dropped, and the request settles: a single byte (a
// glitch, a module that stops after its first byte) as well as a damaged reply.
TEST_F(ExchangeOnVirtualTime, BytesWithoutAFrameAreDroppedAndTheRequestSettles)
{
    ByteArray damaged = StationReply;
    damaged[4] ^= 0x01;
    for (const ByteArray& bytes : {damaged, ByteArray{0x38}, ByteArray{0x01}, ByteArray{0x00}}) {
        SCOPED_TRACE(GetHEXString(bytes));
        clear();
        send(ReadStation, "station");
        arriveIn(10, bytes);
        clock.advance(3000);

        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(received(), (std::vector<std::string>{"dropped " + GetHEXString(bytes)}));
        EXPECT_EQ(failures, (std::vector<std::string>{"station: bad crc"}));
        EXPECT_FALSE(exchange.isBusy());
    }
}

// A press between a reply's arrival and the end of its frame takes that reply first; the frame
// end seen afterwards holds no bytes and must not stop the next request's timeout: a request
// without a reply is still reported unanswered, however soon after a reply it was sent.
TEST_F(ExchangeOnVirtualTime, ARequestSentBeforeTheLastReplysFrameEndStillTimesOut)
{
    for (const std::uint64_t gap : {60u, 100u, 140u}) {
        SCOPED_TRACE(gap);
        clear();
        answerEvery(10, {{ReadStation, StationReply}});
        send(ReadStation, "station");
        clock.advance(gap); // read at the poll of 50 ms, its frame end seen at the poll of 200 ms
        ASSERT_GT(comm.DataLen(), 0);
        send(ReadBaud, "baud"); // no answer to it
        clock.advance(3000);

        EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47"}));
        EXPECT_EQ(failures, (std::vector<std::string>{"baud: no reply"}));
        EXPECT_FALSE(exchange.isBusy());
    }
}

// That frame end holds no bytes: it neither stops nor restarts the next request's timeout, which
// runs from the request's sending.
TEST_F(ExchangeOnVirtualTime, AFrameEndWithNoBytesHeldLeavesTheTimeoutRunningFromTheSending)
{
    answerEvery(10, {{ReadStation, StationReply}});
    send(ReadStation, "station");
    clock.advance(60);
    send(ReadBaud, "baud");
    clock.advance(140); // the station reply's frame end, at the poll of 200 ms
    EXPECT_EQ(exchange.state(), State::Waiting);
    clock.advance(Modbus::DefaultReplyTimeoutMs - 140 - 1);
    EXPECT_TRUE(failures.empty());
    clock.advance(1);
    EXPECT_EQ(failures, (std::vector<std::string>{"baud: no reply"}));
}

// A reply waits for its processing when the port is closed and opened again: the open empties the
// receive buffer, so the request has its reply still to come. It waits for it for a full timeout
// and is then unanswered.
TEST_F(ExchangeOnVirtualTime, AReplyThatAReopenEmptiedLeavesTheRequestWaitingForItsTimeout)
{
    for (const bool answeredAgain : {false, true}) {
        SCOPED_TRACE(answeredAgain);
        clear();
        send(ReadStation, "station");
        arriveIn(10, StationReply);
        clock.advance(250); // its frame end seen at 200 ms, its processing due at 500 ms
        ASSERT_TRUE(replyTimer.isActive());
        comm.CloseComm();
        ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
        if (answeredAgain)
            arriveIn(600, StationReply);
        clock.advance(Modbus::DefaultReplyTimeoutMs + 1000);

        EXPECT_FALSE(exchange.isBusy());
        if (answeredAgain) {
            EXPECT_EQ(answers, (std::vector<std::string>{"station: 01 03 02 00 05 78 47"}));
            EXPECT_TRUE(failures.empty());
        } else {
            EXPECT_TRUE(answers.empty());
            EXPECT_EQ(failures, (std::vector<std::string>{"station: no reply"}));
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
    clock.advance(Modbus::DefaultReplyTimeoutMs + 1000);

    EXPECT_FALSE(exchange.isBusy());
    EXPECT_EQ(failures, (std::vector<std::string>{"baud: not written", "station: no reply"}));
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
    clock.advance(2 * Modbus::DefaultReplyTimeoutMs);

    EXPECT_FALSE(exchange.isBusy());
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(failures, (std::vector<std::string>{"station: no reply"}));
}

// The last request holds until the next: the same reply received twice is decoded twice.
TEST_F(ExchangeOnVirtualTime, ARepeatedReplyIsDecodedUnderTheSameRequest)
{
    send(ReadStation, "station");
    arriveIn(10, StationReply);
    arriveIn(1000, StationReply);
    clock.advance(2000);

    EXPECT_EQ(answers.size(), 2u);
}

// A scan suspends the exchange: the request on the line is given up, nothing is sent or taken,
// and the bytes stay in the port object for the scan.
TEST_F(ExchangeOnVirtualTime, WhileSuspendedNothingIsSentOrTaken)
{
    send(ReadStation, "station");
    exchange.suspend();
    EXPECT_EQ(exchange.state(), State::Suspended);
    EXPECT_EQ(failures, (std::vector<std::string>{"station: abandoned"}));
    EXPECT_EQ(send(ReadBaud, "baud"), Exchange::SendResult::NotOpen);
    EXPECT_EQ(send(ReadBaud, "background", Exchange::Priority::Background), Exchange::SendResult::NotOpen);
    arriveIn(10, StationReply);
    clock.advance(2000);

    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(replyTimer.isActive());
    EXPECT_EQ(comm.DataLen(), static_cast<int>(StationReply.size()));
    EXPECT_EQ(line, (std::vector<std::string>{"sent 01 03 00 1E 00 01 E4 0C"}));

    // A late reply to the scan waits in the port object; an open starts with an empty buffer, so
    // the first read after the scan is not spoiled.
    comm.CloseComm();
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    exchange.resume();
    EXPECT_EQ(exchange.state(), State::Idle);
    answerEvery(10, {{ReadStation, StationReply}});
    send(ReadStation, "after");
    clock.advance(1000);
    EXPECT_EQ(answers, (std::vector<std::string>{"after: 01 03 02 00 05 78 47"}));
}

TEST_F(ExchangeOnVirtualTime, ARequestThatDoesNotGoOutIsSaidSo)
{
    sio.failingCall = "write";
    EXPECT_EQ(send(ReadStation, "station"), Exchange::SendResult::NotWritten);
    EXPECT_EQ(line, (std::vector<std::string>{"not written 01 03 00 1E 00 01 E4 0C"}));
    EXPECT_EQ(failures, (std::vector<std::string>{"station: not written"}));

    comm.CloseComm();
    EXPECT_EQ(send(ReadStation, "station"), Exchange::SendResult::NotOpen);
    EXPECT_EQ(line.size(), 1u);
}

TEST_F(ExchangeOnVirtualTime, EveryEventTellsWhetherItsRequestIsMonitored)
{
    answerEvery(10, {{ReadAll, AllReply}});
    send(ReadAll, "quiet", Exchange::Priority::Background, false);
    clock.advance(1000);

    EXPECT_EQ(answers.size(), 1u);
    ASSERT_EQ(traffic.size(), 2u);
    for (const Exchange::Traffic& t : traffic) {
        EXPECT_FALSE(t.monitored);
        EXPECT_EQ(t.priority, Exchange::Priority::Background);
    }
}

// No byte within the reply timeout: the request is unanswered, and says so once.
TEST_F(ExchangeOnVirtualTime, ARequestWithoutReplyIsReportedAtTheTimeout)
{
    send(ReadStation, "station");
    EXPECT_TRUE(exchange.isBusy());
    clock.advance(Modbus::DefaultReplyTimeoutMs - 1);
    EXPECT_EQ(line.size(), 1u);
    clock.advance(1);

    EXPECT_EQ(line, (std::vector<std::string>{"sent 01 03 00 1E 00 01 E4 0C", "no reply 1000"}));
    EXPECT_EQ(failures, (std::vector<std::string>{"station: no reply"}));
    EXPECT_FALSE(exchange.isBusy());
    clock.advance(5000);
    EXPECT_EQ(line.size(), 2u);
}

// A handler of the timeout may run a loop of its own (a message box) in which the request is
// forgotten and another press goes out: what it was called with stays whole until it returns.
TEST_F(ExchangeOnVirtualTime, AHandlerOfTheTimeoutOutlivesTheRequestBeingForgotten)
{
    std::vector<std::string> told;
    Exchange::Request r{ReadStation, 1};
    r.done = [this, &told,
              name = std::string("station, whose name outlives a nested loop")](const Exchange::Outcome& o) {
        if (o.kind != Exchange::Outcome::Kind::Failed)
            return;
        clock.advance(3 * Modbus::DefaultReplyTimeoutMs);
        send(ReadBaud, "baud");
        told.push_back(name);
    };
    exchange.send(std::move(r));
    clock.advance(Modbus::DefaultReplyTimeoutMs);
    EXPECT_EQ(told, (std::vector<std::string>{"station, whose name outlives a nested loop"}));
    EXPECT_EQ(sentNames, (std::vector<std::string>{"baud"}));
}

// Each request on the line has its own timeout, counted from its own sending.
TEST_F(ExchangeOnVirtualTime, EachRequestOnTheLineTimesOutOnItsOwn)
{
    send(ReadStation, "station");
    clock.advance(300);
    send(ReadAll, "all");
    clock.advance(Modbus::DefaultReplyTimeoutMs - 300);
    EXPECT_EQ(failures, (std::vector<std::string>{"station: no reply"}));
    clock.advance(299);
    EXPECT_EQ(failures.size(), 1u);
    clock.advance(1);
    EXPECT_EQ(failures, (std::vector<std::string>{"station: no reply", "all: no reply"}));
}

TEST_F(ExchangeOnVirtualTime, TheTimeoutCountsToTheFirstByteAndALateReplyIsStillTaken)
{
    exchange.setReplyTimeout(500);
    // Bytes begin within the timeout, the reply is processed after it: answered, not unanswered.
    send(ReadStation, "early");
    arriveIn(450, StationReply);
    clock.advance(2000);
    EXPECT_EQ(answers, (std::vector<std::string>{"early: 01 03 02 00 05 78 47"}));
    EXPECT_TRUE(failures.empty());

    // A reply after the timeout is still decoded as the answer to its request.
    send(ReadBaud, "late");
    arriveIn(800, BaudReply);
    clock.advance(2000);
    EXPECT_EQ(failures, (std::vector<std::string>{"late: no reply"}));
    EXPECT_EQ(answers.back(), "late: 01 03 02 00 06 38 46");
}

// A line that hands on whole replies only (Modbus TCP): a reply begun within the timeout is bytes
// on their way, and is no "no reply" when its last byte comes after the timeout.
TEST_F(ExchangeOnVirtualTime, AReplyTheLineHoldsBegunWithinTheTimeoutIsTaken)
{
    exchange.setReplyTimeout(500);
    send(ReadStation, "station");
    clock.schedule(450, [this] { sio.replyBegun = true; });
    clock.schedule(900, [this] {
        sio.replyBegun = false;
        sio.feed(StationReply);
    });
    clock.advance(2000);
    EXPECT_EQ(answers, (std::vector<std::string>{"station: " + GetHEXString(StationReply)}));
    EXPECT_TRUE(failures.empty());
}

// The line is told, before each request goes out, how many of those before it still wait for a
// reply: an overdue one until it is forgotten, so that a line that tells replies apart drops a
// forgotten one's late reply rather than hand it to the next request.
TEST_F(ExchangeOnVirtualTime, TheLineIsToldWhichRepliesAreStillWaitedFor)
{
    exchange.setReplyTimeout(300);
    send(ReadStation, "station");
    clock.advance(300); // overdue
    send(ReadBaud, "baud");
    ASSERT_EQ(sio.awaited.size(), 2u);
    EXPECT_EQ(sio.awaited.back(), 1u) << "the overdue station read may still be answered";
    clock.advance(1000); // both forgotten
    send(ReadCh1, "ch1");
    EXPECT_EQ(sio.awaited.back(), 0u);
}

// A module slower than the timeout: its late reply to one request comes while the next is on the
// line. It goes to the request it answers; where it could answer either, it shows under neither,
// and the next request's own reply is still taken when it comes.
TEST_F(ExchangeOnVirtualTime, ALateReplyIsNeverTakenForTheNextRequestsAnswer)
{
    const struct {
        const char* name;
        ByteArray first, firstReply, second, secondReply;
        std::vector<std::string> answers, failures;
        // clang-format off
    } cases[] = {
        {"replies alike", ReadModuleTemp, ModuleTempReply, ReadCh1, Ch1Reply,
         {"second: " + GetHEXString(Ch1Reply)}, {"first: no reply", "second: misfit"}},
        {"replies of different lengths", ReadAll, AllReply, ReadStation, StationReply,
         {"first: " + GetHEXString(AllReply), "second: " + GetHEXString(StationReply)},
         {"first: no reply", "second: no reply"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        answerEvery(1200, {{c.first, c.firstReply}, {c.second, c.secondReply}});
        send(c.first, "first");
        clock.advance(Modbus::DefaultReplyTimeoutMs);
        ASSERT_EQ(failures, (std::vector<std::string>{"first: no reply"}));
        send(c.second, "second");
        clock.advance(5000);

        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(failures, c.failures);
        EXPECT_FALSE(exchange.isBusy());
    }
}

// A background request waits while the line is busy; a press never waits for one, and a press
// sent while a background request is on the line leaves both replies to their own requests.
TEST_F(ExchangeOnVirtualTime, BackgroundRequestsWaitForAFreeLineAndPressesGoFirst)
{
    answerEvery(10, {{ReadStation, StationReply}, {ReadAll, AllReply}, {ReadBaud, BaudReply}});
    send(ReadStation, "press");
    EXPECT_EQ(send(ReadAll, "sample", Exchange::Priority::Background), Exchange::SendResult::Queued);
    EXPECT_EQ(sentNames, (std::vector<std::string>{"press"}));
    clock.advance(1000);
    EXPECT_EQ(sentNames, (std::vector<std::string>{"press", "sample"}));
    EXPECT_EQ(answers, (std::vector<std::string>{"press: 01 03 02 00 05 78 47", "sample: " + GetHEXString(AllReply)}));

    clear();
    send(ReadAll, "sample", Exchange::Priority::Background);
    EXPECT_EQ(send(ReadBaud, "press", Exchange::Priority::Press), Exchange::SendResult::Sent);
    clock.advance(1000);
    EXPECT_EQ(answers, (std::vector<std::string>{"sample: " + GetHEXString(AllReply), "press: 01 03 02 00 06 38 46"}));
}

// A handler may queue the next background request at once: it follows as soon as the line is free.
TEST_F(ExchangeOnVirtualTime, ABackgroundRequestQueuedByAHandlerFollowsAtOnce)
{
    answerEvery(10, {{ReadAll, AllReply}, {ReadModuleTemp, ModuleTempReply}});
    Exchange::Request first{ReadAll, 1, true, Exchange::Priority::Background};
    first.done = [this](const Exchange::Outcome&) { send(ReadModuleTemp, "second", Exchange::Priority::Background); };
    exchange.send(std::move(first));
    clock.advance(500);
    EXPECT_EQ(sentNames, (std::vector<std::string>{"second"}));
    clock.advance(1000);
    EXPECT_EQ(answers, (std::vector<std::string>{"second: " + GetHEXString(ModuleTempReply)}));
}

TEST_F(ExchangeOnVirtualTime, CancelledBackgroundRequestsAreAbandonedAndTheirRepliesStillTaken)
{
    answerEvery(10, {{ReadAll, AllReply}, {ReadStation, StationReply}});
    send(ReadAll, "on the line", Exchange::Priority::Background);
    send(ReadStation, "queued", Exchange::Priority::Background);
    exchange.cancelBackground();
    EXPECT_EQ(failures, (std::vector<std::string>{"queued: abandoned"}));
    clock.advance(1000);

    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(received(), (std::vector<std::string>{"received " + GetHEXString(AllReply)}));
    EXPECT_FALSE(exchange.isBusy());
}

} // namespace
