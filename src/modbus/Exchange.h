#pragma once

#include "ByteArray.h"
#include "Event.h"
#include "ReplyMatch.h"
#include "WindowTimer.h"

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
// It knows nothing of the window: what it does shows as monitor entries and typed problems.
class Exchange {
public:
    static constexpr int ReplyDelayMs = 300;

    struct Request {
        ByteArray frame;                 // as it goes on the line, CRC included
        std::int32_t replyKind = 0;      // what the sender waits for
        bool monitored = true;           // its frames become monitor entries
        // Called with a frame that answers the request (not for an exception or a misfit),
        // before its monitor entry.
        std::function<void(const ByteArray& reply)> onAnswer;
    };

    // What went wrong with the bytes of a reply, for a status line.
    struct Problem {
        enum class Kind {
            BadCrc,     // bytes that hold no frame with a good CRC: dropped
            Misfit,     // a frame that does not answer the request: logged, no value
            Trailing,   // bytes after the reply: dropped
            NotWritten, // the request did not go out
        };
        Kind kind;
        ByteArray bytes;
        Modbus::Fit fit = Modbus::Fit::Answer; // Misfit: how the frame differs
        std::int32_t replyKind = 0;            // of the request concerned
    };

    enum class SendResult { Sent, NotOpen, NotWritten };

    Exchange(cComm& port, WindowTimer& replyTimer, std::function<bool()> takesReplies);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Sends the request, once a pending reply has been processed. NotOpen sends nothing.
    SendResult Send(Request request);
    // Takes the bytes received and processes them as the reply to the last request.
    void ProcessReply();

    // The reply kind of the last request sent; nullopt before the first.
    std::optional<std::int32_t> PendingKind() const;

    Event<const std::string&> MonitorEntry; // "发送: \r\n01 03 …", "接收: \r\n…", exception lines
    Event<const Problem&> ProblemSeen;

private:
    void OnComm();
    void OnTick();
    void Report(Problem::Kind kind, ByteArray bytes, Modbus::Fit fit = Modbus::Fit::Answer);
    bool Monitored() const { return !m_pending || m_pending->monitored; }

    cComm& m_port;
    WindowTimer& m_replyTimer;
    std::function<bool()> m_takesReplies;
    std::optional<Request> m_pending;
    Subscription m_onComm;
    Subscription m_tick;
};
