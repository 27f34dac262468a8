// Rows of values: get and watch at several stations, watch of any parameters, and the status and
// messages of a sensor error. In-process on a simulated line, on virtual time.

#include "cli/ReadPlan.h"
#include "cli/Values.h"
#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

ModuleConfig moduleAt(std::uint16_t station)
{
    ModuleConfig config = SimEnvironment::steadyModule();
    config.station = station;
    return config;
}

// A module at station 3 beside the one at station 1, none at 2.
Mv48tModel& addThird(SimEnvironment& env)
{
    Mv48tModel& third = env.line.addModule(SimEnvironment::Port, moduleAt(3));
    third.setChannelTemperature(0, 1990);
    return third;
}

// A run on a line with modules at stations 1 and 3.
SimEnvironment::Outcome runAtTwo(const std::vector<std::string_view>& words)
{
    SimEnvironment env;
    addThird(env);
    return env.run(words);
}

TEST(GetAtStations, ARowPerStationAndOneThatSaysAStationDidNotAnswer)
{
    SimEnvironment::Outcome r = runAtTwo({"get", "ch1.temperature", "relay1.mode", "--stations", "1-3"});
    EXPECT_EQ(r.status, Cli::ExitDevice) << r.err;
    EXPECT_EQ(r.out, "station ch1.temperature     relay1.mode\n"
                     "1       23.5 ℃              报警模式\n"
                     "2       -                   -                   no reply\n"
                     "3       19.9 ℃              报警模式\n");
    EXPECT_NE(r.err.find("no module answered at station 2"), std::string::npos) << r.err;

    r = runAtTwo({"get", "ch1.temperature", "--stations", "1,3", "--json"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "{\"stations\":[{\"station\":1,\"ch1.temperature\":23.5,\"error\":null},"
                     "{\"station\":3,\"ch1.temperature\":19.9,\"error\":null}]}\n");
    r = runAtTwo({"get", "ch1.temperature", "--stations", "2-3", "--csv"});
    EXPECT_EQ(r.out, "station,ch1.temperature,error\n2,,no reply\n3,19.9,\n");
}

// An open sensor is the module's answer, not a failure to read: status 5 with the channel named,
// unless a request failed too.
TEST(SensorError, GetSaysTheChannelAndExitsFive)
{
    SimEnvironment env;
    env.module.setSensorOpen(2, true);
    SimEnvironment::Outcome r = env.run({"get", "temperatures"});
    EXPECT_EQ(r.status, Cli::ExitSensor);
    EXPECT_NE(r.out.find("ch3.temperature      错误\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "mv48t: get: ch3.temperature reads the module's sensor-error code: check the sensor and its "
                     "wiring\n");
    EXPECT_EQ(env.run({"get", "ch1.temperature", "ch1.type"}).status, Cli::ExitOk);

    SimEnvironment two;
    addThird(two).setSensorOpen(0, true);
    r = two.run({"get", "ch1.temperature", "--stations", "1,3"});
    EXPECT_EQ(r.status, Cli::ExitSensor);
    EXPECT_NE(r.err.find("get: station 3: ch1.temperature reads the module's sensor-error code"), std::string::npos)
        << r.err;
    EXPECT_EQ(runAtTwo({"get", "ch1.temperature", "--stations", "1-3"}).status, Cli::ExitDevice);
}

// Watch takes any readable names and groups, read in as few requests as the read plan makes.
TEST(WatchNames, AnyReadableParametersInTheFewestRequests)
{
    SimEnvironment env;
    SimEnvironment::Outcome r = env.run({"watch", "relay1.mode", "ch2.type", "ch1.offset", "-n", "2"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "time                    relay1.mode         ch2.type            ch1.offset\n"
                     "2026-03-01 14:05:09.250 报警模式            PT100               0.0 ℃\n"
                     "2026-03-01 14:05:09.250 报警模式            PT100               0.0 ℃\n");
    EXPECT_EQ(env.line.written(SimEnvironment::Port).size(), 2 * 3u);

    SimEnvironment all;
    r = all.run({"watch", "channels", "--json", "-n", "1"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_NE(r.out.find("\"ch4.temperature\":25.3,\"ch1.type\":\"PT100\""), std::string::npos) << r.out;
    const auto plan = Cli::PlanReads(Cli::Expand("channels"), 1, Device::ChannelResolution::Tenths);
    EXPECT_EQ(all.line.written(SimEnvironment::Port).size(), plan.size());

    r = SimEnvironment().run({"watch", "relay1.output"});
    EXPECT_EQ(r.status, Cli::ExitUsage);
    EXPECT_EQ(r.err, "mv48t: watch: relay1.output can only be written\n");
}

TEST(WatchNames, ALinePerStationAtEachSample)
{
    const SimEnvironment::Outcome r = runAtTwo({"watch", "ch1.temperature", "--stations", "1-3", "-n", "2", "--csv"});
    EXPECT_EQ(r.status, Cli::ExitDevice) << r.err;
    EXPECT_EQ(r.out, "time,station,ch1.temperature,error\n"
                     "2026-03-01T14:05:09.250+00:00,1,23.5,\n"
                     "2026-03-01T14:05:09.250+00:00,2,,no reply\n"
                     "2026-03-01T14:05:09.250+00:00,3,19.9,\n"
                     "2026-03-01T14:05:09.250+00:00,1,23.5,\n"
                     "2026-03-01T14:05:09.250+00:00,2,,no reply\n"
                     "2026-03-01T14:05:09.250+00:00,3,19.9,\n");
}

// A sensor that opens during a watch is said once when it opens and once when it reads again; the
// samples go on.
TEST(SensorError, WatchSaysEachChangeOnceAndSamplesOn)
{
    SimEnvironment env;
    env.whileWaiting = [&] {
        const std::size_t requests = env.line.written(SimEnvironment::Port).size();
        env.module.setSensorOpen(1, requests >= 2 && requests < 4);
    };
    const SimEnvironment::Outcome r = env.run({"watch", "ch2.temperature", "-n", "5"});
    EXPECT_EQ(r.status, Cli::ExitSensor) << r.err;
    EXPECT_EQ(count(r.out, "错误"), 2u) << r.out;
    EXPECT_EQ(count(r.out, "\n"), 6u) << r.out;
    EXPECT_EQ(r.err, "mv48t: watch: ch2.temperature reads the module's sensor-error code: check the sensor and its "
                     "wiring\nmv48t: watch: ch2.temperature reads a temperature again\n");
}

} // namespace
