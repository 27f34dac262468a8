// The recorder's cost in real use: the main window of the tool on a real serial device (a
// pseudo-terminal with mv48t-sim behind it), real timers and the wall clock. It measures the idle
// window with the port open for a while, then opens the recorder, starts it at a 1 s period and
// measures as long again: the CPU time of the process (getrusage, user and system) and its
// resident memory at the end of each phase. Prints the recorder's CPU time per sample beyond the
// idle window's in the same time, and the memory it adds. Not a test: bench/recorder_rss.sh runs
// it under Xvfb.
//
//   recorder_realtime DEVICE [SECONDS]      default 60 s a phase

#include "bench/WindowOnDevice.h"
#include "serial/cComm.h"
#include "ui/frmRecorder.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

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

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The recorder's sample count, from "样本: N ..." under its chart.
int samples(const QWidget& recorder)
{
    return recorder.findChild<QLabel*>(QStringLiteral("lblCounts"))->text().section(u' ', 1, 1).toInt();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: recorder_realtime DEVICE [SECONDS]\n", stderr);
        return 2;
    }
    const int phaseMs = (argc > 2 ? std::atoi(argv[2]) : 60) * 1000;
    constexpr int SettleMs = 5000;

    WindowOnDevice onDevice(argv[1]);
    frmMain& window = onDevice.window;
    if (!onDevice.opened()) {
        std::fprintf(stderr, "recorder_realtime: %s did not open: %s\n", argv[1], qPrintable(window.statusText()));
        return 1;
    }

    runFor(SettleMs);
    double cpu = cpuSeconds();
    runFor(phaseMs);
    const double idleCpu = cpuSeconds() - cpu;
    const long idleRss = rssKiB();

    window.findChild<QPushButton*>(QStringLiteral("cmdRecorder"))->click();
    frmRecorder* recorder = window.recorder();
    if (!recorder) {
        std::fprintf(stderr, "recorder_realtime: %s\n", qPrintable(window.statusText()));
        return 1;
    }
    recorder->findChild<QComboBox*>(QStringLiteral("cboPeriod"))->setCurrentIndex(0); // 1 s
    recorder->findChild<QPushButton*>(QStringLiteral("cmdRun"))->click();
    runFor(SettleMs);
    const int samplesBefore = samples(*recorder);
    cpu = cpuSeconds();
    runFor(phaseMs);
    const double recorderCpu = cpuSeconds() - cpu;
    const int taken = samples(*recorder) - samplesBefore;
    const long recorderRss = rssKiB();

    std::printf("real time, %d s a phase after %d s to settle, port open at 9600 bit/s\n", phaseMs / 1000,
                SettleMs / 1000);
    std::printf("idle window: CPU %.3f ms/s, VmRSS %ld KiB\n", idleCpu * 1000 / (phaseMs / 1000.0), idleRss);
    std::printf("with the recorder at 1 s: %d samples, CPU %.3f ms/s, VmRSS %ld KiB\n", taken,
                recorderCpu * 1000 / (phaseMs / 1000.0), recorderRss);
    if (taken > 0)
        std::printf("recorder: %.3f ms of CPU per sample beyond the idle window (goal <= 2), %+.1f MiB (goal <= 4)\n",
                    (recorderCpu - idleCpu) * 1000 / taken, static_cast<double>(recorderRss - idleRss) / 1024);
    return taken > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
