/*
 * Answers the serial routines for network ports, keeping one Port record per port number. sio_open
 * only marks a port open; sio_ioctl or sio_write then makes the connection, at once or through a
 * PendingConnection whose outcome a later read or write collects. RTU over TCP passes bytes
 * straight between caller and connection, while Modbus TCP wraps each write in an ADU and matches
 * what comes back by transaction id before queueing it for sio_read. A connection that fails in
 * use goes through lose, and the next write or line setting makes a new one.
 */
#include "net/NetSio.h"

#include "serial/LineSettings.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>
#include <utility>

namespace {

// The write timeout is unsigned but send takes an int: a plain cast would turn 0xFFFFFFFF into -1,
// where the clamp gives 2147483647.
int milliseconds(std::uint32_t ms) { return static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX)); }

} // namespace

// The queues and the stream belong to one connection and are emptied whenever one is made, lost or
// closed. The rate, write timeout, last problem and nextTransaction outlive a close, so the ids of
// a new connection carry on from those of the one before.
struct NetSio::Port {
    int number = 0;
    std::string name;
    Net::ParsedAddress parsed;
    bool open = false;
    TcpConnection connection;
    // The connection being made in the background, until its outcome is taken.
    std::unique_ptr<PendingConnection> pending;
    // The connection dropped and no read or write has said so yet.
    bool lossUnreported = false;
    std::uint32_t writeTimeoutMs = DefaultWriteTimeoutMs;
    int rate = 9600;
    PortProblem problem;

    // Modbus TCP: the transaction ids of the requests whose replies are waited for, oldest first,
    // and of those given up on this connection, whose replies would come late.
    std::uint16_t nextTransaction = 1;
    std::deque<std::uint16_t> outstanding;
    std::deque<std::uint16_t> givenUp;
    Modbus::AduStream stream;
    std::deque<std::uint8_t> replies; // RTU frames of the replies, not yet read

    // The address is tested first because a port whose name did not parse is kept without one.
    bool modbusTcp() const { return parsed.address && parsed.address->protocol == Net::Address::Protocol::ModbusTcp; }
};

NetSio::NetSio(const std::map<int, std::string>& names, int connectTimeoutMs, ConnectMode mode,
               TcpConnection::Resolver resolver)
    : m_connectTimeoutMs(connectTimeoutMs), m_connectMode(mode), m_resolver(std::move(resolver))
{
    // A name that does not parse still gets its Port, so that handles() answers true for it and
    // sio_open can report the parser's error text.
    for (const auto& [number, name] : names) {
        auto port = std::make_unique<Port>();
        port->number = number;
        port->name = name;
        port->parsed = Net::ParseAddress(name);
        m_ports.emplace(number, std::move(port));
    }
}

NetSio::~NetSio() = default;

// Gives null both for an unknown number and for a port that is not open; each caller turns that
// into its own failure value.
NetSio::Port* NetSio::openPort(int port)
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && it->second->open ? it->second.get() : nullptr;
}

// Records the problem for lastError and returns 1, the failure value of the int routines, so that
// they can end with "return fail(...)". lose and connected use it for the record alone.
int NetSio::fail(Port& p, PortProblem::Kind kind, std::string detail)
{
    p.problem = {kind, p.name, std::move(detail)};
    return 1;
}

PortProblem NetSio::lastError(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? PortProblem{} : it->second->problem;
}

void NetSio::wire(const Port& p, WirePacket::Kind kind, ByteArray bytes)
{
    OnWire.raise(WirePacket{p.number, kind, std::move(bytes)});
}

// Needs a parsed address, which holds for every open port because sio_open refuses a port without
// one. The stream is reset first: the start of an ADU left from the old connection would otherwise
// be joined to the first bytes of the new one.
bool NetSio::connect(Port& p)
{
    p.stream.reset();
    p.outstanding.clear();
    p.givenUp.clear();
    p.lossUnreported = false;
    const Net::Address& address = *p.parsed.address;
    return connected(p, p.connection.connect(address.host, address.port, m_connectTimeoutMs, m_resolver));
}

