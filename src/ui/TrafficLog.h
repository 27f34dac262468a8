#pragma once

#include "modbus/Exchange.h"
#include "serial/Sio.h"
#include "settings/SavedSettings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A traffic log file: one line per frame and per event of the exchange, with the local time to
// the millisecond, the direction, the bytes and what they mean by the register map's names:
//   2026-12-31 08:12:03.417 RX 01 03 02 00 EB F8 0B  ch1.temperature = 23.5
// On a network line each connection made has a line of its own ("-- 已连接"), and on Modbus TCP so
// have the ADUs that carried the frames:
//   2026-12-31 08:12:03.415 MBAP RX 00 2A 00 00 00 05 01 03 02 00 EB
// Each line goes to the system as it is written, so a crash loses at most the line being written.
// When a line would take a regular file past its size limit, the file is rotated: FILE becomes
// FILE.1, FILE.1 becomes FILE.2 and so on, and the oldest beyond KeptFiles is removed; a symbolic
// link stays, and the file it points to is rotated so. Anything else (a device, a FIFO) keeps its
// name and takes every line. A line that cannot be written
// closes the log with the reason.
class TrafficLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr int KeptFiles = 3;

    explicit TrafficLog(std::string path, std::uintmax_t maxBytes = SavedSettings::DefaultTrafficLogBytes,
                        Clock clock = std::chrono::system_clock::now);
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // False when the file cannot be opened for appending; error() says why. Never waits: a FIFO
    // without a reader fails at once.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }
    const std::string& path() const { return m_path; }

    // False when the line cannot be written (a full disk, a device that refuses writes): the log
    // is closed then, and error() says why.
    bool record(const Exchange::Traffic& traffic);
    // The line record writes, without its time and line end.
    static std::string describe(const Exchange::Traffic& traffic);
    // Likewise for what a line put on its wire or took from it.
    bool recordWire(const WirePacket& packet);
    static std::string describeWire(const WirePacket& packet);

private:
    bool openFile(int mode);
    bool writeLine(const std::string& text);
    bool rotate();
    void close();

    std::string m_path;
    std::uintmax_t m_maxBytes;
    Clock m_clock;
    int m_fd = -1;
    bool m_regularFile = false;
    std::uintmax_t m_size = 0;
    std::string m_error;
};
