// mv48t-sim: a simulated MV48-T module on a new pseudo-terminal, on a serial device, or behind a
// serial device server or Modbus gateway.

#include "modbus/FrameCodec.h"
#include "modbus/Mbap.h"
#include "net/NetworkAddress.h"
#include "sim/ModuleLine.h"
#include "sim/ModuleOption.h"
#include "sim/Mv48tModel.h"
#include "core/TickSource.h"
#include "sim/TcpListener.h"
#include "sim/TtySettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const Description = R"(Simulates an MV48-T temperature module: a Modbus RTU slave (functions 03, 06
and 0x10) on a new pseudo-terminal, on a serial device (--device), or behind a
serial device server or Modbus gateway (--listen). The first line of standard
output is the path or name of the line the module is on, the second the line
settings and station it answers at (of the first --module): "9600 baud 8N1,
station 1".

Registers (holding registers, read with 03, written with 06 or 0x10):
  0x0000-0x0004  reserved, read as 0 (read by the detection probe at station 0)
  0x0008         stop bits code: 0 one, 1 one and a half, 2 two      (r/w)
  0x0009         parity code: 0 none, 1 odd, 2 even                  (r/w)
  0x001E         station address 1..247                              (r/w)
  0x001F         baud code 0..11: 300 600 1200 2400 4800 9600 19200
                 38400 43000 56000 57600 115200                      (r/w)
  0x0020         module temperature, signed tenths                   (read only)
  0x0021         hardware id                                         (read only)
  0x0025         restart: write the restart code                     (reads 0)
  0x0028-0x002B  CH1..CH4 temperature, signed tenths                 (read only)
  0x00DC-0x00DF  CH1..CH4 input type: 0x00-0x0A, 0x10-0x17           (r/w)
  0x0109         reset of the communication parameters: write the
                 reset code                                          (reads 0)
  0x01F4-0x01F7  CH1..CH4 offset as 00 LL, LL the low byte of the
                 offset in tenths                                    (r/w)
  0x0258-0x025B  CH1..CH4 enable: 0 off, 1 on                        (r/w)
  0x02A8-0x02AF  CH1..CH4 temperature, signed 32-bit hundredths,
                 high word first                                     (read only)
  0x02F8-0x02FB  CH1..CH4 offset, signed tenths -128..127            (r/w)
  0x0384-0x0387  RY1..RY4 mode: 0 alarm, 1 temperature control       (r/w)
  0x0398-0x039B  RY1..RY4 source: 0 remote control, 1..4 CH1..CH4    (r/w)
  0x03AC-0x03AF  RY1..RY4 upper limit, signed tenths                 (r/w)
  0x03C0-0x03C3  RY1..RY4 lower limit, signed tenths                 (r/w)
  0x03D4-0x03D7  RY1..RY4 manual switch: 0 off, 1 on                 (r/w)

How this simulated module behaves:
  - It answers its own station and station 0, with the station byte of the
    request. Exceptions: 01 for another function; 02 for a register outside
    the map or a write to a read-only one; 03 for a value out of range, a
    wrong command code or a malformed request.
  - Station, baud rate, parity and stop bits are stored when written (and read
    back as stored) but take effect at the next restart.
  - A reset of the communication parameters is taken only within 2 s of
    power-up (the start of the program or a restart), otherwise exception 03.
    Its echo goes out at the old settings; then 9600 baud, 8 N 1 and station 1
    hold at once.
  - It answers only at its own line settings. A pseudo-terminal carries no
    parity, so there the other side's baud rate and stop bits are compared
    (one and a half stop bits are heard as two); on a serial device the UART
    does the checking.
  - A request ends after 3.5 characters of silence, at least 2 ms. The reply
    starts after the processing delay (--delay) and takes the time its bytes
    need at the module's rate. A pseudo-terminal hands on a request the moment
    it is written; with --line-time its bytes are heard at the module's rate,
    as a UART hears them, so that the silence counts from the last one's end.
  - Channel temperatures drift slowly (about 0.25 degrees over a few minutes)
    unless --no-drift; an offset shifts the reading; a disabled channel or an
    open sensor reads -2048 (tenths) and -20480 (hundredths).
  - Relays: with source 0 a relay follows its manual switch. With a channel as
    source, alarm mode is on while the temperature lies outside [lower, upper];
    temperature-control mode heats: on below the lower limit, off above the
    upper one, unchanged in between. A sensor error sets the alarm and stops
    heating.

Several modules on one line (--module, repeatable): each answers its own
station and station 0 at its own line settings, and keeps silent at others.
  --module STATION[@RATE][,KEY=VALUE]...
the keys parity (none, odd, even), stop-bits (1, 1.5, 2), delay (ms; several
separated by / take turns, one reply after another: delay=5/25) and
hardware-id; what a module leaves out comes from --baud, --parity,
--stop-bits and --delay, and its hardware id is --hardware-id plus its place
among the modules (0 for the first), so that no two are alike. Modules that
answer at the same moment garble each other's bytes, as on an RS-485 line:
where one sends a 0 the line is 0, and a character that loses its stop bit is
received as 00. For example: --module 1 --module 7@19200 --module 7

