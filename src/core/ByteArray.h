#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A zero-based sequence of unsigned 8-bit values: frames, request bytes and received data.
using ByteArray = std::vector<std::uint8_t>;

// The 16-bit word at pos, high byte first, as Modbus sends registers, addresses and lengths.
template <typename Bytes>
constexpr std::uint16_t WordAt(const Bytes& bytes, std::size_t pos)
{
    return static_cast<std::uint16_t>(bytes[pos] << 8 | bytes[pos + 1]);
}
