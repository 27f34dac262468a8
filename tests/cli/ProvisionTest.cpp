// mv48t provision in-process: modules one after another on a simulated line, each swapped for the
// next (another hardware id) once its row is in the log.

#include "config/ProductionLog.h"
#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The values differ from what the tests later look for in the registers: "K" is read back as 0x10,
// and 55.5 as 555, the value in tenths.
constexpr const char* Profile = R"({
  "profile": "mv48t",
  "version": 1,
  "parameters": {
    "baud": {"value": 19200},
    "ch1.type": {"value": "K"},
    "relay2.high": {"value": 55.5}
  }
})";

// A file that does not exist gives an empty vector, because the first getline fails at once. The
// tests rely on this while the log has not been created yet.
std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Provision : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X's in place.
        char folder[] = "/tmp/mv48t-provision.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        profile = dir + "/line.json";
        log = dir + "/shift.csv";
        // The temporary stream is destroyed at the end of this statement, so the profile is
        // flushed and closed before a run opens it.
        std::ofstream(profile) << Profile;
    }
    void TearDown() override
    {
        // The files go first, since rmdir removes only an empty directory. A test that wrote no
        // log just makes the second remove fail, which is ignored.
        std::remove(profile.c_str());
        std::remove(log.c_str());
        rmdir(dir.c_str());
    }
    // The module that takes the place of the one on the line: at the factory settings, id `id`.
    static ModuleConfig nextModule(std::uint16_t id)
    {
        ModuleConfig config = SimEnvironment::steadyModule();
        config.hardwareId = id;
        return config;
    }
    // Rows without the header line. An absent or empty log counts as 0 rather than wrapping the
    // unsigned subtraction below zero.
    std::size_t rowsLogged() const { return linesOf(log).size() - (linesOf(log).empty() ? 0 : 1); }

    std::string dir;
    std::string profile;
    std::string log;
    SimEnvironment env;
};

