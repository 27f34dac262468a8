#pragma once

#include "ByteArray.h"
#include "ControlUpdate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Device {

// How the channel temperatures are read: one register in tenths, or two in hundredths of a degree
// (the check box temp_High at the moment the reply is decoded).
enum class ChannelResolution { Tenths, Hundredths };

// What a reply that passed its CRC test puts into the window, for the reply kind the window waits
// for: the updates to apply in order, and nothing for a kind without a decode. Values sit at fixed
// positions of the frame (0 station, 1 function, 2 byte count, 3 on data); the station, function
// and byte count are not compared with the request. A value is decoded only when all its bytes lie
// in the data, before the two CRC bytes; a list code beyond the list's entries changes nothing.
// A Modbus exception reply (function code with its top bit set) is never decoded as a value.
std::vector<ControlUpdate> DecodeReply(std::int32_t replyKind, const ByteArray& RxFrame,
                                       ChannelResolution channelResolution, std::uint16_t resetCode);

struct ModbusException {
    std::uint8_t function = 0; // the request's function code, top bit cleared
    std::uint8_t code = 0;

    bool operator==(const ModbusException&) const = default;
};

// The exception of a five-byte exception reply: station, function code with its top bit set,
// exception code, CRC. nullopt for any other frame.
std::optional<ModbusException> ExceptionReply(const ByteArray& RxFrame);

// A monitor line for an exception reply, e.g. "异常应答: 功能码 03, 异常码 02 (非法数据地址)";
// nullopt for any other frame.
std::optional<std::string> ExceptionReplyText(const ByteArray& RxFrame);

} // namespace Device
