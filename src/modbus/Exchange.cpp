#include "modbus/Exchange.h"

#include "modbus/FrameCodec.h"
#include "serial/cComm.h"

#include <algorithm>
#include <utility>
#include <variant>

Exchange::Exchange(cComm& port, const TickSource& ticks, WindowTimer& replyTimer, WindowTimer& timeoutTimer)
    : m_port(port), m_ticks(ticks), m_replyTimer(replyTimer), m_timeoutTimer(timeoutTimer)
{
    m_onComm = m_port.OnComm.subscribe([this] { handle(LineEvent::FrameEnd); });
    m_tick = m_replyTimer.Tick.subscribe([this] { handle(LineEvent::ReplyTick); });
    m_timeoutTimer.stop();
    m_timeoutTick = m_timeoutTimer.Tick.subscribe([this] { handle(LineEvent::Timeout); });
}

Exchange::~Exchange() = default;

// The reply timer runs in Receiving only, and for a scan while it holds it: leaving either stops it.
void Exchange::enter(State state)
{
    if ((m_state == State::Receiving || m_state == State::Suspended) && state != m_state)
        m_replyTimer.stop();
    m_state = state;
}

// Once bytes have been taken or a request has ended: Waiting while a request waits for its reply.
// A line being connected stays so until it is.
void Exchange::enterLineState()
{
    if (m_state != State::Connecting)
        enter(oldestWaiting() ? State::Waiting : State::Idle);
}

Exchange::SendResult Exchange::send(Request request)
{
    if (m_state == State::Suspended || !m_port.PortOpen())
        return SendResult::NotOpen;
    // While the line connects, and until the presses that waited for it have gone out, every
    // request takes its place behind them.
    if (m_state == State::Connecting || pressQueued()) {
        m_queue.push_back(std::move(request));
        return SendResult::Queued;
    }
    if (request.priority == Priority::Background) {
        // Behind every request on the line, every frame still to be taken and every queued one.
        if (m_state != State::Idle || m_reporting || !m_queue.empty()) {
            m_queue.push_back(std::move(request));
            return SendResult::Queued;
        }
        return write(std::move(request));
    }
    handle(LineEvent::Press);
    const SendResult result = write(std::move(request));
    // A press that did not go out leaves the line to the queue.
    if (result != SendResult::Sent)
        pump();
    return result;
}

Exchange::SendResult Exchange::write(Request request)
{
    forgetOverdue();
    if (!m_port.SendData(request.frame)) {
        // The write began to connect the line (lineConnecting came from within it): the request
        // goes out once the line is connected, before those sent after it.
        if (m_state == State::Connecting) {
            m_queue.push_front(std::move(request));
            return SendResult::Queued;
        }
        TrafficSeen.raise(trafficOf(Traffic::Kind::NotWritten, request.frame, &request));
        finish(request, failure(Modbus::Error::Kind::NotWritten, Modbus::Fit::BadCrc, request.frame));
        return SendResult::NotWritten;
    }
    m_last = request;
    const std::function<void()> sent = std::move(request.sent);
    m_onLine.push_back({std::move(request), m_ticks.now()});
    if (m_state == State::Idle)
        enter(State::Waiting);
    const Request& onLine = m_onLine.back().request;
    TrafficSeen.raise(trafficOf(Traffic::Kind::Sent, onLine.frame, &onLine));
    if (requestsOnLine() == 1)
        armTimeout();
    if (sent)
        sent();
    return SendResult::Sent;
}

