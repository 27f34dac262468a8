#include "modbus/Exchange.h"

#include "modbus/FrameCodec.h"
#include "serial/cComm.h"

#include <algorithm>
#include <utility>

Exchange::Exchange(cComm& port, const TickSource& ticks, WindowTimer& replyTimer, WindowTimer& timeoutTimer)
    : m_port(port), m_ticks(ticks), m_replyTimer(replyTimer), m_timeoutTimer(timeoutTimer)
{
    m_onComm = m_port.OnComm.subscribe([this] { OnComm(); });
    m_tick = m_replyTimer.tick.subscribe([this] { OnTick(); });
    m_timeoutTimer.stop();
    m_timeoutTick = m_timeoutTimer.tick.subscribe([this] { OnTimeout(); });
}

Exchange::~Exchange() = default;

void Exchange::Enter(State state) { m_state = state; }

Exchange::SendResult Exchange::Send(Request request)
{
    if (m_state == State::Suspended || !m_port.PortOpen())
        return SendResult::NotOpen;
    if (request.priority == Priority::Background) {
        // Behind every request on the line, every byte still to be taken and every queued one.
        if (m_state != State::Idle || m_distributing || !m_queue.empty()) {
            m_queue.push_back(std::move(request));
            return SendResult::Queued;
        }
        return Write(std::move(request));
    }
    // Bytes that wait for their frame end or for the reply timer answer the requests before this
    // one: they are taken first, so that this request's reply does not merge with them.
    if (!m_distributing && (m_replyTimer.isActive() || m_port.DataLen() > 0)) {
        m_replyTimer.stop();
        TakeReceived();
    }
    const SendResult result = Write(std::move(request));
    // A press that did not go out leaves the line to the queue.
    if (result != SendResult::Sent)
        Pump();
    return result;
}

Exchange::SendResult Exchange::Write(Request request)
{
    if (!m_port.SendData(request.frame)) {
        TrafficSeen.raise(TrafficOf(Traffic::Kind::NotWritten, request.frame, &request));
        Finish(request, Failure(Modbus::Error::Kind::NotWritten, Modbus::Fit::BadCrc, request.frame));
        return SendResult::NotWritten;
    }
    m_last = request;
    const std::function<void()> sent = std::move(request.sent);
    m_onLine.push_back({std::move(request), m_ticks.now()});
    if (m_state == State::Idle)
        Enter(State::Waiting);
    const Request& onLine = m_onLine.back().request;
    TrafficSeen.raise(TrafficOf(Traffic::Kind::Sent, onLine.frame, &onLine));
    if (m_onLine.size() == 1)
        ArmTimeout();
    if (sent)
        sent();
    return SendResult::Sent;
}

// The timeout runs for the oldest request on the line, from the moment it was sent; it is set
// anew whenever another request becomes the oldest. While bytes are on their way it waits.
void Exchange::ArmTimeout()
{
    m_timeoutTimer.stop();
    if (m_onLine.empty() || m_state != State::Waiting)
        return;
    const std::uint32_t waited = m_ticks.now() - m_onLine.front().sentAt;
    const int remaining = std::max(1, m_timeoutMs - static_cast<int>(std::min<std::uint32_t>(waited, 0x7FFFFFFF)));
    m_timeoutTimer.setInterval(remaining);
    m_timeoutTimer.start();
}

// The bytes count as complete once the line has been quiet: each further burst restarts the wait.
void Exchange::OnComm()
{
    // A frame end with no bytes held: a press took them first, as the reply to the requests
    // before it. The new request has received nothing, and its timeout keeps running.
    if (m_state == State::Suspended || m_port.DataLen() == 0)
        return;
    // Bytes have come: the requests on the line are not unanswered, whatever the bytes turn out to be.
    m_timeoutTimer.stop();
    m_replyTimer.stop();
    // A port scan leaves its own interval on the borrowed timer; replies always wait the full delay.
    m_replyTimer.setInterval(ReplyDelayMs);
    m_replyTimer.start();
    Enter(State::Receiving);
}

void Exchange::OnTick()
{
    m_replyTimer.stop();
    if (m_state != State::Suspended)
        ProcessReply();
}

