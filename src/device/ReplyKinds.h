#pragma once

#include <cstdint>

// The codes of ReplyKind: which reply the window waits for. A read button stores its code before it
// sends; writes and commands store rkNone, and any code without a decode of its own acts as rkNone.
namespace Device {

inline constexpr std::int32_t rkDetecting = -1; // a port scan runs: the window takes no reply
inline constexpr std::int32_t rkNone = 0;
inline constexpr std::int32_t rkResetComm = 4;
inline constexpr std::int32_t rkInputType = 7;
inline constexpr std::int32_t rkHardwareId = 8;
inline constexpr std::int32_t rkOffset = 9;
inline constexpr std::int32_t rkBaud = 10;
inline constexpr std::int32_t rkStationAddr = 13;
inline constexpr std::int32_t rkDeviceTemp = 18;
inline constexpr std::int32_t rkChannelEnable = 21;
inline constexpr std::int32_t rkTempCh1 = 22;
inline constexpr std::int32_t rkTempCh2 = 23;
inline constexpr std::int32_t rkTempCh3 = 24;
inline constexpr std::int32_t rkTempCh4 = 25;
inline constexpr std::int32_t rkTempAll = 26;
inline constexpr std::int32_t rkRelaySource = 28;
inline constexpr std::int32_t rkRelayMode = 29;
inline constexpr std::int32_t rkRelayHigh = 30;
inline constexpr std::int32_t rkRelayLow = 31;
inline constexpr std::int32_t rkStopBits = 34;
inline constexpr std::int32_t rkParity = 35;

} // namespace Device
