#include "detect/cAutoComm.h"

cAutoComm::cAutoComm(std::function<void()> processPendingEvents, std::function<bool(int port)> isNetworkPort)
    : m_processPendingEvents(std::move(processPendingEvents)), m_isNetworkPort(std::move(isNetworkPort))
{
}

void cAutoComm::InitComm(cComm& oFrmComm, WindowTimer& oFrmTimer, const ByteArray& arrSendBuff)
{
    oFrmComm.CloseComm();
    oFrmTimer.stop();
    oFrmTimer.setInterval(ReplyTakeMs);
    m_oComm = &oFrmComm;
    m_commSubscription = oFrmComm.OnComm.subscribe([this] { onPortComm(); });
    m_sendSubscription = oFrmComm.OnSend.subscribe([](const ByteArray&) {});
    m_oTimer = &oFrmTimer;
    m_timerSubscription = oFrmTimer.Tick.subscribe([this] { onTimerTick(); });
    m_ProbeFrame = arrSendBuff;
    m_Plan = ScanPlan::standard(arrSendBuff.size());
    m_DetectState = Idle;
    m_PortIndex = -1;
    m_BaudIndex = -1;
}

void cAutoComm::StartAutoDetect()
{
    m_DetectState = NextAttempt;
    m_PortIndex = -1;
    m_BaudIndex = -1;
    if (m_oTimer)
        m_oTimer->start();
}

std::int32_t cAutoComm::ComPort() const
{
    if (m_PortIndex < 0 || m_Plan.ports.empty())
        return 0;
    if (m_PortIndex >= portCount())
        return m_Plan.ports.back() + 1;
    return m_Plan.ports[static_cast<std::size_t>(m_PortIndex)];
}

std::int32_t cAutoComm::Baudrate() const
{
    if (m_BaudIndex < 0 || m_BaudIndex > lastBaudIndex() || m_NetworkAttempt)
        return 0;
    return m_Plan.rates[static_cast<std::size_t>(m_BaudIndex)];
}

void cAutoComm::restartTimer(int intervalMs)
{
    m_oTimer->setInterval(intervalMs);
    m_oTimer->start();
}

bool cAutoComm::processPendingEvents()
{
    if (!m_processPendingEvents)
        return true;
    const std::weak_ptr<int> alive = m_lifetime;
    const auto pump = m_processPendingEvents; // outlives this object if a handler releases it
    pump();
    return !alive.expired();
}

void cAutoComm::onTimerTick()
{
    m_oTimer->stop();
    switch (m_DetectState) {
    case NextAttempt: tickNextAttempt(); break;
    case Waiting: tickWaiting(); break;
    case ReplyArrived: tickReplyArrived(); break;
    default: break;
    }
}

void cAutoComm::tickNextAttempt()
{
    if (m_BaudIndex == lastBaudIndex() || m_PortIndex < 0 || m_NetworkAttempt) {
        m_BaudIndex = -1;
        m_NetworkAttempt = false;
        ++m_PortIndex;
        if (m_PortIndex >= portCount()) {
            AllOK.raise(); // last action: a subscriber may release this object
            return;
        }
    }
    ++m_BaudIndex;
    m_NetworkAttempt = m_isNetworkPort && m_isNetworkPort(ComPort());
    const int rate = m_Plan.rates[static_cast<std::size_t>(m_BaudIndex)];
    StartDetect.raise(ComPort(), Baudrate());
    m_oComm->CloseComm();
    if (!processPendingEvents())
        return;
    const int opened = m_oComm->OpenComm(ComPort(), rate, 0, 0);
    if (m_oComm->PortOpen()) {
        m_oComm->SendData(m_ProbeFrame);
        if (!processPendingEvents())
            return;
        m_DetectState = Waiting;
        m_DataLenAtProbe = m_oComm->DataLen();
        m_AwaitingFrameEnd = false;
        restartTimer(m_Plan.replyWaitMs(rate));
        return;
    }
    EndDetect.raise(ComPort(), Baudrate(), false);
    // A rate the serial library has no code for is only this attempt's failure; any other
    // failure to open leaves the port, skipping the rest of its rates.
    if (opened != cComm::BaudNotInTable)
        m_BaudIndex = lastBaudIndex();
    restartTimer(StepMs);
    m_DetectState = NextAttempt;
}

void cAutoComm::tickWaiting()
{
    // Bytes have come since the probe but their frame has not ended yet: wait for its end.
    if (!m_AwaitingFrameEnd && m_oComm->DataLen() > m_DataLenAtProbe) {
        m_AwaitingFrameEnd = true;
        restartTimer(FrameEndLimitMs);
        return;
    }
    m_oComm->CloseComm();
    restartTimer(StepMs);
    m_DetectState = NextAttempt;
    EndDetect.raise(ComPort(), Baudrate(), false);
}

void cAutoComm::tickReplyArrived()
{
    m_ReplyBytes = m_oComm->GetData();
    m_ContinueScan = false;
    m_oComm->CloseComm();
    RecvData.raise(m_ReplyBytes, m_ContinueScan);
    EndDetect.raise(ComPort(), Baudrate(), true);
    if (m_ContinueScan) {
        restartTimer(StepMs);
        m_DetectState = NextAttempt;
        return;
    }
    AllOK.raise(); // last action: a subscriber may release this object
}

void cAutoComm::onPortComm()
{
    // Bytes that come while no attempt is current belong to no port and rate.
    if (m_BaudIndex < 0)
        return;
    m_oTimer->stop();
    restartTimer(ReplyTakeMs);
    m_DetectState = ReplyArrived;
}
