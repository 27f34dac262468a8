#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace Device {

// A list of stations as a user types it: "1-8", "1,3,5-7", each a whole number as ParseWholeNumber takes it,
// from 1 to 247; ascending, each once. nullopt for anything else.
std::optional<std::vector<int>> ParseStationList(std::string_view text);

} // namespace Device
