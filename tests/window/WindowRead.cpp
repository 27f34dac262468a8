// The main window on the real event loop and serial library, read through: opens COM1 of the
// settings file's [Ports] at 9600 bit/s, picks the first channel and relay, presses every 读取
// button in turn, each once the line has gone quiet after the one before, and prints every box and list of the window as objectName=text,
// sorted. Run on Linux and on Windows against the same simulated module, the two prints agree.
//
//   mv48t-window-read SETTINGS_FILE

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
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <cstdio>
#include <map>

namespace {

class PrintingNotifier final : public Notifier {
public:
    void showMessage(const QString& text, const QString&, Icon) override
    {
        std::fprintf(stderr, "message: %s\n", text.toStdString().c_str());
    }
};

// Lets the window run until the line has been quiet for quietMs after some traffic, or for
// quietMs with none at all (a press that only says something), or timeoutMs.
void runUntilQuiet(const int& trafficSeen, int before, int quietMs, int timeoutMs)
{
    const QDeadlineTimer end(timeoutMs);
    const QDeadlineTimer none(quietMs * 3);
    int last = trafficSeen;
    QDeadlineTimer quiet(quietMs);
    while (!end.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (trafficSeen != last) {
            last = trafficSeen;
            quiet.setRemainingTime(quietMs);
        }
        if ((trafficSeen != before && quiet.hasExpired()) || (trafficSeen == before && none.hasExpired()))
            return;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mv48t-window-read SETTINGS_FILE\n");
        return 2;
    }
    QApplication app(argc, argv);
    QSettings settings(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
    QtSio sio(PortMap::load(settings));
    SteadyTickSource ticks;
    PrintingNotifier notifier;
    const auto makeTimer = [] { return std::make_unique<QtWindowTimer>(); };
    frmMain window(sio, ticks, makeTimer, notifier, settings, {}, [&sio](int port) { return sio.lastError(port); });
    window.Load();
    window.show();

    int trafficSeen = 0;
    const Subscription traffic =
        window.exchange()->TrafficSeen.subscribe([&](const Exchange::Traffic&) { ++trafficSeen; });

    auto* ports = window.control<QComboBox>(QStringLiteral("ComboPort"));
    auto* rates = window.control<QComboBox>(QStringLiteral("Combt"));
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM1")));
    rates->setCurrentIndex(rates->findText(QStringLiteral("9600")));
    window.control<QPushButton>(QStringLiteral("cmdOpenPort"))->click();
    if (!window.oComm()->PortOpen()) {
        std::fprintf(stderr, "mv48t-window-read: COM1 did not open\n");
        return 1;
    }
    // The first channel and relay, as a user picks them before reading theirs.
    for (const char* name : {"CHx", "DACch"})
        if (auto* list = window.control<QComboBox>(QString::fromLatin1(name)); list && list->count() > 0)
            list->setCurrentIndex(0);
    for (const Device::RequestButton& b : Device::RequestButtons()) {
        auto* button = window.control<QPushButton>(QString::fromLatin1(b.name.data(), static_cast<int>(b.name.size())));
        if (!button || button->text() != QStringLiteral("读取"))
            continue;
        const int before = trafficSeen;
        button->click();
        runUntilQuiet(trafficSeen, before, 300, 5000);
    }

    std::map<QString, QString> shown;
    for (const QLineEdit* box : window.findChildren<QLineEdit*>())
        if (!box->objectName().isEmpty())
            shown[box->objectName()] = box->text();
    for (const QComboBox* list : window.findChildren<QComboBox*>())
        if (!list->objectName().isEmpty() && !list->isEditable())
            shown[list->objectName()] = list->currentText();
    for (const auto& [name, text] : shown)
        std::printf("%s=%s\n", name.toUtf8().constData(), text.toUtf8().constData());
    return 0;
}
