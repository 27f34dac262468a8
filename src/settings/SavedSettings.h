#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

class QSettings;

// The per-user settings file, ~/.config/mv48t-tool/mv48t-tool.conf: every key the window and the
// command line read or write, its stored form and its default. A missing value gives the default;
// an unusable one gives the default too, except where the accessor says otherwise.
namespace SavedSettings {

// [Config] ComPort and Baudrate: the positions in the window's port list and PC rate list
// (0 = the first entry) that "打开" saved, as decimal text. A missing key gives the first entry;
// text that is no whole number gives nullopt, which selects nothing.
inline constexpr int DefaultListPosition = 0;
std::optional<int> PortPosition(const QSettings& settings);
std::optional<int> BaudPosition(const QSettings& settings);
// Written to the file at once.
void SaveLinePositions(QSettings& settings, int portPosition, int baudPosition);

// [Config] LastPortName and LastPortDevice: the port number ("COM2") and the device path
// ("/dev/ttyUSB1") of the port the window opened last, saved when "打开" opens it. ComPort counts
// only the ports that opened when the window listed them; these name the device itself, and the
// command line uses that device or none. nullopt unless both hold text.
struct OpenedPort {
    QString name;
    QString device;
    friend bool operator==(const OpenedPort&, const OpenedPort&) = default;
};
std::optional<OpenedPort> LastOpenedPort(const QSettings& settings);
// Written to the file at once, with no answered rate: nothing has answered on it yet.
void SaveLastOpenedPort(QSettings& settings, const OpenedPort& port);

// [Config] LastPortAnsweredRate: the PC rate in bit/s at which a module answered the window on
// the port it opened last, the rate the command line takes for that port. nullopt until a module
// answers there, and for text that is no rate.
std::optional<int> LastPortAnsweredRate(const QSettings& settings);
// Written to the file at once.
void SaveLastPortAnsweredRate(QSettings& settings, int rate);

// [Config] ReplyTimeoutMs: how long a request waits for the first byte of its reply before it
// counts as unanswered, 50 to 60000 ms (default: the protocol's, Modbus::DefaultReplyTimeoutMs).
int ReplyTimeoutMs(const QSettings& settings);

// [Ports] COM1 … COM100: the device path or network name (mbtcp://10.0.0.20:502) each port number
// stands for. Keys in any case, without a leading zero; keys of other names and blank paths are
// left out. Empty without the group.
inline constexpr int FirstPort = 1;
inline constexpr int LastPort = 100;
std::map<int, QString> PortPaths(const QSettings& settings);

// [Log] Enabled: whether the traffic log runs; the window saves it whenever it starts or stops
// the log.
bool TrafficLogEnabled(const QSettings& settings);
void SetTrafficLogEnabled(QSettings& settings, bool enabled);
// [Log] File: the traffic log's path, absolute: a leading "~/" stands for the home folder, and a
// relative path is taken from the settings file's folder. By default traffic.log in the
// application's local data folder.
QString TrafficLogPath(const QSettings& settings);
// [Log] MaxBytes: the traffic log's size limit, in bytes; at least MinTrafficLogBytes, else the
// default.
inline constexpr std::uintmax_t MinTrafficLogBytes = 1024;
inline constexpr std::uintmax_t DefaultTrafficLogBytes = 4 * 1024 * 1024;
std::uintmax_t TrafficLogMaxBytes(const QSettings& settings);

// [Module] RestartCode and ResetCode: the values the module requires before it restarts or resets
// its communication parameters, in decimal or as 0x and hex digits, 0 to 0xFFFF.
std::uint16_t RestartCode(const QSettings& settings);
std::uint16_t ResetCode(const QSettings& settings);

// [Files] LastFolder: the folder of the file last chosen in a file dialog (the monitor saved, a
// recording, a chart exported), where the next dialog opens; the home folder when none was chosen
// or that folder has gone.
QString LastFileFolder(const QSettings& settings);
// Keeps the folder of the file chosen.
void SaveLastFileFolder(QSettings& settings, const QString& chosenFile);

// [Maker] Url: the maker's web address.
inline constexpr auto DefaultMakerUrl = "www.example.com";
QString MakerUrl(const QSettings& settings);

} // namespace SavedSettings
