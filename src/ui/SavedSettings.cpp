/*
 * Reads single values from the settings and puts a default in place of whatever is missing or
 * unusable. Numbers are read as trimmed text and then parsed, so a malformed one is told apart
 * from a real zero.
 */
#include "ui/SavedSettings.h"

#include "device/ModuleCodes.h"

#include <QSettings>

namespace SavedSettings {

namespace {

std::uint16_t code(const QSettings& settings, const QString& key, std::uint16_t fallback)
{
    const QString text = settings.value(key).toString().trimmed();
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    bool ok = false;
    // "0x1F" is parsed as "1F" in base 16 and gives 31, while "010" is decimal 10. A bare "0x"
    // leaves an empty text, which fails and gives the fallback, as does 65536.
    const uint value = (hex ? text.mid(2) : text).toUInt(&ok, hex ? 16 : 10);
    return ok && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : fallback;
}

} // namespace

QString MakerUrl(const QSettings& settings)
{
    const QString url = settings.value(QStringLiteral("Maker/Url")).toString().trimmed();
    return url.isEmpty() ? QString::fromLatin1(DefaultMakerUrl) : url;
}

std::uint16_t RestartCode(const QSettings& settings)
{
    return code(settings, QStringLiteral("Module/RestartCode"), DefaultRestartCode);
}

std::uint16_t ResetCode(const QSettings& settings)
{
    return code(settings, QStringLiteral("Module/ResetCode"), DefaultResetCode);
}

int ReplyTimeoutMs(const QSettings& settings)
{
    bool ok = false;
    const int ms = settings.value(QStringLiteral("Config/ReplyTimeoutMs")).toString().trimmed().toInt(&ok);
    // Out of range means the default, not the nearest limit: 49 gives 1000, 50 stays 50.
    return ok && ms >= 50 && ms <= 60000 ? ms : DefaultReplyTimeoutMs;
}

} // namespace SavedSettings
