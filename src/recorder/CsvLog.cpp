#include "recorder/CsvLog.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace Recorder {

namespace {

std::string formatValue(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string_view reason(PointStatus status)
{
    switch (status) {
    case PointStatus::SensorError: return "错误";
    case PointStatus::NoReply: return "超时";
    case PointStatus::Failed: return "无效应答";
    case PointStatus::Value: break;
    }
    return {};
}

} // namespace

std::string CsvLog::Header() { return "时间,CH1温度(℃),CH2温度(℃),CH3温度(℃),CH4温度(℃),模块温度(℃),状态\r\n"; }

std::string CsvLog::LocalTime(std::int64_t timeMs)
{
    const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000 - (timeMs % 1000 < 0 ? 1 : 0));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string CsvLog::StatusText(const Sample& sample)
{
    std::string text;
    const auto add = [&text](std::string_view who, PointStatus status) {
        if (!text.empty())
            text += "; ";
        text.append(who).append(": ").append(reason(status));
    };
    // The channels share one request: a timeout or a failed reply is theirs together.
    const PointStatus first = sample.points[0].status;
    bool together = first == PointStatus::NoReply || first == PointStatus::Failed;
    for (int channel = 1; channel < ChannelCount; ++channel)
        together = together && sample.points[static_cast<std::size_t>(channel)].status == first;
    if (together) {
        add("CH1-CH4", first);
    } else {
        for (int channel = 0; channel < ChannelCount; ++channel) {
            if (const PointStatus status = sample.points[static_cast<std::size_t>(channel)].status;
                status != PointStatus::Value)
                add(LineName(channel), status);
        }
    }
    if (const PointStatus status = sample.points[ModuleLine].status; status != PointStatus::Value)
        add(LineName(ModuleLine), status);
    return text;
}

std::string CsvLog::Row(const Sample& sample)
{
    std::string row = LocalTime(sample.timeMs);
    for (int line = 0; line < LineCount; ++line) {
        row += ',';
        const Point& point = sample.points[static_cast<std::size_t>(line)];
        if (point.status == PointStatus::Value)
            row += formatValue(point.value, Decimals(sample, line));
    }
    row += ',';
    row += StatusText(sample);
    row += "\r\n";
    return row;
}

bool CsvLog::Open(const std::string& path)
{
    Close();
    m_error.clear();
    m_rows = 0;
    m_path = path;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        m_error = std::strerror(errno);
        return false;
    }
    return Write(std::string(ByteOrderMark) + Header());
}

bool CsvLog::Append(const Sample& sample)
{
    if (!m_file)
        return false;
    if (!Write(Row(sample)))
        return false;
    ++m_rows;
    return true;
}

void CsvLog::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

// Writes and hands the bytes to the system, so that another program reads every row at once; a
// failure closes the file with its reason. No fsync: it would hold the window up on a slow disk.
bool CsvLog::Write(const std::string& text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), m_file) == text.size() && std::fflush(m_file) == 0;
    if (!written) {
        m_error = std::strerror(errno);
        Close();
    }
    return written;
}

} // namespace Recorder
