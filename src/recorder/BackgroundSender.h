#pragma once

#include "core/ByteArray.h"
#include "core/Event.h"
#include "modbus/Exchange.h"
#include "core/WindowTimer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Requests of a background reader (the recorder) through the window's exchange, one at a time and
// only while the exchange is free, so that they never take the place of a button's request.
//
// A queued request waits while the exchange is busy and goes out after its Settled event. A button
// pressed while a background request is on the line goes first: the exchange sends it at once,
// and the background request, whose reply now belongs to the button's, is sent again once the
// exchange is free. Outcomes are handed out when the exchange raises Settled (its work on the
// request is done, so a handler may queue the next request at once), or, for a request that did
// not go out, on the kick timer's tick.
class BackgroundSender {
public:
    struct Outcome {
        enum class Kind {
            Answer,  // reply holds the frame that answers the request
            Failed,  // problem says why the exchange settled without an answer
            NotSent, // the port was closed or in use by a port scan
        };
        Kind kind = Kind::NotSent;
        ByteArray reply;
        std::optional<Exchange::Problem> problem;
    };

    struct Job {
        ByteArray request;          // station, function, data: the CRC is added here
        std::int32_t replyKind = 0; // what the exchange records as the reply's purpose
        std::function<void()> sent = {}; // each time the request goes on the line
        std::function<void(const Outcome&)> done = {};
    };

    // The window's exchange, or null while there is none.
    using ExchangeAccess = std::function<Exchange*()>;
    // Whether requests may go out now: the port is open and no port scan has borrowed it.
    using Permission = std::function<bool()>;

    // kick is a timer of the sender's own; it runs with interval 0, one tick at a time.
    BackgroundSender(ExchangeAccess exchange, Permission maySend, WindowTimer& kick);
    ~BackgroundSender();
    BackgroundSender(const BackgroundSender&) = delete;
    BackgroundSender& operator=(const BackgroundSender&) = delete;

    void Enqueue(Job job);
    // Drops the queued requests, each told NotSent; the one on the line, if any, is then waited
    // for without its handler.
    void Cancel();
    bool Idle() const { return m_queue.empty(); }
    // Whether the exchange's request is ours: sent by this sender and not replaced by another.
    bool OwnsExchange() const { return m_onLine && !m_superseded; }

    // Whether the requests' frames become monitor entries (default off).
    void SetMonitored(bool monitored) { m_monitored = monitored; }
    bool Monitored() const { return m_monitored; }

private:
    void Pump();
    void Kick();
    void OnKick();
    void Advance();
    void Watch(Exchange& exchange);
    void Answered(std::uint64_t id, const ByteArray& reply);
    void Failed(std::uint64_t id, const Exchange::Problem& problem);

    ExchangeAccess m_exchange;
    Permission m_maySend;
    WindowTimer& m_kick;
    Subscription m_kickTick;

    std::deque<Job> m_queue;   // the front is on the line while m_onLine is set
    bool m_onLine = false;
    std::uint64_t m_lastId = 0;
    std::uint64_t m_lineId = 0; // of the request on the line; 0 for none
    std::optional<Outcome> m_outcome;
    bool m_superseded = false;  // another request was sent while ours waited for its reply
    bool m_sending = false;
    bool m_monitored = false;

    Exchange* m_watched = nullptr;
    Subscription m_settled;
    Subscription m_traffic;
    // The exchange keeps a request's handlers until the next request: they reach this object
    // only while it lives.
    std::shared_ptr<BackgroundSender*> m_self = std::make_shared<BackgroundSender*>(this);
};
