#include "ui/AppInfo.h"

// Resources of a static library register on first use, outside any namespace.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace AppInfo {

QString ApplicationTitle() { return QStringLiteral("MV48-T 调试软件"); }

QString MainWindowCaption(const QString& makerUrl)
{
    return ApplicationTitle() + QLatin1Char(' ') + makerUrl.toUpper() + QStringLiteral(" V1.0");
}

// One icon for the program and every window, so that its pictures are decoded once. The sizes a
// window's title and task bar use; the desktop's larger ones are installed with the package.
QIcon ApplicationIcon()
{
    static const QIcon icon = [] {
        initIconResources();
        QIcon sizes;
        for (int size : {16, 22, 24, 32, 48, 64, 128})
            sizes.addFile(QStringLiteral(":/icons/mv48t-tool-%1.png").arg(size), QSize(size, size));
        return sizes;
    }();
    return icon;
}

} // namespace AppInfo
