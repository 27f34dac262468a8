#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What mv48t-tool does with its command line. Before Qt starts: --help and --version work without
// a display, and a missing display is named in one line instead of Qt's abort; of Qt's own options
// only those that choose the display (-platform, -display) are read. QApplication then takes out
// every option it knows, and whatever it leaves is refused with the usage.
namespace CommandLine {

enum class Action { Run, ShowHelp, ShowVersion, UsageError, NoDisplay };

struct Decision {
    Action action = Action::Run;
    std::string message; // for UsageError and NoDisplay: one line, without a newline
};

// An environment variable's value, or nullptr when it is not set.
using GetEnv = std::function<const char*(const char*)>;

// Before Qt starts. args: the arguments after the program's name.
Decision Decide(const std::vector<std::string_view>& args, const GetEnv& getEnv);

// Once QApplication has taken out its own options: Run when nothing is left, otherwise the
// usage error for the first argument left.
Decision Remaining(const std::vector<std::string_view>& args);

// The text of --help and of a usage error; ends with a newline.
std::string Usage();
// "mv48t-tool 1.0" and a newline.
std::string VersionText();

// Exit statuses besides 0.
inline constexpr int ExitUsage = 2;
inline constexpr int ExitNoDisplay = 1;

} // namespace CommandLine