void Exchange::handle(LineEvent event)
{
    if (m_state == State::Suspended) {
        // The scan holds the port object and the reply timer: a tick of a timer only stops it.
        if (event == LineEvent::ReplyTick)
            m_replyTimer.stop();
        else if (event == LineEvent::Timeout)
            m_timeoutTimer.stop();
        return;
    }
    switch (event) {
    case LineEvent::FrameEnd:
        noteArrival(event);
        // A frame end with no bytes held: a press took them first, as the reply to the requests
        // before it. The new request has received nothing, and its timeout keeps running.
        if (m_state != State::Arriving && m_state != State::Receiving)
            return;
        // Bytes have come: the requests on the line are not unanswered, whatever the bytes turn
        // out to be. Each further burst restarts the wait.
        m_timeoutTimer.stop();
        m_replyTimer.stop();
        // A port scan leaves its own interval on the borrowed timer; replies always wait the full delay.
        m_replyTimer.setInterval(ReplyDelayMs);
        m_replyTimer.start();
        enter(State::Receiving);
        return;
    case LineEvent::ReplyTick:
        m_replyTimer.stop();
        ProcessReply();
        return;
    case LineEvent::Timeout:
        if (!oldestWaiting()) {
            m_timeoutTimer.stop();
            return;
        }
        noteArrival(event);
        // Bytes that wait for their frame end are on their way to processing (in Receiving the
        // timeout does not run). It keeps running, for when they never get there: a reopen of the
        // port empties its buffer.
        if (m_state == State::Arriving) {
            m_timeoutTimer.setInterval(m_timeoutMs);
            m_timeoutTimer.start();
            return;
        }
        timeOutOldest();
        return;
    case LineEvent::Press:
        // Bytes that wait for their frame end or for the reply timer answer the requests before
        // this one: they are taken first, so that this request's reply does not merge with them.
        // A handler's press while a take is reported leaves them to their own frame end.
        if (m_reporting)
            return;
        noteArrival(event);
        if (m_state == State::Arriving || m_state == State::Receiving)
            takeReceived();
        return;
    }
}

void Exchange::noteArrival(LineEvent event)
{
    if (m_state != State::Idle && m_state != State::Waiting && m_state != State::Arriving)
        return;
    if (m_port.DataLen() > 0 || (event == LineEvent::Timeout && m_port.replyBegun()))
        enter(State::Arriving);
    else
        enterLineState();
}

void Exchange::ProcessReply()
{
    takeReceived();
    pump();
}

void Exchange::timeOutOldest()
{
    m_timeoutTimer.stop();
    OnLine* waiting = oldestWaiting();
    // It stays on the line a while as overdue: a late reply to it comes before the reply to any
    // request sent after it, and must not be taken for that one's.
    waiting->overdue = true;
    // A copy: a handler may run a loop of its own in which the request is forgotten.
    const Request request = waiting->request;
    noReply(request);
    enterLineState();
    armTimeout();
    pump();
}

// The timeout runs for the oldest request on the line, from the moment it was sent; it is set
// anew whenever another request becomes the oldest. While bytes are on their way it waits.
void Exchange::armTimeout()
{
    m_timeoutTimer.stop();
    const OnLine* waiting = oldestWaiting();
    if (!waiting || (m_state != State::Waiting && m_state != State::Arriving))
        return;
    const std::uint32_t waited = m_ticks.now() - waiting->sentAt;
    const int remaining = std::max(1, m_timeoutMs - static_cast<int>(std::min<std::uint32_t>(waited, 0x7FFFFFFF)));
    m_timeoutTimer.setInterval(remaining);
    m_timeoutTimer.start();
}

Exchange::OnLine* Exchange::oldestWaiting()
{
    const auto waiting = std::find_if(m_onLine.begin(), m_onLine.end(), [](const OnLine& o) { return !o.overdue; });
    return waiting == m_onLine.end() ? nullptr : &*waiting;
}

std::size_t Exchange::requestsOnLine() const
{
    return static_cast<std::size_t>(
        std::count_if(m_onLine.begin(), m_onLine.end(), [](const OnLine& o) { return !o.overdue; }));
}

// An overdue request is forgotten once a late reply to it can no longer be told from one on time:
// a full timeout after it ended. A line whose replies name their request is told which replies are
// still waited for, and drops the others: a late reply never answers a request after it.
void Exchange::forgetOverdue()
{
    const std::uint32_t now = m_ticks.now();
    std::erase_if(m_onLine, [&](const OnLine& o) {
        return o.overdue && now - o.sentAt >= 2 * static_cast<std::uint32_t>(std::max(m_timeoutMs, 0));
    });
    m_port.awaitLatest(m_onLine.size());
}

Exchange::Traffic Exchange::noReplyTraffic(const Request& request) const
{
    Traffic traffic = trafficOf(Traffic::Kind::NoReply, {}, &request);
    traffic.timeoutMs = m_timeoutMs;
    return traffic;
}

void Exchange::noReply(const Request& request)
{
    TrafficSeen.raise(noReplyTraffic(request));
    finish(request, failure(Modbus::Error::Kind::NoReply, Modbus::Fit::BadCrc, {}));
}

