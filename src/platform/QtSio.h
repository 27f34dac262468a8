#pragma once

#include "net/NetSio.h"
#include "platform/PortMap.h"
#include "platform/SerialSio.h"
#include "serial/PortProblem.h"
#include "serial/Sio.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

// The serial library the programs hold: each port number goes to the serial ports (SerialSio) or,
// when its map entry is a network name (rtu+tcp://, mbtcp://), to the network lines (NetSio,
// connecting as connectMode says), whose wire packets come out of OnWire. The choice is made here
// alone; neither side knows of the other.
class QtSio final : public Sio {
public:
    // What the serial ports keep to.
    static constexpr std::uint32_t DefaultWriteTimeoutMs = SerialSio::DefaultWriteTimeoutMs;
    static constexpr int ReadBufferSize = SerialSio::ReadBufferSize;

    explicit QtSio(PortMap portMap, NetSio::ConnectMode connectMode = NetSio::ConnectMode::Wait);
    ~QtSio() override;
    QtSio(const QtSio&) = delete;
    QtSio& operator=(const QtSio&) = delete;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int sio_getbaud(int port) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) override;
    int sio_read(int port, std::uint8_t* buf, int len) override;
    int sio_write(int port, const std::uint8_t* buf, int len) override;
    int sio_lowlatency(int port, int mode) override;
    bool sio_awaitLatest(int port, std::size_t keepLatest) override;
    bool sio_replyBegun(int port) override;

    // Waits up to timeoutMs for input at the open port; true when a read would find something.
    bool waitReadable(int port, int timeoutMs);
    // The same to the microsecond on a serial port. A network line waits in whole milliseconds,
    // rounded up.
    bool waitReadable(int port, std::chrono::microseconds timeout);

    // Why the port's last open, setting, read or write failed; Kind::None after an open that
    // succeeded and nothing failing since.
    PortProblem lastError(int port) const;
    const PortMap& portMap() const { return m_serial.portMap(); }

private:
    // The ports whose map entries are network names, and the names.
    static std::map<int, std::string> networkNames(const PortMap& map);
    // What routine answers for the line that serves the port: the network lines or the serial ports.
    template <typename Self, typename Routine>
    static decltype(auto) route(Self& self, int port, Routine routine);

    SerialSio m_serial;
    NetSio m_network;
    Subscription m_networkWire;
};
