#include "modbus/Exchange.h"

#include "modbus/FrameCodec.h"
#include "serial/cComm.h"

#include <algorithm>
#include <utility>

Exchange::Exchange(cComm& port, const TickSource& ticks, WindowTimer& replyTimer, WindowTimer& timeoutTimer)
    : m_port(port), m_ticks(ticks), m_replyTimer(replyTimer), m_timeoutTimer(timeoutTimer)
{
    m_onComm = m_port.OnComm.subscribe([this] { OnComm(); });
    m_tick = m_replyTimer.Tick.subscribe([this] { OnTick(); });
    m_timeoutTimer.stop();
    m_timeoutTick = m_timeoutTimer.Tick.subscribe([this] { OnTimeout(); });
}

Exchange::~Exchange() = default;

void Exchange::Enter(State state) { m_state = state; }

// Once bytes have been taken or a request has ended: Waiting while a request waits for its reply.
// A line being connected stays so until it is.
void Exchange::EnterLineState()
{
    if (m_state != State::Connecting)
        Enter(OldestWaiting() ? State::Waiting : State::Idle);
}

Exchange::SendResult Exchange::Send(Request request)
{
    if (m_state == State::Suspended || !m_port.PortOpen())
        return SendResult::NotOpen;
    // While the line connects, and until the presses that waited for it have gone out, every
    // request takes its place behind them.
    if (m_state == State::Connecting || PressQueued()) {
        m_queue.push_back(std::move(request));
        return SendResult::Queued;
    }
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
    ForgetOverdue();
    if (!m_port.SendData(request.frame)) {
        // The write began to connect the line (LineConnecting came from within it): the request
        // goes out once the line is connected, before those sent after it.
        if (m_state == State::Connecting) {
            m_queue.push_front(std::move(request));
            return SendResult::Queued;
        }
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
    if (RequestsOnLine() == 1)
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
    const OnLine* waiting = OldestWaiting();
    if (!waiting || m_state != State::Waiting)
        return;
    const std::uint32_t waited = m_ticks.now() - waiting->sentAt;
    const int remaining = std::max(1, m_timeoutMs - static_cast<int>(std::min<std::uint32_t>(waited, 0x7FFFFFFF)));
    m_timeoutTimer.setInterval(remaining);
    m_timeoutTimer.start();
}

// The bytes count as complete once the line has been quiet: each further burst restarts the wait.
void Exchange::OnComm()
{
    // A frame end with no bytes held: a press took them first, as the reply to the requests
    // before it. The new request has received nothing, and its timeout keeps running.
    if (m_state == State::Suspended || m_state == State::Connecting || m_port.DataLen() == 0)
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
    if (m_state == State::Suspended || !OldestWaiting()) {
        m_timeoutTimer.stop();
        return;
    }
    // Bytes that wait for their frame end are on their way to processing. The timeout keeps
    // running, for when they never get there: a reopen of the port empties its buffer.
    if (m_port.DataLen() > 0 || m_replyTimer.isActive() || m_port.replyBegun()) {
        m_timeoutTimer.setInterval(m_timeoutMs);
        m_timeoutTimer.start();
        return;
    }
    m_timeoutTimer.stop();
    OnLine* waiting = OldestWaiting();
    // It stays on the line a while as overdue: a late reply to it comes before the reply to any
    // request sent after it, and must not be taken for that one's.
    waiting->overdue = true;
    NoReply(waiting->request);
    EnterLineState();
    ArmTimeout();
    Pump();
}

Exchange::OnLine* Exchange::OldestWaiting()
{
    const auto waiting = std::find_if(m_onLine.begin(), m_onLine.end(), [](const OnLine& o) { return !o.overdue; });
    return waiting == m_onLine.end() ? nullptr : &*waiting;
}

std::size_t Exchange::RequestsOnLine() const
{
    return static_cast<std::size_t>(
        std::count_if(m_onLine.begin(), m_onLine.end(), [](const OnLine& o) { return !o.overdue; }));
}

// An overdue request is forgotten once a late reply to it can no longer be told from one on time:
// a full timeout after it ended. A line whose replies name their request is told which replies are
// still waited for, and drops the others: a late reply never answers a request after it.
void Exchange::ForgetOverdue()
{
    const std::uint32_t now = m_ticks.now();
    std::erase_if(m_onLine, [&](const OnLine& o) {
        return o.overdue && now - o.sentAt >= 2 * static_cast<std::uint32_t>(std::max(m_timeoutMs, 0));
    });
    m_port.awaitLatest(m_onLine.size());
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
    EnterLineState();
    if (received) {
        Distribute(bytes);
    } else if (OnLine* waiting = OldestWaiting(); waiting && !m_timeoutTimer.isActive()) {
        // The bytes whose frame end started the wait went with a reopen of the port, which empties
        // its receive buffer: the oldest request has received nothing and waits a full timeout.
        waiting->sentAt = m_ticks.now();
        ArmTimeout();
    }
}

void Exchange::Distribute(const ByteArray& bytes)
{
    ForgetOverdue();
    // The requests the bytes may answer: those on the line (overdue ones first), or with none the
    // last one sent, whose late or repeated reply is still taken. A request that has ended already
    // (overdue, or that last one) takes a further answer but no failure.
    std::deque<OnLine> candidates = std::exchange(m_onLine, {});
    if (candidates.empty() && m_last)
        candidates.push_back({*m_last, m_ticks.now(), true, true});
    std::vector<ByteArray> frames;
    frames.reserve(candidates.size());
    for (const OnLine& candidate : candidates)
        frames.push_back(candidate.request.frame);

    const std::optional<Modbus::SharedReplies> shared = Modbus::ShareReplies(frames, bytes);
    if (!shared) {
        if (frames.empty() && Modbus::CrcHolds(bytes)) {
            // A frame with no request before it is only logged.
            Traffic traffic = TrafficOf(Traffic::Kind::Received, bytes, nullptr);
            traffic.fit = Modbus::Fit::Answer;
            TrafficSeen.raise(traffic);
            return;
        }
        // The oldest request waiting has its reply dropped with the bytes.
        const auto oldest = std::find_if(candidates.begin(), candidates.end(),
                                         [](const OnLine& o) { return !o.overdue; });
        std::optional<Request> dropped;
        if (oldest != candidates.end()) {
            dropped = std::move(oldest->request);
            candidates.erase(oldest);
        }
        std::optional<Request> concerned = dropped;
        if (!concerned && !candidates.empty())
            concerned = candidates.front().request;
        Restore(std::move(candidates));
        TrafficSeen.raise(TrafficOf(Traffic::Kind::Dropped, bytes, concerned ? &*concerned : nullptr));
        if (dropped)
            Finish(*dropped, Failure(Modbus::Error::Kind::BadCrc, Modbus::Fit::BadCrc, bytes));
        ArmTimeout();
        return;
    }

    // Every request up to the last one a frame went to is settled (all of them when the split is
    // ambiguous); the rest go back on the line before anyone hears of the settled, so that a
    // handler may send at once.
    const std::size_t count = shared->ambiguous ? candidates.size() : shared->replies.back().request + 1;
    std::vector<OnLine> settled(std::make_move_iterator(candidates.begin()),
                                std::make_move_iterator(candidates.begin() + static_cast<std::ptrdiff_t>(count)));
    candidates.erase(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count));
    Restore(std::move(candidates));

    m_distributing = true;
    if (!shared->leading.empty()) {
        Traffic leading = TrafficOf(Traffic::Kind::Dropped, shared->leading,
                                    &settled[shared->replies.front().request].request);
        leading.drop = Traffic::Drop::Before;
        TrafficSeen.raise(leading);
    }
    std::size_t next = 0;
    for (const Modbus::SharedReply& reply : shared->replies) {
        OnLine& answered = settled[reply.request];
        // Requests passed over by this reply got none: a module answers in the order it was asked.
        for (; !shared->ambiguous && next < reply.request; ++next) {
            if (!settled[next].overdue)
                NoReply(settled[next].request);
        }
        next = reply.request + 1;
        if (reply.fit == Modbus::Fit::Answer && !shared->ambiguous)
            Finish(answered.request, {Outcome::Kind::Answer, reply.frame, std::nullopt});
        Traffic received = TrafficOf(Traffic::Kind::Received, reply.frame, &answered.request);
        received.fit = reply.fit;
        TrafficSeen.raise(received);
        if (reply.fit != Modbus::Fit::Answer && !shared->ambiguous && !answered.overdue)
            Finish(answered.request,
                   {Outcome::Kind::Failed, {}, Modbus::ErrorOfReply(answered.request.frame, reply.frame)});
    }
    if (shared->ambiguous) {
        for (OnLine& request : settled) {
            if (!request.overdue)
                Finish(request.request, Failure(Modbus::Error::Kind::Misfit, Modbus::Fit::Ambiguous, {}));
        }
    }
    if (!shared->trailing.empty()) {
        Traffic trailing = TrafficOf(Traffic::Kind::Dropped, shared->trailing,
                                     &settled[shared->replies.back().request].request);
        trailing.drop = Traffic::Drop::After;
        TrafficSeen.raise(trailing);
    }
    m_distributing = false;
    ArmTimeout();
}

