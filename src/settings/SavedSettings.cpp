/*
 * Reads and writes the program's stored choices through a QSettings object that the caller owns.
 * Numbers pass through one helper that trims the text, parses it and checks the upper bound; the
 * readers above it decide what a missing or bad value means. Most fall back to a default, while
 * the list positions and the last port answer nullopt so that the caller can tell. Values are read
 * afresh on each call, with nothing cached here.
 */
#include "settings/SavedSettings.h"

#include "core/WholeNumber.h"
#include "device/ModuleCodes.h"
#include "modbus/ReplyMatch.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <limits>

namespace SavedSettings {

namespace {

// The part before the slash is a QSettings group, shown as a section such as [Config] in an ini
// file. Renaming a key leaves the values already stored under the old name unread.
const QString ComPortKey = QStringLiteral("Config/ComPort");
const QString BaudrateKey = QStringLiteral("Config/Baudrate");
const QString LastPortNameKey = QStringLiteral("Config/LastPortName");
const QString LastPortDeviceKey = QStringLiteral("Config/LastPortDevice");
const QString LastPortAnsweredRateKey = QStringLiteral("Config/LastPortAnsweredRate");
const QString ReplyTimeoutKey = QStringLiteral("Config/ReplyTimeoutMs");
const QString PortsGroup = QStringLiteral("Ports/");
const QString LogEnabledKey = QStringLiteral("Log/Enabled");
const QString LogFileKey = QStringLiteral("Log/File");
const QString LogMaxBytesKey = QStringLiteral("Log/MaxBytes");
const QString RestartCodeKey = QStringLiteral("Module/RestartCode");
const QString ResetCodeKey = QStringLiteral("Module/ResetCode");
const QString MakerUrlKey = QStringLiteral("Maker/Url");
const QString LastFileFolderKey = QStringLiteral("Files/LastFolder");

// The value of key as a whole number from 0 to max; nullopt for a missing key and for other text.
std::optional<long long> wholeNumber(const QSettings& settings, const QString& key, long long max)
{
    const std::optional<long long> value = ParseWholeNumber(settings.value(key).toString().trimmed().toStdString());
    // Too large a number counts as unreadable and is not cut down to max, which also keeps the
    // callers' narrowing casts within range.
    return value && *value <= max ? value : std::nullopt;
}

std::optional<int> position(const QSettings& settings, const QString& key)
{
    // A missing key means a first start and gets the default; a key with unusable text gives
    // nullopt, so the two cases stay apart.
    if (!settings.contains(key))
        return DefaultListPosition;
    const auto value = wholeNumber(settings, key, std::numeric_limits<int>::max());
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

std::uint16_t code(const QSettings& settings, const QString& key, std::uint16_t fallback)
{
    // Unlike position, this treats a missing key and a bad value alike. The bound is what fits in
    // 16 bits: 65535 is taken, 65536 gives the fallback.
    const auto value = wholeNumber(settings, key, 0xFFFF);
    return value ? static_cast<std::uint16_t>(*value) : fallback;
}

// "COM1" … "COM100" (any case, no leading zero) to the port number; nullopt for any other key.
std::optional<int> portOfKey(const QString& key)
{
    const QString number = key.mid(3);
    // The first character must be 1 to 9, which rules out a sign, a blank and a leading zero:
    // "COM7" passes and "COM07" does not. A key shorter than four characters leaves number empty
    // and stops here before front() is called.
    if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) || number.isEmpty() || number.front() < u'1'
        || number.front() > u'9')
        return std::nullopt;
    const std::optional<long long> port = ParseWholeNumber(number.toStdString());
    return port && *port >= FirstPort && *port <= LastPort ? std::optional<int>(static_cast<int>(*port)) : std::nullopt;
}

} // namespace

std::optional<int> PortPosition(const QSettings& settings) { return position(settings, ComPortKey); }

std::optional<int> BaudPosition(const QSettings& settings) { return position(settings, BaudrateKey); }

void SaveLinePositions(QSettings& settings, int portPosition, int baudPosition)
{
    settings.setValue(ComPortKey, QString::number(portPosition));
    settings.setValue(BaudrateKey, QString::number(baudPosition));
    // Writes the change out now instead of waiting for QSettings to do it later, so it outlasts a
    // crash.
    settings.sync();
}

std::optional<OpenedPort> LastOpenedPort(const QSettings& settings)
{
    OpenedPort port{settings.value(LastPortNameKey).toString().trimmed(),
                    settings.value(LastPortDeviceKey).toString().trimmed()};
    // Both parts are needed; a name without its device, or the reverse, counts as no saved port.
    return port.name.isEmpty() || port.device.isEmpty() ? std::nullopt : std::optional(port);
}

