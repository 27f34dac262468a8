#include "modbus/Master.h"

#include "modbus/FrameCodec.h"
#include "serial/Sio.h"

#include <algorithm>
#include <limits>

namespace Modbus {

namespace {

constexpr std::size_t ReadChunk = 256;
// The longest Modbus RTU frame. Bytes that hold no reply and never fall silent are given up on
// once they exceed the reply's length by as much.
constexpr std::size_t LongestFrame = 256;

// Once the function byte shows an exception, five bytes make the frame; otherwise the length
// the request asks for.
std::size_t frameLength(const ByteArray& reply, std::size_t expected)
{
    if (reply.size() >= 2 && (reply[1] & ExceptionFlag) != 0)
        return ExceptionReplySize;
    return expected;
}

// The lengths a reply to the request can have: its answer's and an exception's.
std::vector<std::size_t> replyLengths(const ByteArray& request)
{
    const std::optional<std::size_t> expected = ExpectedReplySize(request);
    if (!expected || *expected == ExceptionReplySize)
        return {ExceptionReplySize};
    return {*expected, ExceptionReplySize};
}

// Whether the frame answers the request or is its exception.
bool fits(const ByteArray& request, const ByteArray& frame)
{
    const Fit fit = MatchReply(request, frame);
    return fit == Fit::Answer || fit == Fit::Exception;
}

ByteArray slice(const ByteArray& bytes, std::size_t from, std::size_t to)
{
    return ByteArray(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// An error that carries nothing but its kind.
Error errorOf(Error::Kind kind)
{
    Error error;
    error.kind = kind;
    return error;
}

} // namespace

Micros MasterTiming::silence() const { return framedBySilence ? std::max(character * 7 / 2, minSilence) : Micros{0}; }

Micros MasterTiming::replySilence() const { return std::max(character * 7 / 2, minReplySilence); }

Master::Master(Sio& sio, int port, LineTime& time, MasterTiming timing, Trace trace)
    : m_sio(sio), m_port(port), m_time(time), m_timing(timing), m_trace(std::move(trace)), m_lineQuietSince(time.now())
{
}

void Master::trace(LineEvent::Kind kind, const ByteArray& bytes, const std::optional<Error>& error) const
{
    if (m_trace)
        m_trace(m_time.now(), LineEvent{kind, bytes, error});
}

bool Master::fitsOverdue(const ByteArray& frame, const ByteArray* besides) const
{
    const Micros now = m_time.now();
    return std::any_of(m_overdue.begin(), m_overdue.end(), [&](const Overdue& o) {
        return (!besides || o.request != *besides) && now < o.until && fits(o.request, frame);
    });
}

bool Master::isOverdue(const ByteArray& request) const
{
    const Micros now = m_time.now();
    return std::any_of(m_overdue.begin(), m_overdue.end(),
                       [&](const Overdue& o) { return o.request == request && now < o.until; });
}

void Master::keepOverdue(const ByteArray& request, Micros until)
{
    const auto kept = std::find_if(m_overdue.begin(), m_overdue.end(),
                                   [&](const Overdue& o) { return o.request == request; });
    if (kept != m_overdue.end())
        kept->until = std::max(kept->until, until);
    else
        m_overdue.push_back({request, until});
}

Master::Wait Master::drain()
{
    // A line that never falls silent is given up on after one timeout: the request goes out anyway.
    const Micros giveUp = m_time.now() + m_timing.timeout;
    ByteArray dropped;
    Wait result = Wait::Done;
    for (;;) {
        std::uint8_t buf[ReadChunk];
        const int n = m_sio.sio_read(m_port, buf, static_cast<int>(sizeof buf));
        if (n < 0) {
            result = Wait::PortFailed;
            break;
        }
        const Micros now = m_time.now();
        if (n > 0) {
            dropped.insert(dropped.end(), buf, buf + n);
            m_lineQuietSince = now;
            continue;
        }
        const Micros until = std::min(m_lineQuietSince + m_timing.silence(), giveUp);
        if (now >= until)
            break;
        if (m_time.interrupted()) {
            result = Wait::Interrupted;
            break;
        }
        m_time.waitReadable(m_port, until - now);
    }
    if (!dropped.empty())
        trace(fitsOverdue(dropped) ? LineEvent::Kind::LateDropped : LineEvent::Kind::StrayDropped, dropped);
    return result;
}

void Master::dropLateReplies(const ByteArray& request, ByteArray& received)
{
    // The length of a late reply at the start of the bytes; 0 for none.
    const auto lateLength = [&]() -> std::size_t {
        for (const Overdue& o : m_overdue) {
            for (const std::size_t size : replyLengths(o.request)) {
                if (o.request == request || size > received.size() || m_time.now() >= o.until)
                    continue;
                const ByteArray frame = slice(received, 0, size);
                if (fits(o.request, frame) && !fits(request, frame))
                    return size;
            }
        }
        return 0;
    };
    for (std::size_t size = lateLength(); size > 0; size = lateLength()) {
        trace(LineEvent::Kind::LateDropped, slice(received, 0, size));
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(size));
    }
}

std::optional<Master::Collected> Master::replyIn(const ByteArray& request, const ByteArray& received,
                                                 std::size_t expected)
{
    const auto taken = [&](ByteArray frame) {
        return Collected{fitsOverdue(frame, &request) ? Collected::Kind::Ambiguous : Collected::Kind::Frame,
                         std::move(frame)};
    };
    const std::size_t length = frameLength(received, expected);
    if (received.size() >= length && CrcHolds(slice(received, 0, length))) {
        if (received.size() > length)
            trace(LineEvent::Kind::ExtraDropped, slice(received, length, received.size()));
        return taken(slice(received, 0, length));
    }
    for (const std::size_t size : replyLengths(request)) {
        if (size >= received.size())
            continue;
        const std::size_t start = received.size() - size;
        ByteArray tail = slice(received, start, received.size());
        if (fits(request, tail)) {
            trace(LineEvent::Kind::LeadingDropped, slice(received, 0, start));
            return taken(std::move(tail));
        }
    }
    return std::nullopt;
}

Master::Collected Master::collect(const ByteArray& request, Micros deadline, std::optional<Micros>& firstByteAt)
{
    const std::size_t expected = ExpectedReplySize(request).value_or(std::numeric_limits<std::size_t>::max());
    const std::size_t giveUpAt = std::min(expected, LongestFrame) + LongestFrame;
    ByteArray received;
    Micros lastByteAt{0};
    firstByteAt.reset();
    for (;;) {
        std::uint8_t buf[ReadChunk];
        const int n = m_sio.sio_read(m_port, buf, static_cast<int>(sizeof buf));
        if (n < 0)
            return {Collected::Kind::PortFailed, {}};
        const Micros now = m_time.now();
        if (n > 0) {
            received.insert(received.end(), buf, buf + n);
            lastByteAt = m_lineQuietSince = now;
            dropLateReplies(request, received);
            // A late reply to an earlier request, dropped, is no byte of this one's.
            if (!firstByteAt && !received.empty())
                firstByteAt = now;
            if (std::optional<Collected> reply = replyIn(request, received, expected))
                return *std::move(reply);
            if (received.size() < giveUpAt)
                continue; // more may wait already
        }
        const Micros frameEnd = lastByteAt + m_timing.replySilence();
        if (received.empty() && now >= deadline)
            return {Collected::Kind::NoReply, {}};
        // Bytes that hold no reply that fits: a frame that does not answer, or a CRC error.
        if (!received.empty() && now >= frameEnd)
            return {Collected::Kind::Frame, std::move(received)};
        if (received.size() >= giveUpAt) {
            // A line that does not fall silent: a reply's length of it is the reply.
            const std::size_t length = std::min(frameLength(received, expected), received.size());
            if (length < received.size())
                trace(LineEvent::Kind::ExtraDropped, slice(received, length, received.size()));
            return {Collected::Kind::Frame, slice(received, 0, length)};
        }
        if (m_time.interrupted())
            return {Collected::Kind::Interrupted, {}};
        m_time.waitReadable(m_port, (received.empty() ? deadline : frameEnd) - now);
    }
}

Master::Heard Master::listen(Micros until)
{
    Heard heard;
    for (;;) {
        std::uint8_t buf[ReadChunk];
        const int n = m_sio.sio_read(m_port, buf, static_cast<int>(sizeof buf));
        if (n < 0)
            break;
        const Micros now = m_time.now();
        if (n > 0) {
            heard.bytes.insert(heard.bytes.end(), buf, buf + n);
            heard.lastByteAt = m_lineQuietSince = now;
            continue;
        }
        if (now >= until || m_time.interrupted())
            break;
        m_time.waitReadable(m_port, until - now);
    }
    if (!heard.bytes.empty())
        trace(LineEvent::Kind::ExtraDropped, heard.bytes);
    return heard;
}

Transaction Master::transact(const ByteArray& request)
{
    Transaction t;
    t.request = request;
    AppendCRC(t.request);
    const int attempts = 1 + std::max(m_timing.retries, 0);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::erase_if(m_overdue, [&](const Overdue& o) { return m_time.now() >= o.until; });
        if (m_time.interrupted()) {
            t.interrupted = true;
            return t;
        }
        t.attempts = attempt;
        const Wait drained = drain();
        if (drained == Wait::PortFailed) {
            t.error = errorOf(Error::Kind::NotWritten);
            return t;
        }
        if (drained == Wait::Interrupted) {
            t.attempts = attempt - 1;
            t.interrupted = true;
            return t;
        }
        const int written = m_sio.sio_write(m_port, t.request.data(), static_cast<int>(t.request.size()));
        trace(LineEvent::Kind::Sent, t.request);
        if (written != static_cast<int>(t.request.size())) {
            t.error = errorOf(Error::Kind::NotWritten);
            return t;
        }
        // The write may return before the request has left a UART: its own line time counts too.
        t.onLineAt = m_time.now() + m_timing.character * static_cast<long>(t.request.size());
        const Micros deadline = t.onLineAt + m_timing.timeout;
        const Micros lateUntil = deadline + m_timing.timeout;
        const bool earlierAttemptOverdue = isOverdue(t.request);
        const Collected collected = collect(t.request, deadline, t.firstByteAt);
        switch (collected.kind) {
        case Collected::Kind::PortFailed: t.error = errorOf(Error::Kind::NotWritten); return t;
        case Collected::Kind::Interrupted:
            keepOverdue(t.request, lateUntil);
            t.interrupted = true;
            return t;
        case Collected::Kind::NoReply:
            keepOverdue(t.request, lateUntil);
            t.error = errorOf(Error::Kind::NoReply);
            trace(LineEvent::Kind::NoReply, {});
            continue;
        case Collected::Kind::Ambiguous:
            t.error = Error{Error::Kind::Misfit, Fit::Ambiguous, 0, collected.frame};
            break;
        case Collected::Kind::Frame: t.error = ErrorOfReply(t.request, collected.frame); break;
        }
        trace(LineEvent::Kind::Received, collected.frame, t.error);
        // A frame that does not answer leaves this attempt's reply to come; so does an answer taken
        // while an earlier attempt was overdue, for it may be that attempt's.
        if ((t.error && t.error->kind != Error::Kind::Exception) || earlierAttemptOverdue)
            keepOverdue(t.request, lateUntil);
        if (!t.error) {
            t.reply = collected.frame;
            return t;
        }
        if (t.error->kind == Error::Kind::Exception)
            return t; // a refusal is the module's answer: asking again changes nothing
    }
    return t;
}

} // namespace Modbus
