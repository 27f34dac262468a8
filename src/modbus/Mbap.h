#pragma once

#include "core/ByteArray.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Modbus TCP's framing: a request or reply travels as an ADU, the MBAP header (transaction id,
// protocol id 0, the length of what follows, unit id) and the PDU (function code and data). The
// unit id takes the place of the RTU frame's station, and TCP's own checks that of its CRC.
namespace Modbus {

inline constexpr std::size_t MbapHeaderSize = 7;
// The length field counts the unit id and the PDU: a function code at least, and at most the
// 253 bytes of PDU that an RTU frame of 256 bytes holds.
inline constexpr std::size_t MinMbapLength = 2;
inline constexpr std::size_t MaxMbapLength = 254;
inline constexpr std::size_t MaxAduSize = 6 + MaxMbapLength;

// The ADU of an RTU frame (station, PDU, CRC) under the transaction id; nullopt for a frame too
// short to hold a function code or too long for an ADU. The CRC is left off, unchecked.
std::optional<ByteArray> aduOfRtu(const ByteArray& rtu, std::uint16_t transactionId);

// The RTU frame of an ADU's unit id and PDU, with its CRC computed.
ByteArray rtuOfAdu(const ByteArray& adu);

// The transaction id of an ADU (its first two bytes).
std::uint16_t transactionOf(const ByteArray& adu);

// Cuts a TCP byte stream into ADUs. Bytes that cannot begin a header (a protocol id other than 0,
// a length out of range) are dropped one at a time until a header may begin, so that noise on the
// stream costs the bytes it spans and not the ADU after it. An ADU whose bytes have not all come
// waits for the rest.
class AduStream {
public:
    struct Piece {
        enum class Kind { Adu, Unframed };
        Kind kind = Kind::Adu;
        ByteArray bytes;
    };

    // The ADUs complete with these bytes, and the dropped bytes between them, in stream order.
    std::vector<Piece> take(const std::uint8_t* bytes, std::size_t count);
    // Forgets an ADU begun: the stream starts again (a new connection).
    void reset() { m_held.clear(); }
    std::size_t held() const { return m_held.size(); }
    // The transaction id of the ADU begun, once its first two bytes have come.
    std::optional<std::uint16_t> begunTransaction() const
    {
        return m_held.size() >= 2 ? std::optional(transactionOf(m_held)) : std::nullopt;
    }

private:
    ByteArray m_held; // the start of an ADU, at most MaxAduSize - 1 bytes
};

} // namespace Modbus
