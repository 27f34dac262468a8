#include "ui/AppInfo.h"

// Resources of a static library register on first use, outside any namespace.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace AppInfo {

QString ApplicationTitle() { return QStringLiteral("MV48-T 调试软件"); }

QString MainWindowCaption(const QString& makerUrl)
{
    return ApplicationTitle() + QLatin1Char(' ') + makerUrl.toUpper() + QStringLiteral(" V1.0");
}

QIcon ApplicationIcon()
{
    initIconResources();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/mv48t-tool-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace AppInfo
