#include "config/ProductionLog.h"

#include "cli/Values.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace Config {

namespace {

// The fields of one CSV line, quotes undone.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

} // namespace

ProductionLog::~ProductionLog()
{
    if (m_file)
        std::fclose(m_file);
}

std::set<std::uint16_t> ProductionLog::ConfiguredIn(const std::string& text)
{
    std::set<std::uint16_t> ids;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        const std::vector<std::string> fields = fieldsOf(line);
        unsigned id = 0;
        if (fields.size() < 5 || fields[4] != Configured)
            continue;
        const auto [at, error] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), id);
        if (error == std::errc() && at == fields[1].data() + fields[1].size() && id <= 0xFFFF)
            ids.insert(static_cast<std::uint16_t>(id));
    }
    return ids;
}

std::string ProductionLog::open(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "a+b");
    if (!file)
        return std::strerror(errno);
    std::string text;
    std::rewind(file);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    if (std::ferror(file)) {
        const int error = errno;
        std::fclose(file);
        return std::strerror(error ? error : EIO);
    }
    m_configured = ConfiguredIn(text);
    // A log cut in the middle of a row goes on at a new line.
    const std::string lead = text.empty() ? Header : text.back() != '\n' ? "\n" : "";
    if (!lead.empty() && (std::fputs(lead.c_str(), file) < 0 || std::fflush(file) != 0)) {
        const int error = errno;
        std::fclose(file);
        return std::strerror(error ? error : EIO);
    }
    m_file = file;
    return {};
}

std::string ProductionLog::append(const Row& row)
{
    if (!m_file)
        return "not open";
    const std::string line = Cli::CsvField(row.time) + "," + std::to_string(row.hardwareId) + ","
                           + (row.station > 0 ? std::to_string(row.station) : std::string()) + ","
                           + Cli::CsvField(row.profile) + "," + Cli::CsvField(row.result) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() || std::fflush(m_file) != 0)
        return std::strerror(errno ? errno : EIO);
    if (row.result == Configured)
        m_configured.insert(row.hardwareId);
    return {};
}

} // namespace Config
