/*
 * Carries one client connection over Winsock, from the name's resolution to the close. connect
 * starts Winsock, asks the resolver for numeric addresses and lets connectToAny race staggered
 * non-blocking attempts; the first to succeed becomes m_socket and the others are closed. receive
 * and send take WSAEWOULDBLOCK to mean that nothing has arrived or that there is no room yet, and
 * pass other errors to ended, which keeps the text for endReason and closes. The object has no
 * lock, so its calls must not overlap between threads.
 */
#include "net/TcpConnection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Kind = PortProblem::Kind;

SOCKET socketOf(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

// Winsock is started once for the program's life.
void startWinsock()
{
    // A static local is initialised once even when several threads connect at the same moment; the
    // others wait until WSAStartup has returned.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::string systemText(int error) { return std::system_category().message(error); }

int millisecondsUntil(Clock::time_point deadline)
{
    // Clamped because a negative timeout makes WSAPoll wait without end; less than a full
    // millisecond left becomes 0, which only looks.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The kind of a connect that failed with the Winsock error `error`.
TcpConnection::Outcome connectFailure(int error)
{
    switch (error) {
    case WSAECONNREFUSED: return {Kind::Refused, {}};
    case WSAETIMEDOUT: return {Kind::TimedOut, {}};
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETDOWN: return {Kind::Unreachable, systemText(error)};
    default: return {Kind::Other, systemText(error)};
    }
}

// Waits until the socket is writable (room to send) or has failed; false when the deadline passed first.
bool waitWritable(SOCKET socket, Clock::time_point deadline)
{
    WSAPOLLFD p{socket, POLLOUT, 0};
    return WSAPoll(&p, 1, millisecondsUntil(deadline)) > 0;
}

// Begins a connect to the endpoint without waiting for it: the socket, connected or on its way;
// INVALID_SOCKET when the attempt failed at once, `failure` saying why.
SOCKET beginConnect(const TcpConnection::Endpoint& endpoint, TcpConnection::Outcome& failure)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(endpoint.address.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) != 0) {
        failure = {Kind::Other, "not a numeric address: " + endpoint.address};
        return INVALID_SOCKET;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> address(found, freeaddrinfo);

    // Not inherited by programs started later, like the files.
    const SOCKET socket = WSASocketW(address->ai_family, SOCK_STREAM, address->ai_protocol, nullptr, 0,
                                     WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        failure = connectFailure(WSAGetLastError());
        return INVALID_SOCKET;
    }
    // Non-blocking mode is set before the connect, which then returns WSAEWOULDBLOCK instead of
    // waiting; receive and send later rely on the same mode.
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    const BOOL on = TRUE;
    const int receiveBuffer = TcpConnection::ReceiveBufferBytes;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Before the connect, so that the window TCP offers fits it.
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    if (::connect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0)
        return socket;
    // Read right away, before closesocket can replace the thread's last error.
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return socket;
    failure = connectFailure(error);
    closesocket(socket);
    return INVALID_SOCKET;
}

// Connects to one of the endpoints by the deadline (see the class): the socket, or INVALID_SOCKET
// with why not.
SOCKET connectToAny(const std::vector<TcpConnection::Endpoint>& endpoints, Clock::time_point deadline,
                    TcpConnection::Outcome& failure)
{
    std::vector<WSAPOLLFD> attempts;
    const auto closeAll = [&attempts] {
        for (const WSAPOLLFD& attempt : attempts)
            closesocket(attempt.fd);
    };
    std::size_t next = 0;
    // The first attempt is due at once. With three addresses that never answer, attempts start at
    // about 0, 250 and 500 ms, and all three stay in the race until the deadline.
    Clock::time_point nextStart = Clock::now();
    failure = {Kind::TimedOut, {}};
    while (Clock::now() < deadline) {
        if (next < endpoints.size() && Clock::now() >= nextStart) {
            if (const SOCKET socket = beginConnect(endpoints[next++], failure); socket != INVALID_SOCKET) {
                attempts.push_back({socket, POLLOUT, 0});
                nextStart = Clock::now() + std::chrono::milliseconds(TcpConnection::AttemptDelayMs);
            }
            continue;
        }
        if (attempts.empty())
            return INVALID_SOCKET; // every address failed
        // Wakes for the next start if an address is left, but not later than the deadline: with
        // 100 ms to go and the next start 250 ms off, it waits 100.
        const int n = WSAPoll(attempts.data(), static_cast<ULONG>(attempts.size()),
                              millisecondsUntil(next < endpoints.size() ? std::min(nextStart, deadline) : deadline));
        if (n < 0) {
            failure = connectFailure(WSAGetLastError());
            break;
        }
        for (auto attempt = attempts.begin(); n > 0 && attempt != attempts.end();) {
            if (attempt->revents == 0) {
                ++attempt;
                continue;
            }
            // A socket with an event has finished connecting, well or badly; SO_ERROR holds the
            // result, 0 for success.
            int error = 0;
            int size = sizeof error;
            if (getsockopt(attempt->fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
                error = WSAGetLastError();
            if (error == 0) {
                const SOCKET socket = attempt->fd;
                // The winner leaves the list before closeAll, which closes whatever is still in
                // it.
                attempts.erase(attempt);
                closeAll();
                return socket;
            }
            failure = connectFailure(error);
            closesocket(attempt->fd);
            // erase returns the entry after the removed one, so the loop goes on without
            // advancing. Setting nextStart to now lets the next address start without the rest of
            // the delay.
            attempt = attempts.erase(attempt);
            nextStart = Clock::now();
        }
    }
    if (!attempts.empty())
        failure = {Kind::TimedOut, {}};
    closeAll();
    return INVALID_SOCKET;
}

} // namespace

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::close()
{
    if (m_socket >= 0)
        closesocket(socketOf(m_socket));
    m_socket = -1;
}

TcpConnection::Resolved TcpConnection::resolve(const std::string& host, std::uint16_t port)
{
    // Needed here as well as in connect: resolve is static and can be called on its own, while
    // connect may be given a resolver that does not start Winsock.
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    // getaddrinfo returns a Winsock error code here, so the system's message table has the text.
    if (resolved != 0)
        return {{Kind::Unresolved, systemText(resolved)}, {}};
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);

    Resolved result;
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST)
            == 0)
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
    startWinsock();
    m_endReason.clear();
    const Resolved resolved = resolver(host, port);
    if (resolved.outcome.failure != Kind::None)
        return resolved.outcome;
    if (resolved.endpoints.empty())
        return {Kind::Unresolved, "no address"};
    Outcome failure;
    const SOCKET socket = connectToAny(resolved.endpoints,
                                       Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0)), failure);
    // Compared before the cast: SOCKET is unsigned, so a test for a value below 0 would not work
    // on it. As a signed integer INVALID_SOCKET is -1, the mark for no connection.
    if (socket == INVALID_SOCKET)
        return failure;
    m_socket = static_cast<std::intptr_t>(socket);
    return {};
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
    const int n = recv(socketOf(m_socket), reinterpret_cast<char*>(buf), std::max(len, 0), 0);
    if (n > 0)
        return n;
    // A 0 for a read of no bytes says nothing about the peer, so it is not taken for the
    // connection's end.
    if (n == 0)
        return len > 0 ? ended("closed by the peer") : 0;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return 0;
    return ended(systemText(error));
}

int TcpConnection::send(const std::uint8_t* buf, int len, int timeoutMs)
{
    if (m_socket < 0)
        return -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int sent = 0;
    while (sent < len) {
        const int n = ::send(socketOf(m_socket), reinterpret_cast<const char*>(buf) + sent, len - sent, 0);
        if (n > 0) {
            sent += n;
            continue;
        }
        const int error = WSAGetLastError();
        if (n < 0 && error == WSAEWOULDBLOCK) {
            // When time runs out, the bytes already sent still count: the result may be less than
            // len, even 0, with the connection left open.
            if (!waitWritable(socketOf(m_socket), deadline))
                break;
            continue;
        }
        return ended(systemText(error));
    }
    return sent;
}

bool TcpConnection::waitReadable(int timeoutMs) const
{
    if (m_socket < 0)
        return false;
    // A closed or broken connection also counts as readable, so the caller goes on to receive,
    // which reports the end.
    WSAPOLLFD p{socketOf(m_socket), POLLIN, 0};
    return WSAPoll(&p, 1, std::max(timeoutMs, 0)) > 0;
}
