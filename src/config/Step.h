#pragma once

#include "core/ByteArray.h"
#include "modbus/Exchange.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The requests of a configuration task, one at a time: the task hands out its next request and
// takes that request's outcome before it hands out another. The window sends them through its
// exchange, behind its own presses; the command line through its master.
namespace Config {

using Outcome = Exchange::Outcome;

// What became of one request, as a configuration task tells it.
struct Answer {
    enum class Kind {
        Answered,  // reply answers the request
        Refused,   // the module answered with an exception: exceptionCode
        NoReply,   // nothing came within the timeout
        Garbled,   // bytes came that answer nothing
        Abandoned, // never sent, or given up (the port closed, a scan took it)
    };
    Kind kind = Kind::Abandoned;
    ByteArray reply;
    std::uint8_t exceptionCode = 0;
};

// The answer an outcome amounts to for `request` (without its CRC).
Answer AnswerOf(const ByteArray& request, const Outcome& outcome);

class Step {
public:
    virtual ~Step() = default;
    // The next request (station, function, data; no CRC); nullopt once the task has ended.
    virtual std::optional<ByteArray> next() = 0;
    // The outcome of the request next() handed out last.
    virtual void take(const Outcome& outcome) = 0;
    // Ends the task before its next request: what has not been asked stays unasked.
    virtual void stop() = 0;

    // The requests done, and all that are planned now (a refused block or a difference adds some).
    struct Progress {
        std::size_t done = 0;
        std::size_t planned = 0;
    };
    virtual Progress progress() const = 0;
};

} // namespace Config
