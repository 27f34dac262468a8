#pragma once

#include "core/ByteArray.h"
#include "serial/LineSettings.h"
#include "serial/Sio.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// A serial library for tests: ports open as told, every call is logged, written bytes are
// kept, and bytes handed to feed() are what the next reads return (at most len per read).
class ScriptedSio final : public Sio {
public:
    std::set<int> openablePorts{1};
    std::string failingCall; // e.g. "ioctl": that routine answers an error; "write" writes nothing
    int reportedBaud = -1;   // sio_getbaud's answer; -1: the rate set by sio_ioctl
    std::vector<std::string> calls;
    std::vector<ByteArray> writes;
    std::vector<std::uint32_t> writeTimeoutsDuringWrite;
    std::map<int, std::uint32_t> writeTimeouts;
    int lastBaudCode = -1;
    int lastMode = -1;
    std::set<int> openPorts;
    // Called after each write, with the port and the bytes written.
    std::function<void(int, const ByteArray&)> onWrite;
    // A line that hands on whole replies only: whether one has begun; and how many requests its
    // reader said it still waits for, at each telling (a serial line, it tells replies apart not).
    bool replyBegun = false;
    std::vector<std::size_t> awaited;
    bool sio_replyBegun(int) override { return replyBegun; }
    bool sio_awaitLatest(int, std::size_t keepLatest) override
    {
        awaited.push_back(keepLatest);
        return false;
    }

    void feed(const ByteArray& bytes) { m_pending.insert(m_pending.end(), bytes.begin(), bytes.end()); }
    std::size_t pendingCount() const { return m_pending.size(); }
    int callCount(const std::string& prefix) const
    {
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    int sio_open(int port) override
    {
        log("open", port);
        if (!openablePorts.contains(port) || openPorts.contains(port))
            return -1;
        openPorts.insert(port);
        return 0;
    }
    int sio_close(int port) override
    {
        log("close", port);
        openPorts.erase(port);
        return 0;
    }
    int sio_ioctl(int port, int baud, int mode) override
    {
        log("ioctl", port, {baud, mode});
        lastBaudCode = baud;
        lastMode = mode;
        return result("ioctl");
    }
    int sio_flowctrl(int port, int mode) override { return log("flowctrl", port, {mode}), result("flowctrl"); }
    int sio_DTR(int port, int mode) override { return log("DTR", port, {mode}), result("DTR"); }
    int sio_RTS(int port, int mode) override { return log("RTS", port, {mode}), result("RTS"); }
    int sio_getbaud(int port) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t ms) override
    {
        log("SetWriteTimeouts", port, {static_cast<int>(ms)});
        writeTimeouts[port] = ms;
        return 0;
    }
    int sio_GetWriteTimeouts(int port, std::uint32_t& ms) override
    {
        ms = writeTimeouts.contains(port) ? writeTimeouts[port] : 0;
        return 0;
    }
    int sio_read(int port, std::uint8_t* buf, int len) override
    {
        if (!openPorts.contains(port))
            return -1;
        const auto n = std::min<std::size_t>(m_pending.size(), static_cast<std::size_t>(len));
        std::copy_n(m_pending.begin(), n, buf);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<int>(n);
    }
    int sio_write(int port, const std::uint8_t* buf, int len) override
    {
        log("write", port, {len});
        if (failingCall == "write")
            return 0;
        writes.emplace_back(buf, buf + len);
        writeTimeoutsDuringWrite.push_back(writeTimeouts[port]);
        if (onWrite)
            onWrite(port, writes.back());
        return len;
    }

private:
    void log(const std::string& name, int port, std::initializer_list<int> args = {})
    {
        std::string entry = name + " " + std::to_string(port);
        for (int a : args)
            entry += " " + std::to_string(a);
        calls.push_back(entry);
    }
    int result(const std::string& name) const { return failingCall == name ? -1 : 0; }

    ByteArray m_pending;
};

inline int ScriptedSio::sio_getbaud(int port)
{
    log("getbaud", port);
    return reportedBaud != -1 ? reportedBaud : BaudRateOfCode(lastBaudCode);
}
