#pragma once

#include "cli/Environment.h"
#include "cli/Options.h"

namespace Cli {

// Runs the command of the options in the environment; answers the exit status. A write to
// standard output that failed is said, and makes the status ExitFile.
int Run(const Options& options, Environment& env);

} // namespace Cli