// Both ways of connecting end here. On failure only the problem is recorded; telling ConnectFailed
// is left to finishConnect, so a connect made while the caller waits raises no packet when it
// fails.
bool NetSio::connected(Port& p, const TcpConnection::Outcome& outcome)
{
    if (outcome.failure != PortProblem::Kind::None) {
        fail(p, outcome.failure, outcome.detail);
        return false;
    }
    p.problem = {};
    wire(p, WirePacket::Kind::Connected, {});
    return true;
}

// Clears the last problem too, so that lastError does not tell an old failure while the new
// attempt runs. Connecting is raised once pending is set, so a handler that reads the port finds
// it connecting.
void NetSio::beginConnect(Port& p)
{
    p.stream.reset();
    p.outstanding.clear();
    p.givenUp.clear();
    p.lossUnreported = false;
    p.problem = {};
    const Net::Address& address = *p.parsed.address;
    p.pending = std::make_unique<PendingConnection>(address.host, address.port, m_connectTimeoutMs, m_resolver);
    wire(p, WirePacket::Kind::Connecting, {});
}

// A caller that waits for the outcome (waitMs above 0) gives the connection up when it has not come
// by then: a resolver that does not answer holds no one longer than the connect timeout.
WirePacket::Kind NetSio::finishConnect(Port& p, int waitMs)
{
    // A poll (waitMs 0) leaves the attempt running for a later call, while a real wait that runs
    // out drops it. When the outcome is there, pending is emptied before Connected is raised, so a
    // handler that calls back into the port does not find a finished attempt still pending.
    if (!p.pending->wait(waitMs)) {
        if (waitMs <= 0)
            return WirePacket::Kind::Connecting;
        p.pending.reset();
        fail(p, PortProblem::Kind::TimedOut, "no connection within " + std::to_string(waitMs) + " ms");
    } else if (connected(p, std::exchange(p.pending, nullptr)->take(p.connection))) {
        return WirePacket::Kind::Connected;
    }
    wire(p, WirePacket::Kind::ConnectFailed, {});
    return WirePacket::Kind::ConnectFailed;
}

// Moves the oldest ids to givenUp instead of forgetting them, so that their replies are told as
// Late and not as Unrequested. With 4, 5 and 6 outstanding and keepLatest 1, ids 4 and 5 move and
// 6 still waits; keepLatest 0 gives up all of them.
void NetSio::giveUp(Port& p, std::size_t keepLatest)
{
    while (p.outstanding.size() > keepLatest) {
        p.givenUp.push_back(p.outstanding.front());
        p.outstanding.pop_front();
    }
    while (p.givenUp.size() > MaxLateTransactions)
        p.givenUp.pop_front();
}

// Leaves replies alone: frames already decoded can still be read, and sio_read reports the loss
// only after they are taken. A write that calls this clears lossUnreported afterwards, since its
// own result tells the loss.
void NetSio::lose(Port& p)
{
    p.connection.close();
    fail(p, PortProblem::Kind::ConnectionLost, p.connection.endReason());
    p.lossUnreported = true;
    p.stream.reset();
    p.outstanding.clear();
    p.givenUp.clear();
}

int NetSio::sio_open(int port)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return 1;
    Port& p = *it->second;
    if (p.open)
        return fail(p, PortProblem::Kind::Busy);
    if (!p.parsed.address)
        return fail(p, PortProblem::Kind::BadAddress, p.parsed.error);
    // ParseAddress accepts an empty host and port 0, so both are refused here, before a connection
    // is tried.
    if (p.parsed.address->host.empty())
        return fail(p, PortProblem::Kind::BadAddress, "no host");
    if (p.parsed.address->port == 0)
        return fail(p, PortProblem::Kind::BadAddress, "port 0");
    p.open = true;
    p.problem = {};
    p.replies.clear();
    return 0;
}

// May be called for an unknown port or one already closed, and answers 0 then too. An attempt
// still pending is dropped along with the connection.
int NetSio::sio_close(int port)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return 0;
    Port& p = *it->second;
    p.pending.reset();
    p.connection.close();
    p.open = false;
    p.lossUnreported = false;
    p.stream.reset();
    p.outstanding.clear();
    p.givenUp.clear();
    p.replies.clear();
    return 0;
}

