// What set claims of its writes, and the values and names it refuses before the port opens: the
// command in-process on a simulated module.

#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

namespace {

// Degrees beyond tenths are stored rounded, and set says what was stored; --verify compares the
// value read back with what was stored, not with what was typed.
TEST(SetVerify, ADecimalBeyondTenthsIsSaidAsStored)
{
    SimEnvironment env;
    const SimEnvironment::Outcome r =
        env.run({"set", "--verify", "relay1.high=80.05", "ch1.offset= 1.25 ", "relay1.low=80.50", "ch2.offset=-0.1"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_EQ(r.err, "mv48t: set: relay1.high: 80.05 stored as 80.0: the module keeps tenths\n"
                     "mv48t: set: ch1.offset: 1.25 stored as 1.2: the module keeps tenths\n");
    EXPECT_NE(r.out.find("relay1.high          80.0 ℃  written, verified\n"), std::string::npos) << r.out;
}

// A relay output cannot be read back: --verify says so and never calls it verified, in any
// format, and the write that succeeded still ends the run with status 0.
TEST(SetVerify, AValueThatCannotBeReadBackIsNeverCalledVerified)
{
    const struct {
        std::vector<std::string_view> format;
        const char* out;
    } cases[] = {
        {{},
         "relay2.output        开  written (cannot be read back)\n"
         "ch1.offset           1.5 ℃  written, verified\n"},
        {{"--json"},
         "{\"name\":\"relay2.output\",\"value\":\"开\",\"text\":\"开\",\"word\":\"on\",\"code\":1,\"verified\":null}\n"
         "{\"name\":\"ch1.offset\",\"value\":1.5,\"text\":\"1.5\",\"code\":15,\"verified\":true}\n"},
        {{"--csv"}, "name,text,code,verified\nrelay2.output,开,1,\nch1.offset,1.5,15,yes\n"},
    };
    for (const auto& c : cases) {
        SimEnvironment env;
        std::vector<std::string_view> words = {"set", "--verify", "relay2.output=开", "ch1.offset=1.5"};
        words.insert(words.end(), c.format.begin(), c.format.end());
        const SimEnvironment::Outcome r = env.run(words);
        EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find("relay2.output cannot be read back: not verified"), std::string::npos) << r.err;
    }
}

// A channel's offset goes to the station of -a, and --verify reads it back from there.
TEST(SetVerify, AChannelOffsetGoesToTheStationOfA)
{
    ModuleConfig config = SimEnvironment::steadyModule();
    config.station = 2;
    SimEnvironment env(config);
    const SimEnvironment::Outcome r = env.run({"set", "-a", "2", "--verify", "ch2.offset=-1.5"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_EQ(r.out, "ch2.offset           -1.5 ℃  written, verified\n");
    const auto& written = env.line.written(SimEnvironment::Port);
    ASSERT_EQ(written.size(), 2U); // the write, then its read-back
    EXPECT_EQ(written[0].bytes.front(), 2);
    EXPECT_EQ(written[1].bytes.front(), 2);
    EXPECT_EQ(env.module.readRegister(Reg::Offset + 1), static_cast<std::uint16_t>(-15));
}

// Values the module would refuse, and names it lacks: exit 2 with the reason, nothing on the line.
TEST(SetRefusal, BeforeAnythingIsSent)
{
    const struct {
        std::vector<std::string_view> words;
        const char* message;
    } cases[] = {
        {{"set", "ch1.offset=500"}, "ch1.offset: 500 lies outside -12.8 to 12.7"},
        {{"set", "ch1.offset=1", "ch4.offset=-12.9"}, "ch4.offset: -12.9 lies outside -12.8 to 12.7"},
        {{"set", "channels.offset=500"}, "channels.offset: 500 lies outside -12.8 to 12.7"},
        {{"set", "ch1.ofset=1"}, "unknown name 'ch1.ofset'; did you mean ch1.offset?"},
        {{"get", "ch1.temprature"}, "unknown name 'ch1.temprature'; did you mean ch1.temperature?"},
        {{"get", "bauds"}, "unknown name 'bauds'; did you mean baud?"},
        {{"gte", "baud"}, "unknown command 'gte'; did you mean get?"},
        {{"get", "all", "-t", "4"},
         "option -t is not taken: to mbpoll it is the data type; the reply timeout is "
         "--timeout MS"},
    };
    for (const auto& c : cases) {
        SimEnvironment env;
        const SimEnvironment::Outcome r = env.run(c.words);
        EXPECT_EQ(r.status, Cli::ExitUsage) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(env.line.written(SimEnvironment::Port).empty()) << c.message;
    }
}

} // namespace
