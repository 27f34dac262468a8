#pragma once

#include "cli/Options.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the commands print: records, which one output interface lays out as a table for people,
// or as JSON or CSV for programs; the raw text of help and profiles; and a line of progress on a
// terminal's standard error.
namespace Cli {

// JSON values and records, members in the order they were set.
using Json = nlohmann::ordered_json;

// The JSON text on one line, as nlohmann-json writes it; bytes that are no UTF-8 become U+FFFD.
std::string JsonLine(const Json& value);

// A value as a table or CSV cell shows it: a text as it is, a number as JSON writes it, true and
// false as yes and no, null as nothing.
std::string PlainText(const Json& value);

// The text and spaces to fill width columns on a terminal, then one space.
std::string Padded(std::string text, std::size_t width);

// One line of progress on standard error, overwritten in place (which port and rate now), shown
// only on a terminal.
class Progress {
public:
    Progress(std::FILE* err, bool terminal) : m_err(err), m_terminal(terminal) {}

    void show(std::string_view text);
    // Takes the line away, before anything else is written to the terminal.
    void clear();

private:
    std::FILE* m_err;
    bool m_terminal;
    bool m_showing = false;
};

// Standard output. The first write that fails is kept and nothing more is written; a progress
// line is cleared before anything is.
class Printer {
public:
    Printer(std::FILE* out, Progress& progress) : m_out(out), m_progress(progress) {}

    void write(std::string_view text);
    // False once a write has failed.
    bool flush();
    // The errno of the first failed write; 0 while none has.
    int error() const { return m_error; }

private:
    std::FILE* m_out;
    Progress& m_progress;
    int m_error = 0;
};

// One thing a command reports: its members in order, each a JSON value and, where a person
// reads it otherwise ("错误" for a sensor error that JSON tells as null), the text a table shows.
class Record {
public:
    Record& add(const std::string& key, Json value, std::optional<std::string> text = std::nullopt);
    const Json& json() const { return m_json; }
    // The member's text for a person: the one given, else its plain text; "" for none.
    std::string text(const std::string& key) const;

private:
    Json m_json = Json::object();
    std::map<std::string, std::string> m_texts;
};

// A CSV column: its header, and the cell of a record.
struct Column {
    std::string header;
    std::function<std::string(const Record& record)> cell;
};
// The column that shows a member's JSON value as plain text (by default the member the header
// names), and the one that shows its text for a person.
Column Member(std::string header, std::string member = {});
Column Shown(std::string header, std::string member = {});

// How a command's records look in each format.
struct Layout {
    enum class JsonShape {
        Lines, // each record an object on its own line, as it comes
        Array, // every record in an array, the array in an object under `wrapper`, at the end
        Keyed, // every record as a member named by its `key` member, which it no longer holds,
               // in one object (under `wrapper` when it has one), at the end
    };
    JsonShape json = JsonShape::Lines;
    std::string wrapper;
    std::string key;
    std::vector<Column> csv; // after a header line of their names
    std::string tableHeader; // a table's first line, if it has one
    std::function<std::string(const Record& record)> table;
};

class Output {
public:
    virtual ~Output() = default;
    // Takes one record; a line goes out at once, and is flushed.
    virtual void add(const Record& record) = 0;
    // Ends the listing: a JSON array or object goes out whole.
    virtual void finish() {}
};

// The output of the format; a header goes out at once.
std::unique_ptr<Output> MakeOutput(Format format, const Layout& layout, Printer& printer);

} // namespace Cli
