// mv48t scan: every module on the line of a port, its station, rate, parity and stop bits.

#include "cli/ErrorText.h"
#include "cli/commands/Commands.h"
#include "detect/BlockingBusScan.h"
#include "detect/BusScan.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace Cli {

namespace {

std::string stationText(int station) { return station == 0 ? "00" : std::to_string(station); }

Layout foundLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Array;
    layout.wrapper = "found";
    layout.csv = {Member("port"),        Member("station"),   Member("baud"), Member("line"),
                  Member("hardware-id"), Member("answer-ms"), Member("note")};
    layout.table = [](const Record& r) {
        std::string text = r.text("port") + "  station " + Padded(r.text("station"), 3);
        if (!r.text("baud").empty())
            text += " " + Padded(r.text("baud"), 12) + r.text("line");
        // A collision's row is its note alone.
        if (r.text("answer-ms").empty())
            return text + "  " + r.text("note");
        text += "  hardware id " + Padded(r.text("hardware-id"), 5) + " answers in " + r.text("answer-ms");
        return r.text("note").empty() ? text : text + "; " + r.text("note");
    };
    return layout;
}

// A record's line settings: none on a network line, whose server or gateway has its own.
void addLine(Record& r, const LineSettings& line, bool network)
{
    if (network) {
        r.add("baud", Json());
        r.add("line", Json());
        return;
    }
    r.add("baud", line.baudRate, std::to_string(line.baudRate) + " bit/s");
    r.add("line", FrameText(line));
}

Record moduleRecord(const std::string& port, const BusScan::Module& m, bool network)
{
    Record r;
    r.add("port", port);
    r.add("station", m.station);
    addLine(r, m.line, network);
    if (m.hardwareId)
        r.add("hardware-id", *m.hardwareId);
    else
        r.add("hardware-id", Json(), "-");
    // In tenths of a millisecond, rounded down.
    const double ms = std::floor(static_cast<double>(m.answerTime.count()) / 100.0) / 10.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    r.add("answer-ms", ms, text);
    // A station written but not yet in effect: the module answers at the other one until it restarts.
    if (m.stationRegister && *m.stationRegister != m.station)
        r.add("note", "station register " + std::to_string(*m.stationRegister) + ", in effect after a restart");
    else
        r.add("note", Json());
    return r;
}

Record collisionRecord(const std::string& port, const BusScan::Collision& c, bool network)
{
    Record r;
    r.add("port", port);
    r.add("station", c.station);
    addLine(r, c.line, network);
    r.add("hardware-id", Json());
    r.add("answer-ms", Json());
    r.add("note", "several modules answer at station " + std::to_string(c.station));
    return r;
}

std::string progressText(const BusScan& scan, bool network)
{
    const BusScan::Progress p = scan.currentProgress();
    std::string text = "scan: ";
    if (!network)
        text += std::to_string(p.line.baudRate) + " bit/s " + FrameText(p.line) + " (" + std::to_string(p.lineNumber)
              + " of " + std::to_string(p.lineCount) + "), ";
    text += "station " + stationText(p.station) + ", " + std::to_string(p.found) + " found";
    if (p.collisions > 0)
        text += ", " + std::to_string(p.collisions) + " collisions";

    return text + ", about " + std::to_string(std::chrono::ceil<std::chrono::seconds>(p.left).count()) + " s left";
}

} // namespace

