#include "net/TcpConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using Kind = PortProblem::Kind;

int fdOf(std::intptr_t socket) { return static_cast<int>(socket); }

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The kind of a connect that failed with errno `error`.
TcpConnection::Outcome connectFailure(int error)
{
    switch (error) {
    case ECONNREFUSED: return {Kind::Refused, {}};
    case ETIMEDOUT: return {Kind::TimedOut, {}};
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN: return {Kind::Unreachable, std::strerror(error)};
    default: return {Kind::Other, std::strerror(error)};
    }
}

// Waits until the socket is writable, which ends a non-blocking connect or makes room to send;
// false when the deadline passed first.
bool waitWritable(int fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, millisecondsUntil(deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// A connect to one address; the socket on success.
TcpConnection::Outcome connectTo(const addrinfo& address, Clock::time_point deadline, int& fd)
{
    fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return connectFailure(errno);
    const int on = 1;
    const int receiveBuffer = TcpConnection::ReceiveBufferBytes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Before the connect, so that the window TCP offers fits it.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);

    int error = 0;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            error = ETIMEDOUT;
            socklen_t size = sizeof error;
            if (waitWritable(fd, deadline) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
    }
    if (error == 0)
        return {};
    ::close(fd);
    fd = -1;
    return connectFailure(error);
}

} // namespace

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::close()
{
    if (m_socket >= 0)
        ::close(fdOf(m_socket));
    m_socket = -1;
}

TcpConnection::Outcome TcpConnection::connect(const std::string& host, std::uint16_t port, int timeoutMs)
{
    close();
    m_endReason.clear();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0)
        return {resolved == EAI_SYSTEM ? Kind::Other : Kind::Unresolved,
                resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved)};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    Outcome outcome{Kind::Unresolved, "no address"};
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        int fd = -1;
        outcome = connectTo(*a, deadline, fd);
        if (fd >= 0) {
            m_socket = fd;
            return {};
        }
        if (outcome.failure == Kind::TimedOut)
            break; // the time is up for the addresses after it too
    }
    return outcome;
}

int TcpConnection::ended(std::string reason)
{
    m_endReason = std::move(reason);
    close();
    return -1;
}

int TcpConnection::receive(std::uint8_t* buf, int len)
{
    if (m_socket < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::recv(fdOf(m_socket), buf, static_cast<std::size_t>(std::max(len, 0)), 0);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return len > 0 ? ended("closed by the peer") : 0;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return ended(std::strerror(errno));
    }
}

int TcpConnection::send(const std::uint8_t* buf, int len, int timeoutMs)
{
    if (m_socket < 0)
        return -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int sent = 0;
    while (sent < len) {
        // MSG_NOSIGNAL: a peer that has gone makes the send fail, not the program end by SIGPIPE.
        const ssize_t n = ::send(fdOf(m_socket), buf + sent, static_cast<std::size_t>(len - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fdOf(m_socket), deadline))
                break;
            continue;
        }
        return ended(std::strerror(errno));
    }
    return sent;
}

bool TcpConnection::waitReadable(int timeoutMs) const
{
    if (m_socket < 0)
        return false;
    pollfd p{fdOf(m_socket), POLLIN, 0};
    const int n = ::poll(&p, 1, std::max(timeoutMs, 0));
    return n > 0;
}
