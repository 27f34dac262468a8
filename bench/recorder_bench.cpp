// The recorder's cost in the tool: the main window and the recorder's window (shown on the
// offscreen platform, with a CSV recording) on the simulated module, on virtual time at a 1 s
// period. Prints the resident memory after a warm-up and after the samples, and the CPU time
// per sample. The simulated line's record of the frames written is dropped as it goes: it belongs
// to the bench, not to the tool. Not a test: bench/recorder_rss.sh runs it.
//
//   recorder_bench [samples]      default 100000

#include "core/VirtualTime.h"
#include "sim/Mv48tModel.h"
#include "sim/SimulatedLine.h"
#include "ui/Notifier.h"
#include "ui/frmMain.h"
#include "ui/frmRecorder.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class SilentNotifier final : public Notifier {
public:
    void showMessage(const QString&, const QString&, Icon) override {}
};

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
         + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int samples = argc > 1 ? std::atoi(argv[1]) : 100000;
    constexpr int WarmUp = 4000; // more than the hour the chart shows

    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
    VirtualClock clock;
    SimulatedLine line(clock);
    line.attachModule(1); // drifting temperatures
    SilentNotifier notifier;
    frmMain window(
        line, clock, [&clock] { return std::make_unique<VirtualTimer>(clock); }, notifier, settings);
    window.Load();
    window.findChild<QComboBox*>(QStringLiteral("Combt"))->setCurrentIndex(5); // 9600
    window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    window.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    window.show();
    window.showRecorder();
    frmRecorder& recorder = *window.recorder();
    recorder.findChild<QComboBox*>(QStringLiteral("cboPeriod"))->setCurrentIndex(0); // 1 s
    recorder.recordTo(dir.filePath(QStringLiteral("bench.csv")));
    recorder.start();

    const auto run = [&](int count) {
        const int target = recorder.stats().samples() + count;
        while (recorder.stats().samples() < target) {
            clock.advance(1000);
            // Let the windows repaint now and then, as the event loop would between samples.
            if (recorder.stats().samples() % 50 == 0)
                QCoreApplication::processEvents();
            // The simulated line's record of every frame written is the bench's, not the tool's.
            if (recorder.stats().samples() % 1000 == 0)
                line.forgetWritten(1);
        }
    };
    run(WarmUp);
    QCoreApplication::processEvents();
    const long before = rssKiB();
    const double cpuBefore = cpuSeconds();
    run(samples);
    QCoreApplication::processEvents();
    const double cpu = cpuSeconds() - cpuBefore;
    const long after = rssKiB();

    std::printf("samples: %d after a warm-up of %d, 1 s period, CSV recording on\n", samples, WarmUp);
    std::printf("VmRSS before: %ld KiB, after: %ld KiB, growth: %ld KiB (%.2f MiB)\n", before, after, after - before,
                static_cast<double>(after - before) / 1024.0);
    std::printf("CPU: %.1f s in all, %.3f ms per sample (%.3f %% of one core at a 1 s period)\n", cpu,
                cpu * 1000.0 / samples, cpu * 100.0 / samples);
    std::printf("samples in all: %d, of them with a request unanswered or failed: %d\n", recorder.stats().samples(),
                recorder.stats().noReplies() + recorder.stats().failures());
    return after - before < 5 * 1024 ? EXIT_SUCCESS : EXIT_FAILURE;
}