void SaveLastOpenedPort(QSettings& settings, const OpenedPort& port)
{
    settings.setValue(LastPortNameKey, port.name);
    settings.setValue(LastPortDeviceKey, port.device);
    // The answered rate belongs to the port saved before. It must go with it, so
    // SaveLastPortAnsweredRate has to be called after this function, not before.
    settings.remove(LastPortAnsweredRateKey);
    settings.sync();
}

std::optional<int> LastPortAnsweredRate(const QSettings& settings)
{
    const auto rate = wholeNumber(settings, LastPortAnsweredRateKey, std::numeric_limits<int>::max());
    // 0 parses as a whole number but is no rate, so it reads as none saved.
    return rate && *rate > 0 ? std::optional<int>(static_cast<int>(*rate)) : std::nullopt;
}

void SaveLastPortAnsweredRate(QSettings& settings, int rate)
{
    settings.setValue(LastPortAnsweredRateKey, QString::number(rate));
    settings.sync();
}

int ReplyTimeoutMs(const QSettings& settings)
{
    const auto ms = wholeNumber(settings, ReplyTimeoutKey, 60000);
    // Values outside 50 to 60000 give the default and are not moved to the nearest bound: 49 does
    // not become 50.
    return ms && *ms >= 50 ? static_cast<int>(*ms) : Modbus::DefaultReplyTimeoutMs;
}

std::map<int, QString> PortPaths(const QSettings& settings)
{
    std::map<int, QString> paths;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        if (!key.startsWith(PortsGroup))
            continue;
        // The group prefix is cut off first, so "Ports/COM7" is parsed as "COM7" and gives 7.
        const std::optional<int> port = portOfKey(key.mid(PortsGroup.size()));
        const QString path = settings.value(key).toString().trimmed();
        // emplace keeps the first entry: if both "COM3" and "com3" are present, the one that
        // allKeys lists first wins.
        if (port && !path.isEmpty())
            paths.emplace(*port, path);
    }
    return paths;
}

bool TrafficLogEnabled(const QSettings& settings) { return settings.value(LogEnabledKey, false).toBool(); }

// No sync here: QSettings writes the change out by itself, from the event loop or when it is
// destroyed.
void SetTrafficLogEnabled(QSettings& settings, bool enabled) { settings.setValue(LogEnabledKey, enabled); }

QString TrafficLogPath(const QSettings& settings)
{
    const QString configured = settings.value(LogFileKey).toString().trimmed();
    if (configured.isEmpty())
        return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
            .filePath(QStringLiteral("traffic.log"));
    // As in a shell, not as a folder named "~" wherever the program was started.
    if (configured == u'~' || configured.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + configured.mid(1));
    // A relative path starts from the settings file's folder, not the working directory: with
    // settings in /a/b.ini, log/t.log becomes /a/log/t.log. An absolute path passes through
    // unchanged. A form such as ~name/x is not expanded and counts as relative.
    return QDir::cleanPath(QFileInfo(settings.fileName()).absoluteDir().absoluteFilePath(configured));
}

std::uintmax_t TrafficLogMaxBytes(const QSettings& settings)
{
    const auto bytes = wholeNumber(settings, LogMaxBytesKey, std::numeric_limits<long long>::max());
    // A limit below the minimum gives the default size, not the minimum.
    return bytes && static_cast<std::uintmax_t>(*bytes) >= MinTrafficLogBytes ? static_cast<std::uintmax_t>(*bytes)
                                                                              : DefaultTrafficLogBytes;
}

std::uint16_t RestartCode(const QSettings& settings) { return code(settings, RestartCodeKey, DefaultRestartCode); }

std::uint16_t ResetCode(const QSettings& settings) { return code(settings, ResetCodeKey, DefaultResetCode); }

QString LastFileFolder(const QSettings& settings)
{
    const QString folder = settings.value(LastFileFolderKey).toString();
    // The saved folder may have been deleted or be on a drive no longer mounted, so it is checked
    // on each read.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void SaveLastFileFolder(QSettings& settings, const QString& chosenFile)
{
    // Keeps the folder alone: /data/a.txt is saved as /data.
    settings.setValue(LastFileFolderKey, QFileInfo(chosenFile).absolutePath());
}

QString MakerUrl(const QSettings& settings)
{
    const QString url = settings.value(MakerUrlKey).toString().trimmed();
    // A value of blanks alone is empty after trimming and gives the default too.
    return url.isEmpty() ? QString::fromLatin1(DefaultMakerUrl) : url;
}

} // namespace SavedSettings
