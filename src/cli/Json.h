#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small JSON reader for profiles: objects keep their members in file order, numbers keep
// their text (so "-1.5" reaches the value parser as typed). Depth and size are bounded.
namespace Cli::Json {

struct Member;

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text; // a number's digits as written, or a string's content (UTF-8)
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
    std::string error; // "line 3: expected ':'"; empty on success
};

inline constexpr std::size_t MaxDepth = 32;

ParseResult Parse(std::string_view text);

} // namespace Cli::Json
