#pragma once

#include "core/ByteArray.h"
#include "core/Event.h"

#include <cstddef>
#include <cstdint>

// What happened on a network port's wire: its connections, and, when the wire carries other bytes
// than the frames it is handed (a Modbus TCP line wraps each request in a header of its own and
// takes the reply's off again), what went out and came in. A log shows these beside the frames.
struct WirePacket {
    enum class Kind {
        Connecting,    // a connection is being made while the caller goes on; no bytes
        Connected,     // a connection began: nothing sent before it can be answered now; no bytes
        ConnectFailed, // the connection being made was not: the port's last problem says why; no bytes
        Sent,          // a request as it went out
        Received,      // a reply as it came in, handed on as a frame
        Unrequested,   // a reply that answers no request sent (its transaction id): dropped
        Late,          // the reply to a request no longer waited for (its transaction id): dropped
        Unframed,      // bytes that are no packet of the wire's protocol: dropped
    };
    int port = 0;
    Kind kind = Kind::Sent;
    ByteArray bytes;
};

// The serial-port library: ports are numbered from 1, every routine takes the port number first
// and answers 0 for success unless said otherwise. Only the serial port object calls it.
class Sio {
public:
    virtual ~Sio() = default;

    virtual int sio_open(int port) = 0;
    // Also harmless for a port that is not open.
    virtual int sio_close(int port) = 0;
    // baud: code of the baud table; mode: parity OR data bits OR stop bits codes.
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    // mode: 3 for hardware handshake, 12 for XON/XOFF, 0 for none.
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    // The port's current rate in bit/s; 0 or below when unknown.
    virtual int sio_getbaud(int port) = 0;
    // Total timeout of one write, in milliseconds.
    virtual int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) = 0;
    virtual int sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) = 0;
    // Places what has arrived (at most len bytes) in buf without waiting; answers the count,
    // 0 when nothing came, below 0 on an error.
    virtual int sio_read(int port, std::uint8_t* buf, int len) = 0;
    // Returns when the bytes have gone out or the write timeout has passed; answers the count written.
    virtual int sio_write(int port, const std::uint8_t* buf, int len) = 0;
    // Asks the serial driver to pass received bytes on at once while the port stays open (a USB
    // adapter then shortens its latency timer), mode 1, or to stop, 0. A port that cannot answers
    // below 0, as every library does unless it can.
    virtual int sio_lowlatency(int /*port*/, int /*mode*/) { return -1; }
    // On a line whose replies name the request they answer (Modbus TCP, by transaction id): stops
    // waiting for the replies to all but the keepLatest requests written last, so that one of the
    // others that still comes is dropped as late and never read as another request's reply.
    // Answers whether the line tells replies apart; one whose bytes carry no such mark (a serial
    // line, RTU over TCP) answers false and leaves that to its reader.
    virtual bool sio_awaitLatest(int /*port*/, std::size_t /*keepLatest*/) { return false; }
    // Whether the first bytes of a reply have come that a read does not hand on yet: a line that
    // passes on whole replies only (Modbus TCP) holds them until the last has come.
    virtual bool sio_replyBegun(int /*port*/) { return false; }

    // Raised from within the routines by a network port; never by a serial line.
    Event<const WirePacket&> OnWire;
};
