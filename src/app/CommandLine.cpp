#include "app/CommandLine.h"

#include "core/System.h"

#ifndef MV48T_VERSION
#error "MV48T_VERSION must be defined by the build"
#endif

namespace CommandLine {
namespace {

constexpr std::string_view Program = "mv48t-tool";

bool isSet(const GetEnv& getEnv, const char* name)
{
    const char* value = getEnv(name);
    return value && *value;
}

// Whether Qt would pick only platforms that talk to a display server: the default (xcb on Linux,
// none on Windows) or a list such as "wayland;xcb" of xcb and wayland variants. Others (offscreen, minimal, vnc,
// eglfs, linuxfb, ...) need none, or fail in their own words.
bool needsDisplayServer(std::string_view platforms)
{
    if (platforms.empty())
        return Sys::WindowsNeedDisplayServer;
    while (!platforms.empty()) {
        const auto semicolon = platforms.find(';');
        std::string_view candidate = platforms.substr(0, semicolon);
        candidate = candidate.substr(0, candidate.find(':')); // "xcb:option" names xcb
        if (candidate != "xcb" && !candidate.starts_with("wayland"))
            return false;
        if (semicolon == std::string_view::npos)
            break;
        platforms.remove_prefix(semicolon + 1);
    }
    return true;
}

Decision usageError(std::string text) { return {Action::UsageError, std::string(Program) + ": " + std::move(text)}; }

} // namespace

Decision Decide(const std::vector<std::string_view>& args, const GetEnv& getEnv)
{
    const char* platformEnv = getEnv("QT_QPA_PLATFORM");
    std::string_view platform = platformEnv ? platformEnv : "";
    bool displayOption = false;
    bool help = false, version = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help")
            help = true;
        else if (arg == "-v" || arg == "-V" || arg == "--version")
            version = true;
        // Qt takes its options with one dash or two, and the display's with their value next.
        else if (arg == "-platform" || arg == "--platform" || arg == "-display" || arg == "--display") {
            if (i + 1 == args.size())
                return usageError("option '" + std::string(arg) + "' needs a value");
            const std::string_view value = args[++i];
            if (arg.ends_with("platform"))
                platform = value; // the last one counts, as in Qt
            else
                displayOption = true;
        }
    }

    if (help)
        return {Action::ShowHelp, {}};
    if (version)
        return {Action::ShowVersion, {}};
    if (needsDisplayServer(platform) && !displayOption && !isSet(getEnv, "DISPLAY")
        && !isSet(getEnv, "WAYLAND_DISPLAY"))
        return {Action::NoDisplay,
                std::string(Program)
                    + ": no display: set DISPLAY or WAYLAND_DISPLAY (start it from a desktop session, or over ssh -X)"};
    return {Action::Run, {}};
}

Decision Remaining(const std::vector<std::string_view>& args)
{
    if (args.empty())
        return {Action::Run, {}};
    const std::string arg(args.front());
    if (arg.starts_with('-') && arg != "-" && arg != "--")
        return usageError("unknown option '" + arg + "'");
    return usageError("unexpected argument '" + arg + "'");
}

std::string Usage()
{
    return R"(Usage: mv48t-tool [options]

Configuration and test tool for the MV48-T temperature transmitter module: a
window to read and write the module's parameters over Modbus RTU on a serial
port and to watch every frame on the line.

Options:
  -h, --help     Show this help and exit.
  -V, --version  Show the version and exit (-v too).

Qt's standard options are accepted as well, among them -platform NAME,
-display DISPLAY, -style STYLE, -stylesheet FILE, -qwindowgeometry GEOMETRY
and -reverse.

Settings: ~/.config/mv48t-tool/mv48t-tool.conf; see mv48t-tool(1).
)";
}

std::string VersionText() { return std::string(Program) + " " MV48T_VERSION "\n" + std::string(Sys::LicencesNote); }

} // namespace CommandLine
