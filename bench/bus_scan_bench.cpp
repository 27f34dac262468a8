// The bus scan's cost of a silent station, in real time: the command line's driver over the Modbus
// master and Qt Serial Port, against mv48t-sim on a pseudo-terminal with one module at station 1,
// which paces its reply bytes at the line rate. At each rate the scan reads station 00 (which
// finds the module and times its answer) and then every station 1 to 247; stations 2 to 247 are
// silent. Their mean cost is set against the floor of each: the request's line time and the wait
// the scan set for a reply to begin (the 3.5 characters, the first one, and the turnaround heard
// at station 00 with its margin). Then the same with the module at another rate, so that nobody
// answers station 00 and the sweep looks for other devices with its short wait: all 247 stations
// are silent. Not a test: run it by hand.
//
//   bus_scan_bench [rates...]      default 9600 115200

#include "detect/BlockingBusScan.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "tests/support/DeviceLineTime.h"

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Micros = BusScan::Micros;

constexpr int Port = 1;

double ms(Micros us) { return static_cast<double>(us.count()) / 1000.0; }

struct Result {
    bool ok = false;
    Micros request{0}, wait{0}, perStation{0}, sweep{0};
};

// The module at station 1 answers at the rate scanned, or at another one.
Result measure(int rate, bool moduleAnswers)
{
    const int moduleRate = moduleAnswers ? rate : rate == 9600 ? 19200 : 9600;
    // Stations 2 to 247 are silent, or all of them.
    const int firstSilent = moduleAnswers ? 2 : 1;
    QProcess sim;
    sim.start(QStringLiteral(MV48T_SIM_PROGRAM),
              {"--module", QStringLiteral("1@%1").arg(moduleRate), "--no-drift", "--time-limit", "600"});
    if (!sim.waitForReadyRead(10000) || !sim.canReadLine()) {
        std::fprintf(stderr, "mv48t-sim did not start\n");
        return {};
    }
    const QString path = QString::fromUtf8(sim.readLine().trimmed());
    SerialDevice device;
    device.path = path;
    QtSio sio(PortMap::fromDevices({device}));
    DeviceLineTime time(sio);

    BusScan::Plan plan;
    plan.rates = {rate};
    plan.sweepEverywhere = true;
    BusScan scan(plan);
    Modbus::MasterTiming timing;
    timing.minReplySilence = std::chrono::milliseconds(50); // as the command line has it on pseudo-terminals
    BlockingBusScan blocking(sio, Port, time, timing);

    Result r;
    Clock::time_point sweepStart, silentStart, end;
    blocking.run(scan, [&](const BusScan& s) {
        const BusScan::Progress p = s.currentProgress();
        if (p.station == 1) {
            sweepStart = Clock::now();
            r.wait = s.current()->wait;
            r.request = CharacterTime(s.current()->line) * 8;
        }
        if (p.station == firstSilent && !s.current()->confirm)
            silentStart = Clock::now();
    });
    end = Clock::now();
    sim.kill();
    sim.waitForFinished();
    const bool foundAsPlaced = moduleAnswers ? scan.modules().size() == 1 && scan.modules().front().station == 1
                                             : scan.modules().empty();
    if (!foundAsPlaced || !scan.collisions().empty()) {
        std::fprintf(stderr, "at %d bit/s the scan did not find %s\n", rate,
                     moduleAnswers ? "the module at station 1 alone" : "that nobody answers");
        return {};
    }
    r.ok = true;
    r.perStation = std::chrono::duration_cast<Micros>(end - silentStart) / (BusScan::LastStation - firstSilent + 1);
    r.sweep = std::chrono::duration_cast<Micros>(end - sweepStart);
    return r;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<int> rates;
    for (int i = 1; i < argc; ++i)
        rates.push_back(std::atoi(argv[i]));
    if (rates.empty())
        rates = {9600, 115200};

    bool met = true;
    for (const bool moduleAnswers : {true, false}) {
        if (!moduleAnswers)
            std::printf(
                "nobody at station 00 (the module at another rate): the sweep's short wait for other devices\n");
        for (const int rate : rates) {
            const Result r = measure(rate, moduleAnswers);
            if (!r.ok)
                return EXIT_FAILURE;
            const Micros floor = r.request + r.wait;
            const double ratio = static_cast<double>(r.perStation.count()) / static_cast<double>(floor.count());
            std::printf("%6d bit/s: a silent station %.2f ms, its floor %.2f ms (request %.2f ms, wait %.2f ms): "
                        "ratio %.3f; stations 1-247 %.2f s\n",
                        rate, ms(r.perStation), ms(floor), ms(r.request), ms(r.wait), ratio,
                        static_cast<double>(r.sweep.count()) / 1e6);
            const Micros mostAt9600 = moduleAnswers ? Micros{25'000} : Micros{60'000};
            met = met && ratio <= 1.1
               && (rate != 9600 || (r.perStation <= mostAt9600 && (!moduleAnswers || r.sweep <= Micros{6'500'000})));
        }
    }
    std::printf("goals (at 9600 bit/s at most 25 ms a silent station and 6.5 s for 1-247, at most 60 ms where nobody "
                "answered station 00; at every rate at most 1.1 times the floor): %s\n",
                met ? "met" : "missed");
    return met ? EXIT_SUCCESS : EXIT_FAILURE;
}
