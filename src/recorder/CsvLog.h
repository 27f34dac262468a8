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
// column naming the points without a value and why. Every row is handed to the system before Append returns, so a
// recording can be read while it runs and survives the program stopping. A row that cannot be
// written (a full disk) ends the recording, and the file ends at its last whole row.
class CsvLog {
public:
    static constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

    CsvLog() = default;
    ~CsvLog() { Close(); }
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    // The header line and a sample's row, each ending in CR LF.
    static std::string Header();
    static std::string Row(const Sample& sample);
    // "CH2: 错误; 模块: 超时"; empty when every point has its value.
    static std::string StatusText(const Sample& sample);
    // "2026-11-01T14:03:05.250": the local time of the moment, to the millisecond.
    static std::string LocalTime(std::int64_t timeMs);

    // Starts the file anew with the mark and the header; on failure the reason is in Error().
    bool Open(const std::string& path);
    bool Append(const Sample& sample);
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    std::size_t Rows() const { return m_rows; }
    const std::string& Error() const { return m_error; }

    // Writes bytes to the file as ::write does; a test puts a disk that fills up in its place.
    std::function<ssize_t(int fd, const void* data, std::size_t size)> WriteBytes = Sys::Write;

private:
    bool Write(const std::string& text);

    int m_fd = -1;
    std::string m_path;
    std::size_t m_rows = 0;
    std::uintmax_t m_bytes = 0; // the header's and the whole rows'
    std::string m_error;
};

} // namespace Recorder
