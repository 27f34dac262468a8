// mv48t watch [NAME...]: the parameters named (the four channel temperatures and the module's by
// default), one line per sample with the local time, or one per station and sample, until its
// count or a stop signal; a port whose device went away is opened again.

#include "cli/ErrorText.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Samples.h"

#include <algorithm>
#include <map>
#include <set>

namespace Cli {

namespace {

// The sensor errors of each station, said once when they come and once when they go.
class SensorWatch {
public:
    // Takes a station's sensor errors of this sample, sorted.
    void take(Session& session, int station, const std::vector<std::string>& errors, bool several)
    {
        const std::vector<std::string>& known = m_errors[station];
        std::vector<std::string> come;
        std::vector<std::string> gone;
        std::set_difference(errors.begin(), errors.end(), known.begin(), known.end(), std::back_inserter(come));
        std::set_difference(known.begin(), known.end(), errors.begin(), errors.end(), std::back_inserter(gone));
        SaySensorErrors(session, come, several ? std::optional(station) : std::nullopt);
        const std::string where = several ? "station " + std::to_string(station) + ": " : std::string();
        if (!gone.empty())
            session.say("watch: %s%s %s a temperature again", where.c_str(), Listed(gone).c_str(),
                        gone.size() > 1 ? "read" : "reads");
        m_errors[station] = errors;
        m_seen = m_seen || !errors.empty();
    }
    // Whether any sample read a sensor error.
    bool seen() const { return m_seen; }

private:
    std::map<int, std::vector<std::string>> m_errors; // each sorted
    bool m_seen = false;
};

} // namespace

int RunWatch(Session& session)
{
    const Options& opt = session.options();
    std::string error;
    const auto chosen =
        ReadableParameters(opt.arguments.empty() ? std::vector<std::string>{"temperatures"} : opt.arguments, error);
    if (!chosen) {
        session.say("watch: %s", error.c_str());
        return ExitUsage;
    }
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;
    Environment& env = session.env();
    const bool several = !opt.stations.empty();
    const std::vector<int> stations = several ? opt.stations : std::vector<int>{session.station()};
    const SampleColumns columns{true, several, *chosen};
    const Layout layout = SamplesLayout(columns);
    const auto out = session.output(layout);
    if (!session.printer().flush())
        return ExitFile;

    bool ok = true;
    SensorWatch sensors;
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
        bool stop = false;
        for (const int station : stations) {
            if (several)
                session.useStation(station);
            SampleRow row;
            row.time = time;
            const bool sampled = ReadSampleRow(session, *chosen, row);
            if (session.interrupted()) {
                stop = true;
                break;
            }
            // Of one station, a module that never answered ends the watch; of several, it is a row.
            if (session.noModule() && !several) {
                ok = false;
                stop = true;
                break;
            }
            if (session.portFailed()) {
                const PortProblem problem = env.lastError(session.line().port);
                session.say("watch: lost %s: %s; opening it again every %d ms", session.line().portName.c_str(),
                            problem ? PortProblemKindText(problem.kind).c_str() : "the port failed", opt.intervalMs);
                session.closeLine();
                ok = false;
                break;
            }
            ok = sampled && ok;
            std::vector<std::string> errors = SensorErrors(row.values);
            std::sort(errors.begin(), errors.end());
            sensors.take(session, station, errors, several);
            out->add(SampleRecord(columns, row, session.wording()));
            if (!session.printer().flush()) {
                stop = true;
                break;
            }
        }
        if (stop)
            break;
    }
    return !ok ? ExitDevice : sensors.seen() ? ExitSensor : ExitOk;
}

} // namespace Cli
