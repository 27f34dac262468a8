/*
 * Opens, uses and closes one client connection on non-blocking BSD sockets. connect gets numeric
 * addresses from the resolver and hands them to connectToAny, which runs overlapping attempts
 * begun by beginConnect and polls them until one succeeds or the deadline passes. receive and send
 * work on the socket that won; a fatal error or the peer's close goes through ended, which records
 * the reason and closes. m_socket is -1 while nothing is open, and receive, send and waitReadable
 * test that first. No lock guards this state, so calls on one object must not overlap.
 */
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
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Kind = PortProblem::Kind;

int fdOf(std::intptr_t socket) { return static_cast<int>(socket); }

int millisecondsUntil(Clock::time_point deadline)
{
    // A deadline already passed gives 0, so poll returns at once; a negative value would make it
    // wait without end.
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

// Waits until the socket is writable, which makes room to send; false when the deadline passed first.
bool waitWritable(int fd, Clock::time_point deadline)
{
    // poll also wakes for an error or hang-up, which counts as true here: the send that follows
    // then reports it. After a signal the wait resumes with only the time still left.
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, millisecondsUntil(deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// Begins a connect to the endpoint without waiting for it: the socket, connected or on its way;
// -1 when the attempt failed at once, `failure` saying why.
int beginConnect(const TcpConnection::Endpoint& endpoint, TcpConnection::Outcome& failure)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so no name lookup can block here; a host name fails at once.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint.address.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) != 0) {
        failure = {Kind::Other, "not a numeric address: " + endpoint.address};
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> address(found, ::freeaddrinfo);

    const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
        failure = connectFailure(errno);
        return -1;
    }
    const int on = 1;
    const int receiveBuffer = TcpConnection::ReceiveBufferBytes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Before the connect, so that the window TCP offers fits it.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0)
        return fd;
    // EINTR: the connect goes on in the background, as EINPROGRESS says.
    const int error = errno;
    if (error == EINPROGRESS || error == EINTR)
        return fd;
    failure = connectFailure(error);
    ::close(fd);
    return -1;
}

// Connects to one of the endpoints by the deadline (see the class): the socket, or -1 with why not.
int connectToAny(const std::vector<TcpConnection::Endpoint>& endpoints, Clock::time_point deadline,
                 TcpConnection::Outcome& failure)
{
    std::vector<pollfd> attempts;
    const auto closeAll = [&attempts] {
        for (const pollfd& attempt : attempts)
            ::close(attempt.fd);
    };
    // With two addresses of which the first stays silent, the first attempt starts at 0 ms and the
    // second at about 250 ms, while the first is still polled. Had the first been refused at 20
    // ms, the second would start then.
    std::size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    failure = {Kind::TimedOut, {}};
    while (Clock::now() < deadline) {
        if (next < endpoints.size() && Clock::now() >= nextStart) {
            // next moves on even when the attempt fails at once; nextStart is then still in the
            // past, so the next pass tries the following address without delay.
            if (const int fd = beginConnect(endpoints[next++], failure); fd >= 0) {
                attempts.push_back({fd, POLLOUT, 0});
                nextStart = Clock::now() + std::chrono::milliseconds(TcpConnection::AttemptDelayMs);
            }
            continue;
        }
        if (attempts.empty())
            return -1; // every address failed
        const int n = ::poll(attempts.data(), attempts.size(),
                             millisecondsUntil(next < endpoints.size() ? std::min(nextStart, deadline) : deadline));
        if (n < 0 && errno != EINTR) {
            failure = connectFailure(errno);
            break;
        }
        for (auto attempt = attempts.begin(); n > 0 && attempt != attempts.end();) {
            if (attempt->revents == 0) {
                ++attempt;
                continue;
            }
            // An event only says that the connect has finished; SO_ERROR tells whether it
            // succeeded, 0 meaning connected.
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(attempt->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            if (error == 0) {
                const int fd = attempt->fd;
                // Taken off the list first, or closeAll would close the winner along with the
                // rest.
                attempts.erase(attempt);
                closeAll();
                return fd;
            }
            failure = connectFailure(error);
            ::close(attempt->fd);
            attempt = attempts.erase(attempt);
            nextStart = Clock::now();
        }
    }
    // An attempt still unanswered at the deadline makes the result a timeout, even if another
    // address was refused earlier.
    if (!attempts.empty())
        failure = {Kind::TimedOut, {}};
    closeAll();
    return -1;
}

} // namespace

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::close()
{
    if (m_socket >= 0)
        ::close(fdOf(m_socket));
    // Reset so that a second close, from the destructor for instance, does not close a descriptor
    // number the system has since given to something else.
    m_socket = -1;
}

TcpConnection::Resolved TcpConnection::resolve(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    // EAI_SYSTEM means that the reason is in errno; the other codes have texts of their own from
    // gai_strerror.
    if (resolved != 0)
        return {{resolved == EAI_SYSTEM ? Kind::Other : Kind::Unresolved,
                 resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved)},
                {}};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    Resolved result;
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            result.endpoints.push_back({text, port});
    }
    if (result.endpoints.empty())
        result.outcome = {Kind::Unresolved, "no address"};
    return result;
}

TcpConnection::Outcome TcpConnection::connect(const std::string& host, std::uint16_t port, int timeoutMs,
                                              const Resolver& resolver)
{
    close();
    m_endReason.clear();
    const Resolved resolved = resolver(host, port);
    if (resolved.outcome.failure != Kind::None)
        return resolved.outcome;
    if (resolved.endpoints.empty())
        return {Kind::Unresolved, "no address"};
    Outcome failure;
    // A timeout of 0 or less ends as TimedOut without an attempt, as the deadline has come before
    // the loop first looks at it.
    m_socket = connectToAny(resolved.endpoints, Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0)),
                            failure);
    return m_socket >= 0 ? Outcome{} : failure;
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
        // recv gives 0 both for the peer's close and for a read of no bytes, so only a read with
        // len above 0 counts as the end.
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
            // Out of time is not an error: the connection stays open and the count so far is
            // returned, such as 5 of 8 bytes, so the caller must compare it with len.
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
    // Hang-ups and errors wake poll without being asked for, so the connection's end shows as
    // readable too.
    pollfd p{fdOf(m_socket), POLLIN, 0};
    const int n = ::poll(&p, 1, std::max(timeoutMs, 0));
    return n > 0;
}
