#pragma once

#include "cli/Values.h"

#include <string>
#include <string_view>
#include <vector>

// The JSON profile of a module's whole configuration, as dump writes it and apply reads it.
namespace Cli {

// The profile of the values read. A writable value that apply could not take back as a value (a
// code outside its list, a rate a PC cannot use) is written as null with its code, which apply
// writes back to a module that holds it (and to another only with --force).
std::string ProfileJson(const std::vector<ReadValue>& samples);

// The assignments a profile asks for.
struct ProfileEntries {
    std::vector<Assignment> writable;  // in profile order
    std::vector<std::string> readOnly; // names skipped as read-only
    std::string error;
};
ProfileEntries ParseProfile(std::string_view text);

} // namespace Cli
