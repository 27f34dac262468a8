#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What mv48t-tool does with its command line, decided before Qt starts: --help and --version
// work without a display, a wrong option is refused with the usage, and a missing display is
// named in one line instead of Qt's abort. Qt's own standard options (-platform, -display,
// -style, ...) are let through to QApplication, which takes them out.
namespace CommandLine {

enum class Action { Run, ShowHelp, ShowVersion, UsageError, NoDisplay };

struct Decision {
    Action action = Action::Run;
    std::string message; // for UsageError and NoDisplay: one line, without a newline
};

// An environment variable's value, or nullptr when it is not set.
using GetEnv = std::function<const char*(const char*)>;

// args: the arguments after the program's name.
Decision Decide(const std::vector<std::string_view>& args, const GetEnv& getEnv);

// The text of --help and of a usage error; ends with a newline.
std::string Usage();
// "mv48t-tool 1.0" and a newline.
std::string VersionText();

// Exit statuses besides 0.
inline constexpr int ExitUsage = 2;
inline constexpr int ExitNoDisplay = 1;

} // namespace CommandLine
