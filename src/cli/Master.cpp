/*
 * Sends a Modbus request over a serial port and gathers the reply, asking again after a timeout, a
 * CRC error or a reply that does not fit. Each attempt first drains the line and waits for
 * silence, then writes, collects a frame by length or by silence, and judges it against the
 * request. Draining and collecting share m_lineQuietSince, the time from which the gap before the
 * next request is measured. The outcome is a Transaction, which Describe puts into words.
 */
#include "cli/Master.h"

#include "modbus/FrameCodec.h"
#include "serial/Sio.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace Cli {

namespace {

// The most that one read takes; both read loops go round again for more, so this does not limit
// the length of a reply.
constexpr std::size_t ReadChunk = 256;

// Once the function byte shows an exception, five bytes make the frame; otherwise the length
// the request asks for.
std::size_t frameLength(const ByteArray& reply, std::size_t expected)
{
    // The function byte is the second one, so the size is checked before it is read. Until it
    // arrives, the length for a normal reply applies.
    if (reply.size() >= 2 && (reply[1] & Modbus::ExceptionFlag) != 0)
        return Modbus::ExceptionReplySize;
    return expected;
}

// Rounds up: 1500 us reads "2 ms", not "1 ms".
std::string milliseconds(Micros t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>((t.count() + 999) / 1000));
    return text;
}

std::string fitText(Modbus::Fit fit)
{
    switch (fit) {
    case Modbus::Fit::WrongStation: return "from another station";
    case Modbus::Fit::WrongFunction: return "with another function";
    case Modbus::Fit::WrongLength: return "of the wrong length";
    case Modbus::Fit::EchoDiffers: return "whose echo differs from the request";
    case Modbus::Fit::Ambiguous: return "that could answer more than one request";
    case Modbus::Fit::Answer:
    case Modbus::Fit::Exception:
    case Modbus::Fit::BadCrc: break;
    }
    return "that does not fit the request";
}

} // namespace

// Counts one start bit besides the data, parity and stop bits, and rounds up so the time is never
// shorter than on the line. At 9600 baud with 8 data bits, no parity and 1 stop bit, that is 10
// bits: 10000000 / 9600 gives 1042 us. A rate of zero or less counts as 1, which avoids a division
// by zero.
Micros CharacterTime(int baudRate, int dataBits, bool parity, int stopBits)
{
    const long long bits = 1 + dataBits + (parity ? 1 : 0) + stopBits;
    const long long rate = std::max(baudRate, 1);
    return Micros{(bits * 1'000'000 + rate - 1) / rate};
}

// The gap to leave before a request: three and a half characters, in integer arithmetic, but at
// least minSilence. With a character of 1042 us that is 7294 / 2 = 3647 us. At high rates the
// product gets small and the minimum can take over.
Micros MasterTiming::silence() const { return std::max(character * 7 / 2, minSilence); }

// The gap that ends a reply has its own minimum, so the wait for the rest of a frame can be tuned
// apart from the gap before a request.
Micros MasterTiming::replySilence() const { return std::max(character * 7 / 2, minReplySilence); }

std::string ExceptionText(std::uint8_t code)
{
    switch (code) {
    case 0x01: return "illegal function";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    default: return "unknown exception";
    }
}

// The timeout must be the one the transaction ran with, since Transaction is not asked for it. The
// attempts are counted for results that lead to a retry, not for an exception or a port failure.
std::string Describe(const Transaction& t, Micros timeout)
{
    const std::string attempts = t.attempts > 1 ? " (" + std::to_string(t.attempts) + " attempts)" : "";
    switch (t.result) {
    case Transaction::Result::Answer: return "answered";
    case Transaction::Result::Timeout: return "no reply within " + milliseconds(timeout) + attempts;
    case Transaction::Result::BadCrc: return "CRC error in " + GetHEXString(t.reply) + attempts;
    case Transaction::Result::Mismatch:
        return "a reply " + fitText(t.fit) + ": " + GetHEXString(t.reply) + attempts;
    case Transaction::Result::Exception: {
        const auto exception = Modbus::ExceptionOf(t.reply);
        // A reply that does not parse as an exception is shown as code 00, an unknown exception,
        // followed by its bytes.
        const std::uint8_t code = exception ? exception->code : 0;
        char number[8];
        std::snprintf(number, sizeof number, "%02X", code);
        return "exception " + std::string(number) + " (" + ExceptionText(code) + "): " + GetHEXString(t.reply);
    }
    case Transaction::Result::PortFailed: return "the port failed";
    }
    return {};
}

Master::Master(Sio& sio, int port, LineTime& time, MasterTiming timing, Trace trace)
    : m_sio(sio), m_port(port), m_time(time), m_timing(timing), m_trace(std::move(trace))
{
}

// Stamps the line with the time of this call, not the arrival of the bytes. An empty m_trace turns
// tracing off.
void Master::trace(std::string_view line) const
{
    if (m_trace)
        m_trace(m_time.now(), line);
}

// Discards what has arrived and waits until the line has been quiet for silence(), so old bytes
// are not taken for the coming reply. False means that a read failed.
bool Master::drain()
{
    // A line that never falls silent is given up on after one timeout: the request goes out anyway.
    const Micros giveUp = m_time.now() + m_timing.timeout;
    ByteArray dropped;
    for (;;) {
        std::uint8_t buf[ReadChunk];
        const int n = m_sio.sio_read(m_port, buf, static_cast<int>(sizeof buf));
        if (n < 0)
            return false;
        const Micros now = m_time.now();
        if (n > 0) {
            dropped.insert(dropped.end(), buf, buf + n);
            // New bytes restart the silence, so the wait below is measured from the latest of
            // them.
            m_lineQuietSince = now;
            continue;
        }
        // A negative time means no traffic has been noted; with nothing to read either, there is
        // no gap to wait out.
        if (m_lineQuietSince < Micros{0})
            break;
        // With the last byte noted at 10000 us and a silence of 3647 us, the wait ends at 13647,
        // or at giveUp if that comes first. Time already passed since that byte counts.
        const Micros until = std::min(m_lineQuietSince + m_timing.silence(), giveUp);
        if (now >= until)
            break;
        m_time.waitReadable(m_port, until - now);
    }
    if (!dropped.empty())
        trace("-- dropped " + std::to_string(dropped.size()) + " stray bytes: " + GetHEXString(dropped));
    return true;
}

