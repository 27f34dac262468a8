#include "platform/QtSio.h"

#include "net/NetworkAddress.h"

#include <utility>

// What the serial library does alike on Linux and on Windows: the network lines beside the serial
// ports, the last problem of each port and the write timeouts asked for.

std::map<int, std::string> QtSio::NetworkNames(const PortMap& map)
{
    std::map<int, std::string> names;
    for (const int port : map.ports()) {
        const std::string path = map.device(port)->path.toStdString();
        if (Net::IsNetworkPortName(path))
            names.emplace(port, path);
    }
    return names;
}

PortProblem QtSio::lastError(int port) const
{
    if (m_network.handles(port))
        return m_network.lastError(port);
    const auto it = m_lastErrors.find(port);
    return it == m_lastErrors.end() ? PortProblem{} : it->second;
}

int QtSio::fail(int port, PortProblem problem)
{
    m_lastErrors[port] = std::move(problem);
    return 1;
}

int QtSio::sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs)
{
    if (m_network.handles(port))
        return m_network.sio_GetWriteTimeouts(port, totalTimeoutMs);
    if (port < PortMap::FirstPort || port > PortMap::LastPort)
        return 1;
    const auto it = m_writeTimeouts.find(port);
    totalTimeoutMs = it == m_writeTimeouts.end() ? DefaultWriteTimeoutMs : it->second;
    return 0;
}

bool QtSio::sio_awaitLatest(int port, std::size_t keepLatest)
{
    return m_network.handles(port) && m_network.sio_awaitLatest(port, keepLatest);
}

bool QtSio::sio_replyBegun(int port) { return m_network.handles(port) && m_network.sio_replyBegun(port); }
