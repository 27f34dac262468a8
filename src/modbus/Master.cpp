#include "modbus/Master.h"

#include "modbus/FrameCodec.h"
#include "serial/Sio.h"

#include <algorithm>
#include <limits>

namespace Modbus {

namespace {

constexpr std::size_t ReadChunk = 256;

// Once the function byte shows an exception, five bytes make the frame; otherwise the length
// the request asks for.
std::size_t frameLength(const ByteArray& reply, std::size_t expected)
{
    if (reply.size() >= 2 && (reply[1] & ExceptionFlag) != 0)
        return ExceptionReplySize;
    return expected;
}

// An error that carries nothing but its kind.
Error errorOf(Error::Kind kind)
{
    Error error;
    error.kind = kind;
    return error;
}

} // namespace

Micros MasterTiming::silence() const { return std::max(character * 7 / 2, minSilence); }

Micros MasterTiming::replySilence() const { return std::max(character * 7 / 2, minReplySilence); }

Master::Master(Sio& sio, int port, LineTime& time, MasterTiming timing, Trace trace)
    : m_sio(sio), m_port(port), m_time(time), m_timing(timing), m_trace(std::move(trace))
{
}

void Master::trace(LineEvent::Kind kind, const ByteArray& bytes, const std::optional<Error>& error) const
{
    if (m_trace)
        m_trace(m_time.now(), LineEvent{kind, bytes, error});
}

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
            m_lineQuietSince = now;
            continue;
        }
        if (m_lineQuietSince < Micros{0})
            break;
        const Micros until = std::min(m_lineQuietSince + m_timing.silence(), giveUp);
        if (now >= until)
            break;
        m_time.waitReadable(m_port, until - now);
    }
    if (!dropped.empty())
        trace(LineEvent::Kind::StrayDropped, dropped);
    return true;
}

std::optional<Error> Master::collect(const ByteArray& request, ByteArray& reply)
{
    const std::size_t expected = ExpectedReplySize(request).value_or(std::numeric_limits<std::size_t>::max());
    // The write may return before the request has left a UART: its own line time counts too.
    const Micros firstByteDeadline = m_time.now() + m_timing.character * static_cast<long>(request.size())
                                   + m_timing.timeout;
    Micros lastByteAt{0};
    for (;;) {
        std::uint8_t buf[ReadChunk];
        const int n = m_sio.sio_read(m_port, buf, static_cast<int>(sizeof buf));
        if (n < 0)
            return errorOf(Error::Kind::NotWritten);
        const Micros now = m_time.now();
        if (n > 0) {
            reply.insert(reply.end(), buf, buf + n);
            lastByteAt = now;
            const std::size_t length = frameLength(reply, expected);
            if (reply.size() >= length) {
                if (reply.size() > length) {
                    trace(LineEvent::Kind::ExtraDropped,
                          ByteArray(reply.begin() + static_cast<std::ptrdiff_t>(length), reply.end()));
                    reply.resize(length);
                }
                m_lineQuietSince = now;
                return std::nullopt;
            }
            continue; // more may wait already
        }
        if (reply.empty()) {
            if (now >= firstByteDeadline)
                return errorOf(Error::Kind::NoReply);
            m_time.waitReadable(m_port, firstByteDeadline - now);
            continue;
        }
        const Micros frameEnd = lastByteAt + m_timing.replySilence();
        if (now >= frameEnd) {
            m_lineQuietSince = lastByteAt;
            return std::nullopt;
        }
        m_time.waitReadable(m_port, frameEnd - now);
    }
}

Transaction Master::transact(const ByteArray& request)
{
    Transaction t;
    t.request = request;
    AppendCRC(t.request);
    const int attempts = 1 + std::max(m_timing.retries, 0);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        t.attempts = attempt;
        if (!drain()) {
            t.error = errorOf(Error::Kind::NotWritten);
            return t;
        }
        const int written = m_sio.sio_write(m_port, t.request.data(), static_cast<int>(t.request.size()));
        trace(LineEvent::Kind::Sent, t.request);
        if (written != static_cast<int>(t.request.size())) {
            t.error = errorOf(Error::Kind::NotWritten);
            return t;
        }
        ByteArray received;
        t.error = collect(t.request, received);
        if (t.error) {
            if (t.error->kind == Error::Kind::NotWritten)
                return t;
            trace(LineEvent::Kind::NoReply, {});
            continue;
        }
        t.error = ErrorOfReply(t.request, received);
        trace(LineEvent::Kind::Received, received, t.error);
        if (!t.error) {
            t.reply = std::move(received);
            return t;
        }
        if (t.error->kind == Error::Kind::Exception)
            return t; // a refusal is the module's answer: asking again changes nothing
    }
    return t;
}

} // namespace Modbus