TEST_F(Provision, ConfiguresThreeModulesInARowAndLogsEachAsItIsDone)
{
    // What one module holds after its row was logged, copied out because the same simulated module
    // then becomes the next one.
    struct Done {
        std::uint16_t id;
        int station;
        int baud;
        std::optional<std::uint16_t> type;
        std::optional<std::uint16_t> high;
    };
    std::vector<Done> done;
    const auto snapshot = [&] {
        const Mv48tModel& m = env.module;
        done.push_back({*m.readRegister(Reg::HardwareId), m.station(), m.lineSettings().baudRate,
                        m.readRegister(Reg::InputType), m.readRegister(Reg::RelayUpper + 1)});
    };
    // Once a module's row is logged, the operator puts the next one in.
    env.whileWaiting = [&] {
        // True once for each new row: with one row logged and nothing in done, the snapshot brings
        // done to 1, so the condition is false until the second row. The snapshot must come before
        // the swap, and it also sets the next id: 0x3A7C + 1 for the second module.
        if (rowsLogged() > done.size()) {
            snapshot();
            env.module.replaceBy(nextModule(static_cast<std::uint16_t>(0x3A7C + done.size())));
        }
    };
    const SimEnvironment::Outcome run =
        env.run({"provision", profile, "--first-station", "5", "--count", "3", "--log", log});
    ASSERT_EQ(run.status, Cli::ExitOk) << run.err;
    // The third module is never swapped out, so its state is taken after the run.
    snapshot();

    ASSERT_EQ(done.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(done[i].id, 0x3A7C + i);
        EXPECT_EQ(done[i].station, 5 + static_cast<int>(i)); // restarted at its new station
        EXPECT_EQ(done[i].baud, 19200);
        EXPECT_EQ(done[i].type, 0x10);
        EXPECT_EQ(done[i].high, 555);
    }
    const std::vector<std::string> lines = linesOf(log);
    ASSERT_EQ(lines.size(), 4u) << run.err;
    // getline dropped the line end that Header includes, so it is put back for the comparison.
    EXPECT_EQ(lines[0] + "\n", Config::ProductionLog::Header);
    for (std::size_t i = 0; i < 3; ++i) {
        // The log writes the hardware id in decimal: 0x3A7C gives ",14972,5,line.json,configured"
        // for the first module.
        const std::string tail = "," + std::to_string(0x3A7C + i) + "," + std::to_string(5 + i)
                               + ",line.json,configured";
        EXPECT_EQ(lines[i + 1], "2026-03-01T14:05:09.250+00:00" + tail);
    }
    EXPECT_NE(run.err.find("waiting for a module at station 1, 9600 8N1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("done: replace it with the next module"), std::string::npos) << run.err;
}

TEST_F(Provision, AModuleTheLogHoldsIsReportedAndLeftAsItIs)
{
    std::ofstream(log) << Config::ProductionLog::Header
                       << "2026-02-28T09:00:00.000+00:00,14972,3,line.json,configured\n";
    bool swapped = false;
    std::size_t writesBeforeSwap = 0;
    env.whileWaiting = [&] {
        if (!swapped && env.clock.elapsed() > 5000) {
            // Counts what was sent while the known module was on the line, leaving out requests
            // whose second byte is 0x03. This has to happen before the swap, as configuring the
            // new module sends others. The size check keeps the index in range.
            for (const SimulatedLine::Written& w : env.line.written(SimEnvironment::Port))
                writesBeforeSwap += w.bytes.size() > 1 && w.bytes[1] != 0x03 ? 1 : 0;
            env.module.replaceBy(nextModule(14973));
            swapped = true;
        }
    };
    const SimEnvironment::Outcome run =
        env.run({"provision", profile, "--first-station", "4", "--count", "1", "--log", log});
    ASSERT_EQ(run.status, Cli::ExitOk) << run.err;
    EXPECT_EQ(writesBeforeSwap, 0u);
    EXPECT_NE(run.err.find("module 14972 is in the log already: not configured"), std::string::npos) << run.err;
    const std::vector<std::string> lines = linesOf(log);
    // The header, the row written above and one new row: the module already logged adds none, and
    // the new one still gets the first station, 4.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(",14973,4,line.json,configured"), std::string::npos) << lines[2];
    EXPECT_EQ(env.module.station(), 4);
}

TEST_F(Provision, AFailureStopsAtTheModuleUntilTheOperatorRetriesOrSkipsIt)
{
    // This module wants another restart code than the one the tool sends: it is never restarted.
    ModuleConfig stubborn = SimEnvironment::steadyModule();
    stubborn.restartCode = 0x1234;
    env.module.replaceBy(stubborn);
    env.whileWaiting = [&] {
        // The skip writes the first row, which triggers the swap. The id check keeps later calls
        // from replacing the new module again.
        if (rowsLogged() == 1 && env.module.readRegister(Reg::HardwareId) == 0x3A7C)
            env.module.replaceBy(nextModule(0x3A7D));
    };
    // The operator's input: "r" retries after the first failure, "s" skips after the second, so
    // the reason is expected twice in the messages. The run goes on to the next module although
    // --count is 1, so a skipped module does not use up the count.
    const SimEnvironment::Outcome run =
        env.run({"provision", profile, "--first-station", "9", "--count", "1", "--log", log}, "r\ns\n");
    ASSERT_EQ(run.status, Cli::ExitOk) << run.err;
    const std::string reason = "module 14972: the module refused its restart code";
    const std::size_t first = run.err.find(reason);
    ASSERT_NE(first, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(reason, first + 1), std::string::npos) << "retried once: " << run.err;
    const std::vector<std::string> lines = linesOf(log);
    ASSERT_EQ(lines.size(), 3u);
    // The station field between the two commas is empty, since the skipped module was given none.
    EXPECT_NE(lines[1].find(",14972,,line.json,skipped: the module refused its restart code"), std::string::npos)
        << lines[1];
    // The skipped module used no station number.
    EXPECT_NE(lines[2].find(",14973,9,line.json,configured"), std::string::npos) << lines[2];
}

TEST_F(Provision, NeedsTheFirstStation)
{
    const SimEnvironment::Outcome run = env.run({"provision", profile});
    EXPECT_EQ(run.status, Cli::ExitUsage);
    EXPECT_NE(run.err.find("--first-station"), std::string::npos) << run.err;
    // The usage error comes before anything is sent to the port.
    EXPECT_TRUE(env.line.written(SimEnvironment::Port).empty());
}

} // namespace
