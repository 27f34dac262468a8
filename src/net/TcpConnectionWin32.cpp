#include "net/TcpConnection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;
using Kind = PortProblem::Kind;

SOCKET socketOf(std::intptr_t socket) { return static_cast<SOCKET>(socket); }

// Winsock is started once for the program's life.
void startWinsock()
{
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::string systemText(int error) { return std::system_category().message(error); }

int millisecondsUntil(Clock::time_point deadline)
{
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

// Waits until the socket is writable (a connect ended, or room to send) or has failed; false when
// the deadline passed first.
bool waitWritable(SOCKET socket, Clock::time_point deadline)
{
    WSAPOLLFD p{socket, POLLOUT, 0};
    return WSAPoll(&p, 1, millisecondsUntil(deadline)) > 0;
}

TcpConnection::Outcome connectTo(const addrinfo& address, Clock::time_point deadline, SOCKET& socket)
{
    // Not inherited by programs started later, like the files.
    socket = WSASocketW(address.ai_family, SOCK_STREAM, address.ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return connectFailure(WSAGetLastError());
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    const BOOL on = TRUE;
    const int receiveBuffer = TcpConnection::ReceiveBufferBytes;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Before the connect, so that the window TCP offers fits it.
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);

    int error = 0;
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            error = WSAETIMEDOUT;
            int size = sizeof error;
            if (waitWritable(socket, deadline)
                && getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
                error = WSAGetLastError();
        }
    }
    if (error == 0)
        return {};
    closesocket(socket);
    socket = INVALID_SOCKET;
    return connectFailure(error);
}

} // namespace

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::close()
{
    if (m_socket >= 0)
        closesocket(socketOf(m_socket));
    m_socket = -1;
}

TcpConnection::Outcome TcpConnection::connect(const std::string& host, std::uint16_t port, int timeoutMs)
{
    close();
    startWinsock();
    m_endReason.clear();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0)
        return {Kind::Unresolved, systemText(resolved)};
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);

    Outcome outcome{Kind::Unresolved, "no address"};
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        SOCKET socket = INVALID_SOCKET;
        outcome = connectTo(*a, deadline, socket);
        if (socket != INVALID_SOCKET) {
            m_socket = static_cast<std::intptr_t>(socket);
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
    const int n = recv(socketOf(m_socket), reinterpret_cast<char*>(buf), std::max(len, 0), 0);
    if (n > 0)
        return n;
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
    WSAPOLLFD p{socketOf(m_socket), POLLIN, 0};
    return WSAPoll(&p, 1, std::max(timeoutMs, 0)) > 0;
}
