#pragma once

#include "core/ByteArray.h"
#include "modbus/Error.h"

#include <chrono>
#include <functional>
#include <optional>

class Sio;

// A Modbus RTU master over the serial library, with timing of its own: a reply ends the moment
// its expected length has arrived (known from the request; five bytes for an exception, once the
// function byte shows its top bit), or after a silence of 3.5 characters once bytes have come.
// Nothing waits a fixed time. Each request has a timeout for its reply and a number of retries.
namespace Modbus {

using Micros = std::chrono::microseconds;

// The master's view of time at a port: the present moment, and a wait for input with a deadline.
// The program waits on the serial device; tests move a virtual clock and never sleep.
class LineTime {
public:
    virtual ~LineTime() = default;
    virtual Micros now() const = 0;
    // Returns once input waits at the port, or when timeout has passed, whichever comes first.
    virtual void waitReadable(int port, Micros timeout) = 0;
};

struct MasterTiming {
    // Of one character at the port's settings.
    Micros character{1042};
    // From the moment the request is on the line to the reply's first byte.
    Micros timeout{1'000'000};
    // Further attempts after a timeout, a CRC error or a reply that does not fit the request.
    int retries = 0;
    // The least silence between frames on the line: pseudo-terminals and timers have a grain of
    // their own.
    Micros minSilence{2000};
    // The least silence that ends a reply shorter than its request asks for. A pseudo-terminal on
    // a loaded machine delivers a frame's bytes with gaps a UART never leaves; a reply of the
    // expected length ends at its last byte and never waits for this.
    Micros minReplySilence{2000};

    // 3.5 characters, at least minSilence: the gap kept before each request.
    Micros silence() const;
    // 3.5 characters, at least minReplySilence: the silence that ends a short reply.
    Micros replySilence() const;
};

// One request and its outcome: the answer, or what kept it from coming at the last attempt.
struct Transaction {
    ByteArray request;          // as sent, with its CRC
    ByteArray reply;            // the answer; empty when there is none
    std::optional<Error> error; // nullopt for an answer
    int attempts = 0;

    bool ok() const { return !error; }
};

// What the master did and saw on the line, for a trace.
struct LineEvent {
    enum class Kind {
        Sent,         // the request, with its CRC
        Received,     // a frame; `error` says why it is no answer, nullopt for the answer
        StrayDropped, // bytes on the line before the request, which belong to no request
        ExtraDropped, // bytes beyond the reply's length
        NoReply,      // no byte came within the reply timeout
    };

    Kind kind = Kind::Sent;
    ByteArray bytes;
    std::optional<Error> error;
};

class Master {
public:
    // Each event on the line, with the moment it was complete.
    using Trace = std::function<void(Micros at, const LineEvent& event)>;

    Master(Sio& sio, int port, LineTime& time, MasterTiming timing, Trace trace = {});

    // Sends the request (station, function, data; the CRC is appended) and collects its reply.
    Transaction transact(const ByteArray& request);

    const MasterTiming& timing() const { return m_timing; }

private:
    // Drops bytes that belong to no request and waits out the silence that must separate the
    // last frame on the line from the next; false when the port failed.
    bool drain();
    // Collects the reply to the request into `reply`; the error when no frame came (NoReply) or
    // the port failed (NotWritten), nullopt once a frame is complete.
    std::optional<Error> collect(const ByteArray& request, ByteArray& reply);
    void trace(LineEvent::Kind kind, const ByteArray& bytes, const std::optional<Error>& error = std::nullopt) const;

    Sio& m_sio;
    int m_port;
    LineTime& m_time;
    MasterTiming m_timing;
    Trace m_trace;
    Micros m_lineQuietSince{-1}; // when the last frame on the line ended; negative before any
};

} // namespace Modbus
