// The port object's headers first: Event.h names a variable `slots`, which a Qt header included
// before it would turn into Qt's keyword macro.
#include "platform/QtWindowTimer.h"
#include "serial/cComm.h"

#include "core/TickSource.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "serial/Global.h"
#include "tests/platform/PtyPair.h"
#include "tests/support/PortProblemPrinter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

using Kind = PortProblem::Kind;

// The looks at one descriptor without waiting (poll() of one, timeout 0) that this program makes:
// Qt itself waits with ppoll(), so these are the serial library's checks for a vanished device.
std::atomic<int> immediatePollsOfOne{0};

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc names them __fds...
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    using Poll = int (*)(struct pollfd*, nfds_t, int);
    static const auto real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (count == 1 && timeout == 0)
        ++immediatePollsOfOne;
    return real(fds, count, timeout);
}

// Qt's own looks at one descriptor without waiting (ppoll() of one, timeout 0), as its
// waitForReadyRead(0) makes them.
std::atomic<int> qtImmediateWaitsOfOne{0};

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask)
{
    using PPoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<PPoll>(dlsym(RTLD_NEXT, "ppoll"));
    if (count == 1 && timeout && timeout->tv_sec == 0 && timeout->tv_nsec == 0)
        ++qtImmediateWaitsOfOne;
    return real(fds, count, timeout, mask);
}

namespace {

// Runs the event loop for timeoutMs, or until done() holds; answers whether it holds.
bool runEventLoop(int timeoutMs, const std::function<bool()>& done = {})
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done && done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done && done();
}

// Processor time this process has used, user and system, in seconds.
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for wallMs and answers the share of that time the process spent computing.
double cpuShareOfEventLoop(int wallMs)
{
    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    runEventLoop(wallMs);
    return (cpuSeconds() - cpuBefore) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

// Resident memory of this process, in bytes.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The tables fill with the first port object; these tests may come before any.
int baudCodeOf(int rate)
{
    Global::InitSioTables();
    return Global::BaudToCode(rate);
}

std::vector<int> allTableRates()
{
    Global::InitSioTables();
    std::vector<int> rates;
    rates.reserve(static_cast<std::size_t>(Global::BaudTable().count));
    for (int i = 0; i < Global::BaudTable().count; ++i)
        rates.push_back(BaudRateOfCode(Global::BaudTable().codes[static_cast<std::size_t>(i)]));
    return rates;
}

// A settings file in a temporary folder, in the program's INI format.
class SettingsFile {
public:
    SettingsFile() : m_settings(m_dir.filePath(QStringLiteral("mv48t-tool.conf")), QSettings::IniFormat) {}

    QSettings& settings() { return m_settings; }
    QString dir() const { return m_dir.path(); }
    void mapPorts(const std::map<int, QString>& ports)
    {
        for (const auto& [port, path] : ports)
            m_settings.setValue(QStringLiteral("Ports/COM%1").arg(port), path);
        m_settings.sync();
    }

private:
    QTemporaryDir m_dir;
    QSettings m_settings;
};

constexpr int ModeEightNoneOne = 3;
constexpr int ModeTwoStopBits = 4;
constexpr int ModeOddParity = 0x08;
constexpr int ModeEvenParity = 0x18;

std::vector<QString> pathsInPortOrder(const PortMap& map)
{
    std::vector<QString> paths;
    for (int port : map.ports())
        paths.push_back(map.device(port)->path);
    return paths;
}

} // namespace

// ---- Port map ---------------------------------------------------------------------------------

