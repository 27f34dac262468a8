#pragma once

#include "net/TcpConnection.h"

#include <cstdint>
#include <memory>
#include <string>

// A connection made on a thread of its own, so that neither the name's resolution nor the connect
// holds up the thread that asked for it: that thread looks in (wait) and takes the outcome once it
// has come. Dropped before then, it is abandoned: its thread ends in its own time (a resolver may
// take many seconds) and closes what it connected.
class PendingConnection {
public:
    PendingConnection(std::string host, std::uint16_t port, int timeoutMs, TcpConnection::Resolver resolver);
    ~PendingConnection();
    PendingConnection(const PendingConnection&) = delete;
    PendingConnection& operator=(const PendingConnection&) = delete;

    // Waits up to timeoutMs (0: not at all) for the outcome; true once it has come.
    bool wait(int timeoutMs) const;
    // The outcome, once it has come; the connection made goes to `into`.
    TcpConnection::Outcome take(TcpConnection& into);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
