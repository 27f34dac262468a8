#pragma once

#include <optional>
#include <string_view>

// A whole number as a user types it: decimal or, with 0x, hexadecimal; no sign; blanks around it
// ignored. nullopt for anything else.
std::optional<long long> ParseWholeNumber(std::string_view text);