TEST(PortMap, PresentDevicesAreNumberedInDeviceOrder)
{
    struct Case {
        const char* name;
        std::vector<QString> present;
        std::vector<QString> expected;
        // clang-format off
    } cases[] = {
        {"classes in their order", {"/dev/ttyAMA0", "/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyUSB0"},
            {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyAMA0"}},
        {"numbers compare as numbers", {"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyUSB1"},
            {"/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB10"}},
        {"other names last, alphabetically", {"/dev/rfcomm0", "/dev/ttyS1", "/dev/ttyGS0", "/dev/ttyACM3"},
            {"/dev/ttyACM3", "/dev/ttyS1", "/dev/rfcomm0", "/dev/ttyGS0"}},
        {"a prefix followed by more than digits is another name", {"/dev/ttySAC0", "/dev/ttyS3", "/dev/ttyUSB"},
            {"/dev/ttyS3", "/dev/ttySAC0", "/dev/ttyUSB"}},
        {"no devices", {}, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::vector<SerialDevice> devices;
        for (const auto& path : c.present)
            devices.push_back(SerialDevice{.path = path});
        const PortMap map = PortMap::fromDevices(devices);
        EXPECT_EQ(pathsInPortOrder(map), c.expected) << c.name;
        std::vector<int> numbers;
        for (std::size_t i = 1; i <= c.expected.size(); ++i)
            numbers.push_back(static_cast<int>(i));
        EXPECT_EQ(map.ports(), numbers) << c.name;
    }
}

TEST(PortMap, APortsGroupIsTheWholeMap)
{
    const std::vector<SerialDevice> present = {{.path = "/dev/ttyUSB0"}, {.path = "/dev/ttyUSB1"}};
    struct Case {
        const char* name;
        std::map<QString, QString> keys; // in [Ports]
        std::map<int, QString> expected;
        // clang-format off
    } cases[] = {
        {"configured keys only", {{"COM3", "/dev/ttyS4"}, {"COM7", "/tmp/ttyV0"}}, {{3, "/dev/ttyS4"}, {7, "/tmp/ttyV0"}}},
        {"the ends of the range", {{"COM1", "/dev/a"}, {"COM100", "/dev/b"}}, {{1, "/dev/a"}, {100, "/dev/b"}}},
        {"keys outside COM1..COM100 are ignored",
            {{"COM0", "/dev/a"}, {"COM101", "/dev/b"}, {"COM01", "/dev/c"}, {"PORT2", "/dev/d"}, {"COM", "/dev/e"}, {"COM5", "/dev/f"}},
            {{5, "/dev/f"}}},
        {"an empty value maps nothing", {{"COM2", ""}, {"COM4", "/dev/g"}}, {{4, "/dev/g"}}},
        {"no valid key: the devices present", {{"COM0", "/dev/a"}}, {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}}},
        {"no group: the devices present", {}, {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SettingsFile file;
        for (const auto& [key, value] : c.keys)
            file.settings().setValue(QStringLiteral("Ports/") + key, value);
        const PortMap map = PortMap::fromSettings(file.settings(), present);
        std::map<int, QString> got;
        for (int port : map.ports())
            got[port] = map.device(port)->path;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(PortMap, AConfiguredLinkTakesWhatIsKnownOfItsDevice)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isOpen());
    SettingsFile file;
    const QString link = file.dir() + QStringLiteral("/ttyV0");
    ASSERT_TRUE(QFile::link(pty.slavePath(), link));
    file.mapPorts({{2, link}});
    const std::vector<SerialDevice> present = {
        {.path = pty.slavePath(), .description = "FT232R USB UART", .manufacturer = "FTDI", .serialNumber = "A10K3XYZ"},
    };

    const PortMap map = PortMap::fromSettings(file.settings(), present);
    ASSERT_NE(map.device(2), nullptr);
    EXPECT_EQ(map.device(2)->path, link);
    EXPECT_EQ(map.device(2)->description, "FT232R USB UART");
    EXPECT_EQ(map.device(2)->serialNumber, "A10K3XYZ");
    EXPECT_EQ(map.device(1), nullptr);
}

TEST(PortMap, PresentDevicesCarryTheirByIdNames)
{
    const std::vector<SerialDevice> withoutLinks = PortMap::presentDevices(QStringLiteral("/nonexistent"));
    if (withoutLinks.empty())
        GTEST_SKIP() << "this machine lists no serial device";
    SettingsFile file;
    const QString byId = file.dir();
    for (std::size_t i = 0; i < withoutLinks.size(); ++i)
        ASSERT_TRUE(QFile::link(withoutLinks[i].path, byId + QStringLiteral("/link-%1").arg(i)));

    const std::vector<SerialDevice> devices = PortMap::presentDevices(byId);
    ASSERT_EQ(devices.size(), withoutLinks.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_TRUE(withoutLinks[i].byIdLink.isEmpty());
        EXPECT_EQ(devices[i].byIdLink, byId + QStringLiteral("/link-%1").arg(i)) << devices[i].path.toStdString();
    }
}

TEST(PortMap, ToolTipShowsWhatIsKnown)
{
    struct Case {
        SerialDevice device;
        QString expected;
        // clang-format off
    } cases[] = {
        {{.path = "/dev/ttyUSB0", .description = "FT232R USB UART", .manufacturer = "FTDI", .serialNumber = "A10K3XYZ",
             .vendorId = 0x0403, .productId = 0x6001, .byIdLink = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"},
            "/dev/ttyUSB0 — FT232R USB UART (FTDI, A10K3XYZ), USB 0403:6001, "
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"},
        {{.path = "/dev/ttyACM0", .manufacturer = "Arduino"}, "/dev/ttyACM0 — Arduino"},
        {{.path = "/dev/ttyUSB1", .description = "CP2102", .vendorId = 0x10c4, .productId = 0xea60},
            "/dev/ttyUSB1 — CP2102, USB 10c4:ea60"},
        {{.path = "/dev/serial/by-id/x", .byIdLink = "/dev/serial/by-id/x"}, "/dev/serial/by-id/x"},
        {{.path = "/dev/pts/3"}, "/dev/pts/3"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(c.device.toolTip(), c.expected);
}

// ---- Reading line settings back -----------------------------------------------------------------

TEST(DeviceLineState, DecodesTheControlFlags)
{
    struct Case {
        tcflag_t cflag;
        int dataBits;
        Parity parity;
        int stopBits;
        // clang-format off
    } cases[] = {
        {CS8 | CREAD | CLOCAL, 8, Parity::None, 1},
        {CS7 | PARENB, 7, Parity::Even, 1},
        {CS8 | PARENB | PARODD | CSTOPB, 8, Parity::Odd, 2},
        {CS8 | PARENB | CMSPAR | PARODD, 8, Parity::Mark, 1},
        {CS8 | PARENB | CMSPAR, 8, Parity::Space, 1},
        {CS8 | CMSPAR | PARODD, 8, Parity::None, 1}, // without PARENB there is no parity bit
        {CS5 | CSTOPB, 5, Parity::None, 2},
        {CS6, 6, Parity::None, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        const DeviceLineState state = DeviceLineStateFromTermios(c.cflag, 7200);
        EXPECT_EQ(state.dataBits, c.dataBits) << std::oct << c.cflag;
        EXPECT_EQ(state.parity, c.parity) << std::oct << c.cflag;
        EXPECT_EQ(state.stopBits, c.stopBits) << std::oct << c.cflag;
        EXPECT_EQ(state.outputRate, 7200);
    }
}

TEST(DeviceLineState, ASettingThatDidNotTakeIsNamed)
{
    const LineSettings wanted{.baudRate = 9600, .dataBits = 8, .parity = Parity::Even, .stopBits = 2};
    struct Case {
        const char* name;
        DeviceLineState actual;
        bool withParity;
        std::string mismatch; // the wanted setting that did not take; empty: none
        // clang-format off
    } cases[] = {
        {"as wanted", {9600, 8, Parity::Even, 2}, true, ""},
        {"rate within the tolerance", {9750, 8, Parity::Even, 2}, true, ""},
        {"rate beyond the tolerance", {9300, 8, Parity::Even, 2}, true, "9600 bit/s"},
        {"rate kept at the old one", {115200, 8, Parity::Even, 2}, true, "9600 bit/s"},
        {"data bits", {9600, 7, Parity::Even, 2}, true, "8 data bits"},
        {"parity", {9600, 8, Parity::None, 2}, true, "even parity"},
        {"parity not compared", {9600, 8, Parity::None, 2}, false, ""},
        {"stop bits", {9600, 8, Parity::Even, 1}, false, "2 stop bits"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(LineSettingsMismatch(wanted, c.actual, c.withParity), c.mismatch) << c.name;
}

// ---- The library on a pseudo-terminal ---------------------------------------------------------

namespace {

// COM1 is the slave of a fresh pseudo-terminal, mapped through a settings file.
class QtSioOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isOpen());
        file.mapPorts({{1, pty.slavePath()}});
        sio = std::make_unique<QtSio>(PortMap::load(file.settings()));
    }

    static QByteArray readPort(QtSio& from, int port, qsizetype wanted, int timeoutMs)
    {
        QByteArray got;
        QElapsedTimer elapsed;
        elapsed.start();
        std::uint8_t buf[1024];
        while (got.size() < wanted && elapsed.elapsed() < timeoutMs) {
            const int n = from.sio_read(port, buf, sizeof buf);
            if (n > 0)
                got.append(reinterpret_cast<const char*>(buf), n);
            else
                ::usleep(2000); // no event loop: the read must fetch from the device itself
        }
        return got;
    }

    PtyPair pty;
    SettingsFile file;
    std::unique_ptr<QtSio> sio;
};

} // namespace

TEST_F(QtSioOnPty, RateAndStopBitsTakeOnTheDeviceAndParityIsNotApplied)
{
    ASSERT_EQ(sio->sio_open(1), 0) << sio->lastError(1);
    const int modes[] = {ModeEightNoneOne, ModeEightNoneOne | ModeTwoStopBits | ModeEvenParity,
                         ModeEightNoneOne | ModeOddParity};
    for (int rate : allTableRates()) {
        for (int mode : modes) {
            ASSERT_EQ(sio->sio_ioctl(1, baudCodeOf(rate), mode), 0) << rate << " " << mode << ": " << sio->lastError(1);
            const auto t = pty.slaveSettings();
            ASSERT_TRUE(t);
            EXPECT_EQ(t->c_ospeed, static_cast<speed_t>(rate)) << rate;
            EXPECT_EQ(t->c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << rate;
            EXPECT_EQ((t->c_cflag & CSTOPB) != 0, (mode & ModeTwoStopBits) != 0) << rate << " " << mode;
            EXPECT_EQ(sio->sio_getbaud(1), rate);
        }
    }
}

TEST_F(QtSioOnPty, ModemLinesAndNoFlowControlSucceedOnAPseudoTerminal)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    EXPECT_EQ(sio->sio_flowctrl(1, 0), 0);
    for (int level : {1, 0}) {
        EXPECT_EQ(sio->sio_DTR(1, level), 0) << sio->lastError(1);
        EXPECT_EQ(sio->sio_RTS(1, level), 0) << sio->lastError(1);
    }
}

TEST_F(QtSioOnPty, CodesOutsideTheTablesAreRefusedSettings)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    const std::string device = pty.slavePath().toStdString();
    struct Case {
        std::function<int()> call;
        std::string detail;
        // clang-format off
    } cases[] = {
        {[&] { return sio->sio_ioctl(1, 20, ModeEightNoneOne); }, "baud code 20, mode 3"},
        {[&] { return sio->sio_ioctl(1, -1, ModeEightNoneOne); }, "baud code -1, mode 3"},
        {[&] { return sio->sio_ioctl(1, 12, 0x40 | ModeEightNoneOne); }, "baud code 12, mode 67"},
        {[&] { return sio->sio_flowctrl(1, 5); }, "flow control 5"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_NE(c.call(), 0) << c.detail;
        EXPECT_EQ(sio->lastError(1), (PortProblem{Kind::SettingsRefused, device, c.detail}));
    }
}

TEST_F(QtSioOnPty, ReadReturnsWhatArrivedWithoutTheEventLoop)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    std::uint8_t buf[16];
    EXPECT_EQ(sio->sio_read(1, buf, sizeof buf), 0);
    const QByteArray reply = QByteArray::fromHex("0103020BB8BE04");
    ASSERT_TRUE(pty.writeToMaster(reply));
    EXPECT_EQ(readPort(*sio, 1, reply.size(), 500), reply);
}

TEST_F(QtSioOnPty, ReadTakesAtMostTheLengthAndKeepsTheRest)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    ASSERT_TRUE(pty.writeToMaster("abcdef"));
    std::uint8_t buf[8];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    int n = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while ((n = sio->sio_read(1, buf, 4)) == 0 && elapsed.elapsed() < 500)
        ::usleep(2000);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf), 4), "abcd");
    EXPECT_EQ(buf[4], 0xEE) << "written beyond the length";
    EXPECT_EQ(readPort(*sio, 1, 2, 500), "ef");
}

TEST_F(QtSioOnPty, InputFromBeforeTheOpenIsDiscarded)
{
    ASSERT_TRUE(pty.writeToMaster("stale bytes"));
    ::usleep(20000);
    ASSERT_EQ(sio->sio_open(1), 0);
    ASSERT_TRUE(pty.writeToMaster("fresh"));
    EXPECT_EQ(readPort(*sio, 1, 5, 300), "fresh");
    EXPECT_EQ(readPort(*sio, 1, 1, 50), ""); // nothing further
}

TEST_F(QtSioOnPty, WrittenBytesArriveWhole)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    ASSERT_EQ(sio->sio_ioctl(1, baudCodeOf(115200), ModeEightNoneOne), 0) << sio->lastError(1);
    QByteArray frame;
    for (int i = 0; i < 300; ++i)
        frame.append(static_cast<char>(i * 13));
    EXPECT_EQ(
        sio->sio_write(1, reinterpret_cast<const std::uint8_t*>(frame.constData()), static_cast<int>(frame.size())),
        frame.size());
    EXPECT_EQ(pty.readFromMaster(frame.size() + 1, 200), frame);
}

// Nobody reads the master, so the device takes only what fits its queue.
TEST_F(QtSioOnPty, AWriteThatCannotGoOutEndsAtItsTimeoutAndLeavesNothingBehind)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    ASSERT_EQ(sio->sio_SetWriteTimeouts(1, 100), 0);
    const QByteArray flood(1 << 20, '\x55');
    QElapsedTimer elapsed;
    elapsed.start();
    const int written = sio->sio_write(1, reinterpret_cast<const std::uint8_t*>(flood.constData()),
                                       static_cast<int>(flood.size()));
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_GE(written, 0);
    EXPECT_LT(written, flood.size());

    // Whatever the event loop might still push out would reach the master now.
    qsizetype arrived = 0;
    runEventLoop(300, [&] {
        arrived += pty.drainMaster().size();
        return false;
    });
    arrived += pty.drainMaster().size();
    EXPECT_LE(arrived, written);
}

// A peer that sends far faster than the port object takes bytes in (ReadBufSize bytes per poll):
// what it sends beyond the read buffer waits in the device or is dropped there, so the flood costs
// this process a fixed amount of memory; once it ends, little of it is left to read, and a reply
// after it arrives whole. The flood ends after a few seconds, or once FloodLimit bytes have gone
// into the terminal: a process that kept them all would have grown by about that much.
TEST_F(QtSioOnPty, AFloodCostsBoundedMemoryAndAReplyAfterItArrivesWhole)
{
    constexpr qint64 FloodLimit = qint64{256} << 20;
    constexpr std::size_t GrowthLimit = std::size_t{32} << 20;
    ASSERT_EQ(sio->sio_open(1), 0);

    std::atomic<bool> flooding{true};
    std::atomic<qint64> flooded{0};
    std::thread flood([&] {
        const QByteArray chunk(64 * 1024, '\x55');
        while (flooding && flooded < FloodLimit)
            flooded += pty.offerToMaster(chunk, 10);
    });

    // The port object's polling: at most ReadBufSize bytes every PollIntervalMs, the event loop
    // running in between as it does in the program.
    qint64 read = 0;
    qint64 readSinceFloodEnded = 0;
    int silentPolls = 0;
    bool onlyFloodBytes = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::uint8_t buf[cComm::ReadBufSize];
        const int n = sio->sio_read(1, buf, sizeof buf);
        read += std::max(n, 0);
        if (!flooding)
            readSinceFloodEnded += std::max(n, 0);
        silentPolls = n > 0 ? 0 : silentPolls + 1;
        onlyFloodBytes = onlyFloodBytes
                      && std::all_of(buf, buf + std::max(n, 0), [](std::uint8_t b) { return b == 0x55; });
    });
    poll.start(cComm::PollIntervalMs);

    const std::size_t before = residentBytes();
    std::size_t peak = before;
    runEventLoop(3000, [&] {
        peak = std::max(peak, residentBytes());
        return flooded >= FloodLimit;
    });
    flooding = false;
    flood.join();
    EXPECT_LT(peak - before, GrowthLimit) << flooded << " bytes flooded, " << read << " read";

    // The flood's remains: what the read buffer held, and what came in until the next poll.
    ASSERT_TRUE(runEventLoop(20000, [&] { return silentPolls * cComm::PollIntervalMs > 200; }))
        << "still reading the flood's remains after " << readSinceFloodEnded << " bytes";
    // The read buffer, the pseudo-terminal's own buffer, and the last bytes the flood wrote as it
    // stopped (on a loaded machine the flag is seen a write later): a few buffers, never the flood.
    EXPECT_LE(readSinceFloodEnded, 3 * QtSio::ReadBufferSize);
    EXPECT_TRUE(onlyFloodBytes);
    poll.stop();

    const QByteArray reply = QByteArray::fromHex("0103020BB8BE04");
    ASSERT_TRUE(pty.writeToMaster(reply));
    EXPECT_EQ(readPort(*sio, 1, reply.size() + 1, 300), reply);
}

