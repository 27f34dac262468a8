#include "platform/SerialSio.h"

#include <utility>

// What the serial ports do alike on Linux and on Windows: the last problem of each port and the
// write timeouts asked for.

PortProblem SerialSio::lastError(int port) const
{
    const auto it = m_lastErrors.find(port);
    return it == m_lastErrors.end() ? PortProblem{} : it->second;
}

int SerialSio::fail(int port, PortProblem problem)
{
    m_lastErrors[port] = std::move(problem);
    return 1;
}

int SerialSio::sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs)
{
    if (port < PortMap::FirstPort || port > PortMap::LastPort)
        return 1;
    const auto it = m_writeTimeouts.find(port);
    totalTimeoutMs = it == m_writeTimeouts.end() ? DefaultWriteTimeoutMs : it->second;
    return 0;
}
