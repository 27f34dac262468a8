// The master's timing on virtual time: a line whose peer answers each request with bytes at
// given moments, and a clock that moves only when the master waits (or a stop signal comes).

#include "modbus/Master.h"
#include "modbus/FrameCodec.h"
#include "serial/Sio.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

namespace {

using Modbus::Error;
using Modbus::LineEvent;
using Modbus::Master;
using Modbus::MasterTiming;
using Modbus::Micros;
using Modbus::Transaction;
using namespace std::chrono_literals;

// A byte, or bytes, that arrive at the master some time after the request was written.
struct Arrival {
    Micros after; // from the end of the write
    ByteArray bytes;
};

class VirtualLine final : public Sio, public Modbus::LineTime {
public:
    // What the peer sends for the n-th request written (0-based); nothing beyond the list.
    std::vector<std::vector<Arrival>> answers;
    // Instead of the list: what the peer sends for the frame written.
    std::function<std::vector<Arrival>(const ByteArray& frame)> onWrite;
    std::vector<Micros> writtenAt;
    Micros stopSignalAt = Micros::max(); // when the program is asked to stop

    Micros now() const override { return m_now; }
    void waitReadable(int, Micros timeout) override
    {
        const Micros until = std::min(m_now + timeout, std::max(m_now, stopSignalAt));
        m_now = m_pending.empty() ? until : std::min(until, std::max(m_now, m_pending.front().first));
    }
    bool interrupted() const override { return m_now >= stopSignalAt; }
    // From this moment the line holds the first bytes of a reply it hands on once it is whole.
    Micros replyBegunFrom = Micros::max();
    bool sio_replyBegun(int) override { return m_now >= replyBegunFrom; }
    // Time passes with the master doing nothing.
    void idle(Micros time) { m_now += time; }

    bool portGone = false; // reads and writes fail from then on

