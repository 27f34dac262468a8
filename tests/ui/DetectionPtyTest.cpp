#include "core/TickSource.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "platform/QtWindowTimer.h"
#include "tests/platform/PtyPair.h"
#include "tests/sim/SimProgram.h"
#include "tests/ui/ScanLines.h"
#include "tests/ui/WindowFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace {

using namespace ScanLines;

// COM1: about 6.5 s of unanswered probes; COM2: two more, then the reply at 1200 baud.
constexpr qint64 ScanLimitMs = 20000;

// The scan over real pseudo-terminals on real time: COM1 is a terminal nobody answers on, COM2 the
// mv48t-sim program's, answering at 1200 baud only; no other port is mapped, so 3 to 16 fail at
// once. The window runs on Qt timers and the event loop, as in the program.
TEST(DetectionOnPseudoTerminals, FindsTheModuleAtItsPortAndRate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("sim"));
    SimProgram sim({"--link", link, "--baud", "1200"});
    ASSERT_FALSE(sim.slavePath.empty()) << "mv48t-sim did not start";
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    PtyPair unanswered;
    ASSERT_TRUE(unanswered.isOpen());

    QSettings settings(dir.filePath(QStringLiteral("mv48t-tool.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Ports/COM1"), unanswered.slavePath());
    settings.setValue(QStringLiteral("Ports/COM2"), link);
    settings.sync();
    QtSio sio(PortMap::load(settings));
    SteadyTickSource ticks;
    RecordingNotifier notifier;
    frmMain window(
        sio, ticks, [] { return std::make_unique<QtWindowTimer>(); }, notifier, settings);
    window.Load();
    const qsizetype monitorAtLoad = window.monitorText().size();

    window.control<QPushButton>(QStringLiteral("Command1"))->click();
    QElapsedTimer elapsed;
    elapsed.start();
    while (window.oAC() && elapsed.elapsed() < ScanLimitMs) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }

    ASSERT_EQ(window.oAC(), nullptr) << "no end of the scan within " << ScanLimitMs << " ms";
    const ByteArray reply = WithCrc("00 03 0A 00 00 00 00 00 00 00 00 00 00");
    const QStringList expected = silentPort(1) + attemptsBefore(2, 1200) + QStringList{start(2, 1200)} + received(reply)
                               + QStringList{end(2, 1200, true), ScanDone};
    EXPECT_EQ(linesAfter(window.monitorText(), monitorAtLoad), expected);
    EXPECT_EQ(window.control<QComboBox>(QStringLiteral("ComboPort"))->currentText(), "COM2");
    EXPECT_EQ(window.control<QComboBox>(QStringLiteral("Combt"))->currentText(), "1200");
    EXPECT_FALSE(window.oComm()->PortOpen());
    EXPECT_TRUE(notifier.messages.empty()) << notifier.texts().join(u'|').toStdString();
}

} // namespace
