#pragma once

#include "core/System.h"
#include "recorder/Sample.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Recorder {

// A recording of samples as a CSV file for spreadsheet programs: UTF-8 with a byte-order mark, a
// header of Chinese column names, then one row per sample: the local time in ISO 8601 to the
// millisecond, the four channels and the module in degrees (empty without a value), and a status
// column naming the points without a value and why. Every row is handed to the system before append returns, so a
// recording can be read while it runs and survives the program stopping. A row that cannot be
// written (a full disk) ends the recording, and the file ends at its last whole row.
class CsvLog {
public:
    static constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

    CsvLog() = default;
    ~CsvLog() { close(); }
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // The header line and a sample's row, each ending in CR LF.
    static std::string header();
    static std::string row(const Sample& sample);
    // "CH2: 错误; 模块: 超时"; empty when every point has its value.
    static std::string statusText(const Sample& sample);
    // "2026-11-01T14:03:05.250": the local time of the moment, to the millisecond.
    static std::string localTime(std::int64_t timeMs);

    // Starts the file anew with the mark and the header; on failure the reason is in error().
    bool open(const std::string& path);
    bool append(const Sample& sample);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    std::size_t rows() const { return m_rows; }
    const std::string& error() const { return m_error; }

    // Writes bytes to the file as ::write does; a test puts a disk that fills up in its place.
    std::function<ssize_t(int fd, const void* data, std::size_t size)> WriteBytes = Sys::Write;

private:
    bool write(const std::string& text);

    int m_fd = -1;
    std::string m_path;
    std::size_t m_rows = 0;
    std::uintmax_t m_bytes = 0; // the header's and the whole rows'
    std::string m_error;
};

} // namespace Recorder
