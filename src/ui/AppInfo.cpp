#include "AppInfo.h"

namespace AppInfo {

QString ApplicationTitle() { return QStringLiteral("MV48-T 调试软件"); }

QString MainWindowCaption(const QString& makerUrl)
{
    return ApplicationTitle() + QLatin1Char(' ') + makerUrl.toUpper() + QStringLiteral(" V1.0");
}

} // namespace AppInfo