// A reply that the peer sends the moment before its flood begins, or the moment it ends: what
// overruns the read buffer is dropped between its oldest and its newest bytes, so the reply is
// still the start, or the end, of what is read.
TEST_F(QtSioOnPty, AReplyRightBeforeOrAfterAFloodIsKeptWhole)
{
    const QByteArray reply = QByteArray::fromHex("0103020BB8BE04");
    for (const bool replyFirst : {true, false}) {
        SCOPED_TRACE(replyFirst ? "reply before the flood" : "reply after the flood");
        ASSERT_EQ(sio->sio_open(1), 0);
        std::atomic<bool> sent{false};
        std::thread peer([&] {
            const auto sendReply = [&] {
                for (qsizetype written = 0; written < reply.size();)
                    written += pty.offerToMaster(reply.mid(written), 10);
            };
            if (replyFirst)
                sendReply();
            // Many times the read buffer, so that it overruns again and again.
            const QByteArray chunk(16 * 1024, '\x55');
            for (qint64 flooded = 0; flooded < 32 * QtSio::ReadBufferSize;)
                flooded += pty.offerToMaster(chunk, 10);
            if (!replyFirst)
                sendReply();
            sent = true;
        });

        QByteArray head;
        QByteArray tail;
        int silentPolls = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            std::uint8_t buf[cComm::ReadBufSize];
            const int n = sio->sio_read(1, buf, sizeof buf);
            const QByteArray got(reinterpret_cast<const char*>(buf), std::max(n, 0));
            if (head.size() < 64)
                head.append(got.left(64 - head.size()));
            tail = (tail + got).right(64);
            silentPolls = n > 0 ? 0 : silentPolls + 1;
        });
        poll.start(cComm::PollIntervalMs);
        const bool quiet = runEventLoop(30000, [&] { return sent && silentPolls * cComm::PollIntervalMs > 200; });
        poll.stop();
        peer.join();
        ASSERT_TRUE(quiet);
        if (replyFirst)
            EXPECT_TRUE(head.startsWith(reply)) << head.toHex(' ').toStdString();
        else
            EXPECT_TRUE(tail.endsWith(reply)) << tail.toHex(' ').toStdString();
        EXPECT_EQ(sio->sio_close(1), 0);
    }
}

