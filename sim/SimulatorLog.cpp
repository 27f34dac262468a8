/*
 * Writes time-stamped lines to one stream; frames are turned into hex text and go through note,
 * which does nothing while no stream is open.
 */
#include "sim/SimulatorLog.h"

#include "modbus/FrameCodec.h"

SimulatorLog::~SimulatorLog()
{
    // Standard error belongs to the whole process, so only a file opened here is closed.
    if (m_file && m_file != stderr)
        std::fclose(m_file);
}

bool SimulatorLog::open(const std::string& path)
{
    m_file = path == "-" ? stderr : std::fopen(path.c_str(), "w");
    return m_file != nullptr;
}

void SimulatorLog::note(const std::string& text)
{
    if (!m_file)
        return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::fprintf(m_file, "[%10.3f] %s\n", s, text.c_str());
    std::fflush(m_file);
}

void SimulatorLog::frame(const char* direction, const ByteArray& bytes, const std::string& remark)
{
    note(std::string(direction) + " " + GetHEXString(bytes) + (remark.empty() ? "" : "  (" + remark + ")"));
}
