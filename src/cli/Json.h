#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The JSON reader for profiles, over nlohmann-json's parser: objects keep their members in file
// order, numbers keep their text (so "-1.5" reaches the value parser as typed; a whole number as
// its decimal digits). A member given twice and nesting beyond MaxDepth are refused.
namespace Cli::JsonReader {

struct Member;

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text; // a number's digits, or a string's content (UTF-8)
    std::vector<Value> items;
    std::vector<Member> members;

    // The member of that key; nullptr when there is none (or this is no object).
    const Value* find(std::string_view key) const;
};

struct Member {
    std::string name;
    Value value;
};

struct ParseResult {
    Value value;
    std::string error; // "line 3, column 7: syntax error ..."; empty on success
    // Member names compared by the check for a member given twice. It looks names up by their
    // hash, so the count grows with the number of members, never with its square.
    std::size_t nameComparisons = 0;
};

inline constexpr std::size_t MaxDepth = 32;

ParseResult Parse(std::string_view text);

} // namespace Cli::JsonReader
