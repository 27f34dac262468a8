#include "core/TickSource.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "platform/QtWindowTimer.h"
#include "tests/ui/WindowFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <signal.h>

namespace {

constexpr qint64 ReplyLimitMs = 5000;

// The window as ./run.sh starts it for a new user, on real time: scripts/simulator.sh starts the
// mv48t-sim program, here at 19200 bit/s, and writes the window's throwaway settings. They select
// the module's rate, so the first "打开" and "读取" get a reply, and put the traffic log in the
// throwaway folder.
TEST(RunSettings, SelectTheModulesRateAndKeepTheTrafficLogInTheThrowawayFolder)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString buildDir = QDir::cleanPath(QFileInfo(QStringLiteral(MV48T_SIM_PROGRAM)).absolutePath() + "/..");
    // The script stays while the module runs, and says the module's process id once it is ready.
    QProcess script;
    script.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("source \"$0/scripts/simulator.sh\" && start_simulator \"$1\" \"$2\" --baud 19200 "
                                 "--no-drift --time-limit 60 && write_window_settings \"$2\" && echo \"$sim_pid\" "
                                 "&& wait \"$sim_pid\""),
                  QStringLiteral(MV48T_SOURCE_DIR), buildDir, work.path()});
    QElapsedTimer elapsed;
    elapsed.start();
    while (!script.canReadLine() && script.state() != QProcess::NotRunning && elapsed.elapsed() < 10000)
        script.waitForReadyRead(100);
    const qint64 simPid = script.readLine().trimmed().toLongLong();
    ASSERT_GT(simPid, 0) << script.readAllStandardError().toStdString();
    const auto stopModule = qScopeGuard([&] {
        ::kill(static_cast<pid_t>(simPid), SIGTERM);
        script.waitForFinished(5000);
    });

    QSettings settings(work.filePath(QStringLiteral("config/mv48t-tool/mv48t-tool.conf")), QSettings::IniFormat);
    QtSio sio(PortMap::load(settings));
    SteadyTickSource ticks;
    RecordingNotifier notifier;
    frmMain window(
        sio, ticks, [] { return std::make_unique<QtWindowTimer>(); }, notifier, settings);
    window.Load();
    EXPECT_EQ(window.control<QComboBox>(QStringLiteral("ComboPort"))->currentText(), "COM1");
    EXPECT_EQ(window.control<QComboBox>(QStringLiteral("Combt"))->currentText(), "19200");
    ASSERT_EQ(window.trafficLogPath(), work.filePath(QStringLiteral("traffic.log")));
    window.setTrafficLogActive(true);

    window.control<QPushButton>(QStringLiteral("cmdOpenPort"))->click();
    ASSERT_TRUE(window.oComm()->PortOpen()) << window.statusText().toStdString();
    window.control<QLineEdit>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    window.control<QPushButton>(QStringLiteral("Command20"))->click(); // 读取 the station address
    auto* station = window.control<QLineEdit>(QStringLiteral("fhGPRSaddr"));
    elapsed.restart();
    while (station->text() != QStringLiteral("1") && elapsed.elapsed() < ReplyLimitMs) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    EXPECT_EQ(station->text(), QStringLiteral("1")) << window.monitorText().toStdString();

    QFile log(work.filePath(QStringLiteral("traffic.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(" RX 01 03 02 00 01 ")) << "the reply in the throwaway folder's log";
}

} // namespace
