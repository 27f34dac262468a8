#include "detect/PolledBusScan.h"

#include "modbus/FrameCodec.h"
#include "modbus/ReplyMatch.h"
#include "serial/cComm.h"

#include <algorithm>
#include <chrono>

using Micros = BusScan::Micros;

namespace {

Micros sinceTick(std::uint32_t now, std::uint32_t then)
{
    return std::chrono::milliseconds(static_cast<std::uint32_t>(now - then)); // modulo 2^32, as ticks wrap
}

} // namespace

PolledBusScan::PolledBusScan(cComm& port, WindowTimer& pollTimer, const TickSource& ticks, int portNumber,
                             BusScan::Plan plan)
    : m_port(port), m_pollTimer(pollTimer), m_ticks(ticks), m_portNumber(portNumber), m_scan([&] {
          plan.grain = std::chrono::milliseconds(cComm::PollIntervalMs);
          return std::move(plan);
      }())
{
}

void PolledBusScan::start()
{
    if (m_running)
        return;
    m_running = true;
    // The port object polls in its own handler of the same tick, subscribed when the timer was
    // handed to it: this one runs after it and sees what the poll brought.
    m_pollSubscription = m_pollTimer.Tick.subscribe([this] { onPoll(); });
    if (!send())
        finish();
}

void PolledBusScan::stop()
{
    if (!m_running)
        return;
    m_scan.stop();
    // Inside a step the scan finishes once the step's subscribers are done.
    if (!m_insideStep)
        finish();
}

bool PolledBusScan::send()
{
    while (const std::optional<BusScan::Step>& step = m_scan.current()) {
        const std::optional<int> parity = ParityArgument(step->line.parity);
        if (m_line != step->line) {
            m_port.CloseComm();
            m_line.reset();
            if (parity)
                m_port.OpenComm(m_portNumber, step->line.baudRate, step->line.stopBits == 2 ? 1 : 0, *parity);
            if (!parity || !m_port.PortOpen()) {
                m_scan.skipLine();
                continue;
            }
            m_line = step->line;
            m_sentBefore = false;
        }
        // Bytes the polls have not taken (of the port as it opened) answer no request.
        if (m_port.DataLen() > 0)
            m_port.GetData();
        ByteArray frame = step->request;
        appendCrc(frame);
        if (!m_port.SendData(frame)) {
            m_portFailed = true;
            m_scan.stop();
            return false;
        }
        const std::uint32_t now = m_ticks.now();
        m_heard = {};
        m_heard.sincePrevious = m_sentBefore ? sinceTick(now, m_sentAt) : Micros{0};
        m_sentAt = now;
        m_sentBefore = true;
        return true;
    }
    return false;
}

void PolledBusScan::onPoll()
{
    if (!m_running || m_insideStep || !m_scan.current())
        return;
    const BusScan::Step& step = *m_scan.current();
    const std::uint32_t now = m_ticks.now();
    const Micros character = CharacterTime(step.line);
    const Micros onLine = character * static_cast<long>(step.request.size() + Modbus::CrcSize);
    const Micros sinceOnLine = sinceTick(now, m_sentAt) - onLine;

    if (m_port.DataLen() > 0) {
        // The bytes came by this poll, one after another; the reply may go on.
        m_heard.add(m_port.GetData(), sinceOnLine, step.pace);
        return;
    }
    if (sinceOnLine < (m_heard.bytes.empty() ? step.wait : step.listen))
        return;

    m_insideStep = true;
    m_scan.record(m_heard);
    Stepped.raise();
    m_insideStep = false;
    if (!send())
        finish();
}

void PolledBusScan::finish()
{
    m_running = false;
    m_pollSubscription.reset();
    if (m_port.DataLen() > 0)
        m_port.GetData();
    m_port.CloseComm();
    m_line.reset();
    Finished.raise(); // last: a subscriber may release this object
}
