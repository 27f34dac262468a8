#pragma once

#include "platform/DeviceLineState.h"
#include "platform/PortMap.h"
#include "serial/LineSettings.h"
#include "serial/PortProblem.h"
#include "serial/Sio.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

// The serial library's serial ports: on Linux over Qt Serial Port (SerialSioQtSerialPort.cpp), on
// Windows on the Win32 communications functions (SerialSioWin32.cpp). Port numbers become devices
// through a PortMap; each open port is held exclusively (on Linux a QSerialPort with Qt's lock file
// and TIOCEXCL), with 8 data bits and no flow control.
//
// Pseudo-terminals, on which simulators run, carry no parity and have no modem-control lines:
// there parity, DTR and RTS requests succeed without touching the device. On any other device a
// setting that does not take, read back from the device, is a failure.
//
// A device that goes away (an adapter pulled, a pseudo-terminal's master closed) is closed here
// as soon as Qt or a read notices it; from then on its reads and writes answer below 0.
class SerialSio final : public Sio {
public:
    static constexpr std::uint32_t DefaultWriteTimeoutMs = 100;
    // The most a port holds of what has arrived and not been read. The port object reads 1024
    // bytes every 50 ms, more than the fastest rate of the module brings (115200 bit/s: about
    // 580 bytes in 50 ms) and far more than the longest Modbus frame (256 bytes): only a peer that
    // sends without end fills it. Then the bytes between its oldest and its newest are dropped,
    // so a flood costs fixed memory and leaves little to read once it ends.
    static constexpr int ReadBufferSize = 4096;
    // When the read buffer is full, all but its oldest and its newest OverrunKeep bytes (the
    // longest Modbus RTU frame) are dropped, the newest at most MaxOverrunDrops times a read.
    static constexpr int OverrunKeep = 256;
    static constexpr int MaxOverrunDrops = 64;

    explicit SerialSio(PortMap portMap);
    ~SerialSio() override;
    SerialSio(const SerialSio&) = delete;
    SerialSio& operator=(const SerialSio&) = delete;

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
    // The driver's ASYNC_LOW_LATENCY flag (TIOCSSERIAL, which a user may change without root),
    // where the driver has it: not on a pseudo-terminal. A flag set here is cleared again when the
    // port closes.
    int sio_lowlatency(int port, int mode) override;

    // Waits up to timeoutMs for input at the open port, without the event loop; true when bytes
    // wait to be read. A port that is not open answers false at once.
    bool waitReadable(int port, int timeoutMs);
    // The same to the microsecond, for a master whose waits are shorter than a millisecond or end
    // between two: a wait rounded to whole milliseconds would lengthen each of them.
    bool waitReadable(int port, std::chrono::microseconds timeout);

    // Why the port's last open, setting, read or write failed; Kind::None after an open that
    // succeeded and nothing failing since.
    PortProblem lastError(int port) const;
    const PortMap& portMap() const { return m_portMap; }

private:
    struct OpenPort;

    // The port while it is open and its device there; nullptr otherwise.
    OpenPort* openPort(int port);
    int fail(int port, PortProblem problem);
    // Closes the open port when its device has gone, keeping the reason.
    bool closeIfDeviceGone(int port);

    PortMap m_portMap;
    std::map<int, std::unique_ptr<OpenPort>> m_openPorts;
    std::map<int, std::uint32_t> m_writeTimeouts;
    std::map<int, PortProblem> m_lastErrors;
};

#ifndef _WIN32
// The line settings a Linux serial device reports, decoded from its termios c_cflag and output speed.
DeviceLineState DeviceLineStateFromTermios(std::uint32_t cflag, std::uint32_t outputRate);
#endif
