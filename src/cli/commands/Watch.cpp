// mv48t watch: the four channel temperatures and the module's, one line per sample with the
// local time, until its count or a stop signal; a port whose device went away is opened again.

#include "cli/ErrorText.h"
#include "cli/commands/Commands.h"

#include <algorithm>

namespace Cli {

namespace {

using Device::Parameter;

std::string trimmed(std::string line)
{
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

Layout samplesLayout(const std::vector<Parameter>& parameters)
{
    Layout layout;
    layout.json = Layout::JsonShape::Lines;
    layout.csv = {Member("time")};
    std::string header = Padded("time", 23);
    for (const Parameter& p : parameters) {
        layout.csv.push_back(Member(p.name()));
        header += Padded(p.name(), 19);
    }
    layout.tableHeader = trimmed(header);
    layout.table = [parameters](const Record& r) {
        std::string line = Padded(r.text("time"), 23);
        for (const Parameter& p : parameters)
            line += Padded(r.text(p.name()), 19);
        return trimmed(line);
    };
    return layout;
}

// A value that did not come is null, and "-" in a table.
Record sampleRecord(const std::string& time, const std::vector<Parameter>& parameters,
                    const std::vector<ReadValue>& samples, Wording wording)
{
    // ISO 8601 for programs, "2026-03-01 14:05:09.250" of the same moment for people.
    std::string local = time.substr(0, 23);
    if (local.size() > 10)
        local[10] = ' ';
    Record r;
    r.add("time", time, local);
    for (const Parameter& p : parameters) {
        const auto s = std::find_if(samples.begin(), samples.end(),
                                    [&](const ReadValue& v) { return v.parameter == p; });
        if (s == samples.end())
            r.add(p.name(), nullptr, "-");
        else
            r.add(p.name(), JsonValue(*s), ValueWithUnit(*s, wording));
    }
    return r;
}

} // namespace

int RunWatch(Session& session)
{
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;
    const Options& opt = session.options();
    Environment& env = session.env();
    const std::vector<Parameter> parameters = Expand("temperatures");
    const Layout layout = samplesLayout(parameters);
    const auto out = session.output(layout);
    if (!session.printer().flush())
        return ExitFile;

    bool ok = true;
    const Micros interval = std::chrono::milliseconds(opt.intervalMs);
    Micros next = env.lineTime().now();
    for (long n = 0; !opt.count || n < *opt.count; ++n) {
        if (n > 0) {
            next += interval;
            const Micros now = env.lineTime().now();
            if (next < now)
                next = now; // a slow line: the next sample at once, never a burst to catch up
            if (!env.pause(next - now))
                break;
        }
        if (env.stopSignal())
            break;
        // A port whose device went away is opened again each period, until the device is back.
        if (!session.isOpen()) {
            if (session.openLine(session.line(), true) != ExitOk)
                continue;
            session.say("watch: %s is back", session.line().portName.c_str());
        }
        const std::string time = env.localTime();
        std::vector<ReadValue> samples;
        const bool sampled = session.read(parameters, samples);
        if (session.interrupted())
            break;
        if (session.noModule()) {
            ok = false;
            break;
        }
        if (session.portFailed()) {
            const PortProblem problem = env.lastError(session.line().port);
            session.say("watch: lost %s: %s; opening it again every %d ms", session.line().portName.c_str(),
                        problem ? PortProblemKindText(problem.kind).c_str() : "the port failed", opt.intervalMs);
            session.closeLine();
            ok = false;
            continue;
        }
        ok = sampled && ok;
        out->add(sampleRecord(time, parameters, samples, session.wording()));
        if (!session.printer().flush())
            break;
    }
    return ok ? ExitOk : ExitDevice;
}

} // namespace Cli
