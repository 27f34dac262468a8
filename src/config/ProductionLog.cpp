/*
 * Keeps the CSV file's descriptor and, beside it, the set of hardware ids whose rows say
 * configured. open reads the whole file to fill that set and writes the header or a missing line
 * end before it keeps the descriptor; append then adds to both. Failures come back as the system's
 * error text, so errno has to last from the failing call to strerror.
 */
#include "config/ProductionLog.h"

#include "cli/Values.h"
#include "core/System.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace Config {

namespace {

// The fields of one CSV line, quotes undone.
std::vector<std::string> fieldsOf(const std::string& line)
{
    // The fields number one more than the commas outside quotes, so an empty line gives one empty
    // field. The line "a ""b"", c",7 gives two: a "b", c and 7, since a doubled quote inside
    // quotes stands for one quote.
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

// Writes all of the text; false with errno when the file takes it not all.
bool writeWhole(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = Sys::Write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is set here for the caller to report.
            errno = n < 0 ? errno : ENOSPC;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

ProductionLog::~ProductionLog()
{
    if (m_fd >= 0)
        Sys::Close(m_fd);
}

std::set<std::uint16_t> ProductionLog::configuredIn(const std::string& text)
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
        // This passes over the header, whose fifth field is result, and a row cut off before its
        // result was complete.
        if (fields.size() < 5 || fields[4] != Configured)
            continue;
        const auto [at, error] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), id);
        // The number must fill the whole field and fit 16 bits: 65535 is taken; 65536, 12x and an
        // empty field are not.
        if (error == std::errc() && at == fields[1].data() + fields[1].size() && id <= 0xFFFF)
            ids.insert(static_cast<std::uint16_t>(id));
    }
    return ids;
}

std::string ProductionLog::open(const std::string& path)
{
    const int fd = Sys::Open(path, O_RDWR | O_CREAT | O_APPEND);
    if (fd < 0)
        return std::strerror(errno);
    // The error is handed in as a value because Close may change errno before the text is made.
    const auto failed = [fd](int error) {
        Sys::Close(fd);
        return std::string(std::strerror(error ? error : EIO));
    };
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = Sys::Read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    m_configured = configuredIn(text);
    // A log cut in the middle of a row goes on at a new line.
    const std::string lead = text.empty() ? Header : text.back() != '\n' ? "\n" : "";
    if (!writeWhole(fd, lead))
        return failed(errno);
    m_fd = fd;
    return {};
}

std::string ProductionLog::append(const Row& row)
{
    if (m_fd < 0)
        return "not open";
    // Station 0 leaves its field empty but keeps the comma, so the result stays the fifth field,
    // where configuredIn looks for it.
    const std::string line = Cli::CsvField(row.time) + "," + std::to_string(row.hardwareId) + ","
                           + (row.station > 0 ? std::to_string(row.station) : std::string()) + ","
                           + Cli::CsvField(row.profile) + "," + Cli::CsvField(row.result) + "\n";
    if (!writeWhole(m_fd, line))
        return std::strerror(errno ? errno : EIO);
    // The id is added only once its row is written whole.
    if (row.result == Configured)
        m_configured.insert(row.hardwareId);
    return {};
}

} // namespace Config
