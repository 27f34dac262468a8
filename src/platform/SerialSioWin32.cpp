#include "platform/SerialSio.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

// The serial library on the Win32 communications functions. Reads never wait: COMMTIMEOUTS with
// ReadIntervalTimeout = MAXDWORD and the other read timeouts 0 make ReadFile return what the
// driver holds at once, polled by the port object's timer as on Linux. Writes end at the total
// write timeout. No receive event is waited for: some drivers, and Wine's pseudo-terminals, never
// signal one.

namespace {

// waitReadable looks at the driver's queue this often.
constexpr std::chrono::milliseconds WaitStep{1};

std::string systemText(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

PortProblem problem(PortProblem::Kind kind, const QString& device, std::string detail = {})
{
    return {kind, device.toStdString(), std::move(detail)};
}

// "COM3" and "\\.\COM3" both name the third port; a name Windows knows only by the device
// namespace (COM10 and above) needs the prefix.
std::wstring devicePath(const QString& path)
{
    const QString full = path.startsWith(QLatin1String("\\\\.\\")) ? path : QStringLiteral("\\\\.\\") + path;
    return full.toStdWString();
}

PortProblem openFailure(DWORD error, const QString& path)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return problem(PortProblem::Kind::Missing, path);
    // A port another program holds answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return problem(PortProblem::Kind::Busy, path);
    case ERROR_FILENAME_EXCED_RANGE: return problem(PortProblem::Kind::NameTooLong, path);
    default: return problem(PortProblem::Kind::Other, path, systemText(error));
    }
}

// A driver without modem-control lines (a virtual port; Wine's pseudo-terminals answer
// ERROR_NOT_SUPPORTED) refuses to set them: there is nothing to set, as on a Linux pseudo-terminal.
bool hasNoModemLines(DWORD error) { return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION; }

BYTE parityCode(Parity parity)
{
    switch (parity) {
    case Parity::None: return NOPARITY;
    case Parity::Odd: return ODDPARITY;
    case Parity::Even: return EVENPARITY;
    case Parity::Mark: return MARKPARITY;
    case Parity::Space: return SPACEPARITY;
    }
    return NOPARITY;
}

DeviceLineState lineStateOf(const DCB& dcb)
{
    DeviceLineState state;
    state.outputRate = static_cast<int>(std::min<DWORD>(dcb.BaudRate, INT_MAX));
    state.dataBits = dcb.ByteSize;
    state.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
    switch (dcb.Parity) {
    case ODDPARITY: state.parity = Parity::Odd; break;
    case EVENPARITY: state.parity = Parity::Even; break;
    case MARKPARITY: state.parity = Parity::Mark; break;
    case SPACEPARITY: state.parity = Parity::Space; break;
    default: state.parity = Parity::None; break;
    }
    return state;
}

} // namespace

struct SerialSio::OpenPort {
    QString path; // as mapped, for messages
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint32_t writeTimeoutMs = 0; // the one COMMTIMEOUTS holds

    ~OpenPort()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    void close()
    {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    bool setWriteTimeout(std::uint32_t timeoutMs)
    {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.WriteTotalTimeoutConstant = timeoutMs;
        if (!SetCommTimeouts(handle, &timeouts))
            return false;
        writeTimeoutMs = timeoutMs;
        return true;
    }
    // The bytes the driver holds; nothing when the device has gone.
    std::optional<DWORD> queued() const
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle, &errors, &status))
            return std::nullopt;
        return status.cbInQue;
    }
};

SerialSio::SerialSio(PortMap portMap) : m_portMap(std::move(portMap)) {}

SerialSio::~SerialSio() = default;

SerialSio::OpenPort* SerialSio::openPort(int port)
{
    const auto it = m_openPorts.find(port);
    if (it == m_openPorts.end() || !it->second->isOpen())
        return nullptr;
    return it->second.get();
}

