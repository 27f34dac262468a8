// Which port a command uses without -p: the device the window opened last, whatever number the
// port map gives it now, or none. In-process on a simulated line.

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
         "mv48t: COM1 (/dev/ttySIM0) at 9600 bit/s"},
        // Another adapter came first: the device is COM1 now, and COM2 is the other one.
        {"UnderAnotherNumber",
         {{1, "/dev/ttySIM0", {}, {}}, {2, "/dev/ttyOther", {}, {}}},
         Cli::SavedPort{"COM2", "/dev/ttySIM0"},
         Cli::ExitOk,
         "mv48t: COM1 (/dev/ttySIM0) at 9600 bit/s"},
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

} // namespace
