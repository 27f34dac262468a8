#pragma once

#include "core/ByteArray.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

// The far end of a test's TCP connection, scripted by the test: it listens on a free port of the
// loopback address (chosen by the system), takes a connection when told, and reads and writes
// what the test says. Connections the tool makes wait in the backlog until accepted, so one
// thread can play both sides.
class TcpPeer {
public:
    // backlog 0 holds one connection not yet accepted; a further one gets no answer at all.
    explicit TcpPeer(int backlog = 4) { listenAt(0, backlog); }
    ~TcpPeer()
    {
        hangUp();
        stopListening();
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string name(const char* kind) const { return std::string(kind) + "://127.0.0.1:" + std::to_string(m_port); }

    // Takes the connection waiting in the backlog; false when none comes within ms.
    bool accept(int ms = 2000)
    {
        hangUp();
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        m_connection = ::accept(m_listener, nullptr, nullptr);
        return m_connection >= 0;
    }
    // What arrives on the connection until `count` bytes have come or ms pass.
    ByteArray read(std::size_t count, int ms = 2000)
    {
        ByteArray got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_connection, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::uint8_t buf[512];
            const ssize_t n = ::recv(m_connection, buf, std::min(sizeof buf, count - got.size()), 0);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    bool write(const ByteArray& bytes)
    {
        return ::send(m_connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Closes the connection taken; the listener stays.
    void hangUp()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        m_connection = -1;
    }
    // Closes the listener: a connect to the port is refused.
    void stopListening()
    {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }
    // Listens again on the same port, as a server that has come back.
    bool listenAgain() { return listenAt(m_port, 4); }

private:
    bool listenAt(std::uint16_t port, int backlog)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listener, backlog) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        return true;
    }

    int m_listener = -1;
    int m_connection = -1;
    std::uint16_t m_port = 0;
};

// A port on the loopback address at which a connect gets no answer at all, as at a host that drops
// connection attempts: its listener's backlog of one is held full.
class UnansweredPort {
public:
    UnansweredPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_peer.port());
        // Should it fail, the port answers, and the tests that need it unanswered say so.
        (void)::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~UnansweredPort() { ::close(m_filler); }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::uint16_t port() const { return m_peer.port(); }

private:
    TcpPeer m_peer{0};
    int m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

// A port on the loopback address that nothing listens at: a connect to it is refused.
inline std::uint16_t RefusingPort()
{
    TcpPeer peer;
    return peer.port(); // free once the peer is gone
}
