#pragma once

#include "core/ByteArray.h"
#include "core/Event.h"
#include "core/TickSource.h"
#include "core/WindowTimer.h"
#include "modbus/Error.h"
#include "modbus/ReplyMatch.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class cComm;

// The window's exchange with the module, over its port object and its reply timer.
//
// A press goes on the line at once; a background request (a recorder's sample) waits in the
// exchange's queue until no request is on the line. Every request on the line keeps what its reply
// is for until that reply has come: a module answers in the order it was asked, so the bytes
// received are split by the lengths the waiting requests expect and each frame goes to the oldest
// request it answers. A request passed over by a later one's reply got none. Frames that could
// answer the waiting requests in more than one way are logged, but none of them is taken as an
// answer: a value never lands under another request.
//
// The bytes count as complete once the line has been quiet: the port object raises OnComm after
// more than 100 ms of silence, and the reply timer then waits a further ReplyDelayMs, restarted by
// every OnComm. The port object tells of a frame's end only: whether bytes wait for theirs, the
// exchange reads from it as each event comes. A press sent while bytes wait for their frame end or
// for the timer takes those bytes first. A request that has received no byte within the reply timeout is unanswered, and
// stays on the line as overdue for another timeout: its late reply comes before the reply to any
// request sent after it, so it is still taken as its own and never as the next one's. With no
// request waiting, a reply is still taken as the answer to the last request sent. On a line whose
// replies name their request (Modbus TCP's transaction ids) the line drops the replies to the
// requests forgotten here, and a reply begun there counts as bytes on their way.
//
// A network line may connect in the background (at its open, or when a write finds that its
// connection dropped): until it is connected every request waits in the queue in the order sent,
// presses too; once it is they go out one after the other, any request sent meanwhile behind
// them. If it cannot be connected they are abandoned.
//
// A port scan suspends the exchange and lends the port object and the reply timer to the scan:
// nothing is sent or taken until it resumes. The exchange speaks in typed events; each front end
// words them.
class Exchange {
public:
    static constexpr int ReplyDelayMs = 300;

    // The exchange decides from its state alone. It is Idle, Waiting or Arriving as the port object
    // was at the last event of the line (a frame end, a tick of either timer, a press).
    enum class State {
        Idle,       // no request waits for its reply, and no byte has come
        Waiting,    // requests on the line wait; no byte has come since the last bytes were taken
        Arriving,   // bytes have come (or the line has begun a reply) and their frame has not ended
        Receiving,  // their frame has ended: they are taken when the reply timer ticks, which runs then only
        Suspended,  // a port scan holds the port object and the reply timer
        Connecting, // the line is being connected: every request waits in the queue
    };

    enum class Priority { Press, Background };

    // How a request ended, handed to its sender.
    struct Outcome {
        enum class Kind {
            Answer,    // reply holds the frame that answers the request
            Failed,    // error says why it has no answer
            Abandoned, // never sent, or given up when the port closed or a scan took it
        };
        Kind kind = Kind::Abandoned;
        ByteArray reply;
        std::optional<Modbus::Error> error;
    };

    struct Request {
        ByteArray frame;            // as it goes on the line, CRC included
        std::int32_t replyKind = 0; // what the sender waits for
        bool monitored = true;      // its frames become monitor entries
        Priority priority = Priority::Press;
        // Called when the request ends, and again for each later frame that answers it (a reply
        // after its timeout, a repeat); for an answer before its Received event.
        std::function<void(const Outcome&)> done = {};
        // Called when the request goes on the line (a queued one later than send).
        std::function<void()> sent = {};
    };

    // Every frame on the line and what became of it, for the monitor, the status line and a log.
    struct Traffic {
        enum class Kind { Sent, NotWritten, Received, NoReply, Dropped };
        // Where dropped bytes stood: no frame in them held its CRC, or they came before or after a
        // reply.
        enum class Drop { Unframed, Before, After };
        Kind kind = Kind::Sent;
        ByteArray bytes;            // the frame or the dropped bytes; empty for NoReply
        ByteArray request;          // the request it concerns; empty when there is none
        std::int32_t replyKind = 0; // of that request
        bool monitored = true;      // that request's frames are monitor entries
        Priority priority = Priority::Press;
        std::optional<Modbus::Fit> fit = std::nullopt; // Received: how it relates to the request
        Drop drop = Drop::Unframed;                    // Dropped
        int timeoutMs = 0;                             // NoReply: the timeout that passed
    };

    enum class SendResult {
        Sent,       // on the line
        Queued,     // waits: a background request for the line to be free, any for it to be connected
        NotOpen,    // nothing sent: the port is closed or a scan holds it
        NotWritten, // the port did not take the frame
    };

    // replyTimer is the window's Timer1, lent to port scans; timeoutTimer is the exchange's own.
    Exchange(cComm& port, const TickSource& ticks, WindowTimer& replyTimer, WindowTimer& timeoutTimer);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    SendResult send(Request request);

