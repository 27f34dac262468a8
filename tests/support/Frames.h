#pragma once

#include "core/ByteArray.h"
#include "modbus/FrameCodec.h"

#include <string_view>

// A frame as it goes on the line: the bytes of a hexadecimal text ("01 03 00 1E 00 01") with their
// CRC appended.
inline ByteArray WithCrc(std::string_view hexWithoutCrc)
{
    ByteArray frame = GetByteArrForHexString(hexWithoutCrc).value();
    appendCrc(frame);
    return frame;
}
