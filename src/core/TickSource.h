#pragma once

#include <cstdint>

// The system's millisecond counter: it wraps at 2^32 like the Windows tick count, so
// differences are taken modulo 2^32.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual std::uint32_t now() const = 0;
};

// Milliseconds of the monotonic clock, truncated to 32 bits.
class SteadyTickSource final : public TickSource {
public:
    std::uint32_t now() const override;
};
