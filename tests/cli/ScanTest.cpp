// mv48t scan in-process, on virtual time: what its rows, its messages and its status say.

#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using Outcome = SimEnvironment::Outcome;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The waits of the requests that got no reply, in the trace's order: "no reply within 40 ms".
std::vector<int> silentWaitsMs(const std::string& trace)
{
    std::vector<int> waits;
    const std::regex noReply("no reply within (\\d+) ms");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), noReply); it != std::sregex_iterator(); ++it)
        waits.push_back(std::stoi((*it)[1]));
    return waits;
}

ModuleConfig at(std::uint16_t station, std::uint16_t baudCode = 5)
{
    ModuleConfig config = SimEnvironment::steadyModule();
    config.station = station;
    config.baudCode = baudCode;
    return config;
}

} // namespace

// A station written to the module takes effect at its restart: the row names the station that
// answers, where "-a" reaches it, and says what the register holds.
TEST(ScanCommand, NamesTheStationThatAnswersAndWhatItsRegisterHolds)
{
    SimEnvironment env(at(3));
    ASSERT_EQ(env.run({"set", "-a", "3", "station=5"}).status, Cli::ExitOk);
    const Outcome r = env.run({"scan", "--to", "8"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_TRUE(r.out.starts_with("COM1  station 3    9600 bit/s   8N1  hardware id ")) << r.out;
    EXPECT_TRUE(r.out.ends_with(" ms; station register 5, in effect after a restart\n")) << r.out;
    EXPECT_EQ(env.run({"get", "-a", "3", "station"}).status, Cli::ExitOk);
}

// Modules that only collide were found: their rows say where, and the status is 0.
TEST(ScanCommand, ABusOfCollidingModulesOnlyIsAFind)
{
    SimEnvironment env(at(7));
    ModuleConfig another = at(7);
    another.hardwareId = 0x1234;
    env.line.addModule(SimEnvironment::Port, another);
    const Outcome r = env.run({"scan", "--to", "10"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "COM1  station 7    9600 bit/s   8N1  several modules answer at station 7\n");
}

// Three bytes of noise after every reply: the module is found, no collision is made of the noise,
// and no wait grows by it.
TEST(ScanCommand, NoiseAfterEachReplyIsNoCollision)
{
    SimEnvironment env;
    env.line.attachModule(SimEnvironment::Port, at(1), {LineFault::Noise});
    const Outcome r = env.run({"scan", "--to", "40", "--csv", "-v"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_TRUE(r.out.starts_with("port,station,baud,line,hardware-id,answer-ms,note\nCOM1,1,9600,8N1,")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    const std::vector<int> waits = silentWaitsMs(r.err);
    ASSERT_GE(waits.size(), 30u) << r.err;
    for (const int ms : waits)
        EXPECT_LE(ms, 15) << "the wait of a module that answers within 10 ms";
}

// Where nobody answered station 00 no module is there: the sweep waits briefly for other devices,
// says so, and says that --wait is for slower ones.
TEST(ScanCommand, WhereNobodyAnsweredStationZeroTheSweepWaitsBrieflyForOtherDevices)
{
    SimEnvironment env(at(1, 6)); // at 19200
    Outcome r = env.run({"scan", "--to", "20", "-v"});
    EXPECT_EQ(r.status, Cli::ExitDevice) << r.err;
    EXPECT_TRUE(contains(r.err, "mv48t: scan: no module answered station 00 at 9600 bit/s 8N1, so none is there: "
                                "the sweep looks for other devices, 40 ms a station (--wait MS for slower ones)\n"))
        << r.err;
    std::vector<int> waits = silentWaitsMs(r.err);
    ASSERT_EQ(waits.size(), 21u) << r.err;
    waits.erase(waits.begin()); // station 00's
    EXPECT_EQ(waits, std::vector<int>(20, 40));

    r = env.run({"scan", "--to", "20", "--wait", "200", "-v"});
    EXPECT_FALSE(contains(r.err, "for other devices")) << r.err;
    EXPECT_EQ(silentWaitsMs(r.err), std::vector<int>(21, 200));
}

// Modules at 3 and 7: answering 5 and 25 ms in turn, each one's reply to its own station comes
// late, in the next station's wait; or one 25 ms behind the other at station 00. Either way both
// are found, nothing collides, and every silent station waits by the slowest module at station 00.
TEST(ScanCommand, LateRepliesAreTheirStationsFindsAndSetNoWait)
{
    const struct {
        const char* name;
        std::vector<std::uint32_t> delays3, delays7;
        int longestWaitMs; // the slowest at station 00, a quarter and 2 ms more
    } cases[] = {
        {"answering 5 and 25 ms in turn", {5, 25}, {5, 25}, 15},
        {"one 25 ms behind the other", {5}, {25}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimEnvironment env;
        env.line.attachModule(SimEnvironment::Port, at(3), {LineFault::None, c.delays3});
        ModuleConfig seven = at(7);
        seven.hardwareId = 0x1234;
        env.line.addModule(SimEnvironment::Port, seven, {LineFault::None, c.delays7});
        const Outcome r = env.run({"scan", "--to", "12", "--csv", "-v"});
        EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
        const std::string rows = r.out.substr(r.out.find('\n') + 1);
        EXPECT_TRUE(rows.starts_with("COM1,3,9600,8N1,14972,")) << r.out;
        EXPECT_TRUE(contains(rows, "\nCOM1,7,9600,8N1,4660,")) << r.out;
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << r.out;
        const std::vector<int> waits = silentWaitsMs(r.err);
        ASSERT_GE(waits.size(), 8u) << r.err;
        for (const int ms : waits)
            EXPECT_LE(ms, c.longestWaitMs);
    }
}
