// The read-all of "参数配置" in real use: the main window on a real serial device (a pseudo-terminal
// with mv48t-sim behind it) at 9600 bit/s, real timers and the wall clock. It times RUNS read-alls
// and prints the median against the line time of their frames (the bytes of the requests and the
// replies at 10 and 11 bits a character), and against the floor the window's exchange sets (each
// reply is taken 100 ms after the line falls silent plus its 300 ms reply delay). While a read-all
// runs it keeps a 10 ms timer and the main window's "设备温度 读取" going: the worst lateness of the
// timer and the press's answer time, beside the same press on an idle line, tell whether the main
// window stays responsive. Not a test: bench/parameters_readall.sh runs it.
//
//   parameters_readall DEVICE [RUNS]      default 5 runs

#include "bench/WindowOnDevice.h"
#include "cli/ReadPlan.h"
#include "cli/Values.h"
#include "modbus/Exchange.h"
#include "modbus/FrameCodec.h"
#include "modbus/ReplyMatch.h"
#include "serial/cComm.h"
#include "ui/frmParameters.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Runs the event loop until the condition holds (looked at every millisecond), for 60 s at most;
// the milliseconds it took.
double runUntil(const std::function<bool()>& holds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (holds() || elapsed.elapsed() > 60000)
            loop.quit();
    });
    look.start();
    loop.exec();
    return static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: parameters_readall DEVICE [RUNS]\n", stderr);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    WindowOnDevice onDevice(argv[1]);
    frmMain& window = onDevice.window;
    if (!onDevice.opened()) {
        std::fprintf(stderr, "parameters_readall: %s did not open: %s\n", argv[1], qPrintable(window.statusText()));
        return 1;
    }
    window.findChild<QPushButton*>(QStringLiteral("cmdParameters"))->click();
    frmParameters* parameters = window.parameters();
    auto* press = window.findChild<QPushButton*>(QStringLiteral("Command37"));
    auto* answer = window.findChild<QLineEdit*>(QStringLiteral("device_Temp"));
    const auto pressAndWait = [&] {
        press->click();
        return runUntil([&] { return !answer->text().trimmed().isEmpty(); });
    };

    // The line time of a read-all's frames: each request and the reply that answers it.
    const std::vector<Cli::ReadBlock> plan = Cli::PlanReads(parameters->parameters(), 1,
                                                            Device::ChannelResolution::Tenths);
    std::size_t bytes = 0;
    for (const Cli::ReadBlock& block : plan) {
        ByteArray frame = block.request;
        appendCrc(frame);
        bytes += frame.size() + Modbus::expectedReplySize(frame).value_or(0);
    }
    const double lineMs10 = static_cast<double>(bytes) * 10 * 1000 / 9600;
    const double lineMs11 = static_cast<double>(bytes) * 11 * 1000 / 9600;
    const double floorMs = static_cast<double>(plan.size()) * (100 + Exchange::ReplyDelayMs);

    std::vector<double> idlePress;
    for (int i = 0; i < runs; ++i)
        idlePress.push_back(pressAndWait());

    std::vector<double> reads;
    std::vector<double> busyPress;
    double worstLateness = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstLateness = std::max(worstLateness, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 10);
            sinceTick.restart();
        });
        QElapsedTimer elapsed;
        elapsed.start();
        parameters->readAll();
        sinceTick.start();
        tick.start();
        // A while into the read, when the first reply has come: a press sent in the very
        // milliseconds a request is on its way would run into it on the wire.
        runUntil([&] { return elapsed.elapsed() >= 200; });
        busyPress.push_back(pressAndWait());
        runUntil([&] { return !parameters->busy(); });
        reads.push_back(static_cast<double>(elapsed.nsecsElapsed()) / 1e6);
        tick.stop();
    }

    const double read = median(reads);
    std::printf("medians of %d runs at 9600 bit/s, %zu read requests, %zu bytes on the line\n", runs, plan.size(),
                bytes);
    std::printf("read-all: %.1f ms; line time of its frames %.1f ms at 10 bits, %.1f ms at 11 bits\n", read, lineMs10,
                lineMs11);
    std::printf("read-all ratio: %.2f of the line time at 10 bits (goal <= 1.2), %.2f of the exchange's floor of "
                "%.0f ms (%zu replies x 400 ms)\n",
                read / lineMs10, read / floorMs, floorMs, plan.size());
    std::printf("the main window meanwhile: its press answered in %.1f ms (idle line: %.1f ms), a 10 ms timer at "
                "most %.1f ms late\n",
                median(busyPress), median(idlePress), worstLateness);
    return EXIT_SUCCESS;
}
