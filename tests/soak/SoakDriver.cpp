// The soak run's driver: the tool's main window on the real Qt event loop, its serial library
// over Qt Serial Port on the port that [Ports] COM1 names (the simulated module's link), and
// random presses of the parameter buttons, 2 to 5 a second. When the link comes to point at
// another pseudo-terminal (the module was started again) or goes away, the port is closed and
// opened again, as a user would; every 20 to 40 s the port is also closed and reopened.
// Communication settings, the restart and the reset are never written, so that the module stays
// reachable. At the end it prints what the exchange did and the process's peak RSS and CPU time.
//
//   mv48t-soak-driver --settings FILE --link PATH --seconds N [--seed N]

#include "core/TickSource.h"
#include "device/Requests.h"
#include "modbus/Exchange.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "platform/QtWindowTimer.h"
#include "serial/cComm.h"
#include "ui/Notifier.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

class CountingNotifier final : public Notifier {
public:
    void showMessage(const QString& text, const QString&, Icon) override
    {
        ++messages;
        std::fprintf(stderr, "message: %s\n", text.toStdString().c_str());
    }
    int messages = 0;
};

// A line on standard error with the wall-clock time, for lining the run up with the module's log.
void note(const char* event)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(stderr, "%ld.%03ld %s\n", static_cast<long>(now.tv_sec), now.tv_nsec / 1000000, event);
}

std::string linkTarget(const std::string& link)
{
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(link, ec);
    return ec ? std::string() : target.string();
}

// Writes that change how the module is reached, and the commands that restart or reset it.
const std::set<std::string> Untouched = {"Command21", "Command6", "Command64", "Command60", "Command38", "Command12"};

} // namespace

