#include "serial/cComm.h"

#include "serial/Global.h"
#include "serial/LineSettings.h"

#include <algorithm>
#include <cmath>

namespace {

// Round to the nearest whole number, halves to the even neighbour.
long roundHalfEven(double value) { return std::lrint(value); }

} // namespace

cComm::cComm(Sio& sio, const TickSource& ticks) : m_sio(sio), m_ticks(ticks) { Global::InitSioTables(); }

cComm::~cComm()
{
    if (m_oTimer)
        m_oTimer->stop();
    CloseComm();
}

void cComm::InitObject(WindowTimer& timer)
{
    m_oTimer = &timer;
    timer.stop();
    timer.setInterval(PollIntervalMs);
    m_timerSubscription = timer.tick.subscribe([this] { PollTick(); });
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

    m_Port = ComPort;
    m_BaudCode = static_cast<std::int16_t>(Global::BaudToCode(Baudrate));
    if (StopBit == 0)
        m_StopBitsCode = 0;
    else if (StopBit == 1)
        m_StopBitsCode = 4;
    if (Parity == 0)
        m_ParityCode = 0;
    else if (Parity == 1)
        m_ParityCode = 8;
    else if (Parity == 2)
        m_ParityCode = 24;
    if (m_BaudCode == -1)
        return BaudNotInTable;

    if (m_oTimer)
        m_oTimer->stop();
    if (m_sio.sio_open(m_Port) == 0 && ApplySettings()) {
        m_PortOpen = true;
        m_DataLen = 0;
        m_RxIdle = true;
        if (m_oTimer)
            m_oTimer->start();
        return OpenOk;
    }
    m_sio.sio_close(m_Port);
    return OpenFailed;
}

// Each step runs only when the one before it succeeded.
bool cComm::ApplySettings()
{
    const int mode = m_ParityCode | m_DataBitsCode | m_StopBitsCode;
    if (m_sio.sio_ioctl(m_Port, m_BaudCode, mode) != 0)
        return false;
    const int flowMask = (m_HwFlow == 1 ? 3 : 0) + (m_SwFlow == 1 ? 12 : 0);
    if (m_sio.sio_flowctrl(m_Port, flowMask) != 0)
        return false;
    if (m_sio.sio_DTR(m_Port, m_DtrOn) != 0)
        return false;
    if (m_HwFlow == 0 && m_sio.sio_RTS(m_Port, m_RtsOn) != 0)
        return false;

    // A port that cannot tell its rate is not usable: the write timeouts are derived from it.
    const int rate = m_sio.sio_getbaud(m_Port);
    if (rate <= 0)
        return false;
    // Three byte times, at least 100 ms.
    const long d = std::max(roundHalfEven(1000.0 / rate), 1L) * 3;
    m_sio.sio_SetWriteTimeouts(m_Port, static_cast<std::uint32_t>(std::max(d, 100L)));
    return true;
}

int cComm::OpenedRate() const { return BaudRateOfCode(m_BaudCode); }

bool cComm::SendData(const ByteArray& arrData)
{
    std::uint32_t saved = 0;
    m_sio.sio_GetWriteTimeouts(m_Port, saved);

    int rate = m_sio.sio_getbaud(m_Port);
    if (rate <= 0)
        rate = OpenedRate();
    // 512 bit times, and never less than 512 ms.
    const double t = std::max(1000.0 / std::max(rate, 1), 1.0) * 256 * 2;
    m_sio.sio_SetWriteTimeouts(m_Port, static_cast<std::uint32_t>(roundHalfEven(t)));
    const int written = m_sio.sio_write(m_Port, arrData.data(), static_cast<int>(arrData.size()));
    m_sio.sio_SetWriteTimeouts(m_Port, saved);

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
    m_DataLen = 0;
    return data;
}

void cComm::CloseComm()
{
    m_sio.sio_close(m_Port);
    m_PortOpen = false;
}

void cComm::PollTick()
{
    const int n = m_sio.sio_read(m_Port, m_ReadBuf.data(), ReadBufSize);
    if (n > 0) {
        // Bytes beyond the receive buffer's end are dropped; the frame's start is kept.
        const int kept = std::min(n, RxBufSize - m_DataLen);
        std::copy_n(m_ReadBuf.begin(), kept, m_RxBuf->begin() + m_DataLen);
        m_DataLen += kept;
        m_RxIdle = false;
        m_LastRxTick = static_cast<std::int32_t>(m_ticks.now());
    }
    const std::uint32_t elapsed = m_ticks.now() - static_cast<std::uint32_t>(m_LastRxTick);
    if (!m_RxIdle && elapsed > static_cast<std::uint32_t>(m_FrameGapMs)) {
        m_RxIdle = true;
        OnComm.raise();
    }
}
