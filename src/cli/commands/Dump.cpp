// mv48t dump [--output FILE]: the module's whole configuration as a JSON profile.

#include "cli/OutputFile.h"
#include "cli/Profile.h"
#include "cli/commands/Commands.h"

namespace Cli {

int RunDump(Session& session)
{
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;
    std::vector<Device::Parameter> readable;
    for (const Device::Parameter& p : AllParameters())
        if (p.row->readable)
            readable.push_back(p);
    std::vector<ReadValue> samples;
    if (!session.read(readable, samples, true)) {
        if (session.interrupted())
            session.reportStop("no profile written");
        return ExitDevice;
    }
    const std::string profile = ProfileJson(samples);
    const std::optional<std::string>& file = session.options().output;
    if (!file) {
        session.printer().write(profile);
        return ExitOk;
    }
    if (const std::string why = WriteOutputFile(*file, profile); !why.empty()) {
        // A FIFO's open waits for a reader until a stop signal ends it.
        if (session.env().stopSignal()) {
            session.reportStop("no profile written");
            return session.stopStatus();
        }
        session.say("dump: cannot write '%s': %s", file->c_str(), why.c_str());
        return ExitFile;
    }
    return ExitOk;
}

} // namespace Cli