int SerialSio::sio_open(int port)
{
    if (const auto held = m_openPorts.find(port); held != m_openPorts.end()) {
        if (held->second->isOpen())
            return fail(port, problem(PortProblem::Kind::Busy, held->second->path));
        m_openPorts.erase(held); // its device went away; try afresh
    }
    const SerialDevice* device = m_portMap.device(port);
    if (!device)
        return fail(port, problem(PortProblem::Kind::Missing, {}));

    auto open = std::make_unique<OpenPort>();
    open->path = device->path;
    open->handle = CreateFileW(devicePath(device->path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (open->handle == INVALID_HANDLE_VALUE)
        return fail(port, openFailure(GetLastError(), device->path));

    // A file or a device that is no serial port has no communications state.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(open->handle, &dcb))
        return fail(port, problem(PortProblem::Kind::NotATerminal, device->path, "no serial port"));
    // Binary, 8 data bits, no flow control, no character replaced or dropped.
    dcb.fBinary = TRUE;
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    if (!SetCommState(open->handle, &dcb))
        return fail(port, problem(PortProblem::Kind::SettingsRefused, device->path, "8 data bits"));
    std::uint32_t timeoutMs = DefaultWriteTimeoutMs;
    sio_GetWriteTimeouts(port, timeoutMs);
    if (!open->setWriteTimeout(timeoutMs))
        return fail(port, problem(PortProblem::Kind::Other, device->path, systemText(GetLastError())));
    PurgeComm(open->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);

    m_openPorts[port] = std::move(open);
    m_lastErrors.erase(port);
    return 0;
}

bool SerialSio::closeIfDeviceGone(int port)
{
    const auto it = m_openPorts.find(port);
    if (it == m_openPorts.end() || !it->second->isOpen() || it->second->queued())
        return false;
    it->second->close();
    m_lastErrors[port] = problem(PortProblem::Kind::Gone, it->second->path);
    return true;
}

int SerialSio::sio_close(int port)
{
    m_openPorts.erase(port);
    return 0;
}

int SerialSio::sio_ioctl(int port, int baud, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 1;
    const std::optional<LineSettings> wanted = LineSettingsFromCodes(baud, mode);
    const auto refused = [&](std::string setting) {
        return fail(port, problem(PortProblem::Kind::SettingsRefused, open->path, std::move(setting)));
    };
    if (!wanted)
        return refused("baud code " + std::to_string(baud) + ", mode " + std::to_string(mode));

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(open->handle, &dcb))
        return fail(port, problem(PortProblem::Kind::Other, open->path, systemText(GetLastError())));
    dcb.BaudRate = static_cast<DWORD>(wanted->baudRate);
    dcb.ByteSize = static_cast<BYTE>(wanted->dataBits);
    dcb.Parity = parityCode(wanted->parity);
    dcb.fParity = wanted->parity != Parity::None;
    dcb.StopBits = wanted->stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    const bool taken = SetCommState(open->handle, &dcb);

    // What counts is what the device runs with. A driver refuses a parity it cannot do in
    // SetCommState itself; Wine's ports are pseudo-terminals, which read back without parity.
    DCB actual{};
    actual.DCBlength = sizeof actual;
    if (!GetCommState(open->handle, &actual))
        return fail(port, problem(PortProblem::Kind::Other, open->path, systemText(GetLastError())));
    std::string mismatch = LineSettingsMismatch(*wanted, lineStateOf(actual), false);
    if (!taken && mismatch.empty())
        mismatch = BitsPerSecond(wanted->baudRate) + ", " + std::to_string(wanted->dataBits) + " data bits, "
                 + ParityName(wanted->parity) + ", " + std::to_string(wanted->stopBits) + " stop bits";
    if (!mismatch.empty())
        return refused(std::move(mismatch));
    return 0;
}

int SerialSio::sio_flowctrl(int port, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 1;
    if (mode != 0 && mode != 3 && mode != 12)
        return fail(port,
                    problem(PortProblem::Kind::SettingsRefused, open->path, "flow control " + std::to_string(mode)));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(open->handle, &dcb))
        return fail(port, problem(PortProblem::Kind::SettingsRefused, open->path, "flow control"));
    const bool hardware = mode == 3;
    const bool software = mode == 12;
    dcb.fOutxCtsFlow = hardware;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    if (!SetCommState(open->handle, &dcb))
        return fail(port, problem(PortProblem::Kind::SettingsRefused, open->path, "flow control"));
    return 0;
}

