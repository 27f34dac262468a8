// A module's dump applies back: random contents of the simulated module's settings, written as
// the module takes them, are dumped by the command line, and the dump applied with --line to a
// fresh module gives it the same registers. Both commands succeed, whatever codes the first holds.

#include "fuzz/FuzzCheck.h"
#include "tests/cli/SimEnvironment.h"

#include <cstdint>

// Input: three bytes a write: which register of the profile, then the value, high byte first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 3 * 64)
        return 0;
    static const std::vector<std::uint16_t> registers = ProfileRegisters();
    SimEnvironment first;
    for (std::size_t i = 0; i + 3 <= size; i += 3)
        first.module.writeRegister(registers[data[i] % registers.size()],
                                   static_cast<std::uint16_t>(data[i + 1] << 8 | data[i + 2]));
    const SimEnvironment::Outcome dumped = first.run({"dump"});
    FUZZ_CHECK(dumped.status == Cli::ExitOk);

    SimEnvironment second;
    const SimEnvironment::Outcome applied = second.run({"apply", "--line", "-"}, dumped.out);
    FUZZ_CHECK(applied.status == Cli::ExitOk);
    FUZZ_CHECK(ProfileRegisterValues(second.module) == ProfileRegisterValues(first.module));
    return 0;
}
