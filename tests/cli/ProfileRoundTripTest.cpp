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

} // namespace
