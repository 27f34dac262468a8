/*
 * Carries one command from its parsed options to the exit status: help and version are answered
 * first, and everything else goes through one switch. The Session made here lives for the whole
 * run, so the line is closed and the output flushed after the command's routine has returned. On
 * the way out the status can be replaced, first after a stop signal, then after a failed flush.
 */
#include "cli/Run.h"

#include "cli/Session.h"
#include "cli/commands/Commands.h"

#include <cstring>

namespace Cli {

namespace {

// Each command's routine; a command the enum gains and this lacks stops the build (-Wswitch).
int runCommandOf(Session& session)
{
    switch (session.options().command) {
    case Command::Ports: return RunPorts(session);
    case Command::Get: return RunGet(session);
    case Command::Set: return RunSet(session);
    case Command::Dump: return RunDump(session);
    case Command::Apply: return RunApply(session);
    case Command::Watch: return RunWatch(session);
    case Command::Detect: return RunDetect(session);
    case Command::Scan: return RunScan(session);
    case Command::Read: return RunRead(session);
    case Command::Write: return RunWrite(session);
    case Command::Restart: return RunRestart(session);
    case Command::ResetComm: return RunResetComm(session);
    case Command::Provision: return RunProvision(session);
    case Command::None: break;
    }
    return ExitUsage;
}

int runCommand(Session& session)
{
    const Options& opt = session.options();
    // Help goes before version, and both go before the command, so neither of them runs a routine.
    if (opt.help) {
        const std::string help = opt.command == Command::None ? Usage() : CommandUsage(opt.command);
        session.printer().write(help);
        return ExitOk;
    }
    if (opt.version) {
        session.printer().write(VersionText());
        return ExitOk;
    }
    return runCommandOf(session);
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
    // A failure the command already had keeps its own status; only a success turns into ExitFile.
    return status == ExitOk ? ExitFile : status;
}

} // namespace Cli
