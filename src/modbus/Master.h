#pragma once

#include "core/ByteArray.h"
#include "modbus/Error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Sio;

// A Modbus RTU master over the serial library, with timing of its own: a reply ends the moment
// its expected length has arrived (known from the request; five bytes for an exception, once the
// function byte shows its top bit), or the moment a frame that fits the request stands at the end of
// the bytes received (noise came before it), or after a silence of 3.5 characters once bytes have
// come. Nothing waits a fixed time. Each request has a timeout for its reply and a number of retries.
//
// A request whose reply has not come within its timeout is abandoned, but a module answers every
// request it heard, in order, however late. Every attempt that went on the line and has had no
// reply is kept as one the module still owes; a frame is the reply of the oldest owed attempt it
// fits (its answer or its exception). The reply of an earlier request is dropped as late and never
// taken for a later request's answer; that of an earlier attempt of the same request answers a
// retry: same question, same answer. A reply settles the attempts before it too, for the module
// did not hear those. Owed attempts are forgotten once the line has been quiet (nothing sent,
// nothing received) for one and a half times the slowest reply seen, and never less than one and a
// half timeouts. A request to station 0, which any module answers, or several, owes nothing. A
// line whose replies name their request (Modbus TCP) drops the late ones itself: there only the
// attempts of the request under way are owed.
namespace Modbus {

using Micros = std::chrono::microseconds;

// The master's view of time at a port: the present moment, and a wait for input with a deadline.
// The program waits on the serial device; tests move a virtual clock and never sleep.
class LineTime {
public:
    virtual ~LineTime() = default;
    virtual Micros now() const = 0;
    // Returns once input waits at the port, when timeout has passed, or when the program has been
    // asked to stop, whichever comes first.
    virtual void waitReadable(int port, Micros timeout) = 0;
    // Whether the program has been asked to stop (a signal): the master sends nothing more.
    virtual bool interrupted() const = 0;
};

struct MasterTiming {
    // Of one character at the port's settings.
    Micros character{1042};
    // From the moment the request is on the line to the reply's first byte.
    Micros timeout{std::chrono::milliseconds(DefaultReplyTimeoutMs)};
    // Further attempts after a timeout, a CRC error or a reply that does not fit the request.
    int retries = 0;
    // The least silence between frames on the line: pseudo-terminals and timers have a grain of
    // their own.
    Micros minSilence{2000};
    // The least silence that ends a reply shorter than its request asks for. A pseudo-terminal on
    // a loaded machine delivers a frame's bytes with gaps a UART never leaves; a reply of the
    // expected length ends at its last byte and never waits for this.
    Micros minReplySilence{2000};

    // Whether the line tells frames apart by the silence between them: a serial line, also one
    // behind a device server (RTU over TCP). Modbus TCP frames each ADU by its header: no silence
    // goes before a request there, which may go the moment the reply before it is in.
    bool framedBySilence = true;

    // 3.5 characters, at least minSilence: the gap kept before each request; none on a line not
    // framed by silence.
    Micros silence() const;
    // 3.5 characters, at least minReplySilence: the silence that ends a short reply.
    Micros replySilence() const;
};

// One request and its outcome: the answer, or what kept it from coming at the last attempt.
struct Transaction {
    ByteArray request;          // as sent, with its CRC
    ByteArray reply;            // the answer; empty when there is none
    std::optional<Error> error; // nullopt for an answer; the last attempt's error when interrupted
    int attempts = 0;           // begun; an attempt interrupted before its request went out is not counted
    // The program was asked to stop: before an attempt's request went out, or while it waited for
    // its reply. Never in the middle of a frame.
    bool interrupted = false;
    // Of the last attempt: the moment its request was on the line (its write returned and its own
    // line time passed), from which the reply timeout counts, and when the first byte after it came
    // (nullopt when none did). A pseudo-terminal takes no line time: there a byte may come sooner.
    Micros onLineAt{0};
    std::optional<Micros> firstByteAt;

    bool ok() const { return !error && !interrupted; }
};

// What the master did and saw on the line, for a trace.
struct LineEvent {
    enum class Kind {
        Sent,           // the request, with its CRC
        Received,       // a frame; `error` says why it is no answer, nullopt for the answer
        StrayDropped,   // bytes on the line before the request, which belong to no request
        LateDropped,    // the late reply owed to an earlier request, which timed out
        LeadingDropped, // bytes before the reply (noise)
        ExtraDropped,   // bytes beyond the reply's length
        NoReply,        // no byte came within the reply timeout
    };

