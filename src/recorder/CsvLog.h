#pragma once

#include "recorder/Sample.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace Recorder {

// A recording of samples as a CSV file for spreadsheet programs: UTF-8 with a byte-order mark, a
// header of Chinese column names, then one row per sample: the local time in ISO 8601, the four
// channels and the module in degrees (empty without a value), and a status column naming the
// points without a value and why. Every row is flushed to the file before Append returns, so a
// recording can be read while it runs and survives the program stopping.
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
    // "2026-11-01T14:03:05": the local time of the moment, to the second.
    static std::string LocalTime(std::int64_t timeMs);

    // Starts the file anew with the mark and the header; on failure the reason is in Error().
    bool Open(const std::string& path);
    bool Append(const Sample& sample);
    void Close();

    bool IsOpen() const { return m_file != nullptr; }
    const std::string& Path() const { return m_path; }
    std::size_t Rows() const { return m_rows; }
    const std::string& Error() const { return m_error; }

private:
    bool Write(const std::string& text);

    std::FILE* m_file = nullptr;
    std::string m_path;
    std::size_t m_rows = 0;
    std::string m_error;
};

} // namespace Recorder
