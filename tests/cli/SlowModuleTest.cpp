// A module that answers every request it heard, in order, each after a processing delay longer
// than the reply timeout: every value the commands give is the module's, or the request is told
// as failed; apply --verify writes and verifies, or fails. In-process on a simulated line, on
// virtual time.

#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

std::set<std::string> linesOf(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

struct Slowness {
    std::uint32_t delayMs;
    const char* timeout;
    const char* retries;
};

const Slowness Slownesses[] = {{1200, "500", "2"}, {2500, "1000", "2"}, {600, "500", "2"}, {300, "200", "3"}};

TEST(SlowModule, GivesTheModulesValuesOrAnError)
{
    const std::vector<std::string_view> get = {"get", "station", "ch1.type", "relay1.high", "relay1.low", "ch2.type"};
    ModuleConfig config = SimEnvironment::steadyModule();
    SimEnvironment prompt(config);
    const SimEnvironment::Outcome expected = prompt.run(get);
    ASSERT_EQ(expected.status, Cli::ExitOk) << expected.err;
    const std::set<std::string> values = linesOf(expected.out);

    for (const Slowness& s : Slownesses) {
        SCOPED_TRACE(s.delayMs);
        SimEnvironment slow(config, LineBehaviour{LineFault::None, {s.delayMs}});
        std::vector<std::string_view> words = get;
        words.insert(words.end(), {"--timeout", s.timeout, "--retries", s.retries});
        const SimEnvironment::Outcome r = slow.run(words);
        for (const std::string& line : linesOf(r.out))
            EXPECT_TRUE(values.contains(line)) << line << "\n" << r.err;
        // A value left out is told as failed.
        EXPECT_EQ(r.status == Cli::ExitOk, linesOf(r.out).size() == values.size()) << r.out << r.err;
    }
}

// Every group of four registers holds zeros in the profile; the module differs in one of them
// only, so that reading one group's reply as the next one's would find nothing to write.
TEST(SlowModule, ApplyVerifiedWritesAndVerifiesOrFails)
{
    const auto zeroed = [](Mv48tModel& module) {
        for (const std::uint16_t base : {Reg::InputType, Reg::Enable, Reg::Offset, Reg::RelayMode, Reg::RelaySource,
                                         Reg::RelayUpper, Reg::RelayLower})
            for (std::uint16_t i = 0; i < 4; ++i)
                ASSERT_EQ(module.writeRegister(static_cast<std::uint16_t>(base + i), 0), ModbusStatus::Ok) << base;
    };
    SimEnvironment source;
    zeroed(source.module);
    const SimEnvironment::Outcome profile = source.run({"dump"});
    ASSERT_EQ(profile.status, Cli::ExitOk) << profile.err;

    for (const Slowness& s : Slownesses) {
        SCOPED_TRACE(s.delayMs);
        SimEnvironment slow(SimEnvironment::steadyModule(), LineBehaviour{LineFault::None, {s.delayMs}});
        zeroed(slow.module);
        ASSERT_EQ(slow.module.writeRegister(Reg::RelayUpper, 1000), ModbusStatus::Ok);
        const SimEnvironment::Outcome r =
            slow.run({"apply", "--line", "--verify", "--timeout", s.timeout, "--retries", s.retries, "-"}, profile.out);
        if (r.status == Cli::ExitOk) {
            EXPECT_EQ(ProfileRegisterValues(slow.module), ProfileRegisterValues(source.module)) << r.out << r.err;
        } else {
            EXPECT_FALSE(r.err.empty());
        }
    }
}

} // namespace