TEST_F(QtSioOnPty, WriteTimeoutIsKeptPerPort)
{
    std::uint32_t timeout = 0;
    ASSERT_EQ(sio->sio_GetWriteTimeouts(1, timeout), 0);
    EXPECT_EQ(timeout, QtSio::DefaultWriteTimeoutMs);
    ASSERT_EQ(sio->sio_SetWriteTimeouts(1, 512), 0);
    ASSERT_EQ(sio->sio_GetWriteTimeouts(1, timeout), 0);
    EXPECT_EQ(timeout, 512u);
    ASSERT_EQ(sio->sio_GetWriteTimeouts(2, timeout), 0);
    EXPECT_EQ(timeout, QtSio::DefaultWriteTimeoutMs);
}

TEST_F(QtSioOnPty, PortsThatAreNotOpenAnswerFailureAndCloseHarmlessly)
{
    std::uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_LT(sio->sio_read(1, buf, sizeof buf), 0);
    EXPECT_LT(sio->sio_write(1, buf, sizeof buf), 0);
    EXPECT_LE(sio->sio_getbaud(1), 0);
    EXPECT_NE(sio->sio_ioctl(1, 12, ModeEightNoneOne), 0);
    EXPECT_NE(sio->sio_DTR(1, 1), 0);
    EXPECT_EQ(sio->sio_close(1), 0);
    EXPECT_EQ(sio->sio_close(42), 0);

    ASSERT_EQ(sio->sio_open(1), 0);
    EXPECT_EQ(sio->sio_close(1), 0);
    EXPECT_EQ(sio->sio_close(1), 0);
    EXPECT_LT(sio->sio_read(1, buf, sizeof buf), 0);
}

