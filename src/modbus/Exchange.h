#pragma once

#include "core/ByteArray.h"
#include "core/Event.h"
#include "modbus/ReplyMatch.h"
#include "core/WindowTimer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class cComm;

// One request at a time with the module, over the window's port object and its reply timer.
//
// A request goes out with what its reply is for (its reply kind and the handler that takes its
// answer), and keeps them until the next request replaces it: its reply is decoded as the answer to
// that request, whatever the sender has started waiting for since. The reply counts as complete
// once the line has been quiet: the port object raises OnComm after more than 100 ms of silence,
// and the reply timer then waits a further ReplyDelayMs, restarted by every OnComm. At its tick the
// bytes are taken; a frame whose CRC holds is the reply. When the bytes as a whole fail the CRC, a
// reply that fits the request (its length known from the request, station, function, CRC) is taken
// from their start and what follows it is dropped. A request sent while bytes wait for their frame
// end or for the timer takes that pending reply first. While a port scan borrows the timer
// (takesReplies answers false) the exchange takes no reply and leaves the bytes to the scan.
//
// A request that has received no byte within the reply timeout is reported as unanswered; a reply
// that comes later is still taken. Bytes that a reopen of the port empties from its buffer count
// as none received: the request then waits a full timeout again. A request is settled once it is answered, refused, unanswered
// or its reply dropped; until then the exchange is busy, and senders that can wait (a recorder's
// sample) wait for Settled.
//
// It knows nothing of the window: what it does shows as monitor entries and typed problems.
class Exchange {
public:
    static constexpr int ReplyDelayMs = 300;
    static constexpr int DefaultReplyTimeoutMs = 1000;

    // What went wrong with a request or the bytes of a reply, for a status line.
    struct Problem {
        enum class Kind {
            NoReply,    // no byte within the reply timeout
            Exception,  // the module refused the request
            BadCrc,     // bytes that hold no frame with a good CRC: dropped
            Misfit,     // a frame that does not answer the request: logged, no value
            Trailing,   // bytes after the reply: dropped
            Leading,    // bytes before the reply: dropped
            NotWritten, // the request did not go out
        };
        Kind kind;
        ByteArray bytes;
        Modbus::Fit fit = Modbus::Fit::Answer; // Misfit: how the frame differs
        std::int32_t replyKind = 0;            // of the request concerned
        int timeoutMs = 0;                     // NoReply: the timeout that passed
    };

    struct Request {
        ByteArray frame;                 // as it goes on the line, CRC included
        std::int32_t replyKind = 0;      // what the sender waits for
        bool monitored = true;           // its frames become monitor entries
        // Called with a frame that answers the request (not for an exception or a misfit),
        // before its monitor entry.
        std::function<void(const ByteArray& reply)> onAnswer;
        // Called when the request settles without an answer: its problem says why.
        std::function<void(const Problem&)> onFailure = {};
    };

    // Every frame on the line and what became of it, monitored or not, for a traffic log.
    struct Traffic {
        enum class Kind { Sent, NotWritten, Received, NoReply, Dropped };
        Kind kind;
        ByteArray bytes;   // the frame or the dropped bytes; empty for NoReply
        ByteArray request; // the request it concerns; empty for a frame before any request
        std::optional<Modbus::Fit> fit = std::nullopt; // Received: how it relates to the request
    };

    enum class SendResult { Sent, NotOpen, NotWritten };

    // replyTimer is the window's Timer1, lent to port scans; timeoutTimer is the exchange's own.
    Exchange(cComm& port, WindowTimer& replyTimer, WindowTimer& timeoutTimer, std::function<bool()> takesReplies);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Sends the request, once a pending reply has been processed. NotOpen sends nothing.
    SendResult Send(Request request);
    // Takes the bytes received and processes them as the reply to the last request.
    void ProcessReply();

    // The reply kind of the last request sent; nullopt before the first.
    std::optional<std::int32_t> PendingKind() const;
    // True while the last request has been sent and has not settled.
    bool Busy() const { return m_pending && !m_settled; }

    void SetReplyTimeout(int ms) { m_timeoutMs = ms; }
    int ReplyTimeout() const { return m_timeoutMs; }

    Event<const std::string&> MonitorEntry; // "发送: \r\n01 03 …", "接收: \r\n…", exception lines
    Event<const Problem&> ProblemSeen;
    Event<const Traffic&> TrafficSeen;
    // The last request has settled and the exchange is free; its handlers may send at once. Not
    // raised for a request whose reply a new request's Send takes first: the new one holds the
    // exchange (unless it is not written).
    Event<> Settled;

private:
    void OnComm();
    void OnTick();
    void OnTimeout();
    Problem Report(Problem::Kind kind, ByteArray bytes, Modbus::Fit fit = Modbus::Fit::Answer);
    void RaiseTraffic(Traffic::Kind kind, ByteArray bytes, std::optional<Modbus::Fit> fit = std::nullopt);
    // Settles the pending request, with the problem that kept it from its answer if any.
    void Settle(const Problem* failure);
    bool Monitored() const { return !m_pending || m_pending->monitored; }

    cComm& m_port;
    WindowTimer& m_replyTimer;
    WindowTimer& m_timeoutTimer;
    std::function<bool()> m_takesReplies;
    int m_timeoutMs = DefaultReplyTimeoutMs;
    std::optional<Request> m_pending;
    bool m_settled = true;
    // While Send takes the reply of the request before it: that request settles without Settled.
    bool m_holdSettled = false;
    bool m_settledHeld = false;
    Subscription m_timeoutTick;
    Subscription m_onComm;
    Subscription m_tick;
};