// With nothing held the port object's GetData answers one stale byte, which is no reply; a single
// byte that did arrive is bytes received like any others.
ByteArray Exchange::takeHeld() { return m_port.DataLen() > 0 ? m_port.GetData() : ByteArray{}; }

void Exchange::takeReceived()
{
    const ByteArray bytes = takeHeld();
    enterLineState();
    if (!bytes.empty()) {
        distribute(bytes);
    } else if (OnLine* waiting = oldestWaiting()) {
        // Nothing held after a frame end that saw bytes: they went with a reopen of the port, which
        // empties its receive buffer. The oldest request has received nothing and waits a full
        // timeout.
        waiting->sentAt = m_ticks.now();
        armTimeout();
    }
}

void Exchange::distribute(const ByteArray& bytes)
{
    forgetOverdue();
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

    const std::optional<Modbus::SharedReplies> shared = Modbus::shareReplies(frames, bytes);
    if (!shared) {
        settleUnshared(bytes, std::move(candidates));
        return;
    }
    // Every request up to the last one a frame went to is settled (all of them when the split is
    // ambiguous); the rest go back on the line before anyone hears of the settled, so that a
    // handler may send at once.
    const std::size_t count = shared->ambiguous ? candidates.size() : shared->replies.back().request + 1;
    std::vector<OnLine> settled(std::make_move_iterator(candidates.begin()),
                                std::make_move_iterator(candidates.begin() + static_cast<std::ptrdiff_t>(count)));
    candidates.erase(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count));
    restore(std::move(candidates));
    report(settled, settle(settled, *shared));
    armTimeout();
}

void Exchange::settleUnshared(const ByteArray& bytes, std::deque<OnLine> candidates)
{
    if (candidates.empty() && Modbus::crcHolds(bytes)) {
        // A frame with no request before it is only logged.
        Traffic traffic = trafficOf(Traffic::Kind::Received, bytes, nullptr);
        traffic.fit = Modbus::Fit::Answer;
        TrafficSeen.raise(traffic);
        return;
    }
    // The oldest request waiting has its reply dropped with the bytes.
    const auto oldest = std::find_if(candidates.begin(), candidates.end(), [](const OnLine& o) { return !o.overdue; });
    std::optional<Request> dropped;
    if (oldest != candidates.end()) {
        dropped = std::move(oldest->request);
        candidates.erase(oldest);
    }
    std::optional<Request> concerned = dropped;
    if (!concerned && !candidates.empty())
        concerned = candidates.front().request;
    restore(std::move(candidates));
    TrafficSeen.raise(trafficOf(Traffic::Kind::Dropped, bytes, concerned ? &*concerned : nullptr));
    if (dropped)
        finish(*dropped, failure(Modbus::Error::Kind::BadCrc, Modbus::Fit::BadCrc, bytes));
    armTimeout();
}

// An answer is told before its frame's Received, so that it is decoded before it is logged; a
// failure after the traffic that shows why.
std::vector<Exchange::Notice> Exchange::settle(const std::vector<OnLine>& settled,
                                               const Modbus::SharedReplies& shared) const
{
    std::vector<Notice> notices;
    const auto dropped = [&](const ByteArray& bytes, std::size_t request, Traffic::Drop drop) {
        Traffic traffic = trafficOf(Traffic::Kind::Dropped, bytes, &settled[request].request);
        traffic.drop = drop;
        notices.emplace_back(std::move(traffic));
    };
    if (!shared.leading.empty())
        dropped(shared.leading, shared.replies.front().request, Traffic::Drop::Before);
    std::size_t next = 0;
    for (const Modbus::SharedReply& reply : shared.replies) {
        const OnLine& answered = settled[reply.request];
        // Requests passed over by this reply got none: a module answers in the order it was asked.
        for (; !shared.ambiguous && next < reply.request; ++next) {
            if (!settled[next].overdue) {
                notices.emplace_back(noReplyTraffic(settled[next].request));
                notices.emplace_back(Settlement{next, failure(Modbus::Error::Kind::NoReply, Modbus::Fit::BadCrc, {})});
            }
        }
        next = reply.request + 1;
        if (reply.fit == Modbus::Fit::Answer && !shared.ambiguous)
            notices.emplace_back(Settlement{reply.request, {Outcome::Kind::Answer, reply.frame, std::nullopt}});
        Traffic received = trafficOf(Traffic::Kind::Received, reply.frame, &answered.request);
        received.fit = reply.fit;
        notices.emplace_back(std::move(received));
        if (reply.fit != Modbus::Fit::Answer && !shared.ambiguous && !answered.overdue)
            notices.emplace_back(Settlement{
                reply.request, {Outcome::Kind::Failed, {}, Modbus::errorOfReply(answered.request.frame, reply.frame)}});
    }
    if (shared.ambiguous) {
        for (std::size_t request = 0; request < settled.size(); ++request) {
            if (!settled[request].overdue)
                notices.emplace_back(
                    Settlement{request, failure(Modbus::Error::Kind::Misfit, Modbus::Fit::Ambiguous, {})});
        }
    }
    if (!shared.trailing.empty())
        dropped(shared.trailing, shared.replies.back().request, Traffic::Drop::After);
    return notices;
}

