#include "recorder/BackgroundSender.h"

#include "modbus/FrameCodec.h"

#include <utility>
#include <vector>

BackgroundSender::BackgroundSender(ExchangeAccess exchange, Permission maySend, WindowTimer& kick)
    : m_exchange(std::move(exchange)), m_maySend(std::move(maySend)), m_kick(kick)
{
    m_kick.stop();
    m_kick.setInterval(0);
    m_kickTick = m_kick.tick.subscribe([this] { OnKick(); });
}

BackgroundSender::~BackgroundSender() { m_kick.stop(); }

void BackgroundSender::Enqueue(Job job)
{
    m_queue.push_back(std::move(job));
    Pump();
}

void BackgroundSender::Cancel()
{
    // Every dropped request learns so, after the queue is settled: a handler may queue anew.
    std::vector<std::function<void(const Outcome&)>> dropped;
    auto first = m_queue.begin();
    if (m_onLine) {
        // Still on the line: it stays the front until the exchange has settled, so that nothing
        // follows it onto the line early, but its outcome goes nowhere.
        dropped.push_back(std::exchange(first->done, {}));
        first->sent = {};
        ++first;
    }
    for (auto job = first; job != m_queue.end(); ++job)
        dropped.push_back(std::move(job->done));
    m_queue.erase(first, m_queue.end());
    for (const auto& done : dropped) {
        if (done)
            done({Outcome::Kind::NotSent, {}, std::nullopt});
    }
}

void BackgroundSender::Kick()
{
    if (!m_kick.isActive())
        m_kick.start();
}

void BackgroundSender::Watch(Exchange& exchange)
{
    if (m_watched == &exchange)
        return;
    m_watched = &exchange;
    // Settled comes when the exchange has finished with the request: the next may go at once,
    // without a pass of the event loop, so that a sample's two requests follow each other closely.
    m_settled = exchange.Settled.subscribe([this] { Advance(); });
    m_traffic = exchange.TrafficSeen.subscribe([this](const Exchange::Traffic& traffic) {
        // A request that went out while ours waited for its reply now owns that reply.
        if (traffic.kind == Exchange::Traffic::Kind::Sent && m_lineId != 0 && !m_sending)
            m_superseded = true;
    });
}

// Sends the front of the queue when nothing is on the line and the exchange is free.
void BackgroundSender::Pump()
{
    while (!m_onLine && !m_queue.empty()) {
        Exchange* exchange = m_exchange ? m_exchange() : nullptr;
        if (!exchange || !m_maySend()) {
            // Nothing can go out: every queued request learns so, in order.
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            if (job.done)
                job.done({Outcome::Kind::NotSent, {}, std::nullopt});
            continue;
        }
        Watch(*exchange);
        if (exchange->Busy())
            return; // its Settled kicks us

        Job& job = m_queue.front();
        ByteArray frame = job.request;
        AppendCRC(frame);
        const std::uint64_t id = ++m_lastId;
        m_onLine = true;
        m_lineId = id;
        m_outcome.reset();
        m_superseded = false;
        const std::weak_ptr<BackgroundSender*> self = m_self;
        Exchange::Request request{
            std::move(frame), job.replyKind, m_monitored,
            [self, id](const ByteArray& reply) {
                if (const auto alive = self.lock())
                    (*alive)->Answered(id, reply);
            },
            [self, id](const Exchange::Problem& problem) {
                if (const auto alive = self.lock())
                    (*alive)->Failed(id, problem);
            }};
        m_sending = true;
        const Exchange::SendResult result = exchange->Send(std::move(request));
        m_sending = false;
        switch (result) {
        case Exchange::SendResult::Sent:
            if (job.sent)
                job.sent();
            break;
        case Exchange::SendResult::NotOpen:
            m_outcome = Outcome{Outcome::Kind::NotSent, {}, std::nullopt};
            Kick();
            break;
        case Exchange::SendResult::NotWritten:
            // The exchange has reported the problem through the request's failure handler.
            Kick();
            break;
        }
        return;
    }
}

void BackgroundSender::Answered(std::uint64_t id, const ByteArray& reply)
{
    if (id == m_lineId && !m_outcome)
        m_outcome = Outcome{Outcome::Kind::Answer, reply, std::nullopt};
}

void BackgroundSender::Failed(std::uint64_t id, const Exchange::Problem& problem)
{
    if (id == m_lineId && !m_outcome)
        m_outcome = Outcome{Outcome::Kind::Failed, {}, problem};
}

void BackgroundSender::OnKick()
{
    m_kick.stop();
    Advance();
}

// The exchange is free (or our request did not go out): the outcome of ours, if it has one, is
// handed out, and the next request goes.
void BackgroundSender::Advance()
{
    if (m_onLine) {
        if (m_outcome) {
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            const Outcome outcome = std::move(*m_outcome);
            m_outcome.reset();
            m_onLine = false;
            m_lineId = 0;
            if (job.done)
                job.done(outcome);
        } else if (m_superseded) {
            // Ours lost its reply to a button's request: it goes again now that that has settled.
            m_onLine = false;
            m_lineId = 0;
        } else {
            return;
        }
    }
    Pump();
}
