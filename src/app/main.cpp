#include "app/CommandLine.h"
#include "core/System.h"
#include "core/TickSource.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "platform/QtWindowTimer.h"
#include "settings/SavedSettings.h"
#include "ui/AppInfo.h"
#include "ui/QtTranslations.h"
#include "ui/Splash.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

int main(int argc, char* argv[])
{
    // A log or a recording whose reader went away (a FIFO), or that reached the file-size limit,
    // is a failed write the window reports, not the end of the program.
    Sys::IgnoreBrokenPipes();
    Sys::IgnoreFileSizeLimit();
    // Before QApplication: help and version need no display, and a missing one is named
    // instead of ending in Qt's abort.
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    const CommandLine::Decision decision = CommandLine::Decide(args,
                                                               [](const char* name) { return std::getenv(name); });
    switch (decision.action) {
    case CommandLine::Action::ShowHelp: std::fputs(CommandLine::Usage().c_str(), stdout); return EXIT_SUCCESS;
    case CommandLine::Action::ShowVersion: std::fputs(CommandLine::VersionText().c_str(), stdout); return EXIT_SUCCESS;
    case CommandLine::Action::UsageError:
        std::fprintf(stderr, "%s\n\n%s", decision.message.c_str(), CommandLine::Usage().c_str());
        return CommandLine::ExitUsage;
    case CommandLine::Action::NoDisplay:
        std::fprintf(stderr, "%s\n", decision.message.c_str());
        return CommandLine::ExitNoDisplay;
    case CommandLine::Action::Run: break;
    }

    QApplication app(argc, argv);
    // Qt has taken out the options it knows; anything left is a mistake.
    const CommandLine::Decision remaining =
        CommandLine::Remaining(std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc));
    if (remaining.action == CommandLine::Action::UsageError) {
        std::fprintf(stderr, "%s\n\n%s", remaining.message.c_str(), CommandLine::Usage().c_str());
        return CommandLine::ExitUsage;
    }
    // Per-user settings: ~/.config/mv48t-tool/mv48t-tool.conf on Linux, the registry key
    // HKEY_CURRENT_USER\Software\mv48t-tool\mv48t-tool on Windows, with the same keys.
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppInfo::SettingsName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppInfo::SettingsName));
    QSettings settings;

    // What the splash does not need waits until it is on the screen: Qt's translations, the icon,
    // the port scan and the main window, built then and loaded as far as it shows nothing.
    std::unique_ptr<QtSio> sio;
    SteadyTickSource ticks;
    MessageBoxNotifier notifier;
    const auto describePort = [&sio](int port) {
        const SerialDevice* device = sio->portMap().device(port);
        return device ? device->toolTip() : QString();
    };
    const auto portProblem = [&sio](int port) { return sio->lastError(port); };
    const auto devicePath = [&sio](int port) {
        const SerialDevice* device = sio->portMap().device(port);
        return device ? device->path : QString();
    };
    const auto makeTimer = [] { return std::make_unique<QtWindowTimer>(); };

    // The main window is shown only by the splash: a click on the splash before then ends the
    // program without it.
    std::unique_ptr<frmMain> window;
    const auto prepareMain = [&] {
        // Without Qt's translations (a package missing) its own texts stay English; the window works.
        QtTranslations::InstallChinese(app);
        QApplication::setWindowIcon(AppInfo::ApplicationIcon());
        // The window's event loop runs on while a network line connects.
        sio = std::make_unique<QtSio>(PortMap::load(settings), NetSio::ConnectMode::InBackground);
        window = std::make_unique<frmMain>(*sio, ticks, makeTimer, notifier, settings, describePort, portProblem,
                                           devicePath);
        window->prepareLoad();
        // Its native window, styles and the glyphs of its texts ready, showing it is mapping it.
        window->winId();
        (void)window->grab();
    };
    const auto showMain = [&] {
        window->Load();
        window->show();
    };
    Splash splash(makeTimer(), prepareMain, showMain, SavedSettings::MakerUrl(settings));
    splash.Main();
    return QApplication::exec();
}