Behind a network (--listen): rtu+tcp://HOST:PORT is a serial device server in
raw TCP mode, carrying the RTU frames as they are; mbtcp://HOST[:PORT] a Modbus
TCP gateway (port 502 by default): each request ADU is answered with the ADU of
the module's reply, under the request's transaction id, once the reply would
have ended on the gateway's serial line. A request that nobody answers on that
line (another unit, a silent module) gets no answer, or with --gateway-timeout
MS exception 0B (target device failed to respond) MS after it came. HOST is
127.0.0.1 when left out (mbtcp://:1502); port 0 lets the system choose one, and the first line of
standard output names the port taken (mbtcp://127.0.0.1:40123). Connections
are served one at a time, as a gateway does; others wait until it ends.

Faults (--fault): none; silent (answers nothing); bad-crc (replies with a wrong
CRC; behind a gateway, exception 0B instead); split (every reply in two parts
200 ms apart); noise (3 noise bytes 250 ms after every reply); stream
(transmits without a pause at the line rate, answers nothing); flood (transmits
as fast as the line takes bytes: on a pseudo-terminal far beyond any baud rate;
answers nothing); drop (with --listen: the connection closes in the middle of
every reply); late (with --listen mbtcp://: the reply to every second request
of a connection is held back and goes out right before the reply to the
request after it). The pauses are long
enough for a master that ends a frame after 100 ms of silence, polling every
50 ms, to take the parts as frames of their own. A comma-separated list of
faults (--fault none,noise,flood) changes the fault while the module runs: it
starts with the first, and each SIGUSR1 moves on to the next, after the last to
the first again; the log notes each change.

A production line's next module (SIGUSR2): the first module leaves the line and
another takes its place, powered up as the options describe the first one
(station, line settings, --set, --open-sensor), with the next hardware id: one
more than the highest given so far. The log notes its id. For example:
  kill -USR2 $(pidof mv48t-sim)

The log (--log) has one line per frame heard or sent, in hexadecimal, and a
line for each change of the line settings or of a relay. SIGINT and SIGTERM end
the program; the link made with --link is removed.)";

struct Options {
    ModuleConfig config;
    LineBehaviour behaviour;
    std::vector<ModuleOption> modules; // --module; none: the one module of the other options
    std::vector<LineFault> faults;     // the first from the start, the next at each SIGUSR1
    std::array<bool, Mv48tModel::ChannelCount> openSensors{};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> presets;
    std::string device;
    std::string link;
    std::optional<Net::Address> listen;
    std::string logPath;
    std::optional<double> timeLimitS;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "mv48t-sim: %s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

// A whole number in decimal, or in hexadecimal with 0x, within [min, max].
long long parseNumber(const QString& text, long long min, long long max, const char* what)
{
    const QString t = text.trimmed();
    const bool negative = t.startsWith('-');
    const QString digits = negative ? t.mid(1) : t;
    const bool hex = digits.startsWith("0x", Qt::CaseInsensitive);
    bool ok = false;
    long long value = (hex ? digits.mid(2) : digits).toLongLong(&ok, hex ? 16 : 10);
    if (negative)
        value = -value;
    if (!ok || digits.startsWith('+') || digits.startsWith('-') || value < min || value > max)
        fail(QString("%1: '%2' is not a whole number from %3 to %4").arg(what, text).arg(min).arg(max).toStdString());
    return value;
}

std::int32_t parseHundredths(const QString& text, const char* what)
{
    bool ok = false;
    const double degrees = text.trimmed().toDouble(&ok);
    if (!ok || !(degrees >= -200.0 && degrees <= 1800.0))
        fail(QString("%1: '%2' is not a temperature from -200 to 1800 degrees").arg(what, text).toStdString());
    return static_cast<std::int32_t>(std::lround(degrees * 100));
}

// "LEFT=RIGHT" split at its first '='.
std::pair<QString, QString> splitPair(const QString& text, const char* what)
{
    const auto at = text.indexOf('=');
    if (at <= 0)
        fail(QString("%1: '%2' is not of the form A=B").arg(what, text).toStdString());
    return {text.left(at), text.mid(at + 1)};
}

Options parseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    parser.addHelpOption();
    const QCommandLineOption device("device", "Run on this serial device instead of a new pseudo-terminal.", "path");
    const QCommandLineOption link("link", "Also make a symbolic link here to the pseudo-terminal; removed at exit.",
                                  "path");
    const QCommandLineOption station("station", "Station address, 1..247 (default 1).", "n", "1");
    const QCommandLineOption baud("baud", "Baud rate, one of the module's 12 (default 9600).", "rate", "9600");
    const QCommandLineOption parity("parity", "Parity: none, odd or even (default none).", "parity", "none");
    const QCommandLineOption stopBits("stop-bits", "Stop bits: 1, 1.5 or 2 (default 1).", "bits", "1");
    const QCommandLineOption hardwareId("hardware-id", "Hardware id, 0..65535 (default 0x3A7C).", "n");
    const QCommandLineOption temp("temp",
                                  "Temperature of channel CH (1..4) in degrees; repeatable (defaults 23.5, 24.1, "
                                  "22.8 and 25.3).",
                                  "CH=degrees");
    const QCommandLineOption moduleTemp("module-temp", "Module temperature in degrees (default 31).", "degrees");
    const QCommandLineOption openSensor("open-sensor", "Channel CH (1..4) has an open sensor; repeatable.", "CH");
    const QCommandLineOption noDrift("no-drift", "Keep the temperatures constant.");
    const QCommandLineOption set("set",
                                 "Write a register at start-up, by the rules of a Modbus write; repeatable. "
                                 "Numbers in decimal or with 0x in hexadecimal; a negative value stands for its "
                                 "two's complement. Communication parameters set so hold from the start.",
                                 "register=value");
    const QCommandLineOption restartCode("restart-code", "Code that restarts the module (default 0x55AA).", "n");
    const QCommandLineOption resetCode("reset-code", "Code that resets the communication parameters (default 0xAA55).",
                                       "n");
    const QCommandLineOption listen(
        "listen", "Listen at rtu+tcp://HOST:PORT or mbtcp://HOST[:PORT] instead of a pseudo-terminal.", "name");
    const QCommandLineOption fault("fault",
                                   "Line fault: none, silent, bad-crc, split, noise, stream, flood, drop or late; or a "
                                   "comma-separated list of them, the next taking over at each SIGUSR1.",
                                   "fault", "none");
    const QCommandLineOption delay("delay",
                                   "Processing delay before a reply, in ms (default 5); several separated by / "
                                   "(5/25) take turns, one reply after another.",
                                   "ms", "5");
    const QCommandLineOption gatewayTimeout("gateway-timeout",
                                            "With --listen mbtcp://: answer a request that the module leaves "
                                            "unanswered (another unit, a silent module) with exception 0B this "
                                            "many ms after it came; without it, nothing.",
                                            "ms");
    const QCommandLineOption lineTime("line-time", "Hear a request's bytes at the line's pace, as a UART does, on a "
                                                   "pseudo-terminal or an RTU over TCP connection.");
    const QCommandLineOption log("log", "Hexadecimal traffic log to this file, or - for standard error.", "file");
    const QCommandLineOption timeLimit("time-limit", "Exit by itself after this many seconds.", "seconds");
    parser.addOptions({device,     link,  listen,     station,        baud,     parity, stopBits,
                       hardwareId, temp,  moduleTemp, openSensor,     noDrift,  set,    restartCode,
                       resetCode,  fault, delay,      gatewayTimeout, lineTime, log,    timeLimit});
    const QCommandLineOption module("module",
                                    "One module of a line of several: STATION[@RATE][,KEY=VALUE]..., the keys "
                                    "parity, stop-bits, delay and hardware-id; repeatable (see below).",
                                    "module");
    parser.addOption(module);
    // -V as mv48t and mv48t-tool take it; Qt's own version option would be -v.
    const QCommandLineOption version({"V", "version"}, "Show the version and exit.");
    parser.addOption(version);
    parser.process(app);
    if (parser.isSet(version)) {
        std::fputs("mv48t-sim " MV48T_VERSION "\n", stdout);
        std::exit(EXIT_SUCCESS);
    }
    if (!parser.positionalArguments().isEmpty())
        fail("unexpected argument '" + parser.positionalArguments().first().toStdString() + "'");

    Options o;
    ModuleConfig& c = o.config;
    c.station = static_cast<std::uint16_t>(parseNumber(parser.value(station), 1, Mv48tModel::MaxStation, "--station"));
    const auto baudCode =
        Mv48tModel::BaudCodeOfRate(static_cast<int>(parseNumber(parser.value(baud), 1, 1000000, "--baud")));
    if (!baudCode)
        fail("--baud: the module has no rate " + parser.value(baud).toStdString());
    c.baudCode = *baudCode;
    const QStringList parities = {"none", "odd", "even"};
    if (!parities.contains(parser.value(parity)))
        fail("--parity: none, odd or even");
    c.parityCode = static_cast<std::uint16_t>(parities.indexOf(parser.value(parity)));
    const QStringList stops = {"1", "1.5", "2"};
    if (!stops.contains(parser.value(stopBits)))
        fail("--stop-bits: 1, 1.5 or 2");
    c.stopBitsCode = static_cast<std::uint16_t>(stops.indexOf(parser.value(stopBits)));
    if (parser.isSet(hardwareId))
        c.hardwareId = static_cast<std::uint16_t>(parseNumber(parser.value(hardwareId), 0, 0xFFFF, "--hardware-id"));
    for (const QString& t : parser.values(temp)) {
        const auto [ch, degrees] = splitPair(t, "--temp");
        c.channelHundredths[static_cast<std::size_t>(parseNumber(ch, 1, 4, "--temp channel") - 1)] =
            parseHundredths(degrees, "--temp");
    }
    if (parser.isSet(moduleTemp))
        c.moduleHundredths = parseHundredths(parser.value(moduleTemp), "--module-temp");
    for (const QString& ch : parser.values(openSensor))
        o.openSensors[static_cast<std::size_t>(parseNumber(ch, 1, 4, "--open-sensor") - 1)] = true;
    c.drift = !parser.isSet(noDrift);
    for (const QString& s : parser.values(set)) {
        const auto [reg, value] = splitPair(s, "--set");
        o.presets.emplace_back(static_cast<std::uint16_t>(parseNumber(reg, 0, 0xFFFF, "--set register")),
                               static_cast<std::uint16_t>(parseNumber(value, -32768, 0xFFFF, "--set value")));
    }
    if (parser.isSet(restartCode))
        c.restartCode = static_cast<std::uint16_t>(parseNumber(parser.value(restartCode), 0, 0xFFFF, "--restart-code"));
    if (parser.isSet(resetCode))
        c.resetCode = static_cast<std::uint16_t>(parseNumber(parser.value(resetCode), 0, 0xFFFF, "--reset-code"));

    for (const QString& name : parser.value(fault).split(',')) {
        const auto lineFault = LineFaultFromName(name.trimmed().toStdString());
        if (!lineFault)
            fail("--fault: none, silent, bad-crc, split, noise, stream, flood, drop or late, or a comma-separated list "
                 "of them");
        o.faults.push_back(*lineFault);
    }
    o.behaviour.fault = o.faults.front();
    const std::optional<std::vector<std::uint32_t>> delays = ParseDelays(parser.value(delay).toStdString());
    if (!delays)
        fail("--delay: a whole number of milliseconds from 0 to 10000, or several in turn: 5/25");
    o.behaviour.processingDelaysMs = *delays;
    if (parser.isSet(gatewayTimeout))
        o.behaviour.gatewayTimeoutMs =
            static_cast<std::uint32_t>(parseNumber(parser.value(gatewayTimeout), 0, 10000, "--gateway-timeout"));
    o.behaviour.lineTime = parser.isSet(lineTime);

    if (parser.isSet(module) && parser.isSet(station))
        fail("--station is for a single module: give each module's station with --module");
    if (parser.isSet(module) && parser.isSet(listen))
        fail("--module is for a serial line: one module listens behind a network line");
    for (const QString& text : parser.values(module)) {
        ModuleOption defaults{o.config, o.behaviour.processingDelaysMs};
        defaults.config.hardwareId = static_cast<std::uint16_t>(o.config.hardwareId + o.modules.size());
        std::string error;
        const std::optional<ModuleOption> parsed = ParseModuleOption(text.toStdString(), defaults, error);
        if (!parsed)
            fail("--module: " + error);
        o.modules.push_back(*parsed);
    }

    o.device = parser.value(device).toStdString();
    o.link = parser.value(link).toStdString();
    if (!o.device.empty() && !o.link.empty())
        fail("--link is for the pseudo-terminal; it cannot go with --device");
    if (parser.isSet(listen)) {
        const Net::ParsedAddress parsed = Net::ParseAddress(parser.value(listen).toStdString());
        if (!parsed.address)
            fail("--listen: " + parsed.error);
        if (!o.device.empty() || !o.link.empty())
            fail("--listen cannot go with --device or --link");
        o.listen = parsed.address;
        if (o.listen->host.empty())
            o.listen->host = "127.0.0.1";
    }
    if (o.behaviour.gatewayTimeoutMs && (!o.listen || o.listen->protocol != Net::Address::Protocol::ModbusTcp))
        fail("--gateway-timeout: the gateway's answer needs --listen mbtcp://");
    if (o.behaviour.lineTime
        && (!o.device.empty() || (o.listen && o.listen->protocol != Net::Address::Protocol::RtuOverTcp)))
        fail("--line-time is for a pseudo-terminal or rtu+tcp://: a serial device has its own, a gateway its ADUs");
    if (!o.listen && std::find(o.faults.begin(), o.faults.end(), LineFault::Drop) != o.faults.end())
        fail("--fault drop: a connection to drop needs --listen");
    if ((!o.listen || o.listen->protocol != Net::Address::Protocol::ModbusTcp)
        && std::find(o.faults.begin(), o.faults.end(), LineFault::LateReply) != o.faults.end())
        fail("--fault late: a reply held back by its transaction id needs --listen mbtcp://");
    o.logPath = parser.value(log).toStdString();
    if (parser.isSet(timeLimit)) {
        bool ok = false;
        const double s = parser.value(timeLimit).toDouble(&ok);
        if (!ok || !(s > 0))
            fail("--time-limit: a positive number of seconds");
        o.timeLimitS = s;
    }
    return o;
}

std::string describe(const LineSettings& s, int station)
{
    const char parity = s.parity == Parity::None ? 'N'
                      : s.parity == Parity::Odd  ? 'O'
                      : s.parity == Parity::Even ? 'E'
                                                 : '?';
    std::string text = std::to_string(s.baudRate) + " baud " + std::to_string(s.dataBits) + parity
                     + std::to_string(s.stopBits);
    if (station >= 0)
        text += ", station " + std::to_string(station);
    return text;
}

// One line per event, stamped with the seconds since the start.
class TrafficLog {
public:
    explicit TrafficLog(const std::string& path)
    {
        if (path == "-")
            m_file = stderr;
        else if (!path.empty() && !(m_file = std::fopen(path.c_str(), "w")))
            fail("--log: cannot write " + path + ": " + std::strerror(errno));
    }
    ~TrafficLog()
    {
        if (m_file && m_file != stderr)
            std::fclose(m_file);
    }
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    bool enabled() const { return m_file != nullptr; }
    void note(const std::string& text)
    {
        if (!m_file)
            return;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        std::fprintf(m_file, "[%10.3f] %s\n", s, text.c_str());
        std::fflush(m_file);
    }
    void frame(const char* direction, const ByteArray& bytes, const std::string& remark = {})
    {
        note(std::string(direction) + " " + GetHEXString(bytes) + (remark.empty() ? "" : "  (" + remark + ")"));
    }

private:
    FILE* m_file = nullptr;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// A new pseudo-terminal. The simulator holds its slave side open too, so that the terminal
// lives on between clients and the master never sees a hang-up.
struct PseudoTerminal {
    int master = -1;
    int heldSlave = -1;
    std::string slavePath;
};

PseudoTerminal openPseudoTerminal(const LineSettings& settings)
{
    PseudoTerminal pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0
        || ptsname_r(pty.master, name, sizeof name) != 0)
        fail(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    pty.slavePath = name;
    pty.heldSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.heldSlave < 0 || !SetTtyRaw(pty.heldSlave, settings))
        fail("cannot set up " + pty.slavePath + ": " + std::strerror(errno));
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return pty;
}

// A symbolic link to the pseudo-terminal, removed when it goes out of scope if it still points there.
class Link {
public:
    Link(std::string path, const std::string& target) : m_path(std::move(path)), m_target(target)
    {
        if (m_path.empty())
            return;
        struct stat st {};
        if (lstat(m_path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                fail("--link: " + m_path + " exists and is not a symbolic link");
            unlink(m_path.c_str()); // a stale link of an earlier run
        }
        if (symlink(target.c_str(), m_path.c_str()) != 0)
            fail("--link: cannot make " + m_path + ": " + std::strerror(errno));
    }
    ~Link()
    {
        if (m_path.empty())
            return;
        char points[512] = {};
        const ssize_t n = readlink(m_path.c_str(), points, sizeof points - 1);
        if (n > 0 && m_target == std::string(points, static_cast<std::size_t>(n)))
            unlink(m_path.c_str());
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

private:
    std::string m_path;
    std::string m_target;
};

std::uint64_t steadyUs()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// The faults a run goes through: the module's line has the current one, and each SIGUSR1 moves on
// to the next, also between the connections of a network line.
class FaultCycle {
public:
    FaultCycle(std::vector<ModuleLine*> lines, TrafficLog& log, std::vector<LineFault> faults)
        : m_lines(std::move(lines)), m_log(log), m_faults(std::move(faults))
    {
    }
    void next()
    {
        m_index = (m_index + 1) % m_faults.size();
        for (ModuleLine* line : m_lines)
            line->setFault(m_faults[m_index]);
        m_log.note("fault: " + std::string(LineFaultName(m_faults[m_index])));
    }

private:
    const std::vector<ModuleLine*> m_lines;
    TrafficLog& m_log;
    const std::vector<LineFault> m_faults;
    std::size_t m_index = 0;
};

// What the module's line is, and so how its bytes are framed.
enum class Wire {
    PseudoTerminal, // a terminal without a rate of its own: the other side's settings are compared
    Device,         // a serial device: its UART checks the settings
    RtuOverTcp,     // a connection that carries RTU frames as they are
    ModbusTcp,      // a connection that carries ADUs
};

bool isNetwork(Wire wire) { return wire == Wire::RtuOverTcp || wire == Wire::ModbusTcp; }

// How a run on a line ended.
enum class Ending { Stopped, Failed, Disconnected };

// The modules on a line: collects what the other side writes, takes it as a frame after the
// frame gap (or, on Modbus TCP, once an ADU is whole), and writes the answers' bytes when they
// are due. The first module's line settings are a serial device's; a fault, a stream or a flood
// is the line's. Several modules share a serial line only; a network line has one.
class LineRunner {
public:
    LineRunner(std::vector<ModuleLine*> lines, int fd, Wire wire, TrafficLog& log, FaultCycle& faults,
               std::function<void()> swapModule)
        : m_lines(std::move(lines)),
          m_line(*m_lines.front()),
          m_fd(fd),
          m_wire(wire),
          m_log(log),
          m_faults(faults),
          m_swapModule(std::move(swapModule)),
          m_streamStartUs(steadyUs()),
          m_relays(m_lines.size())
    {
        for (std::size_t m = 0; m < m_lines.size(); ++m)
            for (int r = 0; r < Mv48tModel::RelayCount; ++r)
                m_relays[m][static_cast<std::size_t>(r)] = m_lines[m]->model().relayOn(r);
    }

    // Runs until a stop signal arrives on signalFd, the deadline passes or a network line's
    // connection ends. SIGUSR1 moves on to the next fault, SIGUSR2 to the next module.
    Ending run(int signalFd, std::optional<std::uint64_t> deadlineUs)
    {
        for (;;) {
            const std::uint64_t now = steadyUs();
            if (deadlineUs && now >= *deadlineUs)
                return Ending::Stopped;
            if (!sendDue(now))
                return Ending::Disconnected;
            if (m_closeWhenSent && m_out.empty()) {
                m_log.note("drops the connection");
                return Ending::Disconnected;
            }
            if (m_wire != Wire::ModbusTcp && !m_heard.empty() && now >= m_heardLastUs + frameGapUs()) {
                frameEnded();
                continue;
            }
            noteRelayChanges();

            // A reply that is due but still here waits for room on the line (POLLOUT below), until
            // its limit; the next one waits for its time.
            const bool replyHeld = !m_out.empty() && m_out.front().atUs <= now;
            std::uint64_t wakeUs = now + 200'000; // relays are looked at this often
            if (!m_out.empty())
                wakeUs = std::min(wakeUs, m_out.front().atUs + (replyHeld ? HeldReplyLimitUs + 1 : 0));
            if (m_wire != Wire::ModbusTcp && !m_heard.empty())
                wakeUs = std::min(wakeUs, m_heardLastUs + frameGapUs());
            if (fault() == LineFault::EndlessStream)
                wakeUs = std::min(wakeUs, now + 1000);
            if (deadlineUs)
                wakeUs = std::min(wakeUs, *deadlineUs);
            // To the microsecond, as a UART keeps time: a millisecond's grain would make each frame late.
            const std::uint64_t waitUs = wakeUs - std::min(wakeUs, now);
            const timespec timeout{static_cast<time_t>(waitUs / 1'000'000),
                                   static_cast<long>(waitUs % 1'000'000) * 1000};

            // A flood goes on whenever the line takes more.
            const short lineEvents = fault() == LineFault::Flood || replyHeld ? POLLIN | POLLOUT : POLLIN;
            pollfd fds[2] = {{m_fd, lineEvents, 0}, {signalFd, POLLIN, 0}};
            if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR)
                return fatal("poll");
            if (fds[1].revents & POLLIN) {
                signalfd_siginfo info{};
                const bool whole = read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
                if (whole && info.ssi_signo == SIGUSR1)
                    nextFault();
                else if (whole && info.ssi_signo == SIGUSR2)
                    m_swapModule();
                else
                    return Ending::Stopped;
            }
            if (fds[0].revents & POLLIN) {
                std::uint8_t buf[4096];
                const ssize_t n = read(m_fd, buf, sizeof buf);
                if (isNetwork(m_wire) && (n == 0 || (n < 0 && errno == ECONNRESET)))
                    return Ending::Disconnected;
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return fatal("read");
                if (n > 0 && m_wire == Wire::ModbusTcp)
                    adusHeard(buf, static_cast<std::size_t>(n));
                else if (n > 0) {
                    m_heard.insert(m_heard.end(), buf, buf + n);
                    m_heardLastUs = m_line.heardUntilUs(steadyUs(), m_heardLastUs, static_cast<std::size_t>(n));
                }
            } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return isNetwork(m_wire) ? Ending::Disconnected : fatal("the line");
            }
        }
    }

private:
    // How long a reply waits for room on the line before it is lost.
    static constexpr std::uint64_t HeldReplyLimitUs = 1'000'000;

    LineFault fault() const { return m_line.behaviour().fault; }

    // The soonest a module takes what it heard as a frame; each times its answer from the last byte.
    std::uint64_t frameGapUs() const
    {
        std::uint64_t gap = m_line.frameGapUs();
        for (const ModuleLine* line : m_lines)
            gap = std::min(gap, line->frameGapUs());
        return gap;
    }

    // How the log names a module, when there are several.
    std::string moduleLabel(std::size_t m) const
    {
        return m_lines.size() == 1
                 ? std::string()
                 : "module " + std::to_string(m + 1) + ", station " + std::to_string(m_lines[m]->model().station());
    }

    void nextFault()
    {
        m_faults.next();
        m_streamStartUs = steadyUs();
        m_streamNext = 0;
    }

    Ending fatal(const char* what)
    {
        std::fprintf(stderr, "mv48t-sim: %s failed: %s\n", what, std::strerror(errno));
        return Ending::Failed;
    }

    // False when a network line's peer has gone.
    bool sendDue(std::uint64_t now)
    {
        std::vector<TimedByte> due;
        while (!m_out.empty() && m_out.front().atUs <= now) {
            // A reply the line could not take for a second is lost, as on a line nobody reads.
            if (now - m_out.front().atUs <= HeldReplyLimitUs)
                due.push_back(m_out.front());
            m_out.pop_front();
        }
        ByteArray bytes;
        for (const TimedByte& b : due)
            bytes.push_back(b.value);
        if (fault() == LineFault::EndlessStream) {
            const double charUs = CharTimeUs(m_line.model().lineSettings());
            const auto arrived = static_cast<std::uint64_t>(static_cast<double>(now - m_streamStartUs) / charUs);
            for (; m_streamNext < arrived && bytes.size() < 4096; ++m_streamNext)
                bytes.push_back(ModuleLine::StreamByte(m_streamNext));
            m_streamNext = arrived;
        }
        if (!bytes.empty()) {
            const ssize_t n = write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && isNetwork(m_wire) && (errno == EPIPE || errno == ECONNRESET))
                return false;
            if (n < 0 && errno != EAGAIN)
                std::fprintf(stderr, "mv48t-sim: write failed: %s\n", std::strerror(errno));
            // A module's transmitter sends its reply whole: what the other side's buffer has no
            // room for now (a flood's backlog fills it) goes as soon as it has. A stream's bytes
            // that find it full are lost, as on a line nobody reads.
            const std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
            for (std::size_t i = due.size(); i-- > written;)
                m_out.push_front(due[i]);
        }
        if (fault() == LineFault::Flood)
            flood();
        // A serial device takes the module's new settings once the reply sent at the old ones is out.
        if (m_wire == Wire::Device && m_out.empty() && m_deviceSettings != m_line.model().lineSettings()) {
            m_deviceSettings = m_line.model().lineSettings();
            tcdrain(m_fd);
            if (!SetTtyRaw(m_fd, m_deviceSettings))
                std::fprintf(stderr, "mv48t-sim: the device refuses %s\n", describe(m_deviceSettings, -1).c_str());
        }
        return true;
    }

    // As much as the line takes now, up to FloodBurst bytes, so that requests and signals are
    // still looked at in between.
    void flood()
    {
        constexpr std::size_t FloodBurst = 64 * 1024;
        std::uint8_t chunk[4096];
        for (std::size_t sent = 0; sent < FloodBurst;) {
            for (std::size_t i = 0; i < sizeof chunk; ++i)
                chunk[i] = ModuleLine::StreamByte(m_streamNext + i);
            const ssize_t n = write(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_streamNext += static_cast<std::uint64_t>(n);
            sent += static_cast<std::size_t>(n);
        }
    }

    void frameEnded()
    {
        const std::optional<LineSettings> peer = m_wire == Wire::PseudoTerminal ? ReadTtyLineSettings(m_fd)
                                                                                : std::optional<LineSettings>();
        // A pseudo-terminal carries no parity, so there the other side's baud rate and stop bits
        // are compared; a serial device runs at the first module's settings, and its UART checks;
        // a network line carries the bytes as they are.
        const auto hearsClearly = [&](std::size_t m) {
            const LineSettings own = m_lines[m]->model().lineSettings();
            if (m_wire == Wire::PseudoTerminal)
                return peer && peer->baudRate == own.baudRate && peer->stopBits == own.stopBits;
            return m == 0 || own == m_deviceSettings;
        };
        std::vector<bool> clearly;
        std::string runAt;
        for (std::size_t m = 0; m < m_lines.size(); ++m) {
            clearly.push_back(hearsClearly(m));
            runAt += (m ? ", " : "") + describe(m_lines[m]->model().lineSettings(), -1);
        }
        std::string remark;
        if (m_wire == Wire::PseudoTerminal && std::none_of(clearly.begin(), clearly.end(), [](bool c) { return c; }))
            remark = "ignored: sent at "
                   + (peer ? std::to_string(peer->baudRate) + " baud, " + std::to_string(peer->stopBits) + " stop bits"
                           : std::string("unknown settings"))
                   + (m_lines.size() == 1 ? "; the module runs at " : "; the modules run at ") + runAt;
        m_log.frame("RX", m_heard, remark);

        std::vector<Transmission> answers;
        for (std::size_t m = 0; m < m_lines.size(); ++m) {
            Mv48tModel& model = m_lines[m]->model();
            const LineSettings own = model.lineSettings();
            const int stationBefore = model.station();
            Transmission t = m_lines[m]->answer(m_heard, m_heardLastUs, clearly[m]);
            noteAnswer(t, m, own, stationBefore);
            if (!t.bytes.empty())
                answers.push_back(std::move(t));
        }
        m_heard.clear();
        queue(std::move(answers));
        noteRelayChanges();
    }

    // Each ADU is a request as soon as it is whole; bytes that are none are logged and dropped.
    void adusHeard(const std::uint8_t* bytes, std::size_t count)
    {
        for (const Modbus::AduStream::Piece& piece : m_adus.take(bytes, count)) {
            if (piece.kind == Modbus::AduStream::Piece::Kind::Unframed) {
                m_log.frame("RX", piece.bytes, "no Modbus TCP ADU: dropped");
                continue;
            }
            m_log.frame("RX", piece.bytes, "RTU " + GetHEXString(Modbus::RtuOfAdu(piece.bytes)));
            const LineSettings own = m_line.model().lineSettings();
            const int stationBefore = m_line.model().station();
            Transmission t = m_line.answerModbusTcp(piece.bytes, steadyUs());
            noteAnswer(t, 0, own, stationBefore);
            if (fault() == LineFault::LateReply && !t.bytes.empty() && holdBack(t))
                m_log.note("holds the reply back until the next one");
            else
                queue({std::move(t)});
            noteRelayChanges();
        }
    }

    // The late fault: every second reply of the connection is held back (true); the one after it
    // takes it along, right before its own bytes.
    bool holdBack(Transmission& t)
    {
        if (++m_replies % 2 == 0) {
            m_heldBack = std::move(t.bytes);
            return true;
        }
        const std::uint64_t at = t.bytes.front().atUs;
        for (auto it = m_heldBack.rbegin(); it != m_heldBack.rend(); ++it)
            t.bytes.insert(t.bytes.begin(), {at, it->value});
        m_heldBack.clear();
        return false;
    }

    // With the drop fault only the first half of an answer goes out, and then the connection
    // closes. Logs the answer as it goes and the module's new settings.
    void noteAnswer(Transmission& t, std::size_t m, const LineSettings& settingsBefore, int stationBefore)
    {
        if (fault() == LineFault::Drop && !t.bytes.empty()) {
            t.bytes.resize(t.bytes.size() / 2);
            m_closeWhenSent = true;
        }
        const std::string label = moduleLabel(m);
        logTransmission(t, label);
        const Mv48tModel& model = m_lines[m]->model();
        if (model.lineSettings() != settingsBefore || model.station() != stationBefore)
            m_log.note((label.empty() ? "" : label + ": ") + "now at "
                       + describe(model.lineSettings(), model.station()));
    }

    // Puts the answers on their way; with several modules, answers that are on the line at the same
    // moment as each other, or as bytes still on their way, reach the other side as the shared
    // line mixes them.
    void queue(std::vector<Transmission> answers)
    {
        if (answers.empty())
            return;
        const LineSettings settings = answers.front().settings;
        Transmission onTheWay{settings, {m_out.begin(), m_out.end()}};
        bool meet = m_lines.size() > 1 && Overlap(onTheWay, answers.front());
        for (std::size_t i = 1; i < answers.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                meet = meet || Overlap(answers[i], answers[j]) || Overlap(answers[i], onTheWay);
        if (!meet) {
            for (const Transmission& t : answers)
                m_out.insert(m_out.end(), t.bytes.begin(), t.bytes.end());
            std::stable_sort(m_out.begin(), m_out.end(),
                             [](const TimedByte& a, const TimedByte& b) { return a.atUs < b.atUs; });
            return;
        }
        answers.push_back(std::move(onTheWay));
        const std::vector<TimedByte> mixed = SharedLineBytes(answers, settings);
        m_out.assign(mixed.begin(), mixed.end());
        ByteArray bytes;
        for (const TimedByte& b : mixed)
            bytes.push_back(b.value);
        m_log.frame("TX", bytes, "on the line: the modules answer at once");
    }

    // One log line per burst: a pause of more than two characters starts a new one.
    void logTransmission(const Transmission& t, const std::string& label)
    {
        const double charUs = CharTimeUs(t.settings);
        ByteArray burst;
        for (std::size_t i = 0; i < t.bytes.size(); ++i) {
            if (i > 0 && static_cast<double>(t.bytes[i].atUs - t.bytes[i - 1].atUs) > 2 * charUs) {
                m_log.frame("TX", burst, label);
                burst.clear();
            }
            burst.push_back(t.bytes[i].value);
        }
        if (!burst.empty())
            m_log.frame("TX", burst, label);
    }

    void noteRelayChanges()
    {
        if (!m_log.enabled())
            return;
        for (std::size_t m = 0; m < m_lines.size(); ++m) {
            const std::string label = moduleLabel(m);
            for (int r = 0; r < Mv48tModel::RelayCount; ++r) {
                const bool on = m_lines[m]->model().relayOn(r);
                if (on != m_relays[m][static_cast<std::size_t>(r)])
                    m_log.note((label.empty() ? "" : label + ": ") + "RY" + std::to_string(r + 1)
                               + (on ? " on" : " off"));
                m_relays[m][static_cast<std::size_t>(r)] = on;
            }
        }
    }

    const std::vector<ModuleLine*> m_lines;
    ModuleLine& m_line;
    const int m_fd;
    const Wire m_wire;
    TrafficLog& m_log;
    FaultCycle& m_faults;
    std::function<void()> m_swapModule;
    std::uint64_t m_streamStartUs; // when the stream or flood began
    std::uint64_t m_streamNext = 0;
    ByteArray m_heard;
    std::uint64_t m_heardLastUs = 0;
    Modbus::AduStream m_adus;
    std::deque<TimedByte> m_out;
    std::uint64_t m_replies = 0;       // of the connection, for the late fault
    std::vector<TimedByte> m_heldBack; // the reply the late fault holds back
    bool m_closeWhenSent = false;
    std::vector<std::array<bool, Mv48tModel::RelayCount>> m_relays;
    LineSettings m_deviceSettings = m_line.model().lineSettings();
};

// The module behind a device server or gateway: one connection at a time, each served until it
// ends; answers the exit status.
int serveConnections(TcpListener& listener, ModuleLine& line, Wire wire, TrafficLog& log, FaultCycle& faults,
                     const std::function<void()>& swapModule, int signalFd, std::optional<std::uint64_t> deadlineUs)
{
    for (;;) {
        const std::uint64_t now = steadyUs();
        if (deadlineUs && now >= *deadlineUs)
            return EXIT_SUCCESS;
        const int timeoutMs = deadlineUs ? static_cast<int>((*deadlineUs - now + 999) / 1000) : -1;
        pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            fail(std::string("poll failed: ") + std::strerror(errno));
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            const bool whole = read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
            if (whole && info.ssi_signo == SIGUSR1)
                faults.next();
            else if (whole && info.ssi_signo == SIGUSR2)
                swapModule();
            else
                return EXIT_SUCCESS;
        }
        std::string peer;
        const int fd = (fds[0].revents & POLLIN) ? listener.accept(peer) : -1;
        if (fd < 0)
            continue;
        log.note("connection from " + peer);
        const Ending ending = LineRunner({&line}, fd, wire, log, faults, swapModule).run(signalFd, deadlineUs);
        close(fd);
        log.note("connection from " + peer + " ended");
        if (ending != Ending::Disconnected)
            return ending == Ending::Stopped ? EXIT_SUCCESS : EXIT_FAILURE;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("mv48t-sim");
    const Options options = parseOptions(app);

    SteadyTickSource clock;
    std::vector<ModuleOption> wanted = options.modules;
    if (wanted.empty())
        wanted.push_back({options.config, options.behaviour.processingDelaysMs});
    std::vector<std::unique_ptr<Mv48tModel>> models;
    std::vector<std::unique_ptr<ModuleLine>> lines;
    // A module as the options describe it, powered up: its sensors and what --set stores.
    const auto powerUp = [&options](Mv48tModel& model) {
        for (int c = 0; c < Mv48tModel::ChannelCount; ++c)
            model.setSensorOpen(c, options.openSensors[static_cast<std::size_t>(c)]);
        for (const auto& [reg, value] : options.presets) {
            const ModbusStatus s = model.writeRegister(reg, value);
            if (s != ModbusStatus::Ok)
                fail(QString("--set: register 0x%1 refuses %2 (exception %3)")
                         .arg(reg, 4, 16, QChar('0'))
                         .arg(value)
                         .arg(static_cast<int>(s))
                         .toStdString());
        }
        model.restart(); // power-up: what --set stored holds from the start
    };
    for (const ModuleOption& module : wanted) {
        Mv48tModel& model = *models.emplace_back(std::make_unique<Mv48tModel>(clock, module.config));
        powerUp(model);
        lines.push_back(std::make_unique<ModuleLine>(
            model, LineBehaviour{options.behaviour.fault, module.processingDelaysMs, options.behaviour.gatewayTimeoutMs,
                                 options.behaviour.lineTime}));
    }
    std::vector<ModuleLine*> onTheLine;
    for (const auto& line : lines)
        onTheLine.push_back(line.get());
    const Mv48tModel& model = *models.front();

    // Signals are taken as events of the main loop: the stop signals, SIGUSR1 for the next fault and
    // SIGUSR2 for the next module.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&handledSignals, s);
    sigprocmask(SIG_BLOCK, &handledSignals, nullptr);
    const int signalFd = signalfd(-1, &handledSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0)
        fail(std::string("signalfd: ") + std::strerror(errno));

    TrafficLog log(options.logPath);
    std::optional<std::uint64_t> deadline;
    if (options.timeLimitS)
        deadline = steadyUs() + static_cast<std::uint64_t>(*options.timeLimitS * 1e6);

    FaultCycle faults(onTheLine, log, options.faults);
    // Where the module is, and how a master reaches it there.
    const auto announce = [&model](const std::string& line) {
        std::printf("%s\n%s\n", line.c_str(), describe(model.lineSettings(), model.station()).c_str());
        std::fflush(stdout);
    };
    std::uint16_t lastHardwareId = 0;
    for (const ModuleOption& module : wanted)
        lastHardwareId = std::max(lastHardwareId, module.config.hardwareId);
    const auto swapModule = [&] {
        ModuleConfig next = wanted.front().config;
        next.hardwareId = ++lastHardwareId;
        models.front()->replaceBy(next);
        powerUp(*models.front());
        log.note("next module: hardware id " + std::to_string(next.hardwareId));
    };
    const auto exitStatus = [](Ending ending) { return ending == Ending::Failed ? EXIT_FAILURE : EXIT_SUCCESS; };

    if (options.listen) {
        // A client that goes while a reply is on its way is the end of its connection, not of the program.
        signal(SIGPIPE, SIG_IGN);
        TcpListener listener(*options.listen);
        if (!listener.listening())
            fail("--listen " + options.listen->name() + ": " + listener.error());
        const std::string name = listener.address().name();
        announce(name);
        log.note("listening at " + name + " as a module at " + describe(model.lineSettings(), model.station()));
        const Wire wire = options.listen->protocol == Net::Address::Protocol::ModbusTcp ? Wire::ModbusTcp
                                                                                        : Wire::RtuOverTcp;
        return serveConnections(listener, *onTheLine.front(), wire, log, faults, swapModule, signalFd, deadline);
    }

    if (!options.device.empty()) {
        const int fd = open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || !SetTtyRaw(fd, model.lineSettings()))
            fail("cannot use " + options.device + ": " + std::strerror(errno));
        announce(options.device);
        log.note("on " + options.device + " at " + describe(model.lineSettings(), model.station()));
        return exitStatus(LineRunner(onTheLine, fd, Wire::Device, log, faults, swapModule).run(signalFd, deadline));
    }

    const PseudoTerminal pty = openPseudoTerminal(model.lineSettings());
    const Link link(options.link, pty.slavePath);
    announce(pty.slavePath);
    log.note("on " + pty.slavePath + " at " + describe(model.lineSettings(), model.station()));
    return exitStatus(
        LineRunner(onTheLine, pty.master, Wire::PseudoTerminal, log, faults, swapModule).run(signalFd, deadline));
}
