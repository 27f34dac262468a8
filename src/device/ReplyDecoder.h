#pragma once

#include "core/ByteArray.h"
#include "device/ControlUpdate.h"
#include "device/RegisterMap.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace Device {

// What a reply puts into the window for the reply kind of the request it answers: the updates to
// apply in order, and nothing for a kind without a decode. The kind names a parameter of the
// register map, whose row says how its value travels; the window shows it in its control. Values
// sit at fixed positions of the frame (0 station, 1 function, 2 byte count, 3 on data), and one is
// decoded only when all its bytes lie before the two CRC bytes; a list code beyond the list's
// entries changes nothing. A Modbus exception reply (function with its top bit set) decodes nothing.
// The channel resolution is the one the window shows at the moment of the decode.
std::vector<ControlUpdate> DecodeReply(std::int32_t replyKind, const ByteArray& RxFrame,
                                       ChannelResolution channelResolution, std::uint16_t resetCode);

// The control that shows a row's value in the window ("PT_T3" for ch3.temperature); empty for a
// row the window only writes.
std::string_view ControlOf(const Parameter& p);

} // namespace Device
