#pragma once

#include "core/ByteArray.h"
#include "core/Event.h"
#include "core/WindowTimer.h"
#include "detect/ScanPlan.h"
#include "modbus/FrameCodec.h"
#include "serial/cComm.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Finds the serial port and PC baud rate at which a module answers. It walks the standard scan
// plan (ports 1 to 16 in order, on each the rates of BaudList), opening the port, sending the
// probe and waiting for any reply. A network port is probed once, at rate 0: its line has no rate
// of the PC's to find (it is opened with the list's first, which it ignores, and waited on as
// long). It owns neither the port object nor the timer; both are lent by InitComm. Progress
// leaves only through StartDetect, EndDetect, RecvData and AllOK, all raised from the timer's tick.
class cAutoComm {
public:
    enum State { Idle = 0, NextAttempt = 1, Waiting = 2, ReplyArrived = 3 };

    static constexpr int StepMs = 10;
    static constexpr int ReplyTakeMs = 300;
    static constexpr int AnswerAllowanceMs = ScanPlan::AnswerAllowanceMs;
    // A reply that has begun when the wait ends is awaited until the port object reports its end
    // (more than 100 ms of silence, seen on a poll), for at most this much longer. Abandoning it
    // would have the next attempt report it, at the wrong rate.
    static constexpr int FrameEndLimitMs = 1000;

    // processPendingEvents runs one pass of the event loop; the tick calls it after closing the
    // port and after sending the probe, so the window stays responsive during a scan.
    // isNetworkPort tells the ports that stand for network lines.
    explicit cAutoComm(std::function<void()> processPendingEvents = {},
                       std::function<bool(int port)> isNetworkPort = {});
    cAutoComm(const cAutoComm&) = delete;
    cAutoComm& operator=(const cAutoComm&) = delete;

    void InitComm(cComm& oFrmComm, WindowTimer& oFrmTimer, const ByteArray& arrSendBuff);
    void StartAutoDetect();

    // The port of the current attempt; 0 before the first, and once the scan has run past the
    // last port, the number after it (17).
    std::int32_t ComPort() const;
    // The rate of the current attempt; 0 while there is none, and for a network port.
    std::int32_t Baudrate() const;
    std::int32_t DetectState() const { return m_DetectState; }
    const std::vector<int>& BaudList() const { return m_Plan.rates; }

    // The wait after a probe of probeBytes bytes at rate bit/s (ScanPlan::replyWaitMs).
    static int replyWaitMs(std::size_t probeBytes, int rate) { return ScanPlan::replyWaitMs(probeBytes, rate); }

    Event<ByteArray& /*outData*/, bool& /*isContinue*/> RecvData;
    Event<std::int32_t /*CurCommPort*/, std::int32_t /*CurBaudrate*/> StartDetect;
    Event<std::int32_t /*CurCommPort*/, std::int32_t /*CurBaudrate*/, bool /*isOK*/> EndDetect;
    Event<> AllOK;

    // The frame routines, published on the class for its users.
    static void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH)
    {
        ::GetCRC(Data, Nums, crcL, crcH);
    }
    static bool CheckCRC(const ByteArray& Data, std::int16_t Nums) { return ::CheckCRC(Data, Nums); }
    static std::string GetHEXString(const ByteArray& bData) { return ::GetHEXString(bData); }
    [[nodiscard]] static std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                                         std::string_view Delimiter = " ")
    {
        return ::GetByteArrForHexString(inHexString, Delimiter);
    }

private:
    void onTimerTick();
    void onPortComm();
    void tickNextAttempt();
    void tickWaiting();
    void tickReplyArrived();
    void restartTimer(int intervalMs);
    // False when this detector was destroyed meanwhile: a nested event loop (a modal box opened
    // by a handler) can run a whole tick that ends the scan, and its owner then releases it.
    [[nodiscard]] bool processPendingEvents();
    int lastBaudIndex() const { return static_cast<int>(m_Plan.rates.size()) - 1; }
    int portCount() const { return static_cast<int>(m_Plan.ports.size()); }

    std::int32_t m_DetectState = Idle;
    // The ports and rates; InitComm sizes the reply waits for its probe.
    ScanPlan m_Plan = ScanPlan::standard(0);
    // Positions in the plan of the current attempt: the port's is -1 before the first attempt and
    // the count of ports once the scan has run past the last; the rate's is -1 before the first
    // rate of a port.
    std::int32_t m_PortIndex = -1;
    std::int32_t m_BaudIndex = 0;
    // The current attempt is a network port's only one.
    bool m_NetworkAttempt = false;
    ByteArray m_ProbeFrame;
    ByteArray m_ReplyBytes;
    // The port object's count of held bytes when the attempt's wait began, and whether the wait
    // has been lengthened for a reply under way.
    std::int32_t m_DataLenAtProbe = 0;
    bool m_AwaitingFrameEnd = false;
    bool m_ContinueScan = false;
    cComm* m_oComm = nullptr;
    WindowTimer* m_oTimer = nullptr;

    std::function<void()> m_processPendingEvents;
    std::function<bool(int port)> m_isNetworkPort;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    Subscription m_commSubscription;
    Subscription m_sendSubscription;
    Subscription m_timerSubscription;
};
