// mv48t detect: the window's scan of ports and rates with the station-0 probe.

#include "cli/ErrorText.h"
#include "cli/commands/Commands.h"
#include "detect/ScanPlan.h"
#include "modbus/FrameCodec.h"
#include "net/NetworkAddress.h"
#include "serial/Global.h"

namespace Cli {

namespace {

// The table line names a port once when its label and its device are the same text, and leaves out
// the rate when the record's baud text is empty, as it is for a network line.
Layout foundLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Array;
    layout.wrapper = "found";
    layout.csv = {Member("port"), Member("device"), Member("baud")};
    layout.table = [](const Record& r) {
        const std::string port = r.text("port");
        const std::string device = r.text("device");
        const std::string baud = r.text("baud");
        return (port == device ? device : port + "  " + device) + (baud.empty() ? "" : "  " + baud)
             + "  module answers";
    };
    return layout;
}

} // namespace

// Opens each port at one rate after another and sends a single probe each time, until a module
// answers. One hit on any port is enough for ExitOk; a stop by the user decides the status even
// after hits.
int RunDetect(Session& session)
{
    const Options& opt = session.options();
    const std::optional<std::vector<PortEntry>> candidates = session.portsOfCommand();
    if (!candidates)
        return ExitPort;
    // The window's scan plan on these ports, without the rates the serial library cannot set.
    const ByteArray probe = Device::EncodeProbe();
    // The plan is given the probe's length with its checksum, which EncodeProbe's bytes do not
    // include.
    ScanPlan plan = ScanPlan::standard(probe.size() + Modbus::CrcSize);
    // --baud only narrows the plan: a rate the plan lacks is not added.
    std::erase_if(plan.rates,
                  [&](int rate) { return (opt.baud && *opt.baud != rate) || Global::BaudToCode(rate) < 0; });

    const Layout layout = foundLayout();
    const auto out = session.output(layout);
    int hits = 0;
    for (const PortEntry& candidate : *candidates) {
        const std::string label = session.portLabel(candidate.number);
        // A network line is probed once: its device server or gateway has a rate of its own.
        const bool network = Net::IsNetworkPortName(candidate.device);
        // The default rate stands here only so that the loop below runs once; --baud has no effect
        // on a network line.
        const std::vector<int> rates = network ? std::vector<int>{LineSettings{}.baudRate} : plan.rates;
        for (const int rate : rates) {
            // This leaves the rates of one port only; the ports still to come end at the same
            // check, before they are opened.
            if (session.interrupted())
                break;
            Line line;
            line.port = candidate.number;
            line.portName = label == candidate.device ? candidate.device : label + " (" + candidate.device + ")";
            line.settings.baudRate = rate;
            // Only the rate is scanned: parity and stop bits stay as given, or none and 1.
            line.settings.parity = ParityOfArgument(opt.parity.value_or(0)).value_or(Parity::None);
            line.settings.stopBits = opt.stopBits.value_or(1);
            const std::string at = network ? std::string() : " at " + std::to_string(rate) + " bit/s";
            session.progress("detect: " + line.portName + at);
            // A port that does not open is given up with all its remaining rates, and the scan
            // goes on to the next.
            if (session.openLine(line, true) != ExitOk) {
                const PortProblem problem = session.env().lastError(line.port);
                session.say("detect: %s skipped: %s", line.portName.c_str(),
                            problem ? PortProblemMessage(problem).c_str() : "cannot open");
                break;
            }
            // The window's wait for the probe's answer at this rate, unless a timeout is given.
            Modbus::MasterTiming timing = session.timingFor(opt.timeoutMs.value_or(plan.replyWaitMs(rate)));
            // Silence is the usual result at a wrong rate, so repeats would multiply the time of
            // the whole scan.
            timing.retries = 0;
            session.useTiming(timing);
            if (opt.verbose)
                session.say("detect: %s%s", line.portName.c_str(), at.c_str());
            const Modbus::Transaction t = session.transact(probe);
            // Closed before the result is looked at, so that a stop, a silence and a hit all leave
            // the port free for the next opening.
            session.closeLine();
            if (session.interrupted()) {
                session.reportStop("the scan stopped at " + line.portName + at);
                break;
            }
            if (!t.ok())
                continue;
            ++hits;
            Record found;
            found.add("port", label);
            found.add("device", candidate.device);
            // JSON gets null and the table an empty text, since the rate behind a network line is
            // not known here.
            if (network)
                found.add("baud", Json(), "");
            else
                found.add("baud", rate, std::to_string(rate) + " bit/s");
            out->add(found);
            break; // a module answers at one rate: on to the next port
        }
    }
    out->finish();
    // Checked after finish, so the modules found before a stop are still put out.
    if (session.interrupted())
        return session.stopStatus();
    if (hits == 0) {
        session.say("detect: no module answered");
        return ExitDevice;
    }
    return ExitOk;
}

} // namespace Cli
