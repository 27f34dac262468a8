/*
 * Drives one serial port through the library: OpenComm configures it and starts the timer, and
 * each timer tick reads what has arrived into a receive buffer. When the line falls silent after
 * bytes, the tick raises OnComm and the listener empties the buffer with GetData. Sending blocks
 * in the caller, under a write timeout that is swapped in for that one write.
 */
#include "serial/cComm.h"

#include "serial/Global.h"
#include "serial/OpenLine.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Round to the nearest whole number, halves to the even neighbour.
long roundHalfEven(double value) { return std::lrint(value); }

} // namespace

cComm::cComm(Sio& sio, const TickSource& ticks) : m_sio(sio), m_ticks(ticks) { Global::InitSioTables(); }

cComm::~cComm()
{
    // Ticks end before the port closes, because pollTick reads without checking that it is open.
    if (m_oTimer)
        m_oTimer->stop();
    CloseComm();
}

void cComm::InitObject(WindowTimer& timer)
{
    m_oTimer = &timer;
    timer.stop();
    timer.setInterval(PollIntervalMs);
    m_timerSubscription = timer.Tick.subscribe([this] { pollTick(); });
}

int cComm::GetComPortList(std::vector<std::int32_t>& outComPortList)
{
    outComPortList.assign(100, 0);
    int count = 0;
    for (int port = 1; port <= 100; ++port) {
        if (m_sio.sio_open(port) == 0)
            outComPortList[static_cast<std::size_t>(count++)] = port;
        m_sio.sio_close(port);
    }
    return count;
}

int cComm::OpenComm(int ComPort, int Baudrate, int StopBit, int Parity)
{
    if (m_PortOpen)
        return AlreadyOpen;

    // Stop bits and parity outside their argument codes keep the previous setting.
    m_Port = ComPort;
    m_Line.baudRate = Baudrate;
    if (StopBit == 0 || StopBit == 1)
        m_Line.stopBits = StopBit + 1;
    if (const auto parity = ParityOfArgument(Parity))
        m_Line.parity = *parity;
    // Checked here because OpenLine's answer for a missing code would come out as a plain
    // OpenFailed.
    if (Global::BaudToCode(Baudrate) == -1)
        return BaudNotInTable;

    if (m_oTimer)
        m_oTimer->stop();
    if (OpenLine(m_sio, m_Port, m_Line, WriteTimeoutRule::ThreeBitTimes) != OpenLineResult::Opened)
        return OpenFailed;
    m_PortOpen = true;
    m_DataLen = 0;
    // Left false by an earlier open, this would let a tick raise OnComm with nothing received.
    m_RxIdle = true;
    if (m_oTimer)
        m_oTimer->start();
    return OpenOk;
}

bool cComm::SendData(const ByteArray& arrData)
{
    std::uint32_t saved = 0;
    m_sio.sio_GetWriteTimeouts(m_Port, saved);

    int rate = m_sio.sio_getbaud(m_Port);
    if (rate <= 0)
        rate = m_Line.baudRate;
    // 512 bit times, and never less than 512 ms.
    const double t = std::max(1000.0 / std::max(rate, 1), 1.0) * 256 * 2;
    // At 300 bit/s, 3.33 ms * 512 rounds to 1707 ms; at 9600 the lower bound gives 512.
    m_sio.sio_SetWriteTimeouts(m_Port, static_cast<std::uint32_t>(roundHalfEven(t)));
    const int written = m_sio.sio_write(m_Port, arrData.data(), static_cast<int>(arrData.size()));
    m_sio.sio_SetWriteTimeouts(m_Port, saved);

    // Listeners get the whole frame even when the write fell short; only the return value tells.
    OnSend.raise(arrData);
    return written == static_cast<int>(arrData.size());
}

ByteArray cComm::GetData()
{
    ByteArray data;
    if (m_DataLen == 0)
        data.assign(1, (*m_RxBuf)[0]);
    else
        data.assign(m_RxBuf->begin(), m_RxBuf->begin() + m_DataLen);
    // m_RxIdle stays as it is, so taking bytes before the gap has passed does not cancel the
    // OnComm still due.
    m_DataLen = 0;
    return data;
}

void cComm::awaitLatest(std::size_t keepLatest)
{
    if (m_PortOpen)
        m_sio.sio_awaitLatest(m_Port, keepLatest);
}

bool cComm::replyBegun() { return m_PortOpen && m_sio.sio_replyBegun(m_Port); }

void cComm::CloseComm()
{
    m_sio.sio_close(m_Port);
    m_PortOpen = false;
}

void cComm::pollTick()
{
    const int n = m_sio.sio_read(m_Port, m_ReadBuf.data(), ReadBufSize);
    if (n > 0) {
        // Bytes beyond the receive buffer's end are dropped; the frame's start is kept.
        const int kept = std::min(n, RxBufSize - m_DataLen);
        std::copy_n(m_ReadBuf.begin(), kept, m_RxBuf->begin() + m_DataLen);
        // With 20000 bytes held, a read of 1024 keeps 480. Once the buffer is full nothing is
        // added, but the tick below still moves on, so the frame's end is timed from the last
        // byte.
        m_DataLen += kept;
        m_RxIdle = false;
        m_LastRxTick = static_cast<std::int32_t>(m_ticks.now());
    }
    const std::uint32_t elapsed = m_ticks.now() - static_cast<std::uint32_t>(m_LastRxTick);
    // With ticks exactly 50 ms apart the frame ends on the third silent one, as 100 is not more
    // than 100.
    if (!m_RxIdle && elapsed > static_cast<std::uint32_t>(m_FrameGapMs)) {
        // Set before the raise, so a tick that runs inside a listener does not report the same
        // frame twice.
        m_RxIdle = true;
        OnComm.raise();
    }
}