TEST_F(QtSioOnPty, PortsThatCannotBeOpenedSayWhy)
{
    SettingsFile other;
    const QString dangling = other.dir() + QStringLiteral("/ttyGone");
    ASSERT_TRUE(QFile::link(other.dir() + QStringLiteral("/nothing"), dangling));
    const QString regularFile = other.dir() + QStringLiteral("/file");
    const QString fifo = other.dir() + QStringLiteral("/fifo");
    ASSERT_TRUE(QFile(regularFile).open(QIODevice::WriteOnly));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Longer than the system takes as a whole, and one name in it longer than a file name may be.
    const QString longPath = QStringLiteral("/dev/") + QString(200 * 1024, u'a');
    const QString longName = other.dir() + u'/' + QString(300, u'a');
    other.mapPorts({{4, "/dev/mv48t-no-such-device"},
                    {6, dangling},
                    {7, regularFile},
                    {8, fifo},
                    {9, other.dir()},
                    {10, "/dev/null"},
                    {11, longPath},
                    {12, longName}});
    QtSio lib(PortMap::load(other.settings()));
    struct Case {
        int port;
        PortProblem problem;
        // clang-format off
    } cases[] = {
        {4, {Kind::Missing, "/dev/mv48t-no-such-device", ""}},
        {6, {Kind::Missing, dangling.toStdString(), ""}},
        {5, {Kind::Missing, "", ""}}, // mapped to nothing
        {0, {Kind::Missing, "", ""}},
        {101, {Kind::Missing, "", ""}},
        {7, {Kind::NotATerminal, regularFile.toStdString(), "regular file"}},
        {8, {Kind::NotATerminal, fifo.toStdString(), "FIFO"}},
        {9, {Kind::NotATerminal, other.dir().toStdString(), "directory"}},
        {10, {Kind::NotATerminal, "/dev/null", "character device"}},
        {11, {Kind::NameTooLong, longPath.toStdString(), ""}},
        {12, {Kind::NameTooLong, longName.toStdString(), ""}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Without sysfs a character device cannot be told from a terminal before it is opened.
        if (c.port == 10 && !QFileInfo::exists(QStringLiteral("/sys/dev/char/1:3")))
            continue;
        EXPECT_NE(lib.sio_open(c.port), 0) << c.port;
        EXPECT_EQ(lib.lastError(c.port), c.problem) << c.port;
    }
}

// Whether a device may be opened is decided by its mode bits; root passes them whatever they are.
TEST_F(QtSioOnPty, ADeviceTheUserMayNotOpenIsNoPermission)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, who may open any device: the permission case cannot occur";
    const QByteArray path = QFile::encodeName(pty.slavePath());
    ASSERT_EQ(::chmod(path.constData(), 0), 0);
    EXPECT_NE(sio->sio_open(1), 0);
    EXPECT_EQ(sio->lastError(1), (PortProblem{Kind::NoPermission, pty.slavePath().toStdString(), ""}));
    ::chmod(path.constData(), S_IRUSR | S_IWUSR);
}

