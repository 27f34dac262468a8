#pragma once

#include "serial/PortProblem.h"

#include <cstdint>
#include <string>

// One TCP connection of a client, on plain sockets: a connect bounded by a timeout, reads that
// never wait, writes bounded by a timeout. Small frames go out at once (no Nagle delay), and the
// system's receive buffer is kept small: a peer that sends without end fills it and is then held
// back by TCP itself, so a flood leaves little behind once it stops.
//
// TcpConnectionPosix.cpp implements it on BSD sockets; a Windows variant implements the same.
class TcpConnection {
public:
    // What the system may hold of received bytes not yet read.
    static constexpr int ReceiveBufferBytes = 8192;

    struct Outcome {
        PortProblem::Kind failure = PortProblem::Kind::None; // Unresolved, Refused, TimedOut, ...
        std::string detail;                                  // the system's words, when they add anything
    };

    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects to host:port within timeoutMs, trying each address the host resolves to in the
    // order the resolver gives them; an open connection is closed first. The name's resolution
    // takes what the system's resolver takes.
    Outcome connect(const std::string& host, std::uint16_t port, int timeoutMs);
    bool isOpen() const { return m_socket >= 0; }
    void close();

    // What has arrived, at most len bytes, without waiting: the count, 0 when nothing waits, -1
    // once the connection has ended (closed by the peer or broken; endReason says which), after
    // which it is closed.
    int receive(std::uint8_t* buf, int len);
    // Sends the bytes, waiting for room while timeoutMs lasts: the count sent, -1 when the
    // connection has ended (closed then, as by receive).
    int send(const std::uint8_t* buf, int len, int timeoutMs);
    // Waits up to timeoutMs for bytes or the connection's end; true when a read would find either.
    bool waitReadable(int timeoutMs) const;

    const std::string& endReason() const { return m_endReason; }

private:
    int ended(std::string reason);

    std::intptr_t m_socket = -1; // a file descriptor, or a Windows SOCKET
    std::string m_endReason;
};
