#pragma once

#include "cli/Profile.h"
#include "cli/Session.h"

#include <string>

namespace Cli {

// The text of the profile file, or of standard input for "-"; ExitOk, or the status once said why
// not (after the command's name).
int ReadProfileFile(Session& session, const std::string& path, std::string& text);
// The profile of that file, parsed; ExitOk, or the status once said why not.
int ReadProfile(Session& session, const std::string& path, ProfileEntries& entries);

} // namespace Cli
