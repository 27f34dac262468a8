#pragma once

#include "core/ByteArray.h"

#include <chrono>
#include <cstdio>
#include <string>

// mv48t-sim's log (--log): one line per frame heard or sent and per event, stamped with the
// seconds since the start. Logs nothing until it is opened.
class SimulatorLog {
public:
    SimulatorLog() = default;
    ~SimulatorLog();
    SimulatorLog(const SimulatorLog&) = delete;
    SimulatorLog& operator=(const SimulatorLog&) = delete;

    // Logs to the file at path, or to standard error for "-"; false, with errno, when the file
    // cannot be written.
    bool open(const std::string& path);

    bool enabled() const { return m_file != nullptr; }
    void note(const std::string& text);
    // "RX 01 03 ..." with the remark in parentheses after it.
    void frame(const char* direction, const ByteArray& bytes, const std::string& remark = {});

private:
    std::FILE* m_file = nullptr;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
