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
    const std::optional<std::size_t> expected = expectedReplySize(request);
    if (!expected || *expected == ExceptionReplySize)
        return {ExceptionReplySize};
    return {*expected, ExceptionReplySize};
}

// Whether the frame answers the request or is its exception.
bool fits(const ByteArray& request, const ByteArray& frame)
{
    const Fit fit = matchReply(request, frame);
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

void Master::owe(const ByteArray& request, Micros onLineAt)
{
    // Any module answers station 0, or several do: no one reply is owed for it (a bus scan's probe).
    if (request.front() == 0)
        return;
    m_owed.push_back({request, onLineAt, m_transaction});
    if (m_owed.size() > MaxOwed)
        m_owed.erase(m_owed.begin());
}

void Master::settle(std::size_t index)
{
    noteReplyTime(m_time.now() - m_owed[index].onLineAt);
    m_owed.erase(m_owed.begin(), m_owed.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

void Master::forgetOwedWhenQuiet()
{
    // An owed reply is slower than the timeout, or it would have been no owed one.
    const Micros slowest = std::max(m_slowestReply, m_timing.timeout);
    if (m_time.now() - std::max(m_lineQuietSince, m_lastOnLineAt) >= slowest + slowest / 2)
        m_owed.clear();
}

std::optional<std::pair<std::size_t, std::size_t>> Master::owedReplyAt(const ByteArray& bytes) const
{
    for (std::size_t i = 0; i < m_owed.size(); ++i) {
        for (const std::size_t size : replyLengths(m_owed[i].request)) {
            if (size <= bytes.size() && fits(m_owed[i].request, slice(bytes, 0, size)))
                return std::make_pair(i, size);
        }
    }
    return std::nullopt;
}

Master::Wait Master::drain()
{
    // A line that never falls silent is given up on after one timeout: the request goes out anyway.
    const Micros giveUp = m_time.now() + m_timing.timeout;
    // What is kept of the bytes for the trace, and how many came: a flood costs no memory.
    ByteArray dropped;
    std::size_t count = 0;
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
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(n),
                                                           LineEvent::MaxTracedBytes - dropped.size());
            dropped.insert(dropped.end(), buf, buf + kept);
            count += static_cast<std::size_t>(n);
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
    // The replies owed to earlier requests that came now are owed no more.
    while (const std::optional<std::pair<std::size_t, std::size_t>> owed = owedReplyAt(dropped)) {
        trace(LineEvent::Kind::LateDropped, slice(dropped, 0, owed->second));
        settle(owed->first);
        count -= owed->second;
        dropped.erase(dropped.begin(), dropped.begin() + static_cast<std::ptrdiff_t>(owed->second));
    }
    if (count > 0 && m_trace)
        m_trace(m_time.now(), LineEvent{LineEvent::Kind::StrayDropped, dropped, std::nullopt, count - dropped.size()});
    return result;
}

std::optional<ByteArray> Master::dropLateReplies(const ByteArray& request, ByteArray& received, bool& ownReplyCame)
{
    while (const std::optional<std::pair<std::size_t, std::size_t>> owed = owedReplyAt(received)) {
        ByteArray frame = slice(received, 0, owed->second);
        const bool sameRequest = m_owed[owed->first].request == request;
        settle(owed->first);
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(owed->second));
        if (sameRequest) {
            // This attempt's own reply may have come with it: then nothing more is owed.
            const auto own = [&](std::size_t size) {
                return size <= received.size() && fits(request, slice(received, 0, size));
            };
            const std::vector<std::size_t> sizes = replyLengths(request);
            ownReplyCame = std::any_of(sizes.begin(), sizes.end(), own);
            if (!received.empty())
                trace(LineEvent::Kind::ExtraDropped, received);
            return frame;
        }
        trace(LineEvent::Kind::LateDropped, frame);
    }
    return std::nullopt;
}

std::optional<Master::Collected> Master::replyIn(const ByteArray& request, ByteArray& received, std::size_t expected)
{
    bool ownReplyCame = false;
    if (std::optional<ByteArray> earlier = dropLateReplies(request, received, ownReplyCame))
        return Collected{Collected::Kind::Frame, *std::move(earlier), !ownReplyCame};
    const std::size_t length = frameLength(received, expected);
    if (received.size() >= length && crcHolds(slice(received, 0, length))) {
        if (received.size() > length)
            trace(LineEvent::Kind::ExtraDropped, slice(received, length, received.size()));
        return Collected{Collected::Kind::Frame, slice(received, 0, length)};
    }
    for (const std::size_t size : replyLengths(request)) {
        if (size >= received.size())
            continue;
        const std::size_t start = received.size() - size;
        ByteArray tail = slice(received, start, received.size());
        if (!fits(request, tail))
            continue;
        trace(LineEvent::Kind::LeadingDropped, slice(received, 0, start));
        received = tail;
        // Noise came before a reply owed to an earlier attempt.
        if (std::optional<ByteArray> earlier = dropLateReplies(request, received, ownReplyCame))
            return Collected{Collected::Kind::Frame, *std::move(earlier), !ownReplyCame};
        if (received.empty())
            return std::nullopt;
        return Collected{Collected::Kind::Frame, std::move(tail)};
    }
    return std::nullopt;
}

Master::Collected Master::collect(const ByteArray& request, Micros deadline, std::optional<Micros>& firstByteAt)
{
    const std::size_t expected = expectedReplySize(request).value_or(std::numeric_limits<std::size_t>::max());
    const std::size_t giveUpAt = std::min(expected, LongestFrame) + LongestFrame;
    ByteArray received;
    Micros lastByteAt{0};
    firstByteAt.reset();
    // A reply the line holds until it is whole (Modbus TCP) began in time: it is waited for a
    // further timeout.
    std::optional<Micros> begunAt;
    for (;;) {
        std::uint8_t buf[ReadChunk];
        const int n = m_sio.sio_read(m_port, buf, static_cast<int>(sizeof buf));
        if (n < 0)
            return {Collected::Kind::PortFailed, {}};
        const Micros now = m_time.now();
        if (n > 0) {
            received.insert(received.end(), buf, buf + n);
            lastByteAt = m_lineQuietSince = now;
            std::optional<Collected> reply = replyIn(request, received, expected);
            // A late reply to an earlier request, dropped, is no byte of this one's.
            if (!firstByteAt && (!received.empty() || (reply && reply->earlierAttempts)))
                firstByteAt = begunAt.value_or(now);
            if (reply)
                return *std::move(reply);
            if (received.size() < giveUpAt)
                continue; // more may wait already
        }
        if (received.empty() && !begunAt && now <= deadline && m_sio.sio_replyBegun(m_port))
            begunAt = now;
        const Micros frameEnd = lastByteAt + m_timing.replySilence();
        const Micros firstByteDue = begunAt ? deadline + m_timing.timeout : deadline;
        if (received.empty() && now >= firstByteDue)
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
        m_time.waitReadable(m_port, (received.empty() ? firstByteDue : frameEnd) - now);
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
    appendCrc(t.request);
    ++m_transaction;
    const int attempts = 1 + std::max(m_timing.retries, 0);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        forgetOwedWhenQuiet();
        // A line that tells replies apart drops those owed to earlier requests itself.
        if (m_sio.sio_awaitLatest(m_port, static_cast<std::size_t>(attempt - 1)))
            std::erase_if(m_owed, [&](const Owed& o) { return o.transaction != m_transaction; });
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
        t.onLineAt = m_lastOnLineAt = m_time.now() + m_timing.character * static_cast<long>(t.request.size());
        const Micros deadline = t.onLineAt + m_timing.timeout;
        const Collected collected = collect(t.request, deadline, t.firstByteAt);
        switch (collected.kind) {
        case Collected::Kind::PortFailed: t.error = errorOf(Error::Kind::NotWritten); return t;
        case Collected::Kind::Interrupted:
            owe(t.request, t.onLineAt);
            t.interrupted = true;
            return t;
        case Collected::Kind::NoReply:
            owe(t.request, t.onLineAt);
            t.error = errorOf(Error::Kind::NoReply);
            trace(LineEvent::Kind::NoReply, {});
            continue;
        case Collected::Kind::Frame: t.error = errorOfReply(t.request, collected.frame); break;
        }
        trace(LineEvent::Kind::Received, collected.frame, t.error);
        // A frame that does not answer leaves this attempt's reply to come; so does the answer
        // owed to an earlier attempt. The module's reply to this one settles those before it.
        if ((t.error && t.error->kind != Error::Kind::Exception) || collected.earlierAttempts) {
            owe(t.request, t.onLineAt);
        } else {
            noteReplyTime(t.firstByteAt.value_or(m_time.now()) - t.onLineAt);
            m_owed.clear();
        }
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