void Exchange::report(const std::vector<OnLine>& settled, const std::vector<Notice>& notices)
{
    m_reporting = true;
    for (const Notice& notice : notices) {
        if (const Traffic* traffic = std::get_if<Traffic>(&notice))
            TrafficSeen.raise(*traffic);
        else if (const Settlement* settlement = std::get_if<Settlement>(&notice))
            finish(settled[settlement->request].request, settlement->outcome);
    }
    m_reporting = false;
}

// Puts back on the line the requests that still wait or may still be answered late; the last one
// sent, lent to the bytes as a candidate, is not one of them.
void Exchange::restore(std::deque<OnLine> requests)
{
    std::erase_if(requests, [](const OnLine& o) { return o.lent; });
    m_onLine = std::move(requests);
    enterLineState();
}

Exchange::Outcome Exchange::failure(Modbus::Error::Kind kind, Modbus::Fit fit, ByteArray bytes)
{
    return {Outcome::Kind::Failed, {}, Modbus::Error{kind, fit, 0, std::move(bytes)}};
}

void Exchange::finish(const Request& request, const Outcome& outcome)
{
    if (request.done)
        request.done(outcome);
}

void Exchange::pump()
{
    while (m_state == State::Idle && !m_reporting && !m_queue.empty()) {
        Request request = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_port.PortOpen())
            finish(request, {});
        else
            write(std::move(request));
    }
}

void Exchange::suspend()
{
    m_timeoutTimer.stop();
    enter(State::Suspended);
    std::deque<OnLine> onLine = std::exchange(m_onLine, {});
    std::deque<Request> queued = std::exchange(m_queue, {});
    for (OnLine& waiting : onLine) {
        if (!waiting.overdue)
            finish(waiting.request, {});
    }
    for (Request& request : queued)
        finish(request, {});
}

void Exchange::resume()
{
    if (m_state != State::Suspended)
        return;
    // Bytes the scan left in the port object were the scan's: no request of ours asked for them,
    // and their frame end has passed unseen.
    takeHeld();
    enter(State::Idle);
    pump();
}

void Exchange::lineConnected()
{
    const bool waitedForIt = m_state == State::Connecting;
    if (waitedForIt)
        enter(State::Idle);
    abandonOnLine();
    if (waitedForIt)
        pump();
}

void Exchange::lineConnecting()
{
    if (m_state == State::Suspended || m_state == State::Connecting)
        return;
    // What the old connection brought belongs to the requests abandoned with it.
    takeHeld();
    // First, so that a request sent by one abandoned waits too.
    enter(State::Connecting);
    abandonOnLine();
}

void Exchange::abandonOnLine()
{
    m_timeoutTimer.stop();
    std::deque<OnLine> onLine = std::exchange(m_onLine, {});
    m_last.reset();
    if (m_state != State::Suspended)
        enterLineState();
    for (OnLine& waiting : onLine) {
        if (!waiting.overdue)
            finish(waiting.request, {});
    }
}

std::size_t Exchange::lineNotConnected()
{
    if (m_state != State::Connecting)
        return 0;
    enter(State::Idle);
    std::deque<Request> queued = std::exchange(m_queue, {});
    for (Request& request : queued)
        finish(request, {});
    return queued.size();
}

void Exchange::cancelBackground()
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
        finish(request, {});
}

bool Exchange::pressQueued() const
{
    return std::any_of(m_queue.begin(), m_queue.end(), [](const Request& r) { return r.priority == Priority::Press; });
}

Exchange::Traffic Exchange::trafficOf(Traffic::Kind kind, ByteArray bytes, const Request* request)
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
