#pragma once

#include "modbus/Mbap.h"
#include "net/NetworkAddress.h"
#include "net/PendingConnection.h"
#include "net/TcpConnection.h"
#include "serial/PortProblem.h"
#include "serial/Sio.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

// The serial library's routines for ports that stand for network lines (rtu+tcp:// and mbtcp://
// names). Opening a port takes its address; the connection to its host is made by the open's
// first line setting (sio_ioctl), or by a write, so that a list of the ports that open (each opened
// and closed) connects to no host and lists a host that is down. The line settings themselves
// mean nothing here (the device server or gateway has its own): they are taken and ignored, and
// the rate last set is the one the port reports. Reading never waits.
//
// RTU over TCP carries the frames as they are. On Modbus TCP each frame written becomes an ADU
// under the next transaction id; a reply is taken as the answer to the request of its transaction
// id and read as the RTU frame it stands for, its CRC computed, while its reader still waits for
// that request's reply (sio_awaitLatest says which it no longer does). The late reply to a request
// no longer waited for, a reply of any other transaction id, and bytes that are no ADU, are
// dropped: a reply is never read as the answer to another request. OnWire tells of each
// connection made, of every ADU and of what was dropped.
//
// A connection that drops while the port is open makes one read answer below 0, with lastError
// ConnectionLost; reads then find nothing, and the next write connects anew.
//
// A window must not wait for a connection: its event loop would stand still for the connect
// timeout, or for as long as a name server takes not to answer. With ConnectMode::InBackground a
// connection is made on a thread of its own (PendingConnection) wherever one would be made: OnWire
// tells Connecting at once, and Connected or ConnectFailed from the read that finds the outcome,
// which, when the connection failed, answers below 0 with lastError saying why. A write that finds
// no connection begins one and writes nothing (it answers 0) for its caller to write again once
// connected; a write while one is being made waits for it, at most the connect timeout.
class NetSio final : public Sio {
public:
    // Whether a connection is made while the caller waits (a command line), or in the background.
    enum class ConnectMode { Wait, InBackground };

    static constexpr int DefaultConnectTimeoutMs = 2000;
    static constexpr std::uint32_t DefaultWriteTimeoutMs = 100;
    // What one read takes from the connection: a polling read every 50 ms takes up to 1024 bytes.
    static constexpr int ReadChunk = 1024;
    // Replies read from ADUs and not yet taken; beyond it the oldest are dropped.
    static constexpr std::size_t MaxHeldReplyBytes = 4096;
    // Requests whose replies are waited for; the oldest is given up beyond this.
    static constexpr std::size_t MaxOutstandingTransactions = 16;
    // Requests given up whose replies, should they come, are told as late; the oldest is
    // forgotten beyond this, and its reply is told as answering no request.
    static constexpr std::size_t MaxLateTransactions = 64;

    // names: the port numbers and the network names they stand for; resolver: the host names'
    // addresses (the system's resolver unless a test stands in for it).
    explicit NetSio(const std::map<int, std::string>& names, int connectTimeoutMs = DefaultConnectTimeoutMs,
                    ConnectMode mode = ConnectMode::Wait, TcpConnection::Resolver resolver = TcpConnection::resolve);
    ~NetSio() override;
    NetSio(const NetSio&) = delete;
    NetSio& operator=(const NetSio&) = delete;

    // Whether the port stands for a network line here.
    bool handles(int port) const { return m_ports.contains(port); }

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int sio_getbaud(int port) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) override;
    int sio_read(int port, std::uint8_t* buf, int len) override;
    int sio_write(int port, const std::uint8_t* buf, int len) override;
    bool sio_awaitLatest(int port, std::size_t keepLatest) override;
    bool sio_replyBegun(int port) override;

    // Waits up to timeoutMs for input at the open port; true when a read would find bytes, the
    // connection's end or the outcome of the connection being made. Without a connection it
    // waits the whole time: nothing can come.
    bool waitReadable(int port, int timeoutMs);
    // Why the port's last open, connection, read or write failed; Kind::None after an open or a
    // connection and nothing failing since.
    PortProblem lastError(int port) const;

private:
    struct Port;

    Port* openPort(int port);
    static int fail(Port& p, PortProblem::Kind kind, std::string detail = {});
    // Connects while the caller waits; false when it failed.
    bool connect(Port& p);
    // Begins a connection in the background.
    void beginConnect(Port& p);
    // The outcome of the connection being made, if it comes within waitMs: Connected or
    // ConnectFailed, told by OnWire as the routine's last step; Connecting while it is still on its way.
    WirePacket::Kind finishConnect(Port& p, int waitMs);
    // Takes a connect's outcome: the port's problem, and OnWire Connected when it succeeded.
    bool connected(Port& p, const TcpConnection::Outcome& outcome);
    static void lose(Port& p);
    // Stops waiting for the replies to all but the keepLatest requests written last.
    static void giveUp(Port& p, std::size_t keepLatest);
    int writeModbusTcp(Port& p, const std::uint8_t* buf, int len);
    // Takes what has come on a Modbus TCP connection into replies.
    void receiveModbusTcp(Port& p);
    void wire(const Port& p, WirePacket::Kind kind, ByteArray bytes);

    std::map<int, std::unique_ptr<Port>> m_ports;
    int m_connectTimeoutMs;
    ConnectMode m_connectMode;
    TcpConnection::Resolver m_resolver;
};
