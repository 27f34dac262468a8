#include "modbus/Exchange.h"

#include "modbus/FrameCodec.h"
#include "serial/cComm.h"

#include <string>
#include <utility>


Exchange::Exchange(cComm& port, WindowTimer& replyTimer, WindowTimer& timeoutTimer,
                   std::function<bool()> takesReplies)
    : m_port(port), m_replyTimer(replyTimer), m_timeoutTimer(timeoutTimer), m_takesReplies(std::move(takesReplies))
{
    m_onComm = m_port.OnComm.subscribe([this] { OnComm(); });
    m_tick = m_replyTimer.tick.subscribe([this] { OnTick(); });
    m_timeoutTimer.stop();
    m_timeoutTick = m_timeoutTimer.tick.subscribe([this] { OnTimeout(); });
}

Exchange::~Exchange() = default;

std::optional<std::int32_t> Exchange::PendingKind() const
{
    return m_pending ? std::optional(m_pending->replyKind) : std::nullopt;
}

Exchange::SendResult Exchange::Send(Request request)
{
    if (!m_port.PortOpen())
        return SendResult::NotOpen;
    // A reply still on its way to processing belongs to the request before this one. That request
    // settles here, but the exchange is not free: this one takes it, so Settled waits.
    bool settledBefore = false;
    if (m_takesReplies() && (m_replyTimer.isActive() || m_port.DataLen() > 0)) {
        m_replyTimer.stop();
        m_holdSettled = true;
        ProcessReply();
        m_holdSettled = false;
        settledBefore = std::exchange(m_settledHeld, false);
    }
    const bool written = m_port.SendData(request.frame);
    const std::string hex = GetHEXString(request.frame);
    if (!written) {
        if (request.monitored)
            MonitorEntry.raise("未发送: \r\n" + hex);
        TrafficSeen.raise({Traffic::Kind::NotWritten, request.frame, request.frame});
        const Problem problem = Report(Problem::Kind::NotWritten, request.frame);
        if (request.onFailure)
            request.onFailure(problem);
        if (settledBefore && !Busy())
            Settled.raise();
        return SendResult::NotWritten;
    }
    m_pending = std::move(request);
    m_settled = false;
    if (m_pending->monitored)
        MonitorEntry.raise("发送: \r\n" + hex);
    RaiseTraffic(Traffic::Kind::Sent, m_pending->frame);
    m_timeoutTimer.stop();
    m_timeoutTimer.setInterval(m_timeoutMs);
    m_timeoutTimer.start();
    return SendResult::Sent;
}

// The reply counts as complete once the line has been quiet: each further burst restarts the wait.
void Exchange::OnComm()
{
    // A frame end with no bytes held: a request sent before it took them as the reply to the one
    // before. The new request has received nothing, and its timeout keeps running.
    if (!m_takesReplies() || m_port.DataLen() == 0)
        return;
    // Bytes have come: the request is not unanswered, whatever they turn out to be.
    m_timeoutTimer.stop();
    m_replyTimer.stop();
    // A port scan leaves its own interval on the borrowed timer; replies always wait the full delay.
    m_replyTimer.setInterval(ReplyDelayMs);
    m_replyTimer.start();
}

void Exchange::OnTick()
{
    m_replyTimer.stop();
    if (m_takesReplies())
        ProcessReply();
}

void Exchange::OnTimeout()
{
    if (!m_takesReplies() || !Busy()) {
        m_timeoutTimer.stop();
        return;
    }
    // Bytes that wait for their frame end are on their way to processing. The timeout keeps
    // running, for when they never get there: a reopen of the port empties its buffer.
    if (m_port.DataLen() > 0 || m_replyTimer.isActive())
        return;
    m_timeoutTimer.stop();
    if (Monitored())
        MonitorEntry.raise("无应答 (" + std::to_string(m_timeoutMs) + " ms)");
    TrafficSeen.raise({Traffic::Kind::NoReply, {}, m_pending->frame});
    const Problem problem = Report(Problem::Kind::NoReply, {});
    Settle(&problem);
}

void Exchange::Settle(const Problem* failure)
{
    if (!Busy())
        return;
    m_settled = true;
    m_timeoutTimer.stop();
    if (failure && m_pending->onFailure)
        m_pending->onFailure(*failure);
    if (m_holdSettled)
        m_settledHeld = true;
    else
        Settled.raise();
}

void Exchange::ProcessReply()
{
    if (!m_takesReplies())
        return;
    // With nothing held the port object answers one stale byte, which is no reply; a single byte
    // that did arrive is bytes received like any others, and settles the request below.
    const bool received = m_port.DataLen() > 0;
    ByteArray bytes = m_port.GetData();
    if (!received) {
        // The bytes whose frame end started the wait went with a reopen of the port, which empties
        // its receive buffer: the request has received nothing and waits a full timeout for it.
        if (Busy() && !m_timeoutTimer.isActive()) {
            m_timeoutTimer.setInterval(m_timeoutMs);
            m_timeoutTimer.start();
        }
        return;
    }

    // The reply may be followed by noise, or come behind bytes left on the line: it is taken from
    // the start, or else from the end, when it fits the request.
    std::optional<Modbus::TakenReply> taken = Modbus::TakeReply(m_pending ? &m_pending->frame : nullptr, bytes);
    if (!taken) {
        RaiseTraffic(Traffic::Kind::Dropped, bytes);
        const Problem problem = Report(Problem::Kind::BadCrc, std::move(bytes));
        Settle(&problem);
        return;
    }
    bytes = std::move(taken->frame);
    ByteArray trailing = std::move(taken->trailing);
    ByteArray leading = std::move(taken->leading);
    if (!leading.empty())
        RaiseTraffic(Traffic::Kind::Dropped, leading);

    // A frame with no request before it is only logged.
    const Modbus::Fit fit = m_pending ? Modbus::MatchReply(m_pending->frame, bytes) : Modbus::Fit::Answer;
    if (m_pending && fit == Modbus::Fit::Answer && m_pending->onAnswer)
        m_pending->onAnswer(bytes);
    if (Monitored()) {
        MonitorEntry.raise("接收: \r\n" + GetHEXString(bytes));
        if (const auto exception = Modbus::ExceptionReplyText(bytes))
            MonitorEntry.raise(*exception);
    }
    RaiseTraffic(Traffic::Kind::Received, bytes, fit);
    if (!trailing.empty())
        RaiseTraffic(Traffic::Kind::Dropped, trailing);

    std::optional<Problem> failure;
    if (fit == Modbus::Fit::Exception)
        failure = Report(Problem::Kind::Exception, bytes, fit);
    else if (fit != Modbus::Fit::Answer)
        failure = Report(Problem::Kind::Misfit, bytes, fit);
    if (!trailing.empty())
        Report(Problem::Kind::Trailing, std::move(trailing));
    if (!leading.empty())
        Report(Problem::Kind::Leading, std::move(leading));
    Settle(failure ? &*failure : nullptr);
}

Exchange::Problem Exchange::Report(Problem::Kind kind, ByteArray bytes, Modbus::Fit fit)
{
    Problem problem{kind, std::move(bytes), fit, m_pending ? m_pending->replyKind : 0,
                    kind == Problem::Kind::NoReply ? m_timeoutMs : 0};
    ProblemSeen.raise(problem);
    return problem;
}

void Exchange::RaiseTraffic(Traffic::Kind kind, ByteArray bytes, std::optional<Modbus::Fit> fit)
{
    TrafficSeen.raise({kind, std::move(bytes), m_pending ? m_pending->frame : ByteArray{}, fit});
}
