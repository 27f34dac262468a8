/*
 * Moves RTU frames onto a TCP stream and back: outgoing frames lose their CRC and gain a six-byte
 * prefix, incoming ones the reverse. The station byte passes through unchanged as the unit id. The
 * conversions keep no state, but the stream cutter holds an unfinished ADU from one call to the
 * next, so it must get the bytes in stream order.
 */
#include "modbus/Mbap.h"

#include "modbus/FrameCodec.h"
#include "modbus/ReplyMatch.h"

#include <utility>

namespace Modbus {

namespace {

// Station, function code and CRC: the least an RTU frame holds.
constexpr std::size_t MinRtuSize = 2 + CrcSize;

std::size_t lengthField(const std::uint8_t* header) { return WordAt(header, 4); }

} // namespace

std::optional<ByteArray> aduOfRtu(const ByteArray& rtu, std::uint16_t transactionId)
{
    if (rtu.size() < MinRtuSize || rtu.size() - CrcSize > MaxMbapLength)
        return std::nullopt;
    // A request of 8 bytes gives length 6 and, with the six bytes before the unit id, an ADU of
    // 12.
    const std::size_t length = rtu.size() - CrcSize; // the unit id and the PDU
    ByteArray adu = {static_cast<std::uint8_t>(transactionId >> 8), static_cast<std::uint8_t>(transactionId), 0, 0,
                     static_cast<std::uint8_t>(length >> 8),        static_cast<std::uint8_t>(length)};
    adu.insert(adu.end(), rtu.begin(), rtu.end() - static_cast<std::ptrdiff_t>(CrcSize));
    return adu;
}

ByteArray rtuOfAdu(const ByteArray& adu)
{
    if (adu.size() < MbapHeaderSize)
        return {};
    // Starts at the header's last byte, the unit id. The length field is not consulted: whatever
    // follows the unit id goes into the frame and under its CRC.
    ByteArray rtu(adu.begin() + static_cast<std::ptrdiff_t>(MbapHeaderSize - 1), adu.end());
    appendCrc(rtu);
    return rtu;
}

std::uint16_t transactionOf(const ByteArray& adu) { return adu.size() < 2 ? 0 : WordAt(adu, 0); }

std::vector<AduStream::Piece> AduStream::take(const std::uint8_t* bytes, std::size_t count)
{
    m_held.insert(m_held.end(), bytes, bytes + count);
    std::vector<Piece> pieces;
    ByteArray dropped;
    const auto keepDropped = [&] {
        if (!dropped.empty())
            pieces.push_back({Piece::Kind::Unframed, std::exchange(dropped, {})});
    };
    std::size_t start = 0;
    while (start < m_held.size()) {
        const std::uint8_t* header = m_held.data() + start;
        const std::size_t come = m_held.size() - start;
        // Whether a header may begin here, as far as its bytes have come.
        const bool protocolHolds = (come < 3 || header[2] == 0) && (come < 4 || header[3] == 0);
        // Bytes 4 and 5 are read only once they have come; until then a possible header is kept,
        // not dropped.
        const bool lengthHolds = come < 6
                              || (lengthField(header) >= MinMbapLength && lengthField(header) <= MaxMbapLength);
        if (!protocolHolds || !lengthHolds) {
            dropped.push_back(header[0]);
            ++start;
            continue;
        }
        if (come < 6 || come < 6 + lengthField(header))
            break;
        // The dropped bytes came before this ADU, so they are flushed first to keep stream order.
        keepDropped();
        const std::size_t size = 6 + lengthField(header);
        pieces.push_back({Piece::Kind::Adu, ByteArray(header, header + size)});
        start += size;
    }
    keepDropped();
    // Done only after the loop, because header points into m_held.
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(start));
    return pieces;
}

} // namespace Modbus
