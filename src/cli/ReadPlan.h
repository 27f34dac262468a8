#pragma once

#include "core/ByteArray.h"
#include "device/RegisterMap.h"

#include <cstdint>
#include <vector>

namespace Cli {

// One read request of contiguous registers and the parameters it holds.
struct ReadBlock {
    ByteArray request; // without its CRC
    std::vector<Device::Parameter> parameters;
};

// The reads that fetch the parameters: registers that follow each other in the map go in one
// request, up to the 125 registers a Modbus read may ask.
std::vector<ReadBlock> PlanReads(const std::vector<Device::Parameter>& parameters, std::uint8_t station,
                                 Device::ChannelResolution resolution);

} // namespace Cli
