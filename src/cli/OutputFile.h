#pragma once

#include <string>
#include <string_view>

namespace Cli {

// Writes text to the file an -o option names. A regular file, or one that does not exist yet, is
// replaced whole or not at all: the text goes to a new file created beside it (never through a
// symbolic link), which takes the old file's mode (a new one 0666 less the umask), is synced, and
// is renamed over it. A symbolic link to a regular file stays, and the file it points to is
// replaced. Anything else (a device, a FIFO, a link to one, a link to nothing) is written into
// as it is, as a shell's redirection does. Answers why it failed ("No space left on device"),
// empty on success.
std::string WriteOutputFile(const std::string& path, std::string_view text);

} // namespace Cli
