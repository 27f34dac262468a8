// What a user hands the command line: NAME=VALUE arguments and profile files. An assignment taken
// names a writable parameter, and its value written out as the window shows it and typed again is
// the same value; a profile's assignments are writable and each comes with no error; the JSON
// reader answers a value or an error, never both.

#include "cli/Json.h"
#include "cli/Profile.h"
#include "cli/Values.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

void checkAssignment(const Cli::Assignment& a)
{
    FUZZ_CHECK(a.parameter.row->writable);
    std::string error;
    const auto again = Cli::ParseAssignment(a.parameter.name() + "=" + Cli::WrittenText(a.parameter, a.value), error);
    FUZZ_CHECK(again && error.empty());
    FUZZ_CHECK(again->value == a.value && again->parameter.name() == a.parameter.name());
}

} // namespace

// Input: one byte that chooses the reader (even: an argument, odd: a profile), then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        std::string error;
        const auto assignment = Cli::ParseAssignment(text, error);
        FUZZ_CHECK(assignment.has_value() == error.empty());
        if (assignment)
            checkAssignment(*assignment);
        return 0;
    }
    const bool readable = Cli::JsonReader::Parse(text).error.empty();
    const Cli::ProfileEntries profile = Cli::ParseProfile(text);
    FUZZ_CHECK(readable || !profile.error.empty());
    if (profile.error.empty())
        for (const Cli::Assignment& a : profile.writable)
            checkAssignment(a);
    return 0;
}