    // A port scan takes the port object and the reply timer: the requests on the line and in the
    // queue are abandoned, and nothing is sent or taken until resume.
    void suspend();
    void resume();
    // Abandons the queued background requests; those on the line keep their replies but tell no one.
    void cancelBackground();
    // The line connected anew (a network line whose connection had dropped): no reply can come to
    // the requests sent before. Those that wait are abandoned and the overdue ones forgotten, so
    // that the next reply is taken as the answer to the request after them, whatever it repeats.
    // Also the end of a connection being made: the requests that waited for it go out.
    void lineConnected();
    // The line is being connected anew (outside a scan): the requests on the line are abandoned, as
    // by lineConnected, and every request waits until lineConnected or lineNotConnected.
    void lineConnecting();
    // The connection being made was not (it failed, or the port closed first): the requests that
    // waited for it are abandoned; answers how many. Nothing happens unless the line is being
    // connected.
    std::size_t lineNotConnected();

    State state() const { return m_state; }
    bool isBusy() const { return requestsOnLine() > 0 || !m_queue.empty(); }
    // The requests on the line that wait for their replies (overdue ones not counted).
    std::size_t requestsOnLine() const;

    void setReplyTimeout(int ms) { m_timeoutMs = ms; }
    int replyTimeout() const { return m_timeoutMs; }

    Event<const Traffic&> TrafficSeen;

private:
    struct OnLine {
        Request request;
        std::uint32_t sentAt = 0;
        bool overdue = false; // its timeout has passed: it has ended, but a late reply may still come
        bool lent = false;    // the last request sent, offered to bytes that came with none waiting
    };

    // What the line and the timers do, and a press, which takes first the bytes on their way.
    enum class LineEvent {
        FrameEnd,  // the port object's OnComm: the line fell silent after bytes
        ReplyTick, // the reply timer's tick: the delay after the frame end has passed
        Timeout,   // the timeout of the oldest request waiting has passed
        Press,     // a press is about to go out
    };
    // One thing a take of bytes comes to, in the order it is told: a request's outcome (by its
    // place among the requests settled) or an event on the line.
    struct Settlement {
        std::size_t request = 0;
        Outcome outcome;
    };
    using Notice = std::variant<Traffic, Settlement>;

    SendResult write(Request request);
    // The transition function: every event of the line and its timers comes here.
    void handle(LineEvent event);
    // Arriving while the port object holds bytes, Idle or Waiting once it holds none; at a timeout
    // a reply the line has begun counts too (asking the line reads from it, so only then).
    void noteArrival(LineEvent event);
    // Takes the bytes the port object holds, and hands them out; the queue then goes on.
    void ProcessReply();
    // The oldest request waiting has had no byte within its timeout.
    void timeOutOldest();
    void armTimeout();
    // The bytes the port object holds, taken from it; none when it holds none.
    ByteArray takeHeld();
    // Takes the bytes received; the queue waits, so that a press taking them goes first.
    void takeReceived();
    // Hands the bytes to the requests on the line (or, with none, to the last one sent).
    void distribute(const ByteArray& bytes);
    // Bytes that no request waiting shares: no frame in them holds its CRC, or none waits.
    void settleUnshared(const ByteArray& bytes, std::deque<OnLine> candidates);
    // What the frames come to for the requests they settle, and what the line shows of them.
    std::vector<Notice> settle(const std::vector<OnLine>& settled, const Modbus::SharedReplies& shared) const;
    // Tells the settled requests and the listeners what settle found, in its order.
    void report(const std::vector<OnLine>& settled, const std::vector<Notice>& notices);
    static void finish(const Request& request, const Outcome& outcome);
    static Outcome failure(Modbus::Error::Kind kind, Modbus::Fit fit, ByteArray bytes);
    Traffic noReplyTraffic(const Request& request) const;
    void noReply(const Request& request);
    OnLine* oldestWaiting();
    void forgetOverdue();
    void restore(std::deque<OnLine> requests);
    // A new connection: no reply can come to the requests on the line, which are abandoned, nor
    // to the last one sent.
    void abandonOnLine();
    // Sends queued requests while the line is free.
    void pump();
    // Presses wait in the queue: those made while the line connected.
    bool pressQueued() const;
    void enter(State state);
    void enterLineState();
    static Traffic trafficOf(Traffic::Kind kind, ByteArray bytes, const Request* request);

    cComm& m_port;
    const TickSource& m_ticks;
    WindowTimer& m_replyTimer;
    WindowTimer& m_timeoutTimer;
    int m_timeoutMs = Modbus::DefaultReplyTimeoutMs;
    State m_state = State::Idle;
    std::deque<OnLine> m_onLine;   // oldest first, overdue ones among them
    std::deque<Request> m_queue;   // requests waiting for a free line or for the line to connect
    std::optional<Request> m_last; // the last request sent, for a reply that comes after it ended
    // While a take's reports are raised, a request that a handler sends waits in the queue and a
    // press takes no bytes: the reports of one take come before anything of the next. Not a state of
    // the line, which goes on meanwhile (a handler's press goes out, a handler's dialog lets frames end).
    bool m_reporting = false;
    Subscription m_timeoutTick;
    Subscription m_onComm;
    Subscription m_tick;
};