// Reads until the frame has its full length, the line falls silent after some bytes, or no first
// byte comes in time. Frame says only that the bytes have ended; whether they answer the request
// is for transact to judge.
Master::Collected Master::collect(const ByteArray& request, ByteArray& reply)
{
    // When the request does not tell the reply's size, the limit is out of reach, and silence ends
    // the frame instead.
    const std::size_t expected = Modbus::ExpectedReplySize(request).value_or(std::numeric_limits<std::size_t>::max());
    // The write may return before the request has left a UART: its own line time counts too.
    const Micros firstByteDeadline = m_time.now() + m_timing.character * static_cast<long>(request.size())
                                   + m_timing.timeout;
    Micros lastByteAt{0};
    for (;;) {
        std::uint8_t buf[ReadChunk];
        const int n = m_sio.sio_read(m_port, buf, static_cast<int>(sizeof buf));
        if (n < 0)
            return Collected::PortFailed;
        const Micros now = m_time.now();
        if (n > 0) {
            reply.insert(reply.end(), buf, buf + n);
            lastByteAt = now;
            // Worked out again after each read, because the second byte may turn the expected
            // length into that of an exception.
            const std::size_t length = frameLength(reply, expected);
            if (reply.size() >= length) {
                if (reply.size() > length) {
                    trace("-- dropped " + std::to_string(reply.size() - length) + " bytes after the reply: "
                          + GetHEXString(ByteArray(reply.begin() + static_cast<std::ptrdiff_t>(length), reply.end())));
                    // The surplus is cut off before the CRC check, which would otherwise fail on a
                    // good reply.
                    reply.resize(length);
                }
                m_lineQuietSince = now;
                return Collected::Frame;
            }
            continue; // more may wait already
        }
        if (reply.empty()) {
            if (now >= firstByteDeadline)
                return Collected::Timeout;
            m_time.waitReadable(m_port, firstByteDeadline - now);
            continue;
        }
        // Each read that brings bytes moves this end forward. A reply cut short thus ends here
        // instead of waiting for the whole timeout.
        const Micros frameEnd = lastByteAt + m_timing.replySilence();
        if (now >= frameEnd) {
            // The line has been quiet since the last byte, not since now, so the silence just
            // waited out counts towards the gap before the next request.
            m_lineQuietSince = lastByteAt;
            return Collected::Frame;
        }
        m_time.waitReadable(m_port, frameEnd - now);
    }
}

// Takes the request without its CRC and adds it once; every attempt sends the same bytes. A port
// failure ends the attempts at once.
Transaction Master::transact(const ByteArray& request)
{
    Transaction t;
    t.request = request;
    AppendCRC(t.request);
    // Retries come on top of the first attempt: 2 retries make 3 attempts, and a negative number
    // still makes one.
    const int attempts = 1 + std::max(m_timing.retries, 0);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        t.attempts = attempt;
        t.reply.clear();
        // Done before retries too, so a late reply that has arrived since the last attempt is
        // dropped instead of being matched to the new one.
        if (!drain()) {
            t.result = Transaction::Result::PortFailed;
            return t;
        }
        const int written = m_sio.sio_write(m_port, t.request.data(), static_cast<int>(t.request.size()));
        trace("TX " + GetHEXString(t.request));
        // A partly written request counts as a port failure, as no valid reply can be expected to
        // it.
        if (written != static_cast<int>(t.request.size())) {
            t.result = Transaction::Result::PortFailed;
            return t;
        }
        switch (collect(t.request, t.reply)) {
        case Collected::PortFailed:
            t.result = Transaction::Result::PortFailed;
            return t;
        case Collected::Timeout:
            t.result = Transaction::Result::Timeout;
            trace("-- no reply within " + milliseconds(m_timing.timeout));
            // Inside the switch, continue goes on to the next attempt, while break below just
            // leaves the switch and lets the frame be judged.
            continue;
        case Collected::Frame: break;
        }
        t.fit = Modbus::MatchReply(t.request, t.reply);
        switch (t.fit) {
        case Modbus::Fit::Answer:
            trace("RX " + GetHEXString(t.reply));
            t.result = Transaction::Result::Answer;
            return t;
        case Modbus::Fit::Exception:
            trace("RX " + GetHEXString(t.reply) + "  (exception)");
            t.result = Transaction::Result::Exception;
            return t; // a refusal is the module's answer: asking again changes nothing
        case Modbus::Fit::BadCrc:
            trace("RX " + GetHEXString(t.reply) + "  (CRC error)");
            t.result = Transaction::Result::BadCrc;
            // Leaves the inner switch alone, so the loop asks again if attempts remain.
            break;
        default:
            trace("RX " + GetHEXString(t.reply) + "  (" + fitText(t.fit) + ")");
            t.result = Transaction::Result::Mismatch;
            break;
        }
    }
    // All attempts are used up: result and reply are those of the last one. After a timeout, fit
    // may still be from an earlier attempt, so it has meaning only beside a result that came from
    // a frame.
    return t;
}

} // namespace Cli
