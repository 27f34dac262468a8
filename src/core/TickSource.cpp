/*
 * Reads the steady clock in milliseconds, keeping the low 32 bits.
 */
#include "core/TickSource.h"

#include <chrono>

std::uint32_t SteadyTickSource::now() const
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
