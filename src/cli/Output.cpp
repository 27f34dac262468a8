/*
 * Lays out a command's records in the chosen format and sends the text to one stream. A Record
 * goes to the Output that MakeOutput picked, which formats it by the Layout and passes the text to
 * the Printer; the Printer clears the Progress line before writing and keeps the first error. The
 * outputs hold the Layout and the Printer by reference, so both must outlive them. Call finish
 * after the last record, since the Array and Keyed shapes print nothing until then.
 */
#include "cli/Output.h"

#include "cli/Values.h"
#include "core/System.h"

#include <cerrno>

namespace Cli {

// The replace handler is needed because dump by default throws on bytes that are not UTF-8.
std::string JsonLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string PlainText(const Json& value)
{
    // Taken out first, because JsonLine would put the text in quotes and escape it.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    if (value.is_null())
        return {};
    return JsonLine(value);
}

std::string Padded(std::string text, std::size_t width)
{
    // Counted in terminal columns, not bytes: a text of 4 columns at width 10 gets 6 spaces, then
    // the separating one. A wider text is not cut, and the comparison keeps the unsigned
    // subtraction from wrapping.
    const std::size_t columns = DisplayWidth(text);
    if (columns < width)
        text.append(width - columns, ' ');
    return text + " ";
}

void Progress::show(std::string_view text)
{
    if (!m_terminal)
        return;
    // Kept within a terminal line, so that the carriage return goes back to its start.
    constexpr std::size_t MaxColumns = 79;
    std::string line(text);
    while (DisplayWidth(line) > MaxColumns) {
        line.pop_back();
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
            line.pop_back(); // a whole character goes
        if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0)
            line.pop_back();
    }
    // The escape erases to the end of the line, so nothing of a longer earlier text stays behind.
    Sys::WriteText(m_err, "\r" + line + "\033[K");
    std::fflush(m_err);
    m_showing = true;
}

void Progress::clear()
{
    // Without a terminal m_showing stays false, so no escape sequence reaches a redirected
    // standard error.
    if (!m_showing)
        return;
    Sys::WriteText(m_err, "\r\033[K");
    std::fflush(m_err);
    m_showing = false;
}

void Printer::write(std::string_view text)
{
    // Comes before the error check, so the progress line goes away even when output has already
    // failed.
    m_progress.clear();
    if (m_error)
        return;
    // EIO stands in for an errno of 0, because an m_error of 0 means that no write has failed.
    if (!Sys::WriteText(m_out, text))
        m_error = errno ? errno : EIO;
}

bool Printer::flush()
{
    // ferror also catches a failure the stream met earlier, which an fflush with nothing left to
    // write would not report.
    if (!m_error && (std::fflush(m_out) != 0 || std::ferror(m_out)))
        m_error = errno ? errno : EIO;
    return !m_error;
}

Record& Record::add(const std::string& key, Json value, std::optional<std::string> text)
{
    m_json[key] = std::move(value);
    if (text)
        m_texts[key] = std::move(*text);
    return *this;
}

std::string Record::text(const std::string& key) const
{
    if (const auto it = m_texts.find(key); it != m_texts.end())
        return it->second;
    const auto it = m_json.find(key);
    return it == m_json.end() ? std::string() : PlainText(*it);
}

Column Member(std::string header, std::string member)
{
    // Must happen before header is moved from below.
    if (member.empty())
        member = header;
    // Reads the JSON value and passes over any text given for people: a null added with the text
    // "错误" is an empty cell here, but "错误" in a Shown column.
    return {std::move(header), [member](const Record& record) {
                const auto it = record.json().find(member);
                return it == record.json().end() ? std::string() : PlainText(*it);
            }};
}

Column Shown(std::string header, std::string member)
{
    if (member.empty())
        member = header;
    return {std::move(header), [member](const Record& record) { return record.text(member); }};
}

namespace {

class TableOutput final : public Output {
public:
    TableOutput(const Layout& layout, Printer& printer) : m_layout(layout), m_printer(printer)
    {
        if (!layout.tableHeader.empty())
            line(layout.tableHeader);
    }
    void add(const Record& record) override { line(m_layout.table(record)); }

private:
    void line(const std::string& text)
    {
        // Flushed line by line, so that a reader on a pipe sees each record as it comes.
        m_printer.write(text + "\n");
        m_printer.flush();
    }

    const Layout& m_layout;
    Printer& m_printer;
};

class CsvOutput final : public Output {
public:
    CsvOutput(const Layout& layout, Printer& printer) : m_layout(layout), m_printer(printer)
    {
        std::string header;
        for (const Column& c : layout.csv)
            header += (header.empty() ? "" : ",") + CsvField(c.header);
        m_printer.write(header + "\n");
        m_printer.flush();
    }
    void add(const Record& record) override
    {
        std::string row;
        // The index decides the comma, so an empty first cell keeps its place: an empty cell and 5
        // give ",5".
        for (std::size_t i = 0; i < m_layout.csv.size(); ++i)
            row += (i ? "," : "") + CsvField(m_layout.csv[i].cell(record));
        m_printer.write(row + "\n");
        m_printer.flush();
    }

private:
    const Layout& m_layout;
    Printer& m_printer;
};

class JsonOutput final : public Output {
public:
    JsonOutput(const Layout& layout, Printer& printer)
        : m_layout(layout),
          m_printer(printer),
          m_gathered(layout.json == Layout::JsonShape::Array ? Json::array() : Json::object())
    {
    }
    void add(const Record& record) override
    {
        switch (m_layout.json) {
        case Layout::JsonShape::Lines:
            m_printer.write(JsonLine(record.json()) + "\n");
            m_printer.flush();
            break;
        case Layout::JsonShape::Array: m_gathered.push_back(record.json()); break;
        // With key "name", a record of name "a" and value 5 becomes "a":{"value":5}. A later
        // record of the same name replaces the earlier one.
        case Layout::JsonShape::Keyed: {
            Json rest = record.json();
            rest.erase(m_layout.key);
            m_gathered[record.text(m_layout.key)] = std::move(rest);
            break;
        }
        }
    }
    void finish() override
    {
        if (m_layout.json == Layout::JsonShape::Lines)
            return;
        // The inner braces form a name and value pair, which nlohmann-json turns into an object.
        // With no records, an Array under wrapper "x" still prints {"x":[]}.
        const Json whole = m_layout.wrapper.empty() ? m_gathered : Json{{m_layout.wrapper, m_gathered}};
        m_printer.write(JsonLine(whole) + "\n");
    }

private:
    const Layout& m_layout;
    Printer& m_printer;
    Json m_gathered;
};

} // namespace

std::unique_ptr<Output> MakeOutput(Format format, const Layout& layout, Printer& printer)
{
    switch (format) {
    case Format::Table: return std::make_unique<TableOutput>(layout, printer);
    case Format::Csv: return std::make_unique<CsvOutput>(layout, printer);
    case Format::Json: break;
    }
    return std::make_unique<JsonOutput>(layout, printer);
}

} // namespace Cli