void Exchange::OnTimeout()
{
    if (m_state == State::Suspended || m_onLine.empty()) {
        m_timeoutTimer.stop();
        return;
    }
    // Bytes that wait for their frame end are on their way to processing. The timeout keeps
    // running, for when they never get there: a reopen of the port empties its buffer.
    if (m_port.DataLen() > 0 || m_replyTimer.isActive()) {
        m_timeoutTimer.setInterval(m_timeoutMs);
        m_timeoutTimer.start();
        return;
    }
    m_timeoutTimer.stop();
    OnLine waiting = std::move(m_onLine.front());
    m_onLine.pop_front();
    if (m_onLine.empty())
        Enter(State::Idle);
    NoReply(waiting.request);
    ArmTimeout();
    Pump();
}

void Exchange::NoReply(Request& request)
{
    Traffic traffic = TrafficOf(Traffic::Kind::NoReply, {}, &request);
    traffic.timeoutMs = m_timeoutMs;
    TrafficSeen.raise(traffic);
    Finish(request, Failure(Modbus::Error::Kind::NoReply, Modbus::Fit::BadCrc, {}));
}

void Exchange::ProcessReply()
{
    if (m_state == State::Suspended)
        return;
    TakeReceived();
    Pump();
}

void Exchange::TakeReceived()
{
    // With nothing held the port object answers one stale byte, which is no reply; a single byte
    // that did arrive is bytes received like any others.
    const bool received = m_port.DataLen() > 0;
    const ByteArray bytes = m_port.GetData();
    Enter(m_onLine.empty() ? State::Idle : State::Waiting);
    if (received) {
        Distribute(bytes);
    } else if (!m_onLine.empty() && !m_timeoutTimer.isActive()) {
        // The bytes whose frame end started the wait went with a reopen of the port, which empties
        // its receive buffer: the oldest request has received nothing and waits a full timeout.
        m_onLine.front().sentAt = m_ticks.now();
        ArmTimeout();
    }
}

void Exchange::Distribute(const ByteArray& bytes)
{
    // The requests the bytes may answer: those on the line, or with none the last one sent, whose
    // late or repeated reply is still taken (and settles nothing).
    const bool late = m_onLine.empty();
    std::vector<ByteArray> frames;
    if (late && m_last)
        frames.push_back(m_last->frame);
    for (const OnLine& waiting : m_onLine)
        frames.push_back(waiting.request.frame);
    std::optional<Request> lateRequest = late ? m_last : std::nullopt;

    const std::optional<Modbus::SharedReplies> shared = Modbus::ShareReplies(frames, bytes);
    if (!shared) {
        if (frames.empty() && Modbus::CrcHolds(bytes)) {
            // A frame with no request before it is only logged.
            Traffic traffic = TrafficOf(Traffic::Kind::Received, bytes, nullptr);
            traffic.fit = Modbus::Fit::Answer;
            TrafficSeen.raise(traffic);
            return;
        }
        TrafficSeen.raise(TrafficOf(Traffic::Kind::Dropped, bytes, late ? (lateRequest ? &*lateRequest : nullptr)
                                                                          : &m_onLine.front().request));
        if (!late) {
            OnLine oldest = std::move(m_onLine.front());
            m_onLine.pop_front();
            Enter(m_onLine.empty() ? State::Idle : State::Waiting);
            Finish(oldest.request, Failure(Modbus::Error::Kind::BadCrc, Modbus::Fit::BadCrc, bytes));
        }
        ArmTimeout();
        return;
    }

    // Every request up to the last one a frame went to is settled (all of them when the split is
    // ambiguous); they leave the line before anyone hears of them, so that a handler may send at once.
    std::vector<Request> settled;
    if (!late) {
        const std::size_t count = shared->ambiguous ? m_onLine.size() : shared->replies.back().request + 1;
        for (std::size_t i = 0; i < count; ++i)
            settled.push_back(std::move(m_onLine[i].request));
        m_onLine.erase(m_onLine.begin(), m_onLine.begin() + static_cast<std::ptrdiff_t>(count));
        Enter(m_onLine.empty() ? State::Idle : State::Waiting);
    }
    const auto requestOf = [&](std::size_t index) -> Request* {
        if (late)
            return lateRequest ? &*lateRequest : nullptr;
        return &settled[index];
    };

    m_distributing = true;
    if (!shared->leading.empty()) {
        Traffic leading = TrafficOf(Traffic::Kind::Dropped, shared->leading, requestOf(shared->replies.front().request));
        leading.drop = Traffic::Drop::Before;
        TrafficSeen.raise(leading);
    }
    std::size_t nextUnsettled = 0;
    for (const Modbus::SharedReply& reply : shared->replies) {
        Request* request = requestOf(reply.request);
        // Requests passed over by this reply got none: a module answers in the order it was asked.
        for (; !late && !shared->ambiguous && nextUnsettled < reply.request; ++nextUnsettled)
            NoReply(settled[nextUnsettled]);
        nextUnsettled = reply.request + 1;
        if (reply.fit == Modbus::Fit::Answer)
            Finish(*request, {Outcome::Kind::Answer, reply.frame, std::nullopt});
        Traffic received = TrafficOf(Traffic::Kind::Received, reply.frame, request);
        received.fit = reply.fit;
        TrafficSeen.raise(received);
        if (reply.fit != Modbus::Fit::Answer && !late && !shared->ambiguous) {
            const std::optional<Modbus::Error> error = Modbus::ErrorOfReply(request->frame, reply.frame);
            Finish(*request, {Outcome::Kind::Failed, {}, error});
        }
    }
    if (shared->ambiguous) {
        for (Request& request : settled)
            Finish(request, Failure(Modbus::Error::Kind::Misfit, Modbus::Fit::Ambiguous, {}));
    }
    if (!shared->trailing.empty()) {
        Traffic trailing = TrafficOf(Traffic::Kind::Dropped, shared->trailing, requestOf(shared->replies.back().request));
        trailing.drop = Traffic::Drop::After;
        TrafficSeen.raise(trailing);
    }
    m_distributing = false;
    ArmTimeout();
}

