/*
 * Opens one non-blocking listening socket in the constructor, which ends with either a descriptor
 * or an error text, so listening() is to be checked before accept. Each accepted descriptor passes
 * to the caller, who has to close it; the destructor closes only the listening one.
 */
#include "sim/TcpListener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr int Backlog = 8;

// "127.0.0.1:51234", "[::1]:51234".
std::string addressText(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        // Appended rather than "[" + std::string(host): on that form GCC 12 warns of an overlap
        // that cannot be (-Wrestrict).
        return std::string("[").append(host).append("]:") + std::to_string(ntohs(a.sin6_port));
    }
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

std::uint16_t portOf(const sockaddr_storage& address)
{
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

} // namespace

TcpListener::TcpListener(const Net::Address& address) : m_address(address)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    if (resolved != 0) {
        m_error = address.host + ": " + gai_strerror(resolved);
        return;
    }
    // Frees the address list on each way out of the constructor. Only the first address found is
    // tried.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    m_fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    const int on = 1;
    // SO_REUSEADDR has to be set before bind; it lets a restarted program take its port again
    // while old connections linger in TIME_WAIT. The chain stops at the first failure, so errno
    // belongs to that call.
    if (m_fd < 0 || setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || bind(m_fd, found->ai_addr, found->ai_addrlen) != 0 || listen(m_fd, Backlog) != 0) {
        // Read before close, which may change errno.
        m_error = std::strerror(errno);
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        return;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    // For port 0 only the bound socket knows the port that the system chose.
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &size);
    m_address.port = portOf(bound);
}

TcpListener::~TcpListener()
{
    if (m_fd >= 0)
        close(m_fd);
}

int TcpListener::accept(std::string& peer)
{
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    const int on = 1;
    // Sends short replies at once instead of holding them back to be joined with later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    peer = addressText(from);
    return fd;
}
