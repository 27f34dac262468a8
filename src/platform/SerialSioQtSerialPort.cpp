#include "platform/SerialSio.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSocketNotifier>

// termios2 (any rate, read back exactly) comes from the kernel's header; glibc's <termios.h>
// would clash with it and is not needed here.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Character-device majors of pseudo-terminal slaves: Unix98 (/dev/pts/N) and the legacy ttyp*.
constexpr unsigned Unix98PtySlaveMajorFirst = 136;
constexpr unsigned Unix98PtySlaveMajorLast = 143;
constexpr unsigned LegacyPtySlaveMajor = 3;

// An empty read looks for a vanished device at most this often when Qt saw no error.
constexpr std::chrono::seconds GoneCheckInterval{1};

bool isPseudoTerminal(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned deviceMajor = major(st.st_rdev);
    return (deviceMajor >= Unix98PtySlaveMajorFirst && deviceMajor <= Unix98PtySlaveMajorLast)
        || deviceMajor == LegacyPtySlaveMajor;
}

// What the file at path is when it is no terminal, told without opening it: an open alone acts
// on some devices (a watchdog, for one). Empty for a terminal: a pseudo-terminal slave by its
// major, any other character device by its class in sysfs; where sysfs does not tell, a character
// device counts as one.
QString nonTerminalKind(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    if (S_ISREG(st.st_mode))
        return QStringLiteral("regular file");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("directory");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("FIFO");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("socket");
    if (!S_ISCHR(st.st_mode))
        return QStringLiteral("block device");
    const unsigned deviceMajor = major(st.st_rdev);
    if ((deviceMajor >= Unix98PtySlaveMajorFirst && deviceMajor <= Unix98PtySlaveMajorLast)
        || deviceMajor == LegacyPtySlaveMajor)
        return {};
    const QString node = QStringLiteral("/sys/dev/char/%1:%2").arg(deviceMajor).arg(minor(st.st_rdev));
    if (!QFileInfo::exists(node)
        || QFileInfo(node + QStringLiteral("/subsystem")).canonicalFilePath() == QLatin1String("/sys/class/tty"))
        return {};
    return QStringLiteral("character device");
}

// The bytes waiting at the device; nullopt when it cannot tell (a hung-up terminal answers EIO).
std::optional<int> bytesWaiting(int fd)
{
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0)
        return std::nullopt;
    return count;
}

std::optional<termios2> readTermios(int fd)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return std::nullopt;
    return t;
}

// A tty that has hung up (adapter pulled, pseudo-terminal master closed) polls as hang-up or
// error; Qt reports such a device as a resource error once a read or write answers EIO.
bool deviceGone(const QSerialPort& serial)
{
    if (serial.error() == QSerialPort::ResourceError)
        return true;
    pollfd p{static_cast<int>(serial.handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

QSerialPort::Parity qtParity(Parity parity)
{
    switch (parity) {
    case Parity::None: return QSerialPort::NoParity;
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

PortProblem problem(PortProblem::Kind kind, const QString& device, std::string detail = {})
{
    return {kind, device.toStdString(), std::move(detail)};
}

// The system's words for Qt's last error of the port, e.g. "Input/output error".
std::string errorText(const QSerialPort& serial) { return serial.errorString().toStdString(); }

// The program that holds the lock file of a device ("PID 4242: minicom"), as Qt and the UUCP
// convention name and fill it: LCK.. and the path below /dev with '_' for '/', in the first lock
// folder that has it, the process id on its first line. Empty when no other process holds one.
std::string lockHolder(const QString& devicePath)
{
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5) : devicePath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                               "/var/lock/lockdev", "/run/lock"}) {
        QFile lock(QLatin1String(folder) + QLatin1String("/LCK..") + name);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        bool number = false;
        const qint64 pid = QString::fromLatin1(lock.readLine()).trimmed().toLongLong(&number);
        if (!number || pid <= 0 || pid == ::getpid())
            return {};
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString program = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                                               : QString();
        return "PID " + std::to_string(pid) + (program.isEmpty() ? "" : ": " + program.toStdString());
    }
    return {};
}

PortProblem openFailure(const QSerialPort& serial, const QString& path, const QString& devicePath)
{
    switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError: return problem(PortProblem::Kind::Missing, path);
    case QSerialPort::PermissionError:
        // Qt reports a held lock file, a device held exclusively and a denied open alike.
        if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0)
            return problem(PortProblem::Kind::NoPermission, path);
        return problem(PortProblem::Kind::Busy, path, lockHolder(devicePath));
    default: return problem(PortProblem::Kind::Other, path, errorText(serial));
    }
}

} // namespace