// Puts back on the line the requests that still wait or may still be answered late; the last one
// sent, lent to the bytes as a candidate, is not one of them.
void Exchange::Restore(std::deque<OnLine> requests)
{
    std::erase_if(requests, [](const OnLine& o) { return o.lent; });
    m_onLine = std::move(requests);
    EnterLineState();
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
    for (OnLine& waiting : onLine) {
        if (!waiting.overdue)
            Finish(waiting.request, {});
    }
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

void Exchange::LineConnected()
{
    const bool waitedForIt = m_state == State::Connecting;
    if (waitedForIt)
        Enter(State::Idle);
    AbandonOnLine();
    if (waitedForIt)
        Pump();
}

void Exchange::LineConnecting()
{
    if (m_state == State::Suspended || m_state == State::Connecting)
        return;
    // What the old connection brought belongs to the requests abandoned with it.
    m_replyTimer.stop();
    if (m_port.DataLen() > 0)
        m_port.GetData();
    // First, so that a request sent by one abandoned waits too.
    Enter(State::Connecting);
    AbandonOnLine();
}

void Exchange::AbandonOnLine()
{
    m_timeoutTimer.stop();
    std::deque<OnLine> onLine = std::exchange(m_onLine, {});
    m_last.reset();
    if (m_state != State::Suspended)
        EnterLineState();
    for (OnLine& waiting : onLine) {
        if (!waiting.overdue)
            Finish(waiting.request, {});
    }
}

std::size_t Exchange::LineNotConnected()
{
    if (m_state != State::Connecting)
        return 0;
    Enter(State::Idle);
    std::deque<Request> queued = std::exchange(m_queue, {});
    for (Request& request : queued)
        Finish(request, {});
    return queued.size();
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
    // Presses that wait for the line to connect stay.
    const auto background = std::stable_partition(m_queue.begin(), m_queue.end(),
                                                  [](const Request& r) { return r.priority == Priority::Press; });
    std::deque<Request> cancelled(std::make_move_iterator(background), std::make_move_iterator(m_queue.end()));
    m_queue.erase(background, m_queue.end());
    for (Request& request : cancelled)
        Finish(request, {});
}

bool Exchange::PressQueued() const
{
    return std::any_of(m_queue.begin(), m_queue.end(), [](const Request& r) { return r.priority == Priority::Press; });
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