// The lock is per device: a second holder is refused whichever name it uses, also as root,
// for whom the exclusive mode of the tty is no obstacle.
TEST_F(QtSioOnPty, ADeviceHeldOpenCannotBeOpenedAgain)
{
    const QString link = file.dir() + QStringLiteral("/ttyLink");
    ASSERT_TRUE(QFile::link(pty.slavePath(), link));
    SettingsFile other;
    other.mapPorts({{1, pty.slavePath()}, {2, link}});
    QtSio second(PortMap::load(other.settings()));

    ASSERT_EQ(sio->sio_open(1), 0);
    EXPECT_NE(sio->sio_open(1), 0) << "the same port twice";
    EXPECT_EQ(sio->lastError(1), (PortProblem{Kind::Busy, pty.slavePath().toStdString(), ""}));
    const QString pathOf[] = {{}, pty.slavePath(), link};
    for (int port : {1, 2}) {
        EXPECT_NE(second.sio_open(port), 0) << port;
        EXPECT_EQ(second.lastError(port), (PortProblem{Kind::Busy, pathOf[port].toStdString(), ""})) << port;
    }

    // The first holder still works, and once it lets go the device is free.
    ASSERT_TRUE(pty.writeToMaster("ok"));
    EXPECT_EQ(readPort(*sio, 1, 2, 300), "ok");
    sio->sio_close(1);
    EXPECT_EQ(second.sio_open(2), 0) << second.lastError(2);
    EXPECT_EQ(second.lastError(2), PortProblem{}) << "an open that succeeds clears the problem";
}

