#pragma once

#include "device/RegisterMap.h"

#include <array>
#include <cstdint>
#include <string_view>

// One sample of the recorder: the four channel temperatures and the module's temperature, read
// together, each either a value or the reason it has none.
namespace Recorder {

inline constexpr int ChannelCount = Device::InstanceCount;
// The lines of a sample: the channels 0..3, then the module.
inline constexpr int LineCount = ChannelCount + 1;
inline constexpr int ModuleLine = ChannelCount;

enum class PointStatus {
    Value,       // a temperature
    SensorError, // the module's sensor-error value ("错误")
    NoReply,     // the request was not answered within the reply timeout
    Failed,      // refused, damaged, not fitting the request, or not sent
};

struct Point {
    PointStatus status = PointStatus::Failed;
    double value = 0; // degrees, for Value

    bool operator==(const Point&) const = default;
};

struct Sample {
    std::int64_t timeMs = 0; // local wall clock, milliseconds since the epoch: when it was asked for
    Device::ChannelResolution resolution = Device::ChannelResolution::Tenths;
    std::array<Point, LineCount> points{};
};

// "CH1" .. "CH4", "模块".
std::string_view LineName(int line);
// Digits after the point the line's values carry: the channels' resolution; the module has tenths.
int Decimals(const Sample& sample, int line);

} // namespace Recorder
