#include "AppInfo.h"
#include "PortMap.h"
#include "QtSio.h"
#include "QtWindowTimer.h"
#include "SavedSettings.h"
#include "Splash.h"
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
    QApplication::setWindowIcon(AppInfo::ApplicationIcon());
    QSettings settings;

    QtSio sio(PortMap::load(settings));
    SteadyTickSource ticks;
    MessageBoxNotifier notifier;
    const auto describePort = [&sio](int port) {
        const SerialDevice* device = sio.portMap().device(port);
        return device ? device->toolTip() : QString();
    };
    const auto portProblem = [&sio](int port) { return sio.lastError(port); };
    const auto makeTimer = [] { return std::make_unique<QtWindowTimer>(); };

    // The main window exists only once the splash shows it: a click on the splash before then
    // ends the program without it.
    std::unique_ptr<frmMain> window;
    Splash splash(makeTimer(), [&] {
        window = std::make_unique<frmMain>(sio, ticks, makeTimer, notifier, settings, describePort, portProblem);
        window->Load();
        window->show();
    }, SavedSettings::MakerUrl(settings));
    splash.Main();
    return app.exec();
}
