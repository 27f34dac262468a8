/*
 * Writes timestamped lines about frames and wire events to a file that it rotates by size. open
 * must succeed first; record and recordWire then build a line with describe or describeWire and
 * pass it to writeLine, which calls rotate when the line would not fit. openFile sets the
 * descriptor, the file type and the size that writeLine relies on, both at the start and after a
 * rotation. A failed write closes the log, and open may be called again afterwards.
 */
#include "ui/TrafficLog.h"

#include "core/System.h"
#include "device/RegisterMap.h"
#include "modbus/FrameCodec.h"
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
    // The remainder is the part within the second: 1234 ms since the epoch gives 234, written as
    // ".234".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    const std::tm local = Sys::LocalTime(seconds);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // Continues at n, over strftime's terminating null: 19 characters for a four-digit year, then
    // four more.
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

TrafficLog::~TrafficLog() { close(); }

bool TrafficLog::open()
{
    if (isOpen())
        return true;
    const std::filesystem::path file = Sys::Path(m_path);
    // A bare file name has no parent, so there is no folder to make.
    if (file.has_parent_path()) {
        // A folder that cannot be made says why ("Read-only file system"), not the open that
        // would follow ("No such file or directory").
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            m_error = ec.message();
            return false;
        }
    }
    // Appending keeps the lines of earlier runs.
    return openFile(O_APPEND);
}

// Without waiting: a FIFO without a reader fails here, and one whose reader lags fails its write,
// instead of holding the window up.
bool TrafficLog::openFile(int mode)
{
    m_fd = Sys::Open(m_path, O_WRONLY | O_CREAT | Sys::NonBlocking | mode);
    if (m_fd < 0) {
        m_error = std::strerror(errno);
        return false;
    }
    Sys::FileInfo st{};
    // If the file cannot be examined it counts as not regular, and so is not rotated.
    m_regularFile = Sys::Stat(m_fd, st) == 0 && S_ISREG(st.st_mode);
    // Starts from what the file already holds, so that earlier lines count towards the limit.
    m_size = m_regularFile ? static_cast<std::uintmax_t>(st.st_size) : 0;
    m_error.clear();
    return true;
}

void TrafficLog::close()
{
    if (m_fd >= 0)
        Sys::Close(m_fd);
    // Marks the log as closed, which makes a second close, such as the destructor's after a failed
    // write, harmless.
    m_fd = -1;
}

std::string TrafficLog::describe(const Exchange::Traffic& traffic)
{
    using Kind = Exchange::Traffic::Kind;
    // Received is the one kind that leaves the switch, because its meaning depends on the checks
    // below.
    switch (traffic.kind) {
    case Kind::Sent: return withMeaning("TX", traffic.bytes, Device::DescribeRequest(traffic.bytes));
    case Kind::NotWritten: return withMeaning("TX", traffic.bytes, "未发送");
    case Kind::NoReply:
        return "-- 无应答 (" + std::to_string(traffic.timeoutMs) + " ms)  " + Device::DescribeRequest(traffic.request);
    case Kind::Dropped: return withMeaning("RX", traffic.bytes, "已丢弃");
    case Kind::Received: break;
    }
    // The order matters: an exception is named even without a request, and DescribeReply is
    // reached only with a request to read the reply against. A fit that was not determined does
    // not count as a mismatch.
    if (const auto exception = ExceptionReplyText(traffic.bytes))
        return withMeaning("RX", traffic.bytes, *exception);
    if (traffic.request.empty())
        return withMeaning("RX", traffic.bytes, "无请求");
    if (traffic.fit && *traffic.fit != Modbus::Fit::Answer)
        return withMeaning("RX", traffic.bytes, "应答与请求不符");
    return withMeaning("RX", traffic.bytes, Device::DescribeReply(traffic.request, traffic.bytes));
}

bool TrafficLog::record(const Exchange::Traffic& traffic)
{
    return writeLine(localTime(m_clock()) + " " + describe(traffic));
}

std::string TrafficLog::describeWire(const WirePacket& packet)
{
    switch (packet.kind) {
    case WirePacket::Kind::Connecting: return "-- 正在连接";
    case WirePacket::Kind::Connected: return "-- 已连接";
    case WirePacket::Kind::ConnectFailed: return "-- 连接失败";
    // The MBAP prefix tells these packets from the plain TX and RX lines of the frames they carry.
    case WirePacket::Kind::Sent: return withMeaning("MBAP TX", packet.bytes, {});
    case WirePacket::Kind::Received: return withMeaning("MBAP RX", packet.bytes, {});
    case WirePacket::Kind::Unrequested: return withMeaning("MBAP RX", packet.bytes, "已丢弃: 事务号不对应任何请求");
    case WirePacket::Kind::Late: return withMeaning("MBAP RX", packet.bytes, "已丢弃: 已不再等待的请求的迟到应答");
    case WirePacket::Kind::Unframed: return withMeaning("MBAP RX", packet.bytes, "已丢弃: 不是 Modbus TCP 报文");
    }
    return {};
}

bool TrafficLog::recordWire(const WirePacket& packet)
{
    return writeLine(localTime(m_clock()) + " " + describeWire(packet));
}

bool TrafficLog::writeLine(const std::string& text)
{
    if (!isOpen())
        return false;
    const std::string line = text + "\n";
    // With a limit of 1000 and 950 bytes written, a line of 50 still fits and one of 51 rotates
    // first. An empty file is not rotated, so a line longer than the whole limit is still written.
    if (m_regularFile && m_size > 0 && m_size + line.size() > m_maxBytes && !rotate())
        return false;
    // A write may take just part of the line; the loop goes on from the first byte not yet
    // written.
    for (std::size_t written = 0; written < line.size();) {
        const char* rest = line.data() + written;
        const ssize_t n = m_regularFile ? Sys::Write(m_fd, rest, line.size() - written)
                                        : Sys::WriteToPipe(m_fd, rest, line.size() - written);
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The reason is taken before close, which may change errno. A write of zero bytes sets
            // no errno and is reported as a full disk; retrying it could loop forever.
            m_error = std::strerror(n < 0 ? errno : ENOSPC);
            close();
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    m_size += line.size();
    return true;
}

bool TrafficLog::rotate()
{
    close();
    // A symbolic link stays: the file it points to is rotated beside itself, and made anew
    // through the link.
    std::error_code ec;
    const std::u8string real = std::filesystem::canonical(Sys::Path(m_path), ec).u8string();
    // If the link cannot be resolved, the path is used as given.
    const std::string file = ec ? m_path : std::string(real.begin(), real.end());
    // Files that are not there yet are no failure.
    Sys::Remove(file + "." + std::to_string(KeptFiles));
    // Counts down so that each name is free before a file moves to it: with three kept files, .3
    // is removed, .2 becomes .3 and .1 becomes .2. Counting up would overwrite .2 with .1.
    for (int i = KeptFiles - 1; i >= 1; --i)
        Sys::Rename(file + "." + std::to_string(i), file + "." + std::to_string(i + 1));
    Sys::Rename(file, file + ".1");
    // Normally this creates a new file, and m_size restarts at 0. Had the rename failed,
    // truncating would still bring the old file back under the limit, at the cost of its lines.
    return openFile(O_TRUNC);
}