int RunScan(Session& session)
{
    const Options& opt = session.options();
    if (const int status = session.chooseLine(); status != ExitOk)
        return status;
    const Line& line = session.line();
    const bool network = line.network();

    // Without --all-rates, the rate chosen alone: the one a user names or last opened the port at.
    BusScan::Plan plan;
    plan.networkLine = network;
    plan.rates = opt.allRates ? BusScan::moduleRates() : std::vector<int>{line.settings.baudRate};
    plan.parities = opt.allParities ? BusScan::allParities() : std::vector<Parity>{line.settings.parity};
    plan.stopBits = line.settings.stopBits;
    plan.firstStation = opt.firstStation;
    plan.lastStation = opt.lastStation;
    plan.sweepEverywhere = opt.sweep;
    if (opt.waitMs)
        plan.wait = std::chrono::milliseconds(*opt.waitMs);
    BusScan scan(plan);

    const std::string port = session.portLabel(line.port);
    const Layout layout = foundLayout();
    const auto out = session.output(layout);
    std::size_t modulesShown = 0;
    std::size_t collisionsShown = 0;
    const auto showFinds = [&] {
        for (; modulesShown < scan.modules().size(); ++modulesShown)
            out->add(moduleRecord(port, scan.modules()[modulesShown], network));
        for (; collisionsShown < scan.collisions().size(); ++collisionsShown)
            out->add(collisionRecord(port, scan.collisions()[collisionsShown], network));
    };

    if (opt.verbose)
        session.say("scan: %s, %s", line.portName.c_str(),
                    network ? "a network line: the stations once, without a rate"
                            : (std::to_string(plan.rates.size() * plan.parities.size()) + " line settings").c_str());
    // The master's own least silences: a frame that garbles ends after 3.5 characters of quiet,
    // so that the time the slowest module took at station 0, which sets the sweep's wait, is not
    // lengthened by a longer one. The bytes that come later are listened to all the same. A Modbus
    // TCP gateway frames by its headers: no silence there.
    Modbus::MasterTiming timing;
    timing.framedBySilence = !line.modbusTcp();
    BlockingBusScan blocking(session.env().sio(), line.port, session.env().lineTime(), timing,
                             [&](Micros at, const Modbus::LineEvent& event) {
                                 session.trace(at, event, scan.current() ? scan.current()->wait : Micros{0});
                             });
    bool lowLatencySaid = false;
    bool otherDevicesSaid = false;
    // Where a stop would leave the scan: the step to come.
    const auto stepText = [&](const BusScan& s) {
        const BusScan::Step& step = *s.current();
        return (network ? "" : std::to_string(step.line.baudRate) + " bit/s " + FrameText(step.line) + ", ")
             + "station " + stationText(step.station);
    };
    std::string stoppedAt = scan.current() ? stepText(scan) : std::string();
    // A line setting that does not take is skipped; a port that fails otherwise (a network port
    // that does not connect) ends the scan.
    std::size_t refusalsSeen = 0;
    PortProblem portProblem;
    const BlockingBusScan::End end = blocking.run(scan, [&](const BusScan& s) {
        for (; refusalsSeen < s.refusedLines().size(); ++refusalsSeen) {
            const PortProblem problem = session.env().lastError(line.port);
            if (problem && problem.kind != PortProblem::Kind::SettingsRefused) {
                portProblem = problem;
                scan.stop();
                return;
            }
        }
        if (opt.verbose && !lowLatencySaid && blocking.lowLatency()) {
            session.say("scan: the serial driver passes bytes on at once (low latency) while the scan runs");
            lowLatencySaid = true;
        }
        showFinds();
        if (!s.current())
            return;
        // Said once, above the progress line, which has no room for it.
        if (!otherDevicesSaid && s.currentProgress().otherDevices) {
            const std::string at = network ? ""
                                           : " at " + std::to_string(s.current()->line.baudRate) + " bit/s "
                                                 + FrameText(s.current()->line);
            session.say(
                "scan: no module answered station 00%s, so none is there: the sweep looks for other devices, "
                "%lld ms a station (--wait MS for slower ones)",
                at.c_str(),
                static_cast<long long>(std::chrono::ceil<std::chrono::milliseconds>(s.current()->wait).count()));
            otherDevicesSaid = true;
        }
        session.progress(progressText(s, network));
        stoppedAt = stepText(s);
    });
    session.clearProgress();
    showFinds();
    out->finish();

    const auto cannotUse = [&](const PortProblem& problem) {
        // The message of a problem with its device names the device already.
        if (problem && !problem.device.empty())
            session.say("scan: cannot use %s", PortProblemMessage(problem).c_str());
        else
            session.say("scan: cannot use %s: %s", line.portName.c_str(),
                        problem ? PortProblemMessage(problem).c_str() : "failed");
    };
    if (portProblem) {
        cannotUse(portProblem);
        return ExitPort;
    }
    for (const LineSettings& refused : scan.refusedLines())
        session.say("scan: %s does not take %d bit/s %s: skipped", line.portName.c_str(), refused.baudRate,
                    FrameText(refused).c_str());
    if (opt.verbose && !network && !blocking.lowLatency())
        session.say("scan: the serial driver has no low-latency flag here: it passes bytes on at its own pace");
    switch (end) {
    case BlockingBusScan::End::Interrupted:
        session.reportStop("stopped before " + stoppedAt + "; the modules found so far are listed");
        return session.stopStatus();
    case BlockingBusScan::End::PortFailed: cannotUse(session.env().lastError(line.port)); return ExitPort;
    case BlockingBusScan::End::Done: break;
    }
    // Modules that only collide were found all the same: their rows say where.
    if (scan.modules().empty() && scan.collisions().empty()) {
        // At the one rate chosen, where it came from: a module may answer at another.
        const std::string at = network || opt.allRates ? std::string() : " at " + line.rateText();
        session.say("scan: no module answered%s", at.c_str());
        return ExitDevice;
    }
    return ExitOk;
}

} // namespace Cli
