/*
 * Runs ParseModuleOption over a table of option texts, such as 7@19200 or 5,delay=5/25, and checks
 * either the module it gives or the message it refuses with. Every text is parsed on top of the
 * same defaults, so an accepted row also shows that the settings it does not name keep their
 * default values. One test body serves both outcomes, and each row becomes a test of its own.
 */
#include "sim/ModuleOption.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the rows expect of a module: its station, baud, parity and stop-bits codes, its delay and id.
struct Expected {
    // These are register codes, not plain values: 9600 baud is 5, 19200 is 6 and 115200 is 11; odd
    // parity is 1 and even 2; 1.5 stop bits is 1 and 2 is 2.
    std::uint16_t station, baudCode, parityCode, stopBitsCode;
    // One entry per value between slashes: delay=5/25 gives {5, 25}.
    std::vector<std::uint32_t> delaysMs;
    std::uint16_t hardwareId;
};

struct Case {
    const char* text;
    std::optional<Expected> module; // nullopt: refused
    const char* error = "";         // what the refusal says, in part
};

// gtest finds this by argument-dependent lookup and prints the text in a failure instead of the
// raw bytes of the Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

// The defaults: 9600 8 N 1, 5 ms, id 0x3A7C.
ModuleOption defaults()
{
    ModuleOption module;
    module.config.hardwareId = 0x3A7C;
    return module;
}

class ModuleOptionText : public ::testing::TestWithParam<Case> {};

TEST_P(ModuleOptionText, GivesTheModuleOrSaysWhatIsWrong)
{
    const Case& c = GetParam();
    std::string error;
    const std::optional<ModuleOption> module = ParseModuleOption(c.text, defaults(), error);
    // An ASSERT, since the code below dereferences both optionals and may do so only when they
    // agree.
    ASSERT_EQ(module.has_value(), c.module.has_value()) << error;
    if (!module) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    const ModuleConfig& m = module->config;
    EXPECT_EQ(m.station, c.module->station);
    EXPECT_EQ(m.baudCode, c.module->baudCode);
    EXPECT_EQ(m.parityCode, c.module->parityCode);
    EXPECT_EQ(m.stopBitsCode, c.module->stopBitsCode);
    EXPECT_EQ(module->processingDelaysMs, c.module->delaysMs);
    EXPECT_EQ(m.hardwareId, c.module->hardwareId);
}

// gtest takes only letters, digits and underscores in a test name, so the texts go through
// CaseName first.
INSTANTIATE_TEST_SUITE_P(
    Texts, ModuleOptionText,
    // clang-format off
    ::testing::Values(
        Case{"7",                                 Expected{7, 5, 0, 0, {5}, 0x3A7C}},
        Case{"7@19200",                           Expected{7, 6, 0, 0, {5}, 0x3A7C}},
        Case{"247@115200",                        Expected{247, 11, 0, 0, {5}, 0x3A7C}},
        Case{"12@9600,parity=even,stop-bits=2",   Expected{12, 5, 2, 2, {5}, 0x3A7C}},
        Case{"3,stop-bits=1.5,parity=odd",        Expected{3, 5, 1, 1, {5}, 0x3A7C}},
        Case{"5,delay=300",                       Expected{5, 5, 0, 0, {300}, 0x3A7C}},
        Case{"5,delay=5/25",                      Expected{5, 5, 0, 0, {5, 25}, 0x3A7C}},
        Case{"0x10,hardware-id=0x1234",           Expected{16, 5, 0, 0, {5}, 0x1234}},
        Case{"0",                                 std::nullopt, "the station is a whole number from 1 to 247"},
        Case{"248",                               std::nullopt, "the station"},
        Case{"seven",                             std::nullopt, "the station"},
        Case{"9@",                                std::nullopt, "no rate ''"},
        Case{"7@12345",                           std::nullopt, "no rate '12345'"},
        Case{"7,parity=mark",                     std::nullopt, "parity is none, odd or even"},
        Case{"7,stop-bits=3",                     std::nullopt, "stop-bits is 1, 1.5 or 2"},
        Case{"7,delay=-1",                        std::nullopt, "delay is"},
        Case{"7,delay=5/",                        std::nullopt, "several in turn: 5/25"},
        Case{"7,hardware-id=65536",               std::nullopt, "hardware-id is"},
        Case{"7,speed=9600",                      std::nullopt, "'speed' is none of parity, stop-bits, delay, hardware-id"},
        Case{"12,",                               std::nullopt, "nothing after the last comma"}),
    // clang-format on
    [](const auto& row) { return CaseName(row.param.text); });

} // namespace
