// Reply extraction for a request and the bytes received after it: the bytes dropped before and
// after the frame taken, with it, are all the bytes; it has a good CRC; when the bytes as a whole
// fail the CRC, the frame taken fits the request (its answer or an exception) and has the length
// the request or an exception gives, is found at their start when one fits there, and else at
// their end. matchReply says Answer or Exception only for frames of the right form.

#include "fuzz/FuzzCheck.h"
#include "modbus/FrameCodec.h"
#include "modbus/ReplyMatch.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

using namespace Modbus;

bool crcHolds(const ByteArray& frame)
{
    return frame.size() >= 3 && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

std::uint16_t wordAt(const ByteArray& frame, std::size_t pos)
{
    return static_cast<std::uint16_t>(frame[pos] << 8 | frame[pos + 1]);
}

void checkMatch(const ByteArray& request, const ByteArray& reply)
{
    const Fit fit = matchReply(request, reply);
    FUZZ_CHECK((fit == Fit::BadCrc) == !crcHolds(reply));
    if (fit == Fit::Exception) {
        FUZZ_CHECK(reply.size() == ExceptionReplySize && reply[1] == (request[1] | ExceptionFlag));
        FUZZ_CHECK(exceptionOf(reply).has_value());
    }
    if (fit != Fit::Answer)
        return;
    FUZZ_CHECK(request.size() >= 6 && reply[1] == request[1]);
    FUZZ_CHECK(request[0] == 0 || reply[0] == request[0]);
    FUZZ_CHECK(expectedReplySize(request) == reply.size());
    if (request[1] == ReadHoldingRegisters)
        FUZZ_CHECK(reply[2] == 2 * wordAt(request, 4) && reply.size() == 5u + reply[2]);
    else
        FUZZ_CHECK(std::equal(reply.begin() + 2, reply.begin() + 6, request.begin() + 2));
}

bool fits(Fit fit) { return fit == Fit::Answer || fit == Fit::Exception; }

void checkTake(const ByteArray* request, const ByteArray& received)
{
    const std::optional<TakenReply> taken = takeReply(request, received);
    if (crcHolds(received)) {
        FUZZ_CHECK(taken && taken->frame == received && taken->trailing.empty() && taken->leading.empty());
        return;
    }
    // A fitting reply at the start, of the request's answer length or an exception's; else one at
    // the end.
    const auto fitsAt = [&](bool atStart) {
        bool found = false;
        if (request)
            for (const auto size : {expectedReplySize(*request), std::optional(ExceptionReplySize)})
                if (size && *size < received.size()) {
                    const auto start = atStart ? received.begin() : received.end() - static_cast<std::ptrdiff_t>(*size);
                    found = found
                         || fits(matchReply(*request, ByteArray(start, start + static_cast<std::ptrdiff_t>(*size))));
                }
        return found;
    };
    const bool fitsAtStart = fitsAt(true);
    FUZZ_CHECK(taken.has_value() == (fitsAtStart || fitsAt(false)));
    if (!taken)
        return;
    FUZZ_CHECK(crcHolds(taken->frame) && fits(matchReply(*request, taken->frame)));
    FUZZ_CHECK(taken->frame.size() == ExceptionReplySize || taken->frame.size() == expectedReplySize(*request));
    FUZZ_CHECK(taken->leading.size() + taken->frame.size() + taken->trailing.size() == received.size());
    // Exactly one side of the frame holds the bytes that are not it: after it when it fits at the start.
    FUZZ_CHECK(fitsAtStart ? taken->leading.empty() && !taken->trailing.empty()
                           : taken->trailing.empty() && !taken->leading.empty());
    ByteArray joined = taken->leading;
    joined.insert(joined.end(), taken->frame.begin(), taken->frame.end());
    joined.insert(joined.end(), taken->trailing.begin(), taken->trailing.end());
    FUZZ_CHECK(joined == received);
}

} // namespace

// Input: one byte n, then n bytes of a request, one byte k, then the bytes received. The request
// gets its CRC when the top bit of n is set; the received bytes get a CRC after their first
// k / 2 bytes when k is odd, so that good frames followed by other bytes are common.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    const std::size_t n = std::min<std::size_t>(data[0] & 0x7F, size - 2);
    ByteArray request(data + 1, data + 1 + n);
    if (data[0] & 0x80)
        appendCrc(request);
    const std::uint8_t k = data[1 + n];
    ByteArray received(data + 2 + n, data + size);
    if (k & 1) {
        const std::size_t at = std::min<std::size_t>(k / 2, received.size());
        ByteArray head(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(at));
        appendCrc(head);
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(at));
        received.insert(received.begin(), head.begin(), head.end());
    }
    checkMatch(request, received);
    checkTake(&request, received);
    checkTake(nullptr, received);
    return 0;
}