int SerialSio::sio_DTR(int port, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 1;
    if (!EscapeCommFunction(open->handle, mode != 0 ? SETDTR : CLRDTR) && !hasNoModemLines(GetLastError()))
        return fail(port, problem(PortProblem::Kind::SettingsRefused, open->path, "DTR"));
    return 0;
}

int SerialSio::sio_RTS(int port, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 1;
    if (!EscapeCommFunction(open->handle, mode != 0 ? SETRTS : CLRRTS) && !hasNoModemLines(GetLastError()))
        return fail(port, problem(PortProblem::Kind::SettingsRefused, open->path, "RTS"));
    return 0;
}

int SerialSio::sio_getbaud(int port)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 0;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(open->handle, &dcb))
        return 0;
    return static_cast<int>(std::min<DWORD>(dcb.BaudRate, INT_MAX));
}

int SerialSio::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs)
{
    if (port < PortMap::FirstPort || port > PortMap::LastPort)
        return 1;
    m_writeTimeouts[port] = totalTimeoutMs;
    if (OpenPort* open = openPort(port); open && !open->setWriteTimeout(totalTimeoutMs))
        return 1;
    return 0;
}

int SerialSio::sio_read(int port, std::uint8_t* buf, int len)
{
    OpenPort* open = openPort(port);
    if (!open)
        return -1;
    if (!buf || len <= 0)
        return 0;
    const std::optional<DWORD> queued = open->queued();
    if (!queued) {
        closeIfDeviceGone(port);
        return -1;
    }
    const auto readInto = [&](std::uint8_t* into, DWORD size) -> std::optional<DWORD> {
        DWORD n = 0;
        if (!ReadFile(open->handle, into, size, &n, nullptr)) {
            closeIfDeviceGone(port);
            return std::nullopt;
        }
        return n;
    };
    if (*queued < static_cast<DWORD>(ReadBufferSize)) {
        const std::optional<DWORD> n = readInto(buf, static_cast<DWORD>(len));
        return n ? static_cast<int>(*n) : -1;
    }
    // A full queue means a peer sends without end. What lies between its oldest bytes (where a
    // reply that came just before the flood stands) and the newest (where one that comes as it
    // ends will stand) is dropped, as a driver drops what overruns its buffer.
    std::optional<DWORD> n = readInto(buf, static_cast<DWORD>(std::min(len, OverrunKeep)));
    if (!n)
        return -1;
    std::vector<std::uint8_t> dropped;
    for (int i = 0; i < MaxOverrunDrops; ++i) {
        const std::optional<DWORD> now = open->queued();
        if (!now || *now < static_cast<DWORD>(ReadBufferSize))
            break;
        dropped.resize(*now - OverrunKeep);
        if (!readInto(dropped.data(), static_cast<DWORD>(dropped.size())))
            return -1;
    }
    const std::optional<DWORD> rest = readInto(buf + *n, static_cast<DWORD>(len) - *n);
    return static_cast<int>(*n + rest.value_or(0));
}

// Windows has no low-latency flag of its drivers to set.
int SerialSio::sio_lowlatency(int, int) { return -1; }

bool SerialSio::waitReadable(int port, int timeoutMs)
{
    return waitReadable(port, std::chrono::milliseconds(std::max(timeoutMs, 0)));
}

bool SerialSio::waitReadable(int port, std::chrono::microseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        OpenPort* open = openPort(port);
        if (!open)
            return false;
        const std::optional<DWORD> queued = open->queued();
        if (!queued || *queued > 0)
            return queued.has_value();
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= decltype(left)::zero())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, WaitStep));
    }
}

int SerialSio::sio_write(int port, const std::uint8_t* buf, int len)
{
    OpenPort* open = openPort(port);
    if (!open)
        return -1;
    if (!buf || len <= 0)
        return 0;
    // The total write timeout bounds the write; what is left then would go out later, in the
    // middle of the next exchange.
    DWORD written = 0;
    if (!WriteFile(open->handle, buf, static_cast<DWORD>(len), &written, nullptr)) {
        const DWORD error = GetLastError();
        if (closeIfDeviceGone(port))
            return -1;
        fail(port, problem(PortProblem::Kind::Other, open->path, systemText(error)));
        return -1;
    }
    if (written < static_cast<DWORD>(len))
        PurgeComm(open->handle, PURGE_TXCLEAR);
    return static_cast<int>(written);
}