Exchange::Outcome Exchange::Failure(Modbus::Error::Kind kind, Modbus::Fit fit, ByteArray bytes)
{
    return {Outcome::Kind::Failed, {}, Modbus::Error{kind, fit, 0, std::move(bytes)}};
}

void Exchange::Finish(Request& request, const Outcome& outcome)
{
    if (request.done)
        request.done(outcome);
}

void Exchange::Pump()
{
    while (m_state == State::Idle && !m_distributing && !m_queue.empty()) {
        Request request = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_port.PortOpen())
            Finish(request, {});
        else
            Write(std::move(request));
    }
}

void Exchange::Suspend()
{
    m_timeoutTimer.stop();
    Enter(State::Suspended);
    std::deque<OnLine> onLine = std::exchange(m_onLine, {});
    std::deque<Request> queued = std::exchange(m_queue, {});
    for (OnLine& waiting : onLine)
        Finish(waiting.request, {});
    for (Request& request : queued)
        Finish(request, {});
}

void Exchange::Resume()
{
    if (m_state != State::Suspended)
        return;
    // Bytes the scan left in the port object were the scan's: no request of ours asked for them,
    // and their frame end has passed unseen.
    if (m_port.DataLen() > 0)
        m_port.GetData();
    Enter(State::Idle);
    Pump();
}

void Exchange::CancelBackground()
{
    for (OnLine& waiting : m_onLine) {
        if (waiting.request.priority == Priority::Background) {
            waiting.request.done = {};
            waiting.request.sent = {};
        }
    }
    if (m_last && m_last->priority == Priority::Background)
        m_last->done = {};
    std::deque<Request> queued = std::exchange(m_queue, {});
    for (Request& request : queued)
        Finish(request, {});
}

Exchange::Traffic Exchange::TrafficOf(Traffic::Kind kind, ByteArray bytes, const Request* request)
{
    Traffic traffic;
    traffic.kind = kind;
    traffic.bytes = std::move(bytes);
    if (request) {
        traffic.request = request->frame;
        traffic.replyKind = request->replyKind;
        traffic.monitored = request->monitored;
        traffic.priority = request->priority;
    }
    return traffic;
}
