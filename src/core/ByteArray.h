#pragma once

#include <cstdint>
#include <vector>

// A zero-based sequence of unsigned 8-bit values: frames, request bytes and received data.
using ByteArray = std::vector<std::uint8_t>;
