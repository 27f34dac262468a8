// A module's dump applied to a fresh module gives it the same settings, whatever codes the first
// one holds: the commands in-process on simulated modules.

#include "cli/Output.h"
#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

struct Holding {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> registers; // written to the first module
};

class ProfileRoundTrip : public ::testing::TestWithParam<Holding> {};

TEST_P(ProfileRoundTrip, TheDumpAppliedToAFreshModuleGivesItTheSameSettings)
{
    SimEnvironment first;
    for (const auto& [address, value] : GetParam().registers)
        ASSERT_EQ(first.module.writeRegister(address, value), ModbusStatus::Ok) << address;
    const SimEnvironment::Outcome dumped = first.run({"dump"});
    ASSERT_EQ(dumped.status, Cli::ExitOk) << dumped.err;

    SimEnvironment second;
    const SimEnvironment::Outcome applied = second.run({"apply", "--line", "-"}, dumped.out);
    ASSERT_EQ(applied.status, Cli::ExitOk) << applied.err;
    EXPECT_EQ(ProfileRegisterValues(second.module), ProfileRegisterValues(first.module)) << dumped.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRoundTrip,
    // clang-format off
    ::testing::Values(
        Holding{"FactorySettings", {}},
        // Rates a PC cannot use: the dump gives their codes, which apply writes as they stand.
        Holding{"Baud43000", {{Reg::Baud, 8}}},
        Holding{"Baud56000AndOneAndAHalfStopBits", {{Reg::Baud, 9}, {Reg::StopBits, 1}}},
        Holding{"EverySettingChanged",
                {{Reg::Station, 247}, {Reg::Baud, 11}, {Reg::Parity, 2}, {Reg::StopBits, 2},
                 {Reg::InputType, 0x0A}, {Reg::InputType + 1, 0x10}, {Reg::InputType + 3, 0x17},
                 {Reg::Enable + 2, 0}, {Reg::Offset, 0xFF80}, {Reg::Offset + 3, 127},
                 {Reg::RelayMode + 1, 1}, {Reg::RelaySource + 2, 4}, {Reg::RelayUpper, 0x8000},
                 {Reg::RelayLower + 3, 0x7FFF}}}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

TEST(ProfileRoundTrip, ACodeThatApplyCannotTakeAsAValueTravelsAsItsCode)
{
    SimEnvironment first;
    ASSERT_EQ(first.module.writeRegister(Reg::Baud, 8), ModbusStatus::Ok);
    const SimEnvironment::Outcome dumped = first.run({"dump"});
    ASSERT_EQ(dumped.status, Cli::ExitOk) << dumped.err;
    EXPECT_EQ(Cli::Json::parse(dumped.out).at("parameters").at("baud"),
              Cli::Json::parse(R"({"value": null, "code": 8})"))
        << dumped.out;

    SimEnvironment second;
    const SimEnvironment::Outcome applied = second.run({"apply", "--line", "-"}, dumped.out);
    ASSERT_EQ(applied.status, Cli::ExitOk) << applied.err;
    EXPECT_EQ(applied.out, "baud                 9600 -> 43000\n");
}

// A null value's code outside the map's lists and ranges goes to no module that does not hold it
// without --force, and a station or line code at which the module could not be reached after it
// restarts not even with it: nothing of the profile is written then.
TEST(ProfileRoundTrip, ACodeOutsideTheMapIsWrittenOnlyWhenForcedAndNeverWhereTheModuleIsLost)
{
    const std::string unreachable = R"({"profile": "mv48t", "version": 1, "parameters": {
        "relay1.high": {"value": 123.4}, "station": {"value": null, "code": 0}, "baud": {"value": null, "code": 99}}})";
    const std::string unlisted = R"({"profile": "mv48t", "version": 1, "parameters": {
        "relay1.high": {"value": 123.4}, "ch1.type": {"value": null, "code": 85}}})";
    const struct {
        const char* name;
        std::vector<std::string_view> words;
        const std::string& profile;
        int status;
        const char* message;
    } cases[] = {
        {"AStationAtWhichNoModuleAnswers",
         {"apply", "--line", "-"},
         unreachable,
         Cli::ExitUsage,
         "mv48t: apply: station: '0' is not a station address from 1 to 247; the module could not be reached after "
         "it restarts; nothing written\n"},
        {"NotEvenForced",
         {"apply", "--line", "--force", "-"},
         unreachable,
         Cli::ExitUsage,
         "mv48t: apply: station: '0' is not a station address from 1 to 247; the module could not be reached after "
         "it restarts; nothing written\n"},
        {"AnInputTypeOfNoEntry",
         {"apply", "-"},
         unlisted,
         Cli::ExitUsage,
         "mv48t: apply: ch1.type: code 85 is no entry of its list; --force writes it as it stands; nothing written\n"},
        // The module judges it: this one refuses it.
        {"Forced",
         {"apply", "--force", "-"},
         unlisted,
         Cli::ExitDevice,
         "mv48t: write ch1.type: exception 03 (illegal data value)"},
    };
    for (const auto& c : cases) {
        SimEnvironment env;
        const auto before = ProfileRegisterValues(env.module);
        const SimEnvironment::Outcome applied = env.run(c.words, c.profile);
        EXPECT_EQ(applied.status, c.status) << c.name << "\n" << applied.err;
        EXPECT_EQ(applied.err.rfind(c.message, 0), 0u) << c.name << "\n" << applied.err;
        if (c.status == Cli::ExitUsage) {
            EXPECT_EQ(applied.out, "") << c.name;
            EXPECT_EQ(ProfileRegisterValues(env.module), before) << c.name;
        }
    }
}

} // namespace