    Kind kind = Kind::Sent;
    ByteArray bytes;
    std::optional<Error> error;
    // Bytes dropped before the request beyond the first MaxTracedBytes, which `bytes` holds: a
    // flood costs the trace no memory.
    std::size_t untraced = 0;

    static constexpr std::size_t MaxTracedBytes = 4096;
};

class Master {
public:
    // Each event on the line, with the moment it was complete.
    using Trace = std::function<void(Micros at, const LineEvent& event)>;

    Master(Sio& sio, int port, LineTime& time, MasterTiming timing, Trace trace = {});

    // Sends the request (station, function, data; the CRC is appended) and collects its reply.
    Transaction transact(const ByteArray& request);

    // What arrives until the moment `until` of the line time, without a request: the replies of
    // further modules to a request that several may answer (one to station 0). Traced as bytes
    // beyond the reply; a port that fails, or a stop signal, ends it early.
    struct Heard {
        ByteArray bytes;
        Micros lastByteAt{0};
    };
    Heard listen(Micros until);

    const MasterTiming& timing() const { return m_timing; }

private:
    enum class Wait { Done, PortFailed, Interrupted };
    struct Collected {
        enum class Kind {
            Frame,       // `frame` is the reply, whether it answers or not
            NoReply,     // no byte came before the deadline
            PortFailed,  // the port failed
            Interrupted, // the program was asked to stop
        };
        Kind kind = Kind::NoReply;
        ByteArray frame;
        // The frame is the reply owed to an earlier attempt of the same request: this attempt's
        // own is still to come.
        bool earlierAttempts = false;
    };
    struct Owed {
        ByteArray request;
        Micros onLineAt;
        std::uint64_t transaction; // attempts of one transact share it
    };
    // The most owed attempts kept; beyond it the oldest is forgotten (a scan of silent stations).
    static constexpr std::size_t MaxOwed = 64;

    // Drops bytes that belong to no request and waits out the silence that must separate the
    // last frame on the line from the next.
    Wait drain();
    // Collects the reply to the request, whose first byte is due by `deadline`; notes when the
    // first byte came.
    Collected collect(const ByteArray& request, Micros deadline, std::optional<Micros>& firstByteAt);
    // The index in m_owed of the oldest owed attempt whose reply stands at the start of the bytes,
    // and the reply's length.
    std::optional<std::pair<std::size_t, std::size_t>> owedReplyAt(const ByteArray& bytes) const;
    // The reply of the owed attempt at `index` has come: it and those before it are owed no more.
    void settle(std::size_t index);
    // Drops the late replies owed to earlier requests at the start of `received`; answers the reply
    // owed to an earlier attempt of `request` when one stands there, and tells whether this
    // attempt's own came right after it.
    std::optional<ByteArray> dropLateReplies(const ByteArray& request, ByteArray& received, bool& ownReplyCame);
    // The reply in the bytes received so far; nullopt while more may come. The reply owed to an
    // earlier attempt of the request, a frame at their start whose CRC holds (an answer, an
    // exception or a misfit: bytes after it are dropped), or one that fits the request at their end
    // (noise came before it). Late replies owed to earlier requests are taken out of `received`.
    std::optional<Collected> replyIn(const ByteArray& request, ByteArray& received, std::size_t expected);
    void owe(const ByteArray& request, Micros onLineAt);
    // Forgets the owed attempts once the line has been quiet long enough that no reply is coming.
    void forgetOwedWhenQuiet();
    void noteReplyTime(Micros took) { m_slowestReply = std::max(m_slowestReply, took); }
    void trace(LineEvent::Kind kind, const ByteArray& bytes, const std::optional<Error>& error = std::nullopt) const;

    Sio& m_sio;
    int m_port;
    LineTime& m_time;
    MasterTiming m_timing;
    Trace m_trace;
    // When the last frame on the line ended; the line opens as one, so that bytes that come as it
    // opens are drained before the first request.
    Micros m_lineQuietSince;
    Micros m_lastOnLineAt{0};
    Micros m_slowestReply{0};
    std::uint64_t m_transaction = 0;
    std::vector<Owed> m_owed; // oldest first
};

} // namespace Modbus
