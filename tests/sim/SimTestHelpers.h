#pragma once

#include "modbus/FrameCodec.h"
#include "sim/Mv48tModel.h"

#include <cstdint>
#include <string>

// A frame as failure messages show it; no bytes at all are silence.
inline std::string hex(const ByteArray& bytes) { return bytes.empty() ? "(silence)" : GetHEXString(bytes); }

// A module without drift at the given line-setting codes.
inline ModuleConfig at(std::uint16_t baudCode, std::uint16_t parityCode = 0, std::uint16_t stopBitsCode = 0)
{
    ModuleConfig c;
    c.baudCode = baudCode;
    c.parityCode = parityCode;
    c.stopBitsCode = stopBitsCode;
    c.drift = false;
    return c;
}
