#pragma once

#include <cstdint>

// The values the module requires before it restarts (register 0x0025) or resets its
// communication parameters (register 0x0109). The tool's settings may override them.
constexpr std::uint16_t DefaultRestartCode = 0x55AA;
constexpr std::uint16_t DefaultResetCode = 0xAA55;
