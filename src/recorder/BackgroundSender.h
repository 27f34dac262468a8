#pragma once

#include "core/ByteArray.h"
#include "modbus/Exchange.h"

#include <cstdint>
#include <functional>
#include <memory>

// The recorder's requests through the window's exchange, at background priority: each waits in
// the exchange's queue until no request is on the line, so that a button's press always goes
// first. Each request's outcome is handed out once.
class BackgroundSender {
public:
    using Outcome = Exchange::Outcome;

    struct Job {
        ByteArray request;               // station, function, data: the CRC is added here
        std::int32_t replyKind = 0;      // what the exchange records as the reply's purpose
        std::function<void()> sent = {}; // when the request goes on the line
        std::function<void(const Outcome&)> done = {};
    };

    // The window's exchange, or null while there is none.
    using ExchangeAccess = std::function<Exchange*()>;

    explicit BackgroundSender(ExchangeAccess exchange);
    ~BackgroundSender();
    BackgroundSender(const BackgroundSender&) = delete;
    BackgroundSender& operator=(const BackgroundSender&) = delete;

    // A request that cannot go out (no exchange, the port closed, a port scan) is told so at once.
    void enqueue(Job job);
    // The queued requests are told they were abandoned; those on the line end without a word.
    void cancel();

    // Whether the requests' frames become monitor entries (default off).
    void setMonitored(bool monitored) { m_monitored = monitored; }
    bool monitored() const { return m_monitored; }

private:
    ExchangeAccess m_exchange;
    bool m_monitored = false;
    // The exchange keeps a request's handler until the next request is sent: it reaches this
    // object only while it lives.
    std::shared_ptr<BackgroundSender*> m_self = std::make_shared<BackgroundSender*>(this);
};