int main(int argc, char* argv[])
{
    std::string settingsPath, link;
    int seconds = 600;
    unsigned seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--settings")
            settingsPath = argv[i + 1];
        else if (option == "--link")
            link = argv[i + 1];
        else if (option == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (option == "--seed")
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (settingsPath.empty() || link.empty() || seconds <= 0) {
        std::fprintf(stderr, "usage: mv48t-soak-driver --settings FILE --link PATH --seconds N [--seed N]\n");
        return 2;
    }

    QApplication app(argc, argv);
    QSettings settings(QString::fromStdString(settingsPath), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Ports/COM1"), QString::fromStdString(link));
    settings.sync();

    QtSio sio(PortMap::load(settings));
    SteadyTickSource ticks;
    CountingNotifier notifier;
    const auto makeTimer = [] { return std::make_unique<QtWindowTimer>(); };
    frmMain window(sio, ticks, makeTimer, notifier, settings, {}, [&sio](int port) { return sio.lastError(port); });
    window.Load();
    window.show();

    std::map<std::string, long> counts;
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(window.exchange()->TrafficSeen.subscribe([&](const Exchange::Traffic& t) {
        using K = Exchange::Traffic::Kind;
        switch (t.kind) {
        case K::Sent: ++counts["requests_sent"]; break;
        case K::NotWritten: ++counts["requests_not_written"]; break;
        case K::NoReply: ++counts["no_reply"]; break;
        case K::Dropped: ++counts["frames_dropped"]; break;
        case K::Received:
            ++counts["frames_received"];
            if (t.monitored)
                ++counts["replies_shown"];
            if (t.fit == Modbus::Fit::Answer)
                ++counts["answers_received"];
            break;
        }
    }));

    auto* combo = window.control<QComboBox>(QStringLiteral("ComboPort"));
    auto* open = window.control<QPushButton>(QStringLiteral("cmdOpenPort"));
    auto* close = window.control<QPushButton>(QStringLiteral("cmdClosePort"));
    auto* rates = window.control<QComboBox>(QStringLiteral("Combt"));
    std::vector<QPushButton*> buttons;
    for (const Device::RequestButton& b : Device::RequestButtons())
        if (!Untouched.contains(std::string(b.name)))
            if (auto* button =
                    window.control<QPushButton>(QString::fromLatin1(b.name.data(), static_cast<int>(b.name.size()))))
                buttons.push_back(button);
    if (!combo || !open || !close || !rates || buttons.empty() || combo->findText(QStringLiteral("COM1")) < 0) {
        std::fprintf(stderr, "mv48t-soak-driver: no COM1 in the port list, or the window lacks its buttons\n");
        return 1;
    }

    std::mt19937 random(seed);
    std::string openedOn;
    const auto openPort = [&] {
        combo->setCurrentIndex(combo->findText(QStringLiteral("COM1")));
        rates->setCurrentIndex(rates->findText(QStringLiteral("9600")));
        openedOn = linkTarget(link);
        open->click();
        note(window.oComm()->PortOpen() ? "open" : "open-failed");
        ++counts[window.oComm()->PortOpen() ? "port_opens" : "port_open_failures"];
    };
    const auto closePort = [&] {
        note("close");
        close->click();
        ++counts["port_closes"];
    };
    openPort();

    QTimer presses;
    presses.setSingleShot(true);
    QObject::connect(&presses, &QTimer::timeout, [&] {
        if (window.oComm()->PortOpen()) {
            // Every selection and box a press may read gets a valid value first, as a user sets
            // them: a press empties its targets, and a write reads its list or box.
            for (const char* name : {"CHx", "DACch", "IN_Type", "CH_EN", "relay_mode", "DACOUT_Type1"})
                if (auto* list = window.control<QComboBox>(QString::fromLatin1(name)); list && list->count() > 0)
                    list->setCurrentIndex(std::uniform_int_distribution<int>(0, list->count() - 1)(random));
            const auto tenths = [&](int low, int high) {
                return QString::number(std::uniform_int_distribution<int>(low, high)(random) / 10.0, 'f', 1);
            };
            for (const auto& [name, text] :
                 {std::pair{"TM_User_revise", tenths(-99, 99)}, std::pair{"ADCOUT1_H", tenths(500, 1500)},
                  std::pair{"ADCOUT1_L", tenths(-200, 400)}})
                if (auto* box = window.control<QLineEdit>(QString::fromLatin1(name)))
                    box->setText(text);
            QPushButton* button = buttons[std::uniform_int_distribution<std::size_t>(0, buttons.size() - 1)(random)];
            if (button->isEnabled()) {
                button->click();
                ++counts["presses"];
            }
        }
        presses.start(std::uniform_int_distribution<int>(200, 500)(random));
    });
    presses.start(300);

    // The module's link, checked twice a second: a new pseudo-terminal behind it is reopened.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const std::string target = linkTarget(link);
        const bool isOpen = window.oComm()->PortOpen();
        if (isOpen && target != openedOn) {
            closePort();
            if (!target.empty())
                openPort();
        } else if (!isOpen && !target.empty()) {
            openPort();
        }
    });
    watch.start(500);

    // The user closes and reopens the port now and then.
    QTimer reopen;
    reopen.setSingleShot(true);
    QObject::connect(&reopen, &QTimer::timeout, [&] {
        if (window.oComm()->PortOpen()) {
            closePort();
            QTimer::singleShot(std::uniform_int_distribution<int>(100, 1500)(random), [&] {
                if (!window.oComm()->PortOpen())
                    openPort();
            });
            ++counts["user_reopens"];
        }
        reopen.start(std::uniform_int_distribution<int>(20000, 40000)(random));
    });
    reopen.start(std::uniform_int_distribution<int>(20000, 40000)(random));

    QTimer::singleShot(seconds * 1000, [&] {
        presses.stop();
        watch.stop();
        reopen.stop();
        // Let the last reply come in before the window goes.
        QTimer::singleShot(3000, [&] {
            window.Unload();
            QApplication::quit();
        });
    });
    QApplication::exec();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    counts["messages"] = notifier.messages;
    for (const auto& [name, value] : counts)
        std::printf("%s=%ld\n", name.c_str(), value);
    std::printf("peak_rss_kb=%ld\n", usage.ru_maxrss);
    const auto cpuSeconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    std::printf("cpu_user_s=%.2f\ncpu_system_s=%.2f\n", cpuSeconds(usage.ru_utime), cpuSeconds(usage.ru_stime));
    std::printf("seed=%u\n", seed);
    return 0;
}
