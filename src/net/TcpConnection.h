#pragma once

#include "serial/PortProblem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One TCP connection of a client, on plain sockets: a connect bounded by a timeout, reads that
// never wait, writes bounded by a timeout. Small frames go out at once (no Nagle delay), and the
// system's receive buffer is kept small: a peer that sends without end fills it and is then held
// back by TCP itself, so a flood leaves little behind once it stops.
//
// A host name may stand for several addresses (localhost: ::1 and 127.0.0.1), some of which may
// never answer. The connect tries them in the resolver's order, as Happy Eyeballs does (RFC 8305):
// an attempt that has no answer within AttemptDelayMs is joined by one at the next address, one
// that fails starts the next at once, and the first to connect is kept.
//
// TcpConnectionPosix.cpp implements it on BSD sockets; a Windows variant implements the same.
class TcpConnection {
public:
    // What the system may hold of received bytes not yet read.
    static constexpr int ReceiveBufferBytes = 8192;
    // How long an attempt has to itself before the next address is tried beside it.
    static constexpr int AttemptDelayMs = 250;

    struct Outcome {
        PortProblem::Kind failure = PortProblem::Kind::None; // Unresolved, Refused, TimedOut, ...
        std::string detail;                                  // the system's words, when they add anything
    };
    // One address of a host in numeric form ("127.0.0.1", "fd00::20"), and the port.
    struct Endpoint {
        std::string address;
        std::uint16_t port = 0;
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };
    struct Resolved {
        Outcome outcome; // Unresolved when the name stands for no address
        std::vector<Endpoint> endpoints;
    };
    // The addresses a host name stands for, in the order to try them.
    using Resolver = std::function<Resolved(const std::string& host, std::uint16_t port)>;
    // The system's resolver; it takes what it takes (seconds for a name server that does not answer).
    static Resolved resolve(const std::string& host, std::uint16_t port);

    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    TcpConnection(TcpConnection&& other) noexcept
        : m_socket(std::exchange(other.m_socket, -1)), m_endReason(std::move(other.m_endReason))
    {
    }
    TcpConnection& operator=(TcpConnection&& other) noexcept
    {
        if (this != &other) {
            close();
            m_socket = std::exchange(other.m_socket, -1);
            m_endReason = std::move(other.m_endReason);
        }
        return *this;
    }

    // Resolves the host, then connects to one of its addresses within timeoutMs (counted from the
    // resolver's answer); an open connection is closed first.
    Outcome connect(const std::string& host, std::uint16_t port, int timeoutMs, const Resolver& resolver = resolve);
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
