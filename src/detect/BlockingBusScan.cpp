#include "detect/BlockingBusScan.h"

#include "modbus/ReplyMatch.h"
#include "serial/OpenLine.h"
#include "serial/Sio.h"

#include <algorithm>

using Modbus::LineEvent;
using Modbus::Micros;

namespace {

void append(ByteArray& to, const ByteArray& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// How long the rest of a reply begun is waited for after its last byte: a pseudo-terminal or a USB
// adapter's driver on a loaded machine hands on a frame's bytes with gaps no UART leaves.
constexpr Micros RestOfReplyWait{50'000};

// Whether the reply that failed its CRC, and the bytes after it, begin a reply to the request that
// is not yet whole: from its station (any, at station 00), with its function, shorter than it.
bool replyBegun(const ByteArray& request, const ByteArray& reply, const ByteArray& after)
{
    ByteArray bytes = reply;
    append(bytes, after);
    const std::size_t length = Modbus::expectedReplySize(request).value_or(0);
    return !bytes.empty() && bytes.size() < length && (request[0] == 0 || bytes[0] == request[0])
        && (bytes.size() < 2 || bytes[1] == request[1]);
}

} // namespace

BlockingBusScan::BlockingBusScan(Sio& sio, int port, Modbus::LineTime& time, Modbus::MasterTiming timing,
                                 Modbus::Master::Trace trace)
    : m_sio(sio), m_port(port), m_time(time), m_timing(timing), m_trace(std::move(trace))
{
}

BlockingBusScan::~BlockingBusScan() { close(); }

void BlockingBusScan::close()
{
    m_master.reset();
    m_previousOnLineAt.reset();
    if (m_line)
        m_sio.sio_close(m_port);
    m_line.reset();
}

BlockingBusScan::Opened BlockingBusScan::prepare(const BusScan::Step& step)
{
    if (m_line != step.line) {
        close();
        switch (OpenLine(m_sio, m_port, step.line, WriteTimeoutRule::LongestRequest)) {
        case OpenLineResult::Opened: break;
        case OpenLineResult::NotOpened: return Opened::Failed;
        case OpenLineResult::NoCode:
        case OpenLineResult::SettingFailed: return Opened::Refused;
        }
        m_line = step.line;
        // A USB adapter holds what it receives for its latency timer (16 ms for FTDI's) unless
        // the driver is asked to pass bytes on at once; each silent station would wait for it.
        m_lowLatency = m_sio.sio_lowlatency(m_port, 1) == 0;
    }
    if (!m_master || m_masterWait != step.wait) {
        Modbus::MasterTiming timing = m_timing;
        timing.character = CharacterTime(step.line);
        timing.timeout = step.wait;
        timing.retries = 0;
        m_master.emplace(m_sio, m_port, m_time, timing,
                         [this](Micros at, const LineEvent& event) { onLineEvent(at, event); });
        m_masterWait = step.wait;
    }
    return Opened::Yes;
}

void BlockingBusScan::onLineEvent(Micros at, const LineEvent& event)
{
    switch (event.kind) {
    case LineEvent::Kind::Sent: m_sent = true; break;
    case LineEvent::Kind::StrayDropped:
    case LineEvent::Kind::LateDropped:
    case LineEvent::Kind::LeadingDropped:
        // Before the request the master drops bytes once the line has been silent a while.
        m_before.push_back({event.bytes, m_sent ? at : at - m_master->timing().silence()});
        break;
    case LineEvent::Kind::Received:
        // A frame that fails its CRC ends with the silence after its last byte.
        m_reply = Part{event.bytes, Modbus::crcHolds(event.bytes) ? at : at - m_master->timing().replySilence()};
        break;
    case LineEvent::Kind::ExtraDropped:
        if (m_listening)
            return;
        m_after.push_back({event.bytes, at});
        break;
    case LineEvent::Kind::NoReply: break;
    }
    if (m_trace)
        m_trace(at, event);
}

BlockingBusScan::End BlockingBusScan::run(BusScan& scan, const std::function<void(const BusScan&)>& onStep)
{
    End end = End::Done;
    while (scan.current()) {
        const BusScan::Step step = *scan.current();
        const Opened opened = prepare(step);
        if (opened == Opened::Failed) {
            end = End::PortFailed;
            break;
        }
        if (opened == Opened::Refused) {
            scan.skipLine();
            if (onStep)
                onStep(scan);
            continue;
        }

        m_before.clear();
        m_reply.reset();
        m_after.clear();
        m_sent = false;
        const Modbus::Transaction t = m_master->transact(step.request);
        if (t.interrupted) {
            end = End::Interrupted;
            break;
        }
        if (t.error && t.error->kind == Modbus::Error::Kind::NotWritten) {
            end = End::PortFailed;
            break;
        }
        std::vector<Part> parts = m_before;
        if (m_reply)
            parts.push_back(*m_reply);
        parts.insert(parts.end(), m_after.begin(), m_after.end());
        if (t.firstByteAt) {
            // In slices, so that each byte is timed by its arrival: a late module's reply, or noise.
            Micros until = t.onLineAt + step.listen;
            const Micros slice = m_master->timing().replySilence();
            ByteArray listened;
            // A reply that a loaded machine's driver hands on in parts: its rest is waited for.
            const auto awaitRest = [&] {
                if (m_reply && replyBegun(step.request, m_reply->bytes, listened))
                    until = std::max(until, m_time.now() + RestOfReplyWait);
            };
            awaitRest();
            m_listening = true;
            while (m_time.now() < until && !m_time.interrupted()) {
                const Micros sliceEnd = std::min(until, m_time.now() + slice);
                const Modbus::Master::Heard more = m_master->listen(sliceEnd);
                if (more.bytes.empty() && m_time.now() < sliceEnd && !m_time.interrupted())
                    break; // the port failed
                if (!more.bytes.empty())
                    parts.push_back({more.bytes, more.lastByteAt});
                append(listened, more.bytes);
                if (!more.bytes.empty())
                    awaitRest();
            }
            m_listening = false;
            if (m_trace && !listened.empty())
                m_trace(m_time.now(), LineEvent{LineEvent::Kind::ExtraDropped, listened, std::nullopt});
            if (m_time.interrupted()) {
                end = End::Interrupted;
                break;
            }
        }
        BusScan::Heard heard;
        for (const Part& part : parts)
            heard.add(part.bytes, part.at - t.onLineAt, step.pace);
        heard.sincePrevious = m_previousOnLineAt ? t.onLineAt - *m_previousOnLineAt : Micros{0};
        m_previousOnLineAt = t.onLineAt;
        scan.record(heard);
        if (onStep)
            onStep(scan);
    }
    if (end != End::Done)
        scan.stop();
    close();
    return end;
}
