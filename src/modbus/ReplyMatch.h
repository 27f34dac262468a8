#pragma once

#include "core/ByteArray.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What a Modbus RTU reply must look like to answer a given request, and whether a frame does.
// A request's station and function decide the reply's first two bytes (any station answers a
// request to station 0); a read (03) is answered by a byte count of twice the registers asked and
// that many bytes; a single write (06) by its echo; a multiple write (0x10) by the request's
// address and register count. An exception reply carries the function with its top bit set.
namespace Modbus {

inline constexpr std::uint8_t ReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t WriteSingleRegister = 0x06;
inline constexpr std::uint8_t WriteMultipleRegisters = 0x10;
inline constexpr std::uint8_t ExceptionFlag = 0x80;
inline constexpr std::size_t ExceptionReplySize = 5;
inline constexpr std::size_t CrcSize = 2;
// The most registers one read (03) may ask for, and one write (0x10) may carry.
inline constexpr int MaxReadRegisters = 125;
inline constexpr int MaxWriteRegisters = 123;
// How long a request waits for the first byte of its reply unless told otherwise.
inline constexpr int DefaultReplyTimeoutMs = 1000;

enum class Fit {
    Answer,    // the reply the request asked for
    Exception, // the module refused the request
    WrongStation,
    WrongFunction,
    WrongLength, // byte count or frame length other than the request asks for
    EchoDiffers, // a write's echo is not the request
    BadCrc,
    Ambiguous, // it could answer more than one of the requests waiting: which, cannot be told
};

// Whether the frame's last two bytes are the CRC of the bytes before them (three bytes at least).
bool crcHolds(const ByteArray& frame);

// The length of the reply that answers `request` (a frame with its CRC), or nullopt when the
// request's function is none whose answer has a known length.
std::optional<std::size_t> expectedReplySize(const ByteArray& request);

// How `reply` (a frame with its CRC) relates to `request`.
Fit matchReply(const ByteArray& request, const ByteArray& reply);

// The reply found in the bytes received after a request: all of them when their CRC holds (whether
// or not the frame fits the request); otherwise a reply that fits the request (its answer or an
// exception) at their start, with the bytes that follow it; otherwise such a reply at their end,
// with the bytes before it (left over from a flood, or an adapter's echo of the request). nullopt
// when none holds.
struct TakenReply {
    ByteArray frame;
    ByteArray trailing;
    ByteArray leading;
};
std::optional<TakenReply> takeReply(const ByteArray* request, const ByteArray& received);

// The replies found in the bytes received while `requests` (oldest first) wait for theirs. A
// module answers in the order it was asked: the bytes are split by the lengths the requests expect,
// each frame going to the oldest request that it answers (or whose exception it is); a request
// passed over got no reply, and those after the last reply still wait. When frames that answer
// fill no part of the bytes from their start, the oldest request's reply is looked for as takeReply
// does: a frame whose CRC holds over all the bytes goes to it, whether it fits or not.
struct SharedReply {
    std::size_t request = 0; // its index in `requests`
    ByteArray frame;
    Fit fit = Fit::Answer;
};
struct SharedReplies {
    ByteArray leading;                // bytes before the first reply
    std::vector<SharedReply> replies; // in their order on the line
    ByteArray trailing;               // bytes after the last reply
    // The frames fit the requests in more than one way (two reads alike, one of them unanswered):
    // every frame is Ambiguous, and no request may take one as its answer.
    bool ambiguous = false;
};
// nullopt when no frame in the bytes holds its CRC, or no request waits.
std::optional<SharedReplies> shareReplies(const std::vector<ByteArray>& requests, const ByteArray& received);

struct Exception {
    std::uint8_t function = 0; // the request's function code, top bit cleared
    std::uint8_t code = 0;

    bool operator==(const Exception&) const = default;
};

// The exception of a five-byte exception reply: station, function code with its top bit set,
// exception code, CRC. nullopt for any other frame.
std::optional<Exception> exceptionOf(const ByteArray& reply);

} // namespace Modbus
