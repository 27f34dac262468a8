#include "ui/TrafficLog.h"

#include "modbus/FrameCodec.h"
#include "device/RegisterMap.h"
#include "modbus/ReplyMatch.h"
#include "ui/ExchangeText.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace {

std::string localTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return text;
}

std::string withMeaning(const char* direction, const ByteArray& bytes, const std::string& meaning)
{
    std::string line = std::string(direction) + " " + GetHEXString(bytes);
    if (!meaning.empty())
        line += "  " + meaning;
    return line;
}

} // namespace

TrafficLog::TrafficLog(std::string path, std::uintmax_t maxBytes, Clock clock)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_clock(std::move(clock))
{
}

TrafficLog::~TrafficLog()
{
    if (m_file)
        std::fclose(m_file);
}

bool TrafficLog::open()
{
    if (m_file)
        return true;
    std::error_code ec;
    const std::filesystem::path file(m_path);
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    m_file = std::fopen(m_path.c_str(), "ae");
    if (!m_file) {
        m_error = std::strerror(errno);
        return false;
    }
    const auto size = std::filesystem::file_size(file, ec);
    m_size = ec ? 0 : size;
    m_error.clear();
    return true;
}

std::string TrafficLog::Describe(const Exchange::Traffic& traffic)
{
    using Kind = Exchange::Traffic::Kind;
    switch (traffic.kind) {
    case Kind::Sent: return withMeaning("TX", traffic.bytes, Device::DescribeRequest(traffic.bytes));
    case Kind::NotWritten: return withMeaning("TX", traffic.bytes, "未发送");
    case Kind::NoReply:
        return "-- 无应答 (" + std::to_string(traffic.timeoutMs) + " ms)  " + Device::DescribeRequest(traffic.request);
    case Kind::Dropped: return withMeaning("RX", traffic.bytes, "已丢弃");
    case Kind::Received: break;
    }
    if (const auto exception = ExceptionReplyText(traffic.bytes))
        return withMeaning("RX", traffic.bytes, *exception);
    if (traffic.request.empty())
        return withMeaning("RX", traffic.bytes, "无请求");
    if (traffic.fit && *traffic.fit != Modbus::Fit::Answer)
        return withMeaning("RX", traffic.bytes, "应答与请求不符");
    return withMeaning("RX", traffic.bytes, Device::DescribeReply(traffic.request, traffic.bytes));
}

void TrafficLog::Record(const Exchange::Traffic& traffic) { WriteLine(localTime(m_clock()) + " " + Describe(traffic)); }

void TrafficLog::WriteLine(const std::string& text)
{
    if (!m_file)
        return;
    const std::string line = text + "\n";
    if (m_size > 0 && m_size + line.size() > m_maxBytes)
        Rotate();
    if (!m_file)
        return;
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
    m_size += line.size();
}

void TrafficLog::Rotate()
{
    std::fclose(m_file);
    m_file = nullptr;
    std::error_code ec;
    std::filesystem::remove(m_path + "." + std::to_string(KeptFiles), ec);
    for (int i = KeptFiles - 1; i >= 1; --i)
        std::filesystem::rename(m_path + "." + std::to_string(i), m_path + "." + std::to_string(i + 1), ec);
    std::filesystem::rename(m_path, m_path + ".1", ec);
    m_file = std::fopen(m_path.c_str(), "we");
    m_size = 0;
    if (!m_file)
        m_error = std::strerror(errno);
}
