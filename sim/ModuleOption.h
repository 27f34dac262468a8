#pragma once

#include "sim/Mv48tModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One module of a simulated line, as mv48t-sim's --module gives it:
//
//   STATION[@RATE][,KEY=VALUE]...     keys: parity (none, odd, even), stop-bits (1, 1.5, 2),
//                                     delay (ms, or several in turn: 5/25), hardware-id
//
// for example "7@19200,parity=even,delay=80". What the text leaves out comes from the defaults.
// Numbers are decimal, or hexadecimal with 0x.
struct ModuleOption {
    ModuleConfig config;
    std::vector<std::uint32_t> processingDelaysMs{5}; // in turn, one reply after another
};

// The module the text describes; nullopt with the reason in `error` when it describes none.
std::optional<ModuleOption> ParseModuleOption(std::string_view text, const ModuleOption& defaults, std::string& error);
