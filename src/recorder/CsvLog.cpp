/*
 * Turns samples into CSV text and writes it to a file descriptor as it comes. Opening truncates
 * the file and writes the byte-order mark and header; each append formats one row and sends it
 * through the same write routine, which tracks the length of what was written whole. After a
 * failed write the descriptor is closed, so further appends return false until the file is opened
 * again, while path, row count and error text stay readable.
 */
#include "recorder/CsvLog.h"

#include <cerrno>
#include <cstdio>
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

std::string CsvLog::header() { return "时间,CH1温度(℃),CH2温度(℃),CH3温度(℃),CH4温度(℃),模块温度(℃),状态\r\n"; }

std::string CsvLog::localTime(std::int64_t timeMs)
{
    // The second modulo keeps the fraction in 0..999 for times before the epoch too: -250 gives
    // 750, and the seconds below become (-250 - 750) / 1000 = -1.
    const std::int64_t fraction = ((timeMs % 1000) + 1000) % 1000;
    const std::time_t seconds = static_cast<std::time_t>((timeMs - fraction) / 1000);
    const std::tm local = Sys::LocalTime(seconds);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(fraction));
    return text;
}

std::string CsvLog::statusText(const Sample& sample)
{
    std::string text;
    const auto add = [&text](std::string_view who, PointStatus status) {
        if (!text.empty())
            text += "; ";
        text.append(who).append(": ").append(reason(status));
    };
    // The channels share one request: a timeout or a failed reply is theirs together.
    const PointStatus first = sample.points[0].status;
    // If all four time out and the module answers, the text is "CH1-CH4: 超时". Sensor errors are
    // never merged, since each belongs to its own channel.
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

std::string CsvLog::row(const Sample& sample)
{
    std::string row = localTime(sample.timeMs);
    for (int line = 0; line < LineCount; ++line) {
        row += ',';
        const Point& point = sample.points[static_cast<std::size_t>(line)];
        // A point without a value still gets its comma, so the later columns stay under their
        // headings.
        if (point.status == PointStatus::Value)
            row += formatValue(point.value, Decimals(sample, line));
    }
    row += ',';
    row += statusText(sample);
    row += "\r\n";
    return row;
}

bool CsvLog::open(const std::string& path)
{
    close();
    m_error.clear();
    m_rows = 0;
    // Must be zero before the header is written: if that write fails, the file is cut back to this
    // length.
    m_bytes = 0;
    m_path = path;
    m_fd = Sys::Open(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (m_fd < 0) {
        m_error = std::strerror(errno);
        return false;
    }
    return write(std::string(ByteOrderMark) + header());
}

bool CsvLog::append(const Sample& sample)
{
    if (!isOpen())
        return false;
    if (!write(row(sample)))
        return false;
    ++m_rows;
    return true;
}

void CsvLog::close()
{
    if (m_fd >= 0)
        Sys::Close(m_fd);
    m_fd = -1;
}

// Hands the bytes to the system, so that another program reads every row at once. A failure
// closes the file with its reason, cut back to its last whole row. No fsync: it would hold the
// window up on a slow disk.
bool CsvLog::write(const std::string& text)
{
    // A write may take just part of the text, so the loop goes on from the first byte not yet
    // taken.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = WriteBytes(m_fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno and would repeat forever, so it ends the recording as a full
        // disk.
        if (n <= 0) {
            m_error = std::strerror(n < 0 ? errno : ENOSPC);
            // Only a regular file can be cut (EINVAL otherwise): anything else has its bytes.
            if (Sys::Truncate(m_fd, m_bytes) != 0 && errno != EINVAL)
                m_error += std::string("; ") + std::strerror(errno);
            close();
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Advanced after the whole text is out: with 500 bytes held and 30 of an 80-byte row written,
    // a failure cuts the file back to 500.
    m_bytes += text.size();
    return true;
}

} // namespace Recorder