// An idle line is read 20 times a second. Its device is not looked at on each empty read, and no
// empty read goes through Qt's wait, which words a timeout error through the translations and
// signals it each time, and switches Qt's read notifier on and off, each a wake-up of the event
// loop: the device is asked what waits there, also when it is looked for.
TEST_F(QtSioOnPty, EmptyReadsOfAnIdleLineAskTheDeviceWhatWaitsAndNothingMore)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    std::uint8_t buf[16];
    const int pollsBefore = immediatePollsOfOne;
    const int waitsBefore = qtImmediateWaitsOfOne;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(sio->sio_read(1, buf, sizeof buf), 0);
    EXPECT_LE(immediatePollsOfOne - pollsBefore, 1);
    EXPECT_EQ(qtImmediateWaitsOfOne - waitsBefore, 0);
}

// The port object reads every 50 ms: bytes that come in between wait at the device for its
// next read, and the event loop is not woken to fetch them chunk by chunk as they come.
TEST_F(QtSioOnPty, BytesThatComeBetweenReadsWaitForTheNextRead)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    std::uint8_t buf[64];
    ASSERT_EQ(sio->sio_read(1, buf, sizeof buf), 0);
    for (const char* chunk : {"01", "03", "0A", "00"}) {
        ASSERT_TRUE(pty.writeToMaster(chunk));
        runEventLoop(5);
    }
    EXPECT_EQ(pty.waitingAtSlave(), 8);
    EXPECT_EQ(readPort(*sio, 1, 8, 300), "01030A00");
    ASSERT_TRUE(pty.writeToMaster("more"));
    runEventLoop(20);
    EXPECT_EQ(pty.waitingAtSlave(), 4);
    EXPECT_EQ(readPort(*sio, 1, 4, 300), "more");
}

// Between the looks for a vanished device, the next read still finds one that hung up.
TEST_F(QtSioOnPty, AHangUpRightAfterAnEmptyReadIsFoundByTheNextRead)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    std::uint8_t buf[16];
    ASSERT_EQ(sio->sio_read(1, buf, sizeof buf), 0);
    pty.closeMaster();
    EXPECT_LT(sio->sio_read(1, buf, sizeof buf), 0);
    EXPECT_EQ(sio->lastError(1), (PortProblem{Kind::Gone, pty.slavePath().toStdString(), ""}));
}

TEST_F(QtSioOnPty, AHungUpDeviceReadsAsNothingWithoutSpinning)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    pty.closeMaster();

    // The event loop alone, with no read in between, must not spin on the dead descriptor.
    EXPECT_LT(cpuShareOfEventLoop(300), 0.5);

    std::uint8_t buf[16];
    EXPECT_LT(sio->sio_read(1, buf, sizeof buf), 0);
    EXPECT_EQ(sio->lastError(1), (PortProblem{Kind::Gone, pty.slavePath().toStdString(), ""}));
    EXPECT_LT(sio->sio_write(1, buf, sizeof buf), 0);
    EXPECT_EQ(sio->sio_close(1), 0);
    EXPECT_LT(sio->sio_read(1, buf, sizeof buf), 0);
}

