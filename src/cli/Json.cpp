#include "cli/Json.h"

#include <nlohmann/json.hpp>

namespace Cli::JsonReader {

namespace {

// Builds the tree of values from the parser's events, and refuses what a profile may not hold.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(ParseResult& result) : m_result(result) {}

    bool null() override { return add(Value{}); }
    bool boolean(bool b) override
    {
        Value v;
        v.kind = Value::Kind::Bool;
        v.boolean = b;
        return add(std::move(v));
    }
    bool number_integer(number_integer_t n) override { return add(number(std::to_string(n))); }
    bool number_unsigned(number_unsigned_t n) override { return add(number(std::to_string(n))); }
    bool number_float(number_float_t, const string_t& text) override { return add(number(text)); }
    bool string(string_t& text) override
    {
        Value v;
        v.kind = Value::Kind::String;
        v.text = std::move(text);
        return add(std::move(v));
    }
    bool binary(binary_t&) override { return false; } // JSON text has none
    bool start_object(std::size_t) override { return open(Value::Kind::Object); }
    bool key(string_t& name) override
    {
        if (!m_open.back().names.add(name))
            return fail("member \"" + name + "\" given twice");
        m_key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override
    {
        // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..."
        const std::string_view what = e.what();
        constexpr std::string_view at = "parse error at ";
        const auto found = what.find(at);
        return fail(std::string(found == std::string_view::npos ? what : what.substr(found + at.size())));
    }

private:
    struct Open {
        Value* value;
        MemberNames<> names;
    };

    static Value number(std::string text)
    {
        Value v;
        v.kind = Value::Kind::Number;
        v.text = std::move(text);
        return v;
    }

    bool fail(std::string message)
    {
        m_result.error = std::move(message);
        return false;
    }

    // Places a value in the open array or object, or as the whole text; answers where it is.
    Value* place(Value v)
    {
        if (m_open.empty())
            return &(m_result.value = std::move(v));
        Value& parent = *m_open.back().value;
        if (parent.kind == Value::Kind::Array)
            return &parent.items.emplace_back(std::move(v));
        return &parent.members.emplace_back(Member{std::move(m_key), std::move(v)}).value;
    }

    bool add(Value v)
    {
        place(std::move(v));
        return true;
    }

    // A parent's members grow only while it is the innermost open value, so the pointer to an
    // open value stays valid until it closes.
    bool open(Value::Kind kind)
    {
        if (m_open.size() >= MaxDepth)
            return fail("nested deeper than " + std::to_string(MaxDepth) + " levels");
        Value v;
        v.kind = kind;
        Value* placed = place(std::move(v));
        m_open.push_back({placed, MemberNames<>()});
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    ParseResult& m_result;
    std::vector<Open> m_open;
    std::string m_key; // of the member whose value comes next
};

} // namespace

const Value* Value::find(std::string_view key) const
{
    for (const auto& [name, member] : members)
        if (name == key)
            return &member;
    return nullptr;
}

ParseResult Parse(std::string_view text)
{
    ParseResult result;
    TreeBuilder builder(result);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder))
        result.value = {};
    return result;
}

} // namespace Cli::JsonReader
