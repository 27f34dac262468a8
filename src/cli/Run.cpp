#include "cli/Run.h"

#include "cli/Session.h"
#include "cli/commands/Commands.h"

#include <cstring>

namespace Cli {

namespace {

struct CommandEntry {
    Command command;
    int (*run)(Session&);
};

// clang-format off
constexpr CommandEntry CommandTable[] = {
    {Command::Ports, RunPorts},     {Command::Get, RunGet},         {Command::Set, RunSet},
    {Command::Dump, RunDump},       {Command::Apply, RunApply},     {Command::Watch, RunWatch},
    {Command::Detect, RunDetect},   {Command::Scan, RunScan},       {Command::Read, RunRead},
    {Command::Write, RunWrite},     {Command::Restart, RunRestart}, {Command::ResetComm, RunResetComm},
    {Command::Provision, RunProvision},
};
// clang-format on

int runCommand(Session& session)
{
    const Options& opt = session.options();
    if (opt.help) {
        const std::string help = opt.command == Command::None ? Usage() : CommandUsage(opt.command);
        session.printer().write(help);
        return ExitOk;
    }
    if (opt.version) {
        session.printer().write(VersionText());
        return ExitOk;
    }
    for (const CommandEntry& entry : CommandTable)
        if (entry.command == opt.command)
            return entry.run(session);
    return ExitUsage;
}

} // namespace

int Run(const Options& options, Environment& env)
{
    Session session(options, env);
    int status = runCommand(session);
    session.closeLine();
    // Watch ends at a stop signal as at its count; provision tells its own.
    if (session.interrupted() && options.command != Command::Watch && options.command != Command::Provision)
        status = session.stopStatus();
    if (session.printer().flush())
        return status;
    session.say("cannot write to standard output: %s", std::strerror(session.printer().error()));
    return status == ExitOk ? ExitFile : status;
}

} // namespace Cli
