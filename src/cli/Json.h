#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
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
};

// The names of one object's members, for the check for a member given twice. Names are looked up
// by their hash, so the work grows with the number of members, never with its square.
template <typename Equal = std::equal_to<std::string>>
class MemberNames {
public:
    explicit MemberNames(Equal equal = {}) : m_names(0, std::hash<std::string>{}, equal) {}
    // False when the object has a member of that name already.
    bool add(const std::string& name) { return m_names.insert(name).second; }

private:
    std::unordered_set<std::string, std::hash<std::string>, Equal> m_names;
};

inline constexpr std::size_t MaxDepth = 32;

ParseResult Parse(std::string_view text);

} // namespace Cli::JsonReader
