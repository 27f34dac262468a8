#pragma once

#include "net/NetworkAddress.h"

#include <string>

// The simulated module's listening socket, for a module behind a serial device server or a Modbus
// gateway: it listens at the address (port 0: one the system chooses) and hands out the
// connections one at a time; those that come meanwhile wait in its backlog.
class TcpListener {
public:
    // Listens at the address; error() says why not.
    explicit TcpListener(const Net::Address& address);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool listening() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }
    int fd() const { return m_fd; }
    // The address listened at, with the port the system chose: "mbtcp://127.0.0.1:40123".
    const Net::Address& address() const { return m_address; }

    // The connection waiting, non-blocking, with the peer's address; -1 when none waits.
    int accept(std::string& peer);

private:
    Net::Address m_address;
    int m_fd = -1;
    std::string m_error;
};
