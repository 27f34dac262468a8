#pragma once

#include <QString>

#include <cstdint>

class QSettings;

// Per-user settings beyond the port panel's [Config] ComPort and Baudrate. A missing or unusable
// value gives the default.
namespace SavedSettings {

// [Maker] Url: the maker's web address.
inline constexpr auto DefaultMakerUrl = "www.example.com";
QString MakerUrl(const QSettings& settings);

// [Module] RestartCode and ResetCode: the values the module requires before it restarts or resets
// its communication parameters, in decimal or as 0x and hex digits, 0 to 0xFFFF.
std::uint16_t RestartCode(const QSettings& settings);
std::uint16_t ResetCode(const QSettings& settings);

// [Config] ReplyTimeoutMs: how long a request waits for the first byte of its reply before it
// counts as unanswered, 50 to 60000 ms.
inline constexpr int DefaultReplyTimeoutMs = 1000;
int ReplyTimeoutMs(const QSettings& settings);

} // namespace SavedSettings
