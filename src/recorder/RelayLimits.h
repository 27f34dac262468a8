#pragma once

#include "recorder/BackgroundSender.h"
#include "recorder/Sample.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace Recorder {

// A relay's switching limits as the module holds them, in degrees. A limit that could not be read
// is nullopt, and failure tells why the first one failed.
struct RelayLimits {
    int relay = 0; // 0..3
    std::optional<double> high;
    std::optional<double> low;
    PointStatus failure = PointStatus::Value;
};

// Reads the relay's upper and lower limit (two requests through the sender) and hands them to done.
void ReadRelayLimits(BackgroundSender& sender, std::uint8_t station, int relay,
                     std::function<void(const RelayLimits&)> done);

} // namespace Recorder