// In Wait mode a failed connect makes this answer 1. In the background it answers 0 before the
// outcome is known, and a failure shows at a later read or write. With a connection present or
// pending, only the rate can change.
int NetSio::sio_ioctl(int port, int baud, int mode)
{
    Port* p = openPort(port);
    if (!p)
        return 1;
    // An open's first setting: the line must be there, or on its way.
    if (!p->connection.isOpen() && !p->pending) {
        if (m_connectMode == ConnectMode::InBackground)
            beginConnect(*p);
        else if (!connect(*p))
            return 1;
    }
    // Codes that give no line settings leave the rate as it was, and the call still succeeds.
    if (const std::optional<LineSettings> settings = LineSettingsFromCodes(baud, mode))
        p->rate = settings->baudRate;
    return 0;
}

// This and the two routines below send nothing to the device; the answer only tells whether the
// port is open.
int NetSio::sio_flowctrl(int port, int) { return openPort(port) ? 0 : 1; }

int NetSio::sio_DTR(int port, int) { return openPort(port) ? 0 : 1; }

int NetSio::sio_RTS(int port, int) { return openPort(port) ? 0 : 1; }

int NetSio::sio_getbaud(int port)
{
    const Port* p = openPort(port);
    return p ? p->rate : 0;
}

// Works on a closed port as well, and the value stays through close and reopen.
int NetSio::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return 1;
    it->second->writeTimeoutMs = totalTimeoutMs;
    return 0;
}

int NetSio::sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return 1;
    totalTimeoutMs = it->second->writeTimeoutMs;
    return 0;
}

// Does one receive of at most ReadChunk bytes and sorts the pieces that the stream makes of them.
// Only a reply whose id is outstanding reaches replies; the others are just raised on OnWire.
void NetSio::receiveModbusTcp(Port& p)
{
    if (!p.connection.isOpen())
        return;
    std::uint8_t chunk[ReadChunk];
    const int n = p.connection.receive(chunk, ReadChunk);
    if (n < 0) {
        lose(p);
        return;
    }
    for (Modbus::AduStream::Piece& piece : p.stream.take(chunk, static_cast<std::size_t>(n))) {
        if (piece.kind == Modbus::AduStream::Piece::Kind::Unframed) {
            wire(p, WirePacket::Kind::Unframed, std::move(piece.bytes));
            continue;
        }
        const std::uint16_t id = Modbus::transactionOf(piece.bytes);
        // The whole queue is searched, not only its front, so replies may come out of order: with
        // 7 and 8 outstanding, a reply to 8 is taken and 7 still waits.
        const auto request = std::find(p.outstanding.begin(), p.outstanding.end(), id);
        if (request == p.outstanding.end()) {
            const bool late = std::find(p.givenUp.begin(), p.givenUp.end(), id) != p.givenUp.end();
            wire(p, late ? WirePacket::Kind::Late : WirePacket::Kind::Unrequested, std::move(piece.bytes));
            continue;
        }
        // Once its id is erased, a second reply with the same id no longer matches and is not read
        // as an answer.
        p.outstanding.erase(request);
        // The RTU frame is built before the packet is raised, because raising it moves piece.bytes
        // away.
        const ByteArray rtu = Modbus::rtuOfAdu(piece.bytes);
        wire(p, WirePacket::Kind::Received, std::move(piece.bytes));
        p.replies.insert(p.replies.end(), rtu.begin(), rtu.end());
        while (p.replies.size() > MaxHeldReplyBytes)
            p.replies.pop_front();
    }
}

// Held replies come before a loss, and a loss is told once: the flag is cleared as -1 is returned,
// and later reads answer 0 until a new connection brings bytes.
int NetSio::sio_read(int port, std::uint8_t* buf, int len)
{
    Port* p = openPort(port);
    if (!p)
        return -1;
    if (!buf || len <= 0)
        return 0;
    // Nothing comes while a connection is being made; the read that finds its outcome tells it.
    if (p->pending)
        return finishConnect(*p, 0) == WirePacket::Kind::ConnectFailed ? -1 : 0;
    if (p->modbusTcp()) {
        receiveModbusTcp(*p);
        if (!p->replies.empty()) {
            const auto n = std::min(p->replies.size(), static_cast<std::size_t>(len));
            // A buffer smaller than what is held takes part of it: of 20 bytes, a read with len 8
            // takes 8 and leaves 12 for the next.
            std::copy_n(p->replies.begin(), n, buf);
            p->replies.erase(p->replies.begin(), p->replies.begin() + static_cast<std::ptrdiff_t>(n));
            return static_cast<int>(n);
        }
    } else if (p->connection.isOpen()) {
        const int n = p->connection.receive(buf, len);
        if (n >= 0)
            return n;
        // lose sets lossUnreported, which the check below consumes at once, so this same read
        // answers -1.
        lose(*p);
    }
    if (p->lossUnreported) {
        p->lossUnreported = false;
        return -1;
    }
    return 0;
}

