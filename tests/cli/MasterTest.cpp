// The master's timing on virtual time: a line whose peer answers each request with bytes at
// given moments, and a clock that moves only when the master waits.

#include "modbus/FrameCodec.h"
#include "cli/Master.h"
#include "serial/Sio.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

using Cli::Master;
using Cli::MasterTiming;
using Cli::Micros;
using Cli::Transaction;
using namespace std::chrono_literals;

ByteArray withCrc(ByteArray frame)
{
    AppendCRC(frame);
    return frame;
}

// A byte, or bytes, that arrive at the master some time after the request was written.
struct Arrival {
    Micros after; // from the end of the write
    ByteArray bytes;
};

class VirtualLine final : public Sio, public Cli::LineTime {
public:
    // What the peer sends for the n-th request written (0-based); nothing beyond the list.
    std::vector<std::vector<Arrival>> answers;
    std::vector<Micros> writtenAt;

    Micros now() const override { return m_now; }
    void waitReadable(int, Micros timeout) override
    {
        const Micros until = m_now + timeout;
        m_now = m_pending.empty() ? until : std::min(until, std::max(m_now, m_pending.front().first));
    }

    int sio_read(int, std::uint8_t* buf, int len) override
    {
        int n = 0;
        while (n < len && !m_pending.empty() && m_pending.front().first <= m_now) {
            buf[n++] = m_pending.front().second;
            m_pending.pop_front();
        }
        return n;
    }
    int sio_write(int, const std::uint8_t*, int len) override
    {
        writtenAt.push_back(m_now);
        if (writtenAt.size() <= answers.size())
            for (const Arrival& a : answers[writtenAt.size() - 1])
                for (const std::uint8_t b : a.bytes)
                    m_pending.emplace_back(m_now + a.after, b);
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
const ByteArray Answer = withCrc({0x01, 0x03, 0x08, 0x00, 0xEB, 0x00, 0xF1, 0x00, 0xE4, 0x00, 0xFD});
const ByteArray Refusal = withCrc({0x01, 0x83, 0x02});

ByteArray part(const ByteArray& frame, std::size_t from, std::size_t to)
{
    return ByteArray(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.begin() + static_cast<std::ptrdiff_t>(to));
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

struct Case {
    const char* name;
    std::vector<std::vector<Arrival>> answers;
    int retries;
    Transaction::Result result;
    int attempts;
    Micros doneAfterLastWrite; // when transact returned, from the last write
    ByteArray reply;
};

class MasterTiming_ : public ::testing::TestWithParam<Case> {};

TEST_P(MasterTiming_, EndsTheReplyAtTheRightMoment)
{
    const Case& c = GetParam();
    VirtualLine line;
    line.answers = c.answers;
    Master master(line, 1, line, timing(c.retries));
    const Transaction t = master.transact(ReadTemperatures);
    EXPECT_EQ(t.result, c.result);
    EXPECT_EQ(t.attempts, c.attempts);
    EXPECT_EQ(t.reply, c.reply);
    ASSERT_EQ(line.writtenAt.size(), static_cast<std::size_t>(c.attempts));
    EXPECT_EQ(line.now() - line.writtenAt.back(), c.doneAfterLastWrite);
}

const Micros Silence = 1146us * 7 / 2;
const Micros FirstByteDeadline = 1146us * 8 + 100ms;

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterTiming_,
    ::testing::Values(
        // The expected length ends the reply the moment its last byte is in: no wait for silence.
        Case{"ExpectedLengthInOnePiece", {{{20ms, Answer}}}, 0, Transaction::Result::Answer, 1, 20ms, Answer},
        Case{"ExpectedLengthInPieces",
             {{{20ms, part(Answer, 0, 3)}, {22ms, part(Answer, 3, 9)}, {25ms, part(Answer, 9, 13)}}},
             0, Transaction::Result::Answer, 1, 25ms, Answer},
        // An exception is five bytes, whatever the request expected.
        Case{"ExceptionIsFiveBytes", {{{10ms, Refusal}}}, 0, Transaction::Result::Exception, 1, 10ms, Refusal},
        // A refusal is the module's answer: it is not asked again.
        Case{"ExceptionIsNotRetried", {{{10ms, Refusal}}, {{10ms, Answer}}}, 2, Transaction::Result::Exception, 1, 10ms,
             Refusal},
        // A frame shorter than expected ends after 3.5 characters of silence.
        Case{"SilenceEndsAShortFrame", {{{10ms, part(Answer, 0, 7)}}}, 0, Transaction::Result::BadCrc, 1,
             10ms + Silence, part(Answer, 0, 7)},
        Case{"NoReplyTimesOut", {}, 0, Transaction::Result::Timeout, 1, FirstByteDeadline, {}},
        // The timeout counts from the end of the request's own line time: a late first byte still counts.
        Case{"FirstByteJustInTime", {{{FirstByteDeadline, Answer}}}, 0, Transaction::Result::Answer, 1,
             FirstByteDeadline, Answer},
        Case{"RetryAfterTimeout", {{}, {{15ms, Answer}}}, 1, Transaction::Result::Answer, 2, 15ms, Answer},
        Case{"RetriesRunOut", {{}, {}, {}}, 2, Transaction::Result::Timeout, 3, FirstByteDeadline, {}},
        Case{"BadCrcIsRetried", {{{10ms, corrupted(Answer)}}, {{10ms, Answer}}}, 1, Transaction::Result::Answer, 2, 10ms,
             Answer},
        Case{"BadCrcReported", {{{10ms, corrupted(Answer)}}}, 0, Transaction::Result::BadCrc, 1, 10ms,
             corrupted(Answer)},
        Case{"AnotherStationIsAMismatch",
             {{{10ms, withCrc({0x02, 0x03, 0x08, 0x00, 0xEB, 0x00, 0xF1, 0x00, 0xE4, 0x00, 0xFD})}}}, 0,
             Transaction::Result::Mismatch, 1, 10ms,
             withCrc({0x02, 0x03, 0x08, 0x00, 0xEB, 0x00, 0xF1, 0x00, 0xE4, 0x00, 0xFD})}),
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

TEST(Master, WaitsOutTheGapBeforeTheNextRequest)
{
    VirtualLine line;
    line.answers = {{{10ms, Answer}}, {{10ms, Answer}}};
    Master master(line, 1, line, timing());
    ASSERT_TRUE(master.transact(ReadTemperatures).ok());
    const Micros replyEnd = line.now();
    ASSERT_TRUE(master.transact(ReadTemperatures).ok());
    EXPECT_EQ(line.writtenAt[1] - replyEnd, Silence);
}

TEST(Master, AShortReplyWaitsAtLeastItsLeastSilence)
{
    VirtualLine line;
    line.answers = {{{10ms, part(Answer, 0, 1)}, {30ms, part(Answer, 1, 13)}}};
    MasterTiming t = timing();
    t.minReplySilence = 25ms; // a gap of 20 ms inside the reply does not end it
    Master master(line, 1, line, t);
    const Transaction result = master.transact(ReadTemperatures);
    EXPECT_EQ(result.result, Transaction::Result::Answer);
    EXPECT_EQ(line.now() - line.writtenAt.back(), 30ms);
}

TEST(Master, DescribesFailuresWithTheirBytes)
{
    Transaction t;
    t.attempts = 1;
    t.result = Transaction::Result::Exception;
    t.reply = Refusal;
    EXPECT_EQ(Cli::Describe(t, 100ms), "exception 02 (illegal data address): " + GetHEXString(Refusal));
    t.result = Transaction::Result::BadCrc;
    t.reply = corrupted(Answer);
    t.attempts = 3;
    EXPECT_EQ(Cli::Describe(t, 100ms), "CRC error in " + GetHEXString(corrupted(Answer)) + " (3 attempts)");
    t.result = Transaction::Result::Timeout;
    EXPECT_EQ(Cli::Describe(t, 250ms), "no reply within 250 ms (3 attempts)");
    t.result = Transaction::Result::Mismatch;
    t.fit = Modbus::Fit::WrongStation;
    t.attempts = 1;
    t.reply = {0x02, 0x03};
    EXPECT_EQ(Cli::Describe(t, 100ms), "a reply from another station: 02 03");
}

TEST(Master, CharacterTimeCountsEveryBit)
{
    EXPECT_EQ(Cli::CharacterTime(9600, 8, false, 1), 1042us);  // 10 bits
    EXPECT_EQ(Cli::CharacterTime(9600, 8, true, 1), 1146us);   // 11 bits
    EXPECT_EQ(Cli::CharacterTime(19200, 8, false, 2), 573us);  // 11 bits
}

} // namespace