TEST_F(QtSioOnPty, AHangUpFoundByAReadClosesThePort)
{
    ASSERT_EQ(sio->sio_open(1), 0);
    pty.closeMaster();
    std::uint8_t buf[16];
    EXPECT_LT(sio->sio_read(1, buf, sizeof buf), 0);
    EXPECT_EQ(sio->lastError(1), (PortProblem{Kind::Gone, pty.slavePath().toStdString(), ""}));
    EXPECT_LT(cpuShareOfEventLoop(300), 0.5);

    // Opening again tries the device afresh: with its master, the pseudo-terminal has gone.
    EXPECT_NE(sio->sio_open(1), 0);
    EXPECT_EQ(sio->lastError(1), (PortProblem{Kind::Missing, pty.slavePath().toStdString(), ""}));
}

// ---- The port object over the library on a pseudo-terminal ------------------------------------

namespace {

class cCommOnPty : public QtSioOnPty {
protected:
    void SetUp() override
    {
        QtSioOnPty::SetUp();
        comm = std::make_unique<cComm>(*sio, ticks);
        comm->InitObject(pollTimer);
        onComm = comm->OnComm.subscribe([this] { ++onCommCount; });
    }
    void TearDown() override
    {
        onComm.reset();
        comm.reset();
    }

    SteadyTickSource ticks;
    QtWindowTimer pollTimer;
    std::unique_ptr<cComm> comm;
    int onCommCount = 0;
    Subscription onComm;
};

} // namespace

TEST_F(cCommOnPty, OpenCommConfiguresTheDevice)
{
    struct Case {
        int baud, stopBit, parity;
        bool twoStopBits;
    } cases[] = {{7200, 1, 2, true}, {9600, 0, 0, false}, {115200, 0, 1, false}, {19200, 1, 0, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(comm->OpenComm(1, c.baud, c.stopBit, c.parity), cComm::OpenOk) << c.baud << ": " << sio->lastError(1);
        EXPECT_TRUE(comm->PortOpen());
        const auto t = pty.slaveSettings();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->c_ospeed, static_cast<speed_t>(c.baud));
        EXPECT_EQ((t->c_cflag & CSTOPB) != 0, c.twoStopBits) << c.baud;
        std::uint32_t timeout = 0;
        sio->sio_GetWriteTimeouts(1, timeout);
        EXPECT_EQ(timeout, 100u);
        comm->CloseComm();
    }
}

TEST_F(cCommOnPty, AFrameGoesOutWholeAndAReplyEndsWithTheSilence)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    const ByteArray request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    comm->SendData(request);
    const QByteArray sent = pty.readFromMaster(static_cast<qsizetype>(request.size()) + 1, 200);
    EXPECT_EQ(ByteArray(sent.begin(), sent.end()), request);

    const QByteArray reply = QByteArray::fromHex("010302000AB84B");
    ASSERT_TRUE(pty.writeToMaster(reply));
    ASSERT_TRUE(runEventLoop(900, [&] { return onCommCount > 0; }));
    EXPECT_EQ(onCommCount, 1);
    const ByteArray got = comm->GetData();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data()), static_cast<qsizetype>(got.size())), reply);
}

TEST_F(cCommOnPty, APortHeldByAnotherInstanceDoesNotOpen)
{
    SettingsFile other;
    other.mapPorts({{1, pty.slavePath()}});
    QtSio holder(PortMap::load(other.settings()));
    ASSERT_EQ(holder.sio_open(1), 0);

    EXPECT_EQ(comm->OpenComm(1, 9600, 0, 0), cComm::OpenFailed);
    EXPECT_FALSE(comm->PortOpen());
    EXPECT_FALSE(pollTimer.isActive());
}

TEST_F(cCommOnPty, ThePortListHoldsTheMappedDevicesThatOpen)
{
    PtyPair second, held;
    ASSERT_TRUE(second.isOpen() && held.isOpen());
    SettingsFile map;
    map.mapPorts(
        {{2, pty.slavePath()}, {5, second.slavePath()}, {7, "/dev/mv48t-no-such-device"}, {9, held.slavePath()}});
    QtSio lib(PortMap::load(map.settings()));
    QtWindowTimer timer;
    cComm port(lib, ticks);
    port.InitObject(timer);

    SettingsFile holderMap;
    holderMap.mapPorts({{1, held.slavePath()}});
    QtSio holder(PortMap::load(holderMap.settings()));
    ASSERT_EQ(holder.sio_open(1), 0);

    std::vector<std::int32_t> list;
    ASSERT_EQ(port.GetComPortList(list), 2);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 5);
    // The scan let go of every device it tried.
    EXPECT_EQ(port.OpenComm(5, 9600, 0, 0), cComm::OpenOk);
}

TEST_F(cCommOnPty, AHungUpPortIsPolledAsNothingWithoutSpinning)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    pty.closeMaster();
    EXPECT_LT(cpuShareOfEventLoop(300), 0.5);
    EXPECT_EQ(onCommCount, 0);
    EXPECT_EQ(comm->DataLen(), 0);
    EXPECT_TRUE(comm->PortOpen());
    comm->CloseComm();
    EXPECT_FALSE(comm->PortOpen());
}
