#pragma once

#include "cli/Session.h"

// The commands of mv48t, one file each: its checks, its protocol steps over the session, and the
// layout of its records. Each answers the exit status.
namespace Cli {

int RunPorts(Session& session);
int RunGet(Session& session);
int RunSet(Session& session);
int RunDump(Session& session);
int RunApply(Session& session);
int RunWatch(Session& session);
int RunDetect(Session& session);
int RunScan(Session& session);
int RunRead(Session& session);
int RunWrite(Session& session);
int RunRestart(Session& session);
int RunResetComm(Session& session);
int RunProvision(Session& session);

} // namespace Cli
