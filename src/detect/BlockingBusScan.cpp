#include "detect/BlockingBusScan.h"

#include "serial/OpenLine.h"
#include "serial/Sio.h"

#include <algorithm>

using Modbus::LineEvent;
using Modbus::Micros;

namespace {

void append(ByteArray& to, const ByteArray& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

} // namespace

BlockingBusScan::BlockingBusScan(Sio& sio, int port, Modbus::LineTime& time, Modbus::MasterTiming timing,
                                 Modbus::Master::Trace trace)
    : m_sio(sio), m_port(port), m_time(time), m_timing(timing), m_trace(std::move(trace))
{
}

BlockingBusScan::~BlockingBusScan() { Close(); }

void BlockingBusScan::Close()
{
    m_master.reset();
    if (m_line)
        m_sio.sio_close(m_port);
    m_line.reset();
}

BlockingBusScan::Opened BlockingBusScan::Prepare(const BusScan::Step& step)
{
    if (m_line != step.line) {
        Close();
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
        m_master.emplace(m_sio, m_port, m_time, timing, [this](Micros at, const LineEvent& event) {
            // Noise before the reply and bytes after it were sent by someone too.
            if (event.kind == LineEvent::Kind::LeadingDropped || event.kind == LineEvent::Kind::ExtraDropped)
                append(event.kind == LineEvent::Kind::LeadingDropped ? m_before : m_after, event.bytes);
            if (event.kind == LineEvent::Kind::Received || event.kind == LineEvent::Kind::ExtraDropped)
                m_lastByteAt = at;
            if (m_trace)
                m_trace(at, event);
        });
        m_masterWait = step.wait;
    }
    return Opened::Yes;
}

BlockingBusScan::End BlockingBusScan::Run(BusScan& scan, const std::function<void(const BusScan&)>& onStep)
{
    End end = End::Done;
    while (scan.Current()) {
        const BusScan::Step step = *scan.Current();
        const Opened opened = Prepare(step);
        if (opened == Opened::Failed) {
            end = End::PortFailed;
            break;
        }
        if (opened == Opened::Refused) {
            scan.SkipLine();
            if (onStep)
                onStep(scan);
            continue;
        }

        m_before.clear();
        m_after.clear();
        const Modbus::Transaction t = m_master->transact(step.request);
        if (t.interrupted) {
            end = End::Interrupted;
            break;
        }
        if (t.error && t.error->kind == Modbus::Error::Kind::NotWritten) {
            end = End::PortFailed;
            break;
        }
        BusScan::Heard heard;
        if (t.firstByteAt) {
            heard.bytes = m_before;
            append(heard.bytes, t.ok() ? t.reply : t.error->bytes);
            append(heard.bytes, m_after);
            const Modbus::Master::Heard more = m_master->listen(t.onLineAt + step.listen);
            append(heard.bytes, more.bytes);
            const Micros lastByteAt = more.bytes.empty() ? m_lastByteAt : std::max(m_lastByteAt, more.lastByteAt);
            heard.firstByte = std::max(*t.firstByteAt - t.onLineAt, Micros{0});
            heard.lastByte = std::max(lastByteAt - t.onLineAt, heard.firstByte);
            if (m_time.interrupted()) {
                end = End::Interrupted;
                break;
            }
        }
        scan.Record(heard);
        if (onStep)
            onStep(scan);
    }
    if (end != End::Done)
        scan.Stop();
    Close();
    return end;
}
