/*
 * Checks how the program decides, from its arguments and environment, whether to run, print help
 * or version, or refuse with a message. The first test runs a table of cases through decide(),
 * which hands CommandLine::Decide a lookup into the case's own map in place of the process
 * environment. The second feeds CommandLine::Remaining the arguments Qt did not take, and the
 * third pins the usage and version texts. Expectations without a display differ by platform, so
 * they come from constants chosen at compile time.
 */
#include "app/CommandLine.h"
#include "core/System.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using CommandLine::Action;

// Lets the tests compare actions as text, so that a failure prints "Run" against "NoDisplay"
// instead of raw enum values. A new Action needs its own case: two unlisted values would both give
// "?" and compare equal.
const char* ActionName(Action a)
{
    switch (a) {
    case Action::Run: return "Run";
    case Action::ShowHelp: return "ShowHelp";
    case Action::ShowVersion: return "ShowVersion";
    case Action::UsageError: return "UsageError";
    case Action::NoDisplay: return "NoDisplay";
    }
    return "?";
}

// One row of the decision table. args holds views, so the text behind them must outlive the row;
// the string literals used here do.
struct Case {
    const char* what;
    std::vector<std::string_view> args;
    std::map<std::string, std::string> env;
    Action expected;
    std::string message = {}; // checked when not empty
};

CommandLine::Decision decide(const Case& c)
{
    return CommandLine::Decide(c.args, [&c](const char* name) -> const char* {
        const auto it = c.env.find(name);
        // A variable missing from the map gives null, as getenv does, while one set to "" gives a
        // pointer to an empty string; the case with empty display variables depends on that
        // difference. The pointer refers into c.env and stays valid as long as the case does.
        return it == c.env.end() ? nullptr : it->second.c_str();
    });
}

const std::map<std::string, std::string> X11 = {{"DISPLAY", ":0"}};
const std::map<std::string, std::string> NoEnv = {};

// Qt's own platform on Windows needs no display server: there the window starts without DISPLAY.
#ifdef _WIN32
constexpr Action DefaultWithoutDisplay = Action::Run;
// Empty, so the message check is skipped where the expected action is Run.
const std::string NoDisplayText;
#else
constexpr Action DefaultWithoutDisplay = Action::NoDisplay;
const std::string NoDisplayText =
    "mv48t-tool: no display: set DISPLAY or WAYLAND_DISPLAY (start it from a desktop session, or over ssh -X)";
#endif

} // namespace

TEST(CommandLine, DecidesFromTheArgumentsAndTheEnvironment)
{
    // clang-format off
    const Case cases[] = {
        {"no arguments on X11", {}, X11, Action::Run},
        {"no arguments on Wayland", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, Action::Run},
        {"--help without a display", {"--help"}, NoEnv, Action::ShowHelp},
        {"-h", {"-h"}, X11, Action::ShowHelp},
        {"--version without a display", {"--version"}, NoEnv, Action::ShowVersion},
        {"-v", {"-v"}, NoEnv, Action::ShowVersion},
        {"-V, as mv48t and mv48t-sim take it", {"-V"}, NoEnv, Action::ShowVersion},
        {"help wins over version", {"--version", "--help"}, NoEnv, Action::ShowHelp},
        {"help beside Qt's options", {"-style", "Fusion", "--help"}, NoEnv, Action::ShowHelp},
        {"options for Qt to judge", {"--frobnicate", "COM1", "-style", "Fusion"}, X11, Action::Run},
        {"-platform without its value", {"-platform"}, X11, Action::UsageError,
         "mv48t-tool: option '-platform' needs a value"},
        {"-display without its value", {"--display"}, NoEnv, Action::UsageError,
         "mv48t-tool: option '--display' needs a value"},
        {"no display at all", {}, NoEnv, DefaultWithoutDisplay, NoDisplayText},
        {"empty display variables", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, DefaultWithoutDisplay},
        {"xcb asked for by the environment", {}, {{"QT_QPA_PLATFORM", "xcb"}}, Action::NoDisplay},
        {"a fallback list of display platforms", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}}, Action::NoDisplay},
        {"-platform xcb with options", {"-platform", "xcb:nograb"}, NoEnv, Action::NoDisplay},
        {"offscreen by the environment", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, Action::Run},
        {"offscreen by -platform", {"-platform", "offscreen"}, NoEnv, Action::Run},
        {"offscreen by --platform", {"--platform", "offscreen"}, NoEnv, Action::Run},
        {"the last -platform counts", {"-platform", "offscreen", "-platform", "xcb"}, NoEnv, Action::NoDisplay},
        {"-platform overrides the environment", {"-platform", "vnc"}, {{"QT_QPA_PLATFORM", "xcb"}}, Action::Run},
        {"a list with a platform that needs no display", {}, {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, Action::Run},
        {"-display names one", {"-display", ":1"}, NoEnv, Action::Run},
        {"a joined -platform is not Qt's", {"-platform=offscreen"}, NoEnv, DefaultWithoutDisplay},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandLine::Decision d = decide(c);
        // For {"-platform", "offscreen", "-platform", "xcb"} both sides must read "NoDisplay": the
        // later xcb replaces offscreen, and NoEnv names no display.
        EXPECT_STREQ(ActionName(d.action), ActionName(c.expected));
        if (!c.message.empty()) {
            EXPECT_EQ(d.message, c.message);
        }
        // Applies to refusals whose row gives no message too, such as the xcb cases.
        if (d.action == Action::UsageError || d.action == Action::NoDisplay) {
            EXPECT_EQ(d.message.find('\n'), std::string::npos) << "one line";
        }
    }
}

// What QApplication leaves of the command line once it has taken its own options.
TEST(CommandLine, WhatQtLeavesIsRefused)
{
    const struct {
        std::vector<std::string_view> left;
        Action expected;
        std::string message;
        // clang-format off
    } cases[] = {
        {{}, Action::Run, ""},
        {{"--frobnicate", "COM1"}, Action::UsageError, "mv48t-tool: unknown option '--frobnicate'"},
        {{"-x"}, Action::UsageError, "mv48t-tool: unknown option '-x'"},
        {{"-platform=offscreen"}, Action::UsageError, "mv48t-tool: unknown option '-platform=offscreen'"},
        {{"COM1", "-x"}, Action::UsageError, "mv48t-tool: unexpected argument 'COM1'"},
        {{"--"}, Action::UsageError, "mv48t-tool: unexpected argument '--'"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CommandLine::Decision d = CommandLine::Remaining(c.left);
        EXPECT_STREQ(ActionName(d.action), ActionName(c.expected));
        // Compared even when empty, unlike in the table above: with nothing left over, the message
        // must be empty. For {"COM1", "-x"} it must name COM1, the first argument left.
        EXPECT_EQ(d.message, c.message);
    }
}

TEST(CommandLine, UsageListsTheOptionsAndVersionNamesTheProgram)
{
    const std::string usage = CommandLine::Usage();
    EXPECT_TRUE(usage.starts_with("Usage: mv48t-tool [options]\n"));
    // The newline and two spaces tie the option to the start of its own line, so a mention
    // elsewhere in the text does not count.
    EXPECT_NE(usage.find("\n  -h, --help "), std::string::npos);
    EXPECT_NE(usage.find("\n  -V, --version "), std::string::npos);
    EXPECT_TRUE(usage.ends_with("\n"));
    // MV48T_VERSION must be a string literal, since it is joined to its neighbours before the +
    // applies.
    EXPECT_EQ(CommandLine::VersionText(), "mv48t-tool " MV48T_VERSION "\n" + std::string(Sys::LicencesNote));
}