int NetSio::sio_write(int port, const std::uint8_t* buf, int len)
{
    Port* p = openPort(port);
    if (!p)
        return -1;
    if (!buf || len <= 0)
        return 0;
    if (p->pending) {
        // A write waits for the connection on its way (whose Connected may have had the port closed).
        if (finishConnect(*p, m_connectTimeoutMs) != WirePacket::Kind::Connected || !p->connection.isOpen())
            return -1;
    } else if (!p->connection.isOpen()) {
        if (m_connectMode == ConnectMode::InBackground) {
            // Nothing is written: the caller writes again once connected.
            beginConnect(*p);
            return 0;
        }
        if (!connect(*p))
            return -1;
    }
    if (p->modbusTcp())
        return writeModbusTcp(*p, buf, len);
    const int sent = p->connection.send(buf, len, milliseconds(p->writeTimeoutMs));
    if (sent < 0) {
        lose(*p);
        p->lossUnreported = false; // this write says so
    }
    return sent;
}

// Answers len, the size of the RTU frame handed in, not that of the ADU sent, so the caller can
// compare it with what it asked to write.
int NetSio::writeModbusTcp(Port& p, const std::uint8_t* buf, int len)
{
    const std::optional<ByteArray> adu = Modbus::aduOfRtu(ByteArray(buf, buf + len), p.nextTransaction);
    if (!adu)
        return 0; // no frame that an ADU can carry
    const int size = static_cast<int>(adu->size());
    const int sent = p.connection.send(adu->data(), size, milliseconds(p.writeTimeoutMs));
    // A short send counts as a loss. When sent is 0 or more the connection did not fail by itself,
    // so the detail that lose recorded is replaced by the timeout; the kind stays ConnectionLost.
    if (sent != size) {
        // An ADU sent in part would have the gateway take what follows as its rest: the
        // connection is given up, and the next request makes a new one.
        lose(p);
        p.lossUnreported = false; // this write says so
        if (sent >= 0)
            p.problem.detail = "the request did not go out within " + std::to_string(p.writeTimeoutMs) + " ms";
        return -1;
    }
    // The id is used up only when the whole ADU has gone out. The counter wraps from 65535 to 0. A
    // 17th waiting request pushes the oldest into givenUp.
    p.outstanding.push_back(p.nextTransaction++);
    giveUp(p, MaxOutstandingTransactions);
    wire(p, WirePacket::Kind::Sent, *adu);
    return len;
}

// False means that the port is not open or carries plain RTU, where no transaction id tells one
// reply from another.
bool NetSio::sio_awaitLatest(int port, std::size_t keepLatest)
{
    Port* p = openPort(port);
    if (!p || !p->modbusTcp())
        return false;
    giveUp(*p, keepLatest);
    return true;
}

// Takes in what has arrived first, so that the answer is current. It concerns only a reply still
// incomplete in the stream; complete ones are already in replies. One begun for a request given up
// does not count.
bool NetSio::sio_replyBegun(int port)
{
    Port* p = openPort(port);
    if (!p || !p->modbusTcp())
        return false;
    receiveModbusTcp(*p);
    const std::optional<std::uint16_t> id = p->stream.begunTransaction();
    return id && std::find(p->outstanding.begin(), p->outstanding.end(), *id) != p->outstanding.end();
}

bool NetSio::waitReadable(int port, int timeoutMs)
{
    Port* p = openPort(port);
    if (!p)
        return false;
    // Held replies and an unreported loss would not show on the connection, so they are checked
    // before waiting on it.
    if (!p->replies.empty() || p->lossUnreported)
        return true;
    if (p->pending)
        return p->pending->wait(timeoutMs);
    if (!p->connection.isOpen()) {
        // Sleeping keeps a caller that polls in a loop from spinning while there is no connection;
        // a negative timeout counts as 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeoutMs, 0)));
        return false;
    }
    return p->connection.waitReadable(timeoutMs);
}
