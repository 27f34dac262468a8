#pragma once

#include "core/ByteArray.h"
#include "modbus/ReplyMatch.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

class Sio;

// A Modbus RTU master over the serial library, with timing of its own: a reply ends the moment
// its expected length has arrived (known from the request; five bytes for an exception, once the
// function byte shows its top bit), or after a silence of 3.5 characters once bytes have come.
// Nothing waits a fixed time. Each request has a timeout for its reply and a number of retries.
namespace Cli {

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

// One character on the line: start bit, data bits, parity bit and stop bits.
Micros CharacterTime(int baudRate, int dataBits, bool parity, int stopBits);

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

struct Transaction {
    enum class Result {
        Answer,     // the reply the request asked for
        Exception,  // the module refused the request
        Timeout,    // no byte came in time
        BadCrc,     // bytes came, but their CRC fails
        Mismatch,   // a frame with a good CRC that does not answer the request
        PortFailed, // the port could not be written or read (device gone)
    };

    Result result = Result::Timeout;
    ByteArray request; // as sent, with its CRC
    ByteArray reply;   // the bytes of the last attempt
    Modbus::Fit fit = Modbus::Fit::BadCrc;
    int attempts = 0;

    bool ok() const { return result == Result::Answer; }
};

// What went wrong, in one line with the raw bytes: "no reply within 1000 ms",
// "CRC error in 01 03 02 00 01 00 00", "exception 02 (illegal data address): 01 83 02 C0 F1".
std::string Describe(const Transaction& t, Micros timeout);

// The meaning of a Modbus exception code in English.
std::string ExceptionText(std::uint8_t code);

class Master {
public:
    // One line for each frame sent or received, with the moment it was complete.
    using Trace = std::function<void(Micros at, std::string_view line)>;

    Master(Sio& sio, int port, LineTime& time, MasterTiming timing, Trace trace = {});

    // Sends the request (station, function, data; the CRC is appended) and collects its reply.
    Transaction transact(const ByteArray& request);

    const MasterTiming& timing() const { return m_timing; }

private:
    enum class Collected { Frame, Timeout, PortFailed };

    // Drops bytes that belong to no request and waits out the silence that must separate the
    // last frame on the line from the next; false when the port failed.
    bool drain();
    Collected collect(const ByteArray& request, ByteArray& reply);
    void trace(std::string_view line) const;

    Sio& m_sio;
    int m_port;
    LineTime& m_time;
    MasterTiming m_timing;
    Trace m_trace;
    Micros m_lineQuietSince{-1}; // when the last frame on the line ended; negative before any
};

} // namespace Cli
