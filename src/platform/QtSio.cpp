/*
 * Passes each serial call on to one of two members, the network lines or the serial ports, and
 * hands the answer back unchanged. The constructor picks the network entries out of the port map
 * once; after that, route() asks m_network on every call whether it handles the port number. A
 * number that is not mapped therefore lands on the serial side, whose sio_open reports it as
 * missing. Packets from the network side travel the other way, through a subscription made in the
 * constructor.
 */
#include "platform/QtSio.h"

#include "net/NetworkAddress.h"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <utility>

namespace {

// A network line waits in whole milliseconds: at least as long as asked.
int wholeMillisecondsUp(std::chrono::microseconds timeout)
{
    // A plain cast would cut 300 µs to 0 ms; rounding up gives 1 ms, and 1500 µs gives 2 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    // Clamped in the wide type before the cast, so a huge wait becomes INT_MAX instead of
    // wrapping, and a negative one becomes 0.
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

} // namespace

// The map is read back from m_serial because portMap has been moved from by then. This relies on
// m_serial being declared before m_network.
QtSio::QtSio(PortMap portMap, NetSio::ConnectMode connectMode)
    : m_serial(std::move(portMap)),
      m_network(networkNames(m_serial.portMap()), NetSio::DefaultConnectTimeoutMs, connectMode)
{
    m_networkWire = m_network.OnWire.subscribe([this](const WirePacket& packet) { OnWire.raise(packet); });
}

QtSio::~QtSio() = default;

std::map<int, std::string> QtSio::networkNames(const PortMap& map)
{
    std::map<int, std::string> names;
    for (const int port : map.ports()) {
        // device() cannot answer nullptr here, since the number comes from ports() of the same
        // map.
        const std::string path = map.device(port)->path.toStdString();
        if (Net::IsNetworkPortName(path))
            names.emplace(port, path);
    }
    return names;
}

// Self is deduced so that the const lastError() and the non-const calls share one choice. The
// routine must compile for both line types and give results of a common type.
template <typename Self, typename Routine>
decltype(auto) QtSio::route(Self& self, int port, Routine routine)
{
    return self.m_network.handles(port) ? routine(self.m_network) : routine(self.m_serial);
}

int QtSio::sio_open(int port)
{
    return route(*this, port, [port](Sio& line) { return line.sio_open(port); });
}

int QtSio::sio_close(int port)
{
    return route(*this, port, [port](Sio& line) { return line.sio_close(port); });
}

int QtSio::sio_ioctl(int port, int baud, int mode)
{
    return route(*this, port, [=](Sio& line) { return line.sio_ioctl(port, baud, mode); });
}

int QtSio::sio_flowctrl(int port, int mode)
{
    return route(*this, port, [=](Sio& line) { return line.sio_flowctrl(port, mode); });
}

int QtSio::sio_DTR(int port, int mode)
{
    return route(*this, port, [=](Sio& line) { return line.sio_DTR(port, mode); });
}

int QtSio::sio_RTS(int port, int mode)
{
    return route(*this, port, [=](Sio& line) { return line.sio_RTS(port, mode); });
}

int QtSio::sio_getbaud(int port)
{
    return route(*this, port, [port](Sio& line) { return line.sio_getbaud(port); });
}

int QtSio::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs)
{
    return route(*this, port, [=](Sio& line) { return line.sio_SetWriteTimeouts(port, totalTimeoutMs); });
}

// Captured by reference because totalTimeoutMs carries the result out; the lambda has finished
// before route() returns.
int QtSio::sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs)
{
    return route(*this, port, [&](Sio& line) { return line.sio_GetWriteTimeouts(port, totalTimeoutMs); });
}

int QtSio::sio_read(int port, std::uint8_t* buf, int len)
{
    return route(*this, port, [=](Sio& line) { return line.sio_read(port, buf, len); });
}

int QtSio::sio_write(int port, const std::uint8_t* buf, int len)
{
    return route(*this, port, [=](Sio& line) { return line.sio_write(port, buf, len); });
}

int QtSio::sio_lowlatency(int port, int mode)
{
    return route(*this, port, [=](Sio& line) { return line.sio_lowlatency(port, mode); });
}

// SerialSio does not override this or sio_replyBegun, so for a serial port the Sio base answers.
bool QtSio::sio_awaitLatest(int port, std::size_t keepLatest)
{
    return route(*this, port, [=](Sio& line) { return line.sio_awaitLatest(port, keepLatest); });
}

bool QtSio::sio_replyBegun(int port)
{
    return route(*this, port, [port](Sio& line) { return line.sio_replyBegun(port); });
}

bool QtSio::waitReadable(int port, int timeoutMs)
{
    return route(*this, port, [=](auto& line) { return line.waitReadable(port, timeoutMs); });
}

bool QtSio::waitReadable(int port, std::chrono::microseconds timeout)
{
    return route(*this, port, [=](auto& line) {
        // The test is made at compile time for each line type: a wait of 300 µs reaches a serial
        // port as it is and a network line as 1 ms.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(line)>, NetSio>)
            return line.waitReadable(port, wholeMillisecondsUp(timeout));
        else
            return line.waitReadable(port, timeout);
    });
}

PortProblem QtSio::lastError(int port) const
{
    return route(*this, port, [port](const auto& line) { return line.lastError(port); });
}