    int sio_read(int, std::uint8_t* buf, int len) override
    {
        if (portGone)
            return -1;
        int n = 0;
        while (n < len && !m_pending.empty() && m_pending.front().first <= m_now) {
            buf[n++] = m_pending.front().second;
            m_pending.pop_front();
        }
        return n;
    }
    int sio_write(int, const std::uint8_t* buf, int len) override
    {
        if (portGone)
            return -1;
        writtenAt.push_back(m_now);
        std::vector<Arrival> arrivals;
        if (onWrite)
            arrivals = onWrite(ByteArray(buf, buf + len));
        else if (writtenAt.size() <= answers.size())
            arrivals = answers[writtenAt.size() - 1];
        for (const Arrival& a : arrivals)
            for (const std::uint8_t b : a.bytes) {
                // In time order: what the peer sends late may come after the next request's answer.
                const auto later = std::upper_bound(m_pending.begin(), m_pending.end(), m_now + a.after,
                                                    [](Micros at, const auto& p) { return at < p.first; });
                m_pending.emplace(later, m_now + a.after, b);
            }
        return len;
    }
    int sio_open(int) override { return 0; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return 0; }
    int sio_flowctrl(int, int) override { return 0; }
    int sio_DTR(int, int) override { return 0; }
    int sio_RTS(int, int) override { return 0; }
    int sio_getbaud(int) override { return 9600; }
    int sio_SetWriteTimeouts(int, std::uint32_t) override { return 0; }
    int sio_GetWriteTimeouts(int, std::uint32_t& ms) override { return ms = 0, 0; }

private:
    Micros m_now{0};
    std::deque<std::pair<Micros, std::uint8_t>> m_pending;
};

const ByteArray ReadTemperatures = {0x01, 0x03, 0x00, 0x28, 0x00, 0x04}; // 13-byte answer
const ByteArray Answer = WithCrc("01 03 08 00 EB 00 F1 00 E4 00 FD");
const ByteArray Refusal = WithCrc("01 83 02");
const ByteArray OtherStation = WithCrc("02 03 08 00 EB 00 F1 00 E4 00 FD");
const ByteArray Noise = {0x00, 0xFF, 0x3C}; // the simulated module's, the second byte with the exception flag
const ByteArray Flood(1000, 0x55);

ByteArray part(const ByteArray& frame, std::size_t from, std::size_t to)
{
    return ByteArray(frame.begin() + static_cast<std::ptrdiff_t>(from),
                     frame.begin() + static_cast<std::ptrdiff_t>(to));
}

ByteArray joined(std::initializer_list<ByteArray> parts)
{
    ByteArray all;
    for (const ByteArray& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

ByteArray corrupted(ByteArray frame)
{
    frame.back() ^= 0xFF;
    return frame;
}

MasterTiming timing(int retries = 0)
{
    MasterTiming t;
    t.character = 1146us; // 9600 bit/s, 11 bits a character
    t.timeout = 100ms;
    t.retries = retries;
    t.minSilence = 0us;
    t.minReplySilence = 0us;
    return t;
}

// An error as the rows name it: its kind, and the fit, the exception code and the bytes it carries.
struct Expected {
    Error::Kind kind;
    ByteArray bytes;
    Modbus::Fit fit = Modbus::Fit::BadCrc;
    std::uint8_t exceptionCode = 0;
};

void expectError(const std::optional<Error>& error, const std::optional<Expected>& expected)
{
    ASSERT_EQ(error.has_value(), expected.has_value());
    if (!error)
        return;
    EXPECT_EQ(error->kind, expected->kind);
    EXPECT_EQ(error->bytes, expected->bytes);
    EXPECT_EQ(error->fit, expected->fit);
    EXPECT_EQ(error->exceptionCode, expected->exceptionCode);
}

struct Case {
    const char* name;
    std::vector<std::vector<Arrival>> answers;
    int retries;
    std::optional<Expected> error; // nullopt: the answer
    int attempts;
    Micros doneAfterLastWrite; // when transact returned, from the last write
    ByteArray reply;           // the answer
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MasterTiming_ : public ::testing::TestWithParam<Case> {};

TEST_P(MasterTiming_, EndsTheReplyAtTheRightMoment)
{
    const Case& c = GetParam();
    VirtualLine line;
    line.answers = c.answers;
    Master master(line, 1, line, timing(c.retries));
    const Transaction t = master.transact(ReadTemperatures);
    expectError(t.error, c.error);
    EXPECT_EQ(t.ok(), !c.error);
    EXPECT_EQ(t.attempts, c.attempts);
    EXPECT_EQ(t.reply, c.reply);
    ASSERT_EQ(line.writtenAt.size(), static_cast<std::size_t>(c.attempts));
    EXPECT_EQ(line.now() - line.writtenAt.back(), c.doneAfterLastWrite);
}

const Micros Silence = 1146us * 7 / 2;
const Micros FirstByteDeadline = 1146us * 8 + 100ms;

const Expected NoReply{Error::Kind::NoReply, {}};
const Expected Refused{Error::Kind::Exception, Refusal, Modbus::Fit::Exception, 0x02};

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterTiming_,
    // clang-format off
    ::testing::Values(
        // The expected length ends the reply the moment its last byte is in: no wait for silence.
        Case{"ExpectedLengthInOnePiece", {{{20ms, Answer}}}, 0, std::nullopt, 1, 20ms, Answer},
        Case{"ExpectedLengthInPieces",
             {{{20ms, part(Answer, 0, 3)}, {22ms, part(Answer, 3, 9)}, {25ms, part(Answer, 9, 13)}}},
             0, std::nullopt, 1, 25ms, Answer},
        // An exception is five bytes, whatever the request expected.
        Case{"ExceptionIsFiveBytes", {{{10ms, Refusal}}}, 0, Refused, 1, 10ms, {}},
        // A refusal is the module's answer: it is not asked again.
        Case{"ExceptionIsNotRetried", {{{10ms, Refusal}}, {{10ms, Answer}}}, 2, Refused, 1, 10ms, {}},
        // A frame shorter than expected ends after 3.5 characters of silence.
        Case{"SilenceEndsAShortFrame", {{{10ms, part(Answer, 0, 7)}}}, 0,
             Expected{Error::Kind::BadCrc, part(Answer, 0, 7)}, 1, 10ms + Silence, {}},
        Case{"NoReplyTimesOut", {}, 0, NoReply, 1, FirstByteDeadline, {}},
        // The timeout counts from the end of the request's own line time: a late first byte still counts.
        Case{"FirstByteJustInTime", {{{FirstByteDeadline, Answer}}}, 0, std::nullopt, 1, FirstByteDeadline, Answer},
        Case{"RetryAfterTimeout", {{}, {{15ms, Answer}}}, 1, std::nullopt, 2, 15ms, Answer},
        Case{"RetriesRunOut", {{}, {}, {}}, 2, NoReply, 3, FirstByteDeadline, {}},
        // The error is that of the last attempt.
        Case{"TimeoutAfterABadCrc", {{{10ms, corrupted(Answer)}}}, 1, NoReply, 2, FirstByteDeadline, {}},
        Case{"BadCrcIsRetried", {{{10ms, corrupted(Answer)}}, {{10ms, Answer}}}, 1, std::nullopt, 2, 10ms, Answer},
        // A frame whose CRC fails may be noise before the reply: the silence after it ends it.
        Case{"BadCrcReported", {{{10ms, corrupted(Answer)}}}, 0, Expected{Error::Kind::BadCrc, corrupted(Answer)}, 1,
             10ms + Silence, {}},
        Case{"AnotherStationIsAMisfit", {{{10ms, OtherStation}}}, 0,
             Expected{Error::Kind::Misfit, OtherStation, Modbus::Fit::WrongStation}, 1, 10ms, {}},
        Case{"AMisfitIsRetried", {{{10ms, OtherStation}}, {{10ms, Answer}}}, 1, std::nullopt, 2, 10ms, Answer},
        // Same question, same answer: the late reply to the first attempt answers the retry.
        Case{"RetryTakesTheLateReplyToTheFirstAttempt", {{{FirstByteDeadline + 20ms, Answer}}, {}}, 1, std::nullopt, 2,
             20ms, Answer},
        // Noise before the reply, and after it.
        Case{"NoiseBeforeTheReply", {{{8ms, Noise}, {10ms, Answer}}}, 0, std::nullopt, 1, 10ms, Answer},
        Case{"NoiseRightBeforeTheReply", {{{10ms, joined({Noise, Answer})}}}, 0, std::nullopt, 1, 10ms, Answer},
        Case{"NoiseAfterTheReply", {{{10ms, joined({Answer, Noise})}}}, 0, std::nullopt, 1, 10ms, Answer},
        Case{"NoiseBeforeARefusal", {{{10ms, joined({Noise, Refusal})}}}, 0, Refused, 1, 10ms, {}},
        // A line that never falls silent: a reply's length of it is the reply.
        Case{"AFlood", {{{10ms, Flood}}}, 0, Expected{Error::Kind::BadCrc, part(Flood, 0, 13)}, 1, 10ms, {}}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

TEST(Master, DropsBytesBeyondTheExpectedLength)
{
    VirtualLine line;
    ByteArray longer = Answer;
    longer.push_back(0x55);
    line.answers = {{{10ms, longer}}};
    Master master(line, 1, line, timing());
    EXPECT_EQ(master.transact(ReadTemperatures).reply, Answer);
}

// A serial line (also behind a device server) keeps the 3.5 characters between frames; Modbus TCP
// frames by its header, and the next request goes the moment the reply is in, the first one the
// moment the line is open. Stray bytes before a request are dropped either way.
TEST(Master, WaitsOutTheGapBeforeTheNextRequestOnlyOnALineFramedBySilence)
{
    for (const bool framedBySilence : {true, false}) {
        SCOPED_TRACE(framedBySilence ? "framed by silence" : "framed by headers");
        const Micros gap = framedBySilence ? Silence : 0us;
        VirtualLine line;
        line.answers = {{{10ms, Answer}, {11ms, Noise}}, {{10ms, Answer}}};
        MasterTiming t = timing();
        t.framedBySilence = framedBySilence;
        Master master(line, 1, line, t);
        ASSERT_TRUE(master.transact(ReadTemperatures).ok());
        EXPECT_EQ(line.writtenAt[0], gap);
        line.waitReadable(1, 5ms); // the stray bytes come meanwhile
        const Micros strayEnd = line.now();
        const Transaction second = master.transact(ReadTemperatures);
        EXPECT_EQ(second.reply, Answer);
        EXPECT_EQ(line.writtenAt[1] - strayEnd, gap);
    }
}

TEST(Master, AShortReplyWaitsAtLeastItsLeastSilence)
{
    VirtualLine line;
    line.answers = {{{10ms, part(Answer, 0, 1)}, {30ms, part(Answer, 1, 13)}}};
    MasterTiming t = timing();
    t.minReplySilence = 25ms; // a gap of 20 ms inside the reply does not end it
    Master master(line, 1, line, t);
    const Transaction result = master.transact(ReadTemperatures);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(line.now() - line.writtenAt.back(), 30ms);
}

TEST(Master, APortThatFailsIsNotWrittenAndNotRetried)
{
    VirtualLine line;
    line.portGone = true;
    Master master(line, 1, line, timing(2));
    const Transaction t = master.transact(ReadTemperatures);
    expectError(t.error, Expected{Error::Kind::NotWritten, {}});
    EXPECT_EQ(t.attempts, 1);
    EXPECT_TRUE(line.writtenAt.empty());
}

// The trace tells every event on the line with its moment, as bytes and errors, without words.
TEST(Master, TracesEachEventOnTheLine)
{
    VirtualLine line;
    ByteArray longer = Answer;
    longer.push_back(0x55);
    line.answers = {{}, {{10ms, corrupted(Answer)}}, {{10ms, longer}}};
    std::vector<std::pair<Micros, LineEvent>> events;
    Master master(line, 1, line, timing(2), [&](Micros at, const LineEvent& e) { events.emplace_back(at, e); });
    const ByteArray sent = WithCrc("01 03 00 28 00 04");
    ASSERT_TRUE(master.transact(ReadTemperatures).ok());

    using Kind = LineEvent::Kind;
    // clang-format off
    const std::vector<std::pair<Kind, ByteArray>> expected = {
        {Kind::Sent, sent}, {Kind::NoReply, {}},          {Kind::Sent, sent}, {Kind::Received, corrupted(Answer)},
        {Kind::Sent, sent}, {Kind::ExtraDropped, {0x55}}, {Kind::Received, Answer},
    };
    // clang-format on
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].second.kind, expected[i].first) << i;
        EXPECT_EQ(events[i].second.bytes, expected[i].second) << i;
    }
    ASSERT_TRUE(events[3].second.error);
    EXPECT_EQ(events[3].second.error->kind, Error::Kind::BadCrc);
    EXPECT_FALSE(events[6].second.error) << "the answer";
    EXPECT_EQ(events[0].first, line.writtenAt[0]);
    EXPECT_EQ(events[1].first, line.writtenAt[0] + FirstByteDeadline);
    EXPECT_EQ(events[6].first, line.writtenAt[2] + 10ms);
}

TEST(Master, TracesStrayBytesBeforeTheRequest)
{
    VirtualLine line;
    line.answers = {{{10ms, Answer}, {12ms, {0xAA, 0x55}}}, {{10ms, Answer}}};
    std::vector<LineEvent> events;
    Master master(line, 1, line, timing(), [&](Micros, const LineEvent& e) { events.push_back(e); });
    ASSERT_TRUE(master.transact(ReadTemperatures).ok());
    events.clear();
    ASSERT_TRUE(master.transact(ReadTemperatures).ok());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, LineEvent::Kind::StrayDropped);
    EXPECT_EQ(events.front().bytes, (ByteArray{0xAA, 0x55}));
}

// A line that hands on whole replies only (Modbus TCP): a reply whose first bytes came within the
// timeout is waited for a further timeout, and is no "no reply".
TEST(Master, AReplyBegunInTimeIsWaitedForUntilItIsWhole)
{
    for (const auto& [begunFrom, answered] : {std::pair{90ms, true}, std::pair{120ms, false}}) {
        SCOPED_TRACE(begunFrom.count());
        VirtualLine line;
        line.answers = {{{150ms, Answer}}};
        line.replyBegunFrom = begunFrom;
        Master master(line, 1, line, timing());
        const Transaction t = master.transact(ReadTemperatures);
        EXPECT_EQ(t.ok(), answered);
        if (answered) {
            EXPECT_EQ(t.reply, Answer);
        } else {
            expectError(t.error, NoReply);
        }
    }
}

// A flood before the request: the trace keeps its first bytes and tells how many came, so that
// what the master holds for it stays bounded however long the flood lasts.
TEST(Master, KeepsTheFirstBytesOfAFloodForTheTrace)
{
    VirtualLine line;
    const ByteArray flood(100'000, 0x55);
    line.answers = {{{10ms, Answer}, {11ms, flood}}, {{10ms, Answer}}};
    std::vector<LineEvent> events;
    Master master(line, 1, line, timing(), [&](Micros, const LineEvent& e) { events.push_back(e); });
    ASSERT_TRUE(master.transact(ReadTemperatures).ok());
    events.clear();
    ASSERT_TRUE(master.transact(ReadTemperatures).ok());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, LineEvent::Kind::StrayDropped);
    EXPECT_EQ(events.front().bytes, ByteArray(LineEvent::MaxTracedBytes, 0x55));
    EXPECT_EQ(events.front().bytes.size() + events.front().untraced, flood.size());
}

// A module that answers after the timeout: its late reply comes while the next request waits.
// Read replies do not echo the address: two reads of one register each look alike.
const ByteArray ReadType = {0x01, 0x03, 0x00, 0xDC, 0x00, 0x01};
const ByteArray ReadHigh = {0x01, 0x03, 0x03, 0xAC, 0x00, 0x01};
const ByteArray TypeAnswer = WithCrc("01 03 02 00 10");
const ByteArray HighAnswer = WithCrc("01 03 02 03 E8");
const ByteArray WriteType = {0x01, 0x06, 0x00, 0xDC, 0x00, 0x10};
const ByteArray WriteHigh = {0x01, 0x06, 0x03, 0xAC, 0x03, 0xE8};
const Micros Late = FirstByteDeadline + 20ms; // into the next request's wait

struct LateCase {
    const char* name;
    ByteArray first, second;
    std::vector<std::vector<Arrival>> answers;
    int retries;
    std::optional<Expected> secondError; // nullopt: the answer
    ByteArray secondReply;
    std::vector<LineEvent::Kind> secondEvents;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateReply : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateReply, IsNeverTakenForTheNextRequestsAnswer)
{
    const LateCase& c = GetParam();
    VirtualLine line;
    line.answers = c.answers;
    std::vector<LineEvent::Kind> events;
    Master master(line, 1, line, timing(c.retries), [&](Micros, const LineEvent& e) { events.push_back(e.kind); });
    master.transact(c.first);
    events.clear();
    const Transaction t = master.transact(c.second);
    expectError(t.error, c.secondError);
    EXPECT_EQ(t.reply, c.secondReply);
    EXPECT_EQ(events, c.secondEvents);
}

using K = LineEvent::Kind;
const ByteArray ReadRefused = WithCrc("01 83 02");

INSTANTIATE_TEST_SUITE_P(
    Cases, LateReply,
    // clang-format off
    ::testing::Values(
        // It cannot answer the next request: dropped, and the next one's own reply is waited for.
        LateCase{"OfAnotherLengthIsDropped", ReadType, ReadTemperatures, {{{Late, TypeAnswer}}, {{40ms, Answer}}}, 0,
                 std::nullopt, Answer, {K::Sent, K::LateDropped, K::Received}},
        LateCase{"EchoOfAnotherAddressIsDropped", WriteType, WriteHigh,
                 {{{Late, WithCrc("01 06 00 DC 00 10")}}, {{40ms, WithCrc("01 06 03 AC 03 E8")}}}, 0, std::nullopt,
                 WithCrc("01 06 03 AC 03 E8"), {K::Sent, K::LateDropped, K::Received}},
        // It could answer both: it is the reply the module owes the earlier request.
        LateCase{"OfTheSameShapeGoesToTheRequestThatOwesIt", ReadType, ReadHigh,
                 {{{Late, TypeAnswer}}, {{40ms, HighAnswer}}}, 0, std::nullopt, HighAnswer,
                 {K::Sent, K::LateDropped, K::Received}},
        // As a TCP segment brings them: the owed reply right before the right one.
        LateCase{"RightBeforeTheRightOneIsDropped", ReadType, ReadHigh, {{}, {{10ms, joined({TypeAnswer, HighAnswer})}}},
                 0, std::nullopt, HighAnswer, {K::Sent, K::LateDropped, K::Received}},
        LateCase{"RefusalOfTheSameFunctionGoesToTheRequestThatOwesIt", ReadType, ReadTemperatures,
                 {{{Late, ReadRefused}}, {{40ms, Answer}}}, 0, std::nullopt, Answer,
                 {K::Sent, K::LateDropped, K::Received}},
        // A frame that did not answer: the request's own reply is still owed, and dropped when it comes.
        LateCase{"AfterAMisfitIsStillOwed", ReadType, ReadHigh,
                 {{{10ms, WithCrc("02 03 02 00 10")}, {100ms, TypeAnswer}}, {{Late, HighAnswer}}}, 0, NoReply, {},
                 {K::Sent, K::LateDropped, K::NoReply}},
        // The module owes every attempt: the retry took the first attempt's reply, and the retry's
        // own, when it comes, is dropped; the next request's retry takes its first attempt's.
        LateCase{"OfARetryAnsweredByAnEarlierAttemptIsDropped", ReadType, ReadHigh,
                 {{{Late, TypeAnswer}}, {{Late, TypeAnswer}}, {{Late, HighAnswer}}}, 1, std::nullopt, HighAnswer,
                 {K::Sent, K::LateDropped, K::NoReply, K::Sent, K::Received}},
        // The retry's own reply came right after the first attempt's: nothing is owed any more.
        LateCase{"OfARetryThatCameWithTheFirstAttemptsIsNoLongerOwed", ReadType, ReadHigh,
                 {{}, {{15ms, joined({TypeAnswer, TypeAnswer})}}, {{10ms, HighAnswer}}}, 1, std::nullopt, HighAnswer,
                 {K::Sent, K::Received}}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

// A module that answers every request it heard, in order, each a fixed time after it, longer than
// the timeout: every transaction ends with the value asked for or an error, never another's.
TEST(Master, ASlowModuleThatQueuesItsRepliesGivesNoWrongValue)
{
    struct Read {
        ByteArray request;
        ByteArray answer;
    };
    const Read reads[] = {{ReadType, TypeAnswer},
                          {ReadHigh, HighAnswer},
                          {ReadTemperatures, Answer},
                          {ReadType, TypeAnswer},
                          {ReadHigh, HighAnswer}};
    for (const Micros delay : {120ms, 250ms}) {
        SCOPED_TRACE(delay.count());
        VirtualLine line;
        Master master(line, 1, line, timing(2));
        // Each write is answered `delay` after it with the reply to what it asked.
        line.onWrite = [&](const ByteArray& frame) -> std::vector<Arrival> {
            for (const Read& read : reads) {
                ByteArray sent = read.request;
                appendCrc(sent);
                if (sent == frame)
                    return {{delay, read.answer}};
            }
            return {};
        };
        int answered = 0;
        for (const Read& read : reads) {
            const Transaction t = master.transact(read.request);
            if (t.ok()) {
                ++answered;
                EXPECT_EQ(t.reply, read.answer);
            }
        }
        EXPECT_GT(answered, 0);
    }
}

// Any module answers station 0: a request there that got no reply leaves no reply owed, and a
// module's answer to its own station is taken (a bus scan's sweep after its probe).
TEST(Master, ARequestToStationZeroOwesNoReply)
{
    const ByteArray probe = {0x00, 0x03, 0x00, 0x1E, 0x00, 0x01};
    const ByteArray station7 = {0x07, 0x03, 0x00, 0x1E, 0x00, 0x01};
    const ByteArray answer7 = WithCrc("07 03 02 00 07");
    VirtualLine line;
    line.answers = {{}, {{10ms, answer7}}};
    Master master(line, 1, line, timing());
    ASSERT_FALSE(master.transact(probe).ok());
    const Transaction t = master.transact(station7);
    EXPECT_TRUE(t.ok());
    EXPECT_EQ(t.reply, answer7);
}

// Owed attempts are forgotten once the line has been quiet for one and a half times the slowest
// reply seen (a timeout at least): a reply that looks like theirs is an answer again.
TEST(Master, ForgetsOwedAttemptsOnceTheLineHasBeenQuietLongEnough)
{
    for (const auto& [quiet, answered] : {std::pair{140ms, false}, std::pair{160ms, true}}) {
        SCOPED_TRACE(quiet.count());
        VirtualLine line;
        line.answers = {{}, {{10ms, HighAnswer}}};
        Master master(line, 1, line, timing());
        ASSERT_FALSE(master.transact(ReadType).ok());
        // The timeout is 100 ms: quiet from the request's moment on the line.
        line.idle(quiet - FirstByteDeadline + 1146us * 8);
        const Transaction t = master.transact(ReadHigh);
        EXPECT_EQ(t.ok(), answered);
    }
}

// Three bytes of noise some time after every reply: it comes before the next reply, or while the
// line is drained, and is dropped. The command line's least reply silence.
class NoiseAfterEachReply : public ::testing::TestWithParam<Micros> {};

TEST_P(NoiseAfterEachReply, LeavesEveryReplyWhole)
{
    VirtualLine line;
    for (int i = 0; i < 6; ++i)
        line.answers.push_back({{20ms, Answer}, {20ms + GetParam(), Noise}});
    MasterTiming t = timing();
    t.minReplySilence = 50ms;
    std::size_t dropped = 0;
    Master master(line, 1, line, t, [&](Micros, const LineEvent& e) {
        if (e.kind == LineEvent::Kind::LeadingDropped || e.kind == LineEvent::Kind::StrayDropped
            || e.kind == LineEvent::Kind::ExtraDropped)
            dropped += e.bytes.size();
    });
    for (int i = 0; i < 6; ++i) {
        const Transaction result = master.transact(ReadTemperatures);
        EXPECT_TRUE(result.ok()) << i;
        EXPECT_EQ(result.reply, Answer) << i;
    }
    EXPECT_GT(dropped, 0u) << "the noise is named";
}

INSTANTIATE_TEST_SUITE_P(Offsets, NoiseAfterEachReply, ::testing::Values(5ms, 60ms),
                         [](const auto& row) { return std::to_string(row.param.count() / 1000) + "ms"; });

// When the request was on the line and when its reply began, named by what came: the first byte
// of the last attempt's reply, never one of a late reply dropped before it.
TEST(Master, TellsWhenTheRequestWasOnTheLineAndWhenItsReplyBegan)
{
    struct BeginCase {
        const char* name;
        std::vector<std::vector<Arrival>> answers;
        int retries;
        std::optional<Micros> firstByteAfterWrite; // of the last attempt
    } cases[] = {
        {"a reply in pieces", {{{20ms, part(Answer, 0, 3)}, {25ms, part(Answer, 3, 13)}}}, 0, 20ms},
        {"noise before the reply", {{{8ms, Noise}, {10ms, Answer}}}, 0, 8ms},
        {"no reply", {}, 0, std::nullopt},
        {"a retry after a timeout", {{}, {{15ms, Answer}}}, 1, 15ms},
    };
    for (const BeginCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualLine line;
        line.answers = c.answers;
        Master master(line, 1, line, timing(c.retries));
        const Transaction t = master.transact(ReadTemperatures);
        EXPECT_EQ(t.onLineAt, line.writtenAt.back() + 8 * 1146us); // the request's eight characters
        ASSERT_EQ(t.firstByteAt.has_value(), c.firstByteAfterWrite.has_value());
        if (t.firstByteAt) {
            EXPECT_EQ(*t.firstByteAt - line.writtenAt.back(), *c.firstByteAfterWrite);
        }
    }

    VirtualLine line;
    line.answers = {{{Late, TypeAnswer}}, {{40ms, Answer}}};
    Master master(line, 1, line, timing());
    master.transact(ReadType);
    const Transaction t = master.transact(ReadTemperatures);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.firstByteAt, line.writtenAt[1] + 40ms) << "the late reply's first byte taken";
}

// After an answer, what else comes until a moment: the replies of further modules to a request
// that several answer. Those bytes are no stray bytes of the next request.
TEST(Master, ListensForFurtherRepliesUntilAMoment)
{
    const ByteArray second = WithCrc("00 03 08 00 07 00 05 01 36 3A 7D");
    VirtualLine line;
    line.answers = {{{10ms, Answer}, {60ms, second}}, {{10ms, Answer}}};
    std::vector<LineEvent::Kind> events;
    Master master(line, 1, line, timing(), [&](Micros, const LineEvent& e) { events.push_back(e.kind); });
    const Transaction t = master.transact(ReadTemperatures);
    ASSERT_TRUE(t.ok());
    const Master::Heard heard = master.listen(t.onLineAt + 100ms);
    EXPECT_EQ(heard.bytes, second);
    EXPECT_EQ(heard.lastByteAt, line.writtenAt[0] + 60ms);
    EXPECT_EQ(line.now(), t.onLineAt + 100ms);

    // Nothing more: it returns at its moment with nothing.
    const Master::Heard nothing = master.listen(line.now() + 30ms);
    EXPECT_TRUE(nothing.bytes.empty());
    EXPECT_EQ(line.now(), t.onLineAt + 130ms);

    events.clear();
    ASSERT_TRUE(master.transact(ReadTemperatures).ok());
    EXPECT_EQ(events, (std::vector<LineEvent::Kind>{LineEvent::Kind::Sent, LineEvent::Kind::Received}));
}

// A stop signal ends the master's work at a request boundary or in its wait for a reply, never in
// the middle of a frame, and no retry goes out.
TEST(Master, AStopSignalEndsTheWaitForTheReply)
{
    VirtualLine line;
    line.stopSignalAt = 30ms;
    MasterTiming t = timing(5);
    t.timeout = 60s;
    Master master(line, 1, line, t);
    const Transaction result = master.transact(ReadTemperatures);
    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.attempts, 1);
    EXPECT_EQ(line.writtenAt.size(), 1u);
    EXPECT_EQ(line.now(), 30ms);
}

TEST(Master, AfterAStopSignalNothingGoesOut)
{
    VirtualLine line;
    line.stopSignalAt = 0us;
    Master master(line, 1, line, timing());
    const Transaction result = master.transact(ReadTemperatures);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.attempts, 0);
    EXPECT_TRUE(line.writtenAt.empty());
}

} // namespace
