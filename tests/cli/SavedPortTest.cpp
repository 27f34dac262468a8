// Which port a command uses without -p: the device the window opened last, whatever number the
// port map gives it now, or none; and which rate without -b: the one a module answered the
// window at on that device, else 9600. In-process on a simulated line.

#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

namespace {

TEST(SavedPort, TheDeviceTheWindowOpenedLastOrNone)
{
    const struct {
        const char* name;
        std::vector<Cli::PortEntry> map;
        std::optional<Cli::SavedPort> saved;
        int status;
        const char* message;
    } cases[] = {
        {"AtItsNumber",
         {{1, "/dev/ttySIM0", {}, {}}, {2, "/dev/ttyOther", {}, {}}},
         Cli::SavedPort{"COM1", "/dev/ttySIM0"},
         Cli::ExitOk,
         "mv48t: COM1 (/dev/ttySIM0) at 9600 bit/s (the default)"},
        // Another adapter came first: the device is COM1 now, and COM2 is the other one.
        {"UnderAnotherNumber",
         {{1, "/dev/ttySIM0", {}, {}}, {2, "/dev/ttyOther", {}, {}}},
         Cli::SavedPort{"COM2", "/dev/ttySIM0"},
         Cli::ExitOk,
         "mv48t: COM1 (/dev/ttySIM0) at 9600 bit/s (the default)"},
        {"GoneFromTheMap",
         {{1, "/dev/ttySIM0", {}, {}}},
         Cli::SavedPort{"COM2", "/dev/ttyUSB7"},
         Cli::ExitPort,
         "mv48t: cannot open COM2 (/dev/ttyUSB7), the port the window opened last: no such device in the port map "
         "(use -p PORT, see mv48t ports)\n"},
        {"NoneSaved",
         {{1, "/dev/ttySIM0", {}, {}}},
         std::nullopt,
         Cli::ExitUsage,
         "mv48t: no port saved: use -p PORT (see mv48t ports)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimEnvironment env;
        env.portMap = c.map;
        env.saved = c.saved;
        const SimEnvironment::Outcome r = env.run({"get", "station", "-v"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(env.line.written(SimEnvironment::Port).size(), c.status == Cli::ExitOk ? 1U : 0U);
    }
}

// The module at COM1 (/dev/ttySIM0) answers at its rate; COM2 (/dev/ttyOther) is another device.
TEST(SavedPort, TheWindowsRateOnlyOnItsPortOnceAModuleAnsweredThere)
{
    const Cli::SavedPort answeredAt19200{"COM1", "/dev/ttySIM0", 19200};
    const Cli::SavedPort otherAnsweredAt300{"COM2", "/dev/ttyOther", 300};
    const struct {
        const char* name;
        Cli::SavedPort saved;
        int moduleRate;
        std::vector<std::string_view> words;
        int status;
        const char* message; // on standard error, or standard output for a scan's find
    } cases[] = {
        {"AnsweredThere",
         answeredAt19200,
         19200,
         {"get", "station", "-v"},
         Cli::ExitOk,
         "mv48t: COM1 (/dev/ttySIM0) at 19200 bit/s (the rate a module answered the window at), 8N1, station 1\n"},
        {"AnsweredThereNamedByPort",
         answeredAt19200,
         19200,
         {"get", "station", "-v", "-p", "COM1"},
         Cli::ExitOk,
         "mv48t: COM1 (/dev/ttySIM0) at 19200 bit/s (the rate a module answered the window at), 8N1, station 1\n"},
        {"NotAnsweredThere",
         {"COM1", "/dev/ttySIM0"},
         9600,
         {"get", "station", "-v"},
         Cli::ExitOk,
         "mv48t: COM1 (/dev/ttySIM0) at 9600 bit/s (the default), 8N1, station 1\n"},
        {"AnotherPort",
         otherAnsweredAt300,
         9600,
         {"set", "-v", "-p", "COM1", "ch1.offset=1"},
         Cli::ExitOk,
         "mv48t: COM1 (/dev/ttySIM0) at 9600 bit/s (the default), 8N1, station 1\n"},
        {"AnotherPortWhereNoneAnswersAt9600",
         otherAnsweredAt300,
         19200,
         {"get", "station", "-p", "COM1"},
         Cli::ExitDevice,
         "no module answered at station 1 at 9600 bit/s (the default) on COM1 (/dev/ttySIM0); "},
        {"GivenRate",
         answeredAt19200,
         9600,
         {"get", "station", "-v", "-b", "9600"},
         Cli::ExitOk,
         "mv48t: COM1 (/dev/ttySIM0) at 9600 bit/s, 8N1, station 1\n"},
        // A scan without -b goes at the rate chosen the same way.
        {"ScanAnsweredThere",
         answeredAt19200,
         19200,
         {"scan", "--to", "2"},
         Cli::ExitOk,
         "COM1  station 1    19200 bit/s"},
        {"ScanAnotherPort",
         otherAnsweredAt300,
         9600,
         {"scan", "-p", "COM1", "--to", "2"},
         Cli::ExitOk,
         "COM1  station 1    9600 bit/s"},
        {"ScanAnotherPortWhereNoneAnswersAt9600",
         otherAnsweredAt300,
         19200,
         {"scan", "-p", "COM1", "--to", "2"},
         Cli::ExitDevice,
         "mv48t: scan: no module answered at 9600 bit/s (the default)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleConfig config = SimEnvironment::steadyModule();
        config.baudCode = *Mv48tModel::baudCodeOfRate(c.moduleRate);
        SimEnvironment env(config);
        env.portMap = {{1, "/dev/ttySIM0", {}, {}}, {2, "/dev/ttyOther", {}, {}}};
        env.saved = c.saved;
        const SimEnvironment::Outcome r = env.run(c.words);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.err << r.out;
    }
}

} // namespace
