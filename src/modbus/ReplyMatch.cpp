/*
 * Decides whether received bytes answer a request, and finds the replies among noise or several
 * frames run together. One test judges a single frame, checking its CRC before any field; the
 * searches cut out candidates of the lengths a reply can have and keep those that pass as an
 * answer or an exception. For several requests, a memoised search reads the bytes as back-to-back
 * replies in request order. When nothing fits at the start, it falls back to the search for the
 * first request alone.
 */
#include "modbus/ReplyMatch.h"

#include "modbus/FrameCodec.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace Modbus {

namespace {

constexpr std::size_t StationPos = 0;
constexpr std::size_t FunctionPos = 1;
constexpr std::size_t ByteCountPos = 2;
// station, function, address (2), count or value (2), CRC (2)
constexpr std::size_t WriteReplySize = 8;
constexpr std::size_t RequestHeaderSize = 6;

} // namespace

bool crcHolds(const ByteArray& frame)
{
    // The upper bound keeps the cast to int16_t from wrapping to a negative count.
    return frame.size() >= 3 && frame.size() <= INT16_MAX && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

std::optional<std::size_t> expectedReplySize(const ByteArray& request)
{
    if (request.size() < RequestHeaderSize)
        return std::nullopt;
    switch (request[FunctionPos]) {
    // A read of 10 registers expects 3 + 20 + 2 = 25 bytes.
    case ReadHoldingRegisters:
        // station, function, byte count, two bytes a register, CRC
        return 3 + 2 * std::size_t{WordAt(request, 4)} + CrcSize;
    case WriteSingleRegister:
    case WriteMultipleRegisters: return WriteReplySize;
    default: return std::nullopt;
    }
}

Fit matchReply(const ByteArray& request, const ByteArray& reply)
{
    // Must come first: it also guarantees the three bytes that the station and function checks
    // index.
    if (!crcHolds(reply))
        return Fit::BadCrc;
    if (request.size() < RequestHeaderSize)
        return Fit::WrongFunction;
    // A request to station 0 accepts a reply from any station.
    if (request[StationPos] != 0 && reply[StationPos] != request[StationPos])
        return Fit::WrongStation;
    const std::uint8_t function = request[FunctionPos];
    // Checked before the plain function comparison, which would report an exception as a wrong
    // function: a request with 03 is refused with 83.
    if (reply[FunctionPos] == (function | ExceptionFlag))
        return reply.size() == ExceptionReplySize ? Fit::Exception : Fit::WrongLength;
    if (reply[FunctionPos] != function)
        return Fit::WrongFunction;
    // An empty optional equals no size, so a function without a known reply length ends here. Past
    // this line the reply has its full length, which the indexing below relies on.
    if (reply.size() != expectedReplySize(request))
        return Fit::WrongLength;
    switch (function) {
    case ReadHoldingRegisters: return reply[ByteCountPos] == 2 * WordAt(request, 4) ? Fit::Answer : Fit::WrongLength;
    case WriteSingleRegister:    // the echo of address and value
    case WriteMultipleRegisters: // the echo of address and register count
        return std::equal(reply.begin() + 2, reply.end() - CrcSize, request.begin() + 2, request.begin() + 6)
                 ? Fit::Answer
                 : Fit::EchoDiffers;
    default: return Fit::WrongFunction;
    }
}

std::optional<TakenReply> takeReply(const ByteArray* request, const ByteArray& received)
{
    // Bytes whose CRC holds as a whole are taken even if they do not fit the request, or if there
    // is none; judging the fit is left to the caller.
    if (crcHolds(received))
        return TakenReply{received, {}, {}};
    if (!request)
        return std::nullopt;
    const std::optional<std::size_t> sizes[] = {expectedReplySize(*request), ExceptionReplySize};
    const auto fits = [&](const ByteArray& frame) {
        const Fit fit = matchReply(*request, frame);
        return fit == Fit::Answer || fit == Fit::Exception;
    };
    // The start is tried before the end. With 10 bytes received and 8 expected, this loop tests
    // bytes 0 to 7 and the next one bytes 2 to 9.
    for (const std::optional<std::size_t> size : sizes) {
        // A candidate as long as everything received would be the whole, whose CRC has already
        // failed.
        if (!size || *size >= received.size())
            continue;
        const auto end = received.begin() + static_cast<std::ptrdiff_t>(*size);
        ByteArray head(received.begin(), end);
        if (fits(head))
            return TakenReply{std::move(head), ByteArray(end, received.end()), {}};
    }
    for (const std::optional<std::size_t> size : sizes) {
        if (!size || *size >= received.size())
            continue;
        const auto start = received.end() - static_cast<std::ptrdiff_t>(*size);
        ByteArray tail(start, received.end());
        if (fits(tail))
            return TakenReply{std::move(tail), {}, ByteArray(received.begin(), start)};
    }
    return std::nullopt;
}

namespace {

// The farthest the bytes from `pos` can be read as replies to the requests from `next` on, in
// order, and in how many ways (1, or 2 for more than one).
class ReplySplitter {
public:
    ReplySplitter(const std::vector<ByteArray>& requests, const ByteArray& received)
        : m_requests(requests), m_received(received)
    {
    }

    struct Reach {
        std::size_t end = 0;
        int ways = 1;
        std::vector<std::pair<std::size_t, std::size_t>> frames; // (request, length), in order
    };

    // The reference stays valid while the recursion adds entries, since std::map does not move its
    // nodes; it lives as long as the splitter. Each step down raises `next`, which ends the
    // recursion.
    const Reach& from(std::size_t pos, std::size_t next)
    {
        const auto key = std::make_pair(pos, next);
        if (const auto found = m_memo.find(key); found != m_memo.end())
            return found->second;
        Reach best{pos, 1, {}};
        // Requests may be skipped, as a module may not have answered them, but never revisited.
        for (std::size_t request = next; request < m_requests.size(); ++request) {
            for (const std::size_t length : lengths(m_requests[request])) {
                // pos never exceeds the received size, so the subtraction cannot wrap.
                if (length == 0 || length > m_received.size() - pos || !fits(request, pos, length))
                    continue;
                const Reach& rest = from(pos + length, request + 1);
                // Strictly farther wins, so among equal readings the earliest request is kept. Two
                // identical write requests and one 8-byte echo: either request reaches 8, which
                // makes two ways. With two echoes, only request 0 followed by request 1 reaches
                // 16, which leaves one way.
                if (rest.end > best.end) {
                    best = {rest.end, rest.ways, {{request, length}}};
                    best.frames.insert(best.frames.end(), rest.frames.begin(), rest.frames.end());
                } else if (rest.end == best.end && best.end > pos) {
                    best.ways = 2;
                }
            }
        }
        return m_memo.emplace(key, std::move(best)).first->second;
    }

private:
    static std::vector<std::size_t> lengths(const ByteArray& request)
    {
        const std::optional<std::size_t> expected = expectedReplySize(request);
        // A read of 0 registers also expects 5 bytes. Listing that length twice would count one
        // frame as two readings and call it ambiguous.
        if (!expected || *expected == ExceptionReplySize)
            return {ExceptionReplySize};
        return {*expected, ExceptionReplySize};
    }

    bool fits(std::size_t request, std::size_t pos, std::size_t length) const
    {
        const auto start = m_received.begin() + static_cast<std::ptrdiff_t>(pos);
        const Fit fit = matchReply(m_requests[request], ByteArray(start, start + static_cast<std::ptrdiff_t>(length)));
        return fit == Fit::Answer || fit == Fit::Exception;
    }

    const std::vector<ByteArray>& m_requests;
    const ByteArray& m_received;
    std::map<std::pair<std::size_t, std::size_t>, Reach> m_memo;
};

} // namespace

std::optional<SharedReplies> shareReplies(const std::vector<ByteArray>& requests, const ByteArray& received)
{
    if (requests.empty())
        return std::nullopt;
    ReplySplitter splitter(requests, received);
    const ReplySplitter::Reach& reach = splitter.from(0, 0);
    // No reply fits at the very start: there may be noise before it, or a frame with a good CRC
    // that does not fit.
    if (reach.end == 0) {
        std::optional<TakenReply> taken = takeReply(&requests.front(), received);
        if (!taken)
            return std::nullopt;
        // Computed before the frame is moved out of `taken` below.
        const Fit fit = matchReply(requests.front(), taken->frame);
        return SharedReplies{
            std::move(taken->leading), {{0, std::move(taken->frame), fit}}, std::move(taken->trailing), false};
    }
    SharedReplies shared;
    shared.ambiguous = reach.ways > 1;
    std::size_t pos = 0;
    for (const auto& [request, length] : reach.frames) {
        const auto start = received.begin() + static_cast<std::ptrdiff_t>(pos);
        ByteArray frame(start, start + static_cast<std::ptrdiff_t>(length));
        // With several equally long readings, no frame can be pinned to its request, so all are
        // marked, even those that would match.
        const Fit fit = shared.ambiguous ? Fit::Ambiguous : matchReply(requests[request], frame);
        shared.replies.push_back({request, std::move(frame), fit});
        pos += length;
    }
    // The frames lie back to back from 0, so pos now stands where the reading ended.
    shared.trailing.assign(received.begin() + static_cast<std::ptrdiff_t>(pos), received.end());
    return shared;
}

std::optional<Exception> exceptionOf(const ByteArray& reply)
{
    if (reply.size() != ExceptionReplySize || (reply[FunctionPos] & ExceptionFlag) == 0)
        return std::nullopt;
    // In an exception the third byte is the code, not a byte count: 01 83 02 gives function 03 and
    // code 02. The CRC is not checked here.
    return Exception{static_cast<std::uint8_t>(reply[FunctionPos] & ~ExceptionFlag), reply[ByteCountPos]};
}

} // namespace Modbus