DeviceLineState DeviceLineStateFromTermios(std::uint32_t cflag, std::uint32_t outputRate)
{
    DeviceLineState state;
    state.outputRate = static_cast<int>(std::min<std::uint32_t>(outputRate, INT_MAX));
    switch (cflag & CSIZE) {
    case CS5: state.dataBits = 5; break;
    case CS6: state.dataBits = 6; break;
    case CS7: state.dataBits = 7; break;
    default: state.dataBits = 8; break;
    }
    state.stopBits = (cflag & CSTOPB) ? 2 : 1;
    if (!(cflag & PARENB))
        state.parity = Parity::None;
    else if (cflag & CMSPAR) // stick parity: PARODD selects mark
        state.parity = (cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        state.parity = (cflag & PARODD) ? Parity::Odd : Parity::Even;
    return state;
}

struct SerialSio::OpenPort {
    QString path; // as mapped, for messages
    std::unique_ptr<QSerialPort> serial;
    QPointer<QSocketNotifier> readNotifier; // Qt's, which fills its buffer as bytes come
    bool pseudoTerminal = false;
    std::chrono::steady_clock::time_point nextGoneCheck{};
    // The low-latency flag as the port opened, once sio_lowlatency changed it.
    std::optional<bool> lowLatencyAtOpen;
};

namespace {

std::optional<bool> lowLatencyOf(int fd)
{
    serial_struct s{};
    if (::ioctl(fd, TIOCGSERIAL, &s) != 0)
        return std::nullopt;
    return (static_cast<unsigned>(s.flags) & ASYNC_LOW_LATENCY) != 0;
}

bool setLowLatency(int fd, bool on)
{
    serial_struct s{};
    if (::ioctl(fd, TIOCGSERIAL, &s) != 0)
        return false;
    const unsigned flags = static_cast<unsigned>(s.flags);
    s.flags = static_cast<int>(on ? flags | ASYNC_LOW_LATENCY : flags & ~ASYNC_LOW_LATENCY);
    return ::ioctl(fd, TIOCSSERIAL, &s) == 0 && lowLatencyOf(fd) == on;
}

} // namespace

SerialSio::SerialSio(PortMap portMap) : m_portMap(std::move(portMap)) {}

SerialSio::~SerialSio() = default;

SerialSio::OpenPort* SerialSio::openPort(int port)
{
    // A call on a port that is not open records nothing: the polling goes on after a close, and
    // the reason the port closed or failed to open is worth keeping.
    const auto it = m_openPorts.find(port);
    if (it == m_openPorts.end() || !it->second->serial->isOpen())
        return nullptr;
    return it->second.get();
}

int SerialSio::sio_open(int port)
{
    if (const auto held = m_openPorts.find(port); held != m_openPorts.end()) {
        if (held->second->serial->isOpen())
            return fail(port, problem(PortProblem::Kind::Busy, held->second->path));
        m_openPorts.erase(held); // its device went away; try afresh
    }
    const SerialDevice* device = m_portMap.device(port);
    if (!device)
        return fail(port, problem(PortProblem::Kind::Missing, {}));
    // Qt would report a path that the system refuses for its length as a permission problem.
    if (struct stat st{}; ::stat(QFile::encodeName(device->path).constData(), &st) != 0 && errno == ENAMETOOLONG)
        return fail(port, problem(PortProblem::Kind::NameTooLong, device->path));

    // One lock per real device, whichever link names it: Qt names the lock file after the path.
    const QString devicePath = QFileInfo(device->path).canonicalFilePath();
    if (devicePath.isEmpty())
        return fail(port, problem(PortProblem::Kind::Missing, device->path));

    if (const QString kind = nonTerminalKind(devicePath); !kind.isEmpty())
        return fail(port, problem(PortProblem::Kind::NotATerminal, device->path, kind.toStdString()));

    auto open = std::make_unique<OpenPort>();
    open->path = device->path;
    open->serial = std::make_unique<QSerialPort>();
    QSerialPort& serial = *open->serial;
    serial.setPortName(devicePath);
    serial.setReadBufferSize(ReadBufferSize);
    if (!serial.open(QIODevice::ReadWrite))
        return fail(port, openFailure(serial, device->path, devicePath));
    open->pseudoTerminal = isPseudoTerminal(static_cast<int>(serial.handle()));

    // Bytes that came before the open belong to nobody's request.
    if (!serial.setDataBits(QSerialPort::Data8) || !serial.setFlowControl(QSerialPort::NoFlowControl)
        || !serial.clear(QSerialPort::Input))
        return fail(port, problem(PortProblem::Kind::Other, device->path, errorText(serial)));

    // On a hung-up device Qt's read notifier fires without end while the event loop runs and
    // reports a read error each time; closing stops it. Deferred, so that the port is not closed
    // inside Qt's own notification.
    QObject::connect(&serial, &QSerialPort::errorOccurred, &serial,
                     [this, port, &serial](QSerialPort::SerialPortError error) {
                         if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
                             QMetaObject::invokeMethod(
                                 &serial, [this, port] { closeIfDeviceGone(port); }, Qt::QueuedConnection);
                     });

    // The port object reads on its own ticks: Qt need not fetch bytes as they come.
    for (QSocketNotifier* notifier : serial.findChildren<QSocketNotifier*>()) {
        if (notifier->type() == QSocketNotifier::Read) {
            open->readNotifier = notifier;
            notifier->setEnabled(false);
        }
    }
    m_openPorts[port] = std::move(open);
    m_lastErrors.erase(port);
    return 0;
}

bool SerialSio::closeIfDeviceGone(int port)
{
    const auto it = m_openPorts.find(port);
    if (it == m_openPorts.end() || !it->second->serial->isOpen() || !deviceGone(*it->second->serial))
        return false;
    it->second->serial->close();
    m_lastErrors[port] = problem(PortProblem::Kind::Gone, it->second->path);
    return true;
}

int SerialSio::sio_close(int port)
{
    const auto it = m_openPorts.find(port);
    if (it == m_openPorts.end())
        return 0;
    // The flag stays with the device: other programs find it as it was.
    if (const OpenPort& open = *it->second; open.lowLatencyAtOpen && open.serial->isOpen())
        setLowLatency(static_cast<int>(open.serial->handle()), *open.lowLatencyAtOpen);
    it->second->serial->close();
    m_openPorts.erase(it);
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

    QSerialPort& serial = *open->serial;
    if (!serial.setBaudRate(wanted->baudRate))
        return refused(BitsPerSecond(wanted->baudRate));
    if (!serial.setDataBits(static_cast<QSerialPort::DataBits>(wanted->dataBits)))
        return refused(std::to_string(wanted->dataBits) + " data bits");
    // The kernel keeps a pseudo-terminal without parity and may refuse to change it.
    if (!open->pseudoTerminal && !serial.setParity(qtParity(wanted->parity)))
        return refused(ParityName(wanted->parity));
    if (!serial.setStopBits(wanted->stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
        return refused(std::to_string(wanted->stopBits) + " stop bits");

    // A driver may accept a setting and keep its own; what counts is what the device runs with.
    const std::optional<termios2> t = readTermios(static_cast<int>(serial.handle()));
    if (!t)
        return fail(port,
                    problem(PortProblem::Kind::Other, open->path, std::string("TCGETS2: ") + std::strerror(errno)));
    std::string mismatch = LineSettingsMismatch(*wanted, DeviceLineStateFromTermios(t->c_cflag, t->c_ospeed),
                                                !open->pseudoTerminal);
    if (!mismatch.empty())
        return refused(std::move(mismatch));
    return 0;
}

int SerialSio::sio_flowctrl(int port, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 1;
    QSerialPort::FlowControl flow;
    switch (mode) {
    case 0: flow = QSerialPort::NoFlowControl; break;
    case 3: flow = QSerialPort::HardwareControl; break;
    case 12: flow = QSerialPort::SoftwareControl; break;
    default:
        return fail(port,
                    problem(PortProblem::Kind::SettingsRefused, open->path, "flow control " + std::to_string(mode)));
    }
    if (!open->serial->setFlowControl(flow))
        return fail(port, problem(PortProblem::Kind::SettingsRefused, open->path, "flow control"));
    return 0;
}

// A pseudo-terminal has no modem-control lines: the ioctls answer ENOTTY, and there is nothing to set.
int SerialSio::sio_DTR(int port, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 1;
    if (!open->pseudoTerminal && !open->serial->setDataTerminalReady(mode != 0))
        return fail(port, problem(PortProblem::Kind::SettingsRefused, open->path, "DTR"));
    return 0;
}

int SerialSio::sio_RTS(int port, int mode)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 1;
    if (!open->pseudoTerminal && !open->serial->setRequestToSend(mode != 0))
        return fail(port, problem(PortProblem::Kind::SettingsRefused, open->path, "RTS"));
    return 0;
}

int SerialSio::sio_getbaud(int port)
{
    OpenPort* open = openPort(port);
    if (!open)
        return 0;
    const std::optional<termios2> t = readTermios(static_cast<int>(open->serial->handle()));
    if (t && t->c_ospeed > 0 && t->c_ospeed <= INT_MAX)
        return static_cast<int>(t->c_ospeed);
    return open->serial->baudRate(QSerialPort::Output);
}

int SerialSio::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs)
{
    if (port < PortMap::FirstPort || port > PortMap::LastPort)
        return 1;
    m_writeTimeouts[port] = totalTimeoutMs;
    return 0;
}

int SerialSio::sio_read(int port, std::uint8_t* buf, int len)
{
    OpenPort* open = openPort(port);
    if (!open)
        return -1;
    if (!buf || len <= 0)
        return 0;
    QSerialPort& serial = *open->serial;

    // An idle line reads empty 20 times a second. Between looks for a vanished device, nothing
    // held by Qt and nothing waiting at the device is the answer, without Qt's wait, which
    // words a timeout error through the translations and signals it on every empty read.
    // The once-a-second look for a vanished device needs no wait either: Qt's would switch its
    // read notifier on and off again, each a wake-up of the event loop.
    const auto now = std::chrono::steady_clock::now();
    if (serial.bytesAvailable() == 0 && bytesWaiting(static_cast<int>(serial.handle())) == 0) {
        if (now < open->nextGoneCheck)
            return 0;
        open->nextGoneCheck = now + GoneCheckInterval;
        return closeIfDeviceGone(port) ? -1 : 0;
    }

    // The port object reads on its own ticks. Qt's read notifier would wake the event loop for
    // each chunk of a reply only to fill Qt's buffer sooner; every read through Qt enables it
    // again, and it stays on while bytes are left (a peer that sends without end).
    const auto quietWhenRead = qScopeGuard([open] {
        if (open->readNotifier && open->serial->isOpen() && open->serial->bytesAvailable() == 0)
            open->readNotifier->setEnabled(false);
    });
    // Fetch what the device holds now: the event loop need not have run since it came.
    serial.waitForReadyRead(0);
    if (serial.bytesAvailable() < ReadBufferSize) {
        const qint64 n = serial.read(reinterpret_cast<char*>(buf), len);
        if (n > 0)
            return static_cast<int>(n);
        // The device is looked at after a read error, and otherwise at most once a second. (An
        // empty wait leaves Qt's timeout error.)
        const QSerialPort::SerialPortError error = serial.error();
        if (n < 0 || error == QSerialPort::ReadError || error == QSerialPort::ResourceError
            || now >= open->nextGoneCheck) {
            open->nextGoneCheck = now + GoneCheckInterval;
            if (closeIfDeviceGone(port))
                return -1;
        }
        return n < 0 ? -1 : 0;
    }
    // A full read buffer means a peer sends without end. What lies between its oldest bytes (where
    // a reply that came just before the flood stands) and the newest (where one that comes as it
    // ends will stand) is dropped, as a driver drops what overruns its buffer.
    qint64 n = serial.read(reinterpret_cast<char*>(buf), std::min(len, OverrunKeep));
    serial.waitForReadyRead(0);
    for (int i = 0; i < MaxOverrunDrops && serial.bytesAvailable() >= ReadBufferSize; ++i) {
        serial.skip(serial.bytesAvailable() - OverrunKeep);
        serial.waitForReadyRead(0);
    }
    n = std::max<qint64>(n, 0);
    n += std::max<qint64>(serial.read(reinterpret_cast<char*>(buf) + n, len - n), 0);
    return static_cast<int>(n);
}

int SerialSio::sio_lowlatency(int port, int mode)
{
    OpenPort* open = openPort(port);
    if (!open || open->pseudoTerminal)
        return -1;
    const int fd = static_cast<int>(open->serial->handle());
    const std::optional<bool> before = lowLatencyOf(fd);
    const bool wanted = mode != 0;
    if (!before)
        return -1;
    if (*before == wanted)
        return 0;
    if (!setLowLatency(fd, wanted))
        return -1;
    if (!open->lowLatencyAtOpen)
        open->lowLatencyAtOpen = before;
    return 0;
}

bool SerialSio::waitReadable(int port, int timeoutMs)
{
    OpenPort* open = openPort(port);
    if (!open)
        return false;
    QSerialPort& serial = *open->serial;
    // Qt waits for bytes beyond those it holds already.
    return serial.bytesAvailable() > 0 || serial.waitForReadyRead(std::max(timeoutMs, 0));
}

bool SerialSio::waitReadable(int port, std::chrono::microseconds timeout)
{
    OpenPort* open = openPort(port);
    if (!open)
        return false;
    QSerialPort& serial = *open->serial;
    if (serial.bytesAvailable() > 0)
        return true;
    // What the device holds is fetched by the next read (sio_read), not here.
    pollfd p{static_cast<int>(serial.handle()), POLLIN, 0};
    const long long us = std::max<long long>(timeout.count(), 0);
    const timespec wait{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000 * 1000)};
    return ::ppoll(&p, 1, &wait, nullptr) > 0 && (p.revents & POLLIN);
}

int SerialSio::sio_write(int port, const std::uint8_t* buf, int len)
{
    OpenPort* open = openPort(port);
    if (!open)
        return -1;
    if (!buf || len <= 0)
        return 0;
    QSerialPort& serial = *open->serial;

    std::uint32_t timeoutMs = DefaultWriteTimeoutMs;
    sio_GetWriteTimeouts(port, timeoutMs);
    const QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));

    const qint64 queued = serial.write(reinterpret_cast<const char*>(buf), len);
    if (queued < 0) {
        fail(port, problem(PortProblem::Kind::Other, open->path, errorText(serial)));
        return -1;
    }
    // Qt hands the bytes to the device from its buffer; wait until all have gone or time is up.
    do {
        const int remaining = static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, INT_MAX));
        if (!serial.waitForBytesWritten(remaining))
            break;
    } while (serial.bytesToWrite() > 0 && !deadline.hasExpired());

    if (closeIfDeviceGone(port))
        return -1;
    const qint64 unsent = serial.bytesToWrite();
    // What is left would go out later, in the middle of the next exchange.
    if (unsent > 0)
        serial.clear(QSerialPort::Output);
    return static_cast<int>(queued - unsent);
}
