#include "AppInfo.h"
#include "PortMap.h"
#include "QtSio.h"
#include "QtWindowTimer.h"
#include "TickSource.h"
#include "frmMain.h"

#include <QApplication>
#include <QSettings>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Per-user settings: ~/.config/mv48t-tool/mv48t-tool.conf on Linux.
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppInfo::SettingsName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppInfo::SettingsName));
    QSettings settings;

    QtSio sio(PortMap::load(settings));
    SteadyTickSource ticks;
    MessageBoxNotifier notifier;
    const auto describePort = [&sio](int port) {
        const SerialDevice* device = sio.portMap().device(port);
        return device ? device->toolTip() : QString();
    };
    frmMain window(sio, ticks, [] { return std::make_unique<QtWindowTimer>(); }, notifier, settings, describePort);
    window.Load();
    window.show();
    return app.exec();
}
