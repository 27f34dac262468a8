/*
 * Runs one command of the tool: it checks the arguments, opens the serial line, exchanges Modbus
 * requests with the module and prints the results. Run makes a Session whose runCommand goes
 * through prepare, chooseLine, openLine, the command's own method and closeLine in that order;
 * ports and detect branch off after prepare because they open ports themselves. Requests pass
 * through transact, which sets the flags that tell the loops above it to stop: interrupted, no
 * module, port failed. Results go to standard output through output and flushOutput, which keep
 * the first write error for run to report, while messages go to standard error. The functions
 * after Run need no open line: they plan reads and turn assignments and profiles from text into
 * register values and back.
 */
#include "cli/Commands.h"

#include "cli/ErrorText.h"
#include "cli/OutputFile.h"
#include "modbus/FrameCodec.h"
#include "serial/Global.h"
#include "cli/Json.h"
#include "modbus/ReplyMatch.h"
#include "serial/OpenLine.h"
#include "serial/Sio.h"
#include "cli/Values.h"
#include "device/DeviceLists.h"
#include "detect/ScanPlan.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

namespace {

using Device::ChannelResolution;
using Device::Encoding;
using Device::Family;
using Device::Parameter;
using Device::Reading;
using Modbus::Master;
using Modbus::MasterTiming;
using Modbus::Transaction;

// The Modbus limit for one read of holding registers: 125 registers are 250 data bytes, which the
// reply's one-byte count can still hold. PlanReads starts a new request rather than go past it.
constexpr int MaxReadRegisters = 125;
// 1 MiB. Bounds what readProfile gathers in memory, as standard input may go on without an end.
constexpr std::size_t MaxProfileBytes = 1 << 20;

// The attribute has the compiler check the arguments of a call against its format: the format is
// parameter 2, its values start at 3. It needs this separate declaration, since a function
// definition does not take an attribute after its parameter list.
void print(std::FILE* to, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print(std::FILE* to, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(to, format, args);
    va_end(args);
}

// Modbus sends a word's high byte first: the bytes 0x01 0x2C give 300. The caller must know that
// pos + 1 is inside the frame.
std::uint16_t wordAt(const ByteArray& frame, std::size_t pos)
{
    return static_cast<std::uint16_t>(frame[pos] << 8 | frame[pos + 1]);
}

// A register's content as a profile's "code" gives it (17, or -15 for signed tenths); nullopt for
// anything but a whole number from -32768 to 65535.
std::optional<std::uint16_t> registerCode(std::string_view text)
{
    int code = 0;
    // from_chars skips no spaces and takes no plus sign, and an empty text is an error to it. It
    // stops quietly at the first character that is no digit, so the comparison of end below is
    // what refuses "17x" and "1.5".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (error != std::errc() || end != text.data() + text.size() || code < -32768 || code > 0xFFFF)
        return std::nullopt;
    // Negative codes become their two's complement register content: -15 gives 65521 (0xFFF1). So
    // -15 and 65521 in a profile mean the same register value.
    return static_cast<std::uint16_t>(code);
}

// The text and spaces to fill width columns on a terminal, then one space.
std::string padded(std::string text, std::size_t width)
{
    const std::size_t columns = DisplayWidth(text);
    // A text as wide as the column or wider is kept whole and still gets the one space after it. A
    // width of 0 therefore just adds a separator, which is how ports appends its optional columns.
    if (columns < width)
        text.append(width - columns, ' ');
    return text + " ";
}

// "ch1.type, relay1.high"
std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The switch has no default, so a compiler that checks enumerations can point out a kind without a
// text. The return after it answers for a value outside the enumeration.
std::string kindText(PortProblem::Kind kind)
{
    switch (kind) {
    case PortProblem::Kind::None: return "ok";
    case PortProblem::Kind::Missing: return "no such device";
    case PortProblem::Kind::NoPermission: return "permission denied (join the dialout group)";
    case PortProblem::Kind::Busy: return "busy (open in another program)";
    case PortProblem::Kind::NotATerminal: return "not a serial device";
    case PortProblem::Kind::NameTooLong: return "device path too long";
    case PortProblem::Kind::Gone: return "the device went away";
    case PortProblem::Kind::SettingsRefused: return "setting refused";
    case PortProblem::Kind::BadAddress: return "not a network address to connect to";
    case PortProblem::Kind::Unresolved: return "host name not resolved";
    case PortProblem::Kind::Refused: return "connection refused (check the address and the port)";
    case PortProblem::Kind::TimedOut: return "connection timed out";
    case PortProblem::Kind::Unreachable: return "host unreachable";
    case PortProblem::Kind::ConnectionLost: return "connection lost; the next request connects again";
    case PortProblem::Kind::Other: return "failed";
    }
    return "failed";
}

// The port and the line settings of one run.
struct Line {
    int port = 0;
    std::string portName; // "COM1 (/dev/pts/3)"
    LineSettings settings;
};

// One run of one command. It keeps references to the options and the environment, so both must
// outlive it. m_line, m_timing and m_master belong together: openLine sets them, and transact uses
// m_master without a check, so a request needs a line opened before it.
class Session {
public:
    // The moment of construction is the zero from which the verbose trace counts its times.
    Session(const Options& options, Environment& env) : m_opt(options), m_env(env), m_start(env.lineTime().now()) {}

    // Runs the command; a write to standard output that failed is said and makes the status ExitFile.
    int run();

private:
    int runCommand();
    // Writes to standard output; the first failure is kept and nothing more is written.
    void output(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Flushes standard output; false once a write to it has failed.
    bool flushOutput();
    // Command-line checks that need no port; ExitOk when the command may go on.
    int prepare();
    // The text of the profile file, or of standard input for "-"; ExitOk, or the status once said why not.
    int readProfile(const std::string& path, std::string& text);
    int chooseLine();
    // The port that -p names; says why not and answers nullopt when it names none.
    std::optional<int> givenPort();
    // On failure ExitPort is returned and the members stay as they were. With quiet the reason is
    // not printed, for callers that report it in their own words or try again.
    int openLine(const Line& line, bool quiet = false);
    void closeLine();
    // The master's timing on the open line; timeoutMs, when given, before -t and the window's setting.
    MasterTiming timingFor(std::optional<int> timeoutMs) const;
    Master::Trace traceFunction();
    Transaction transact(const ByteArray& request);
    // Reads the parameters; false when some could not be read (reported on stderr).
    bool read(const std::vector<Parameter>& parameters, std::vector<ReadValue>& samples);
    bool write(const Assignment& a);
    // What a read-back of a written value found.
    enum class Check { Verified, Unreadable, Failed };
    // Reads back one written value and says on stderr what differs or cannot be read back.
    Check verify(const Assignment& a);
    // True unless a value read back differs or could not be read; one that cannot be read back is said.
    bool verify(const std::vector<Assignment>& written);
    // Needs t.error to be set unless the transaction was interrupted, in which case it prints
    // nothing.
    void failure(const std::string& what, const Transaction& t);
    // After a stop signal cut a request short: says so, with what was left undone.
    void reportStop(const std::string& undone) const;
    // What a stop left undone of the writes: those not made, or else the read-back of those made.
    std::string unwrittenText(const std::vector<std::string>& unwritten) const;
    // SIGTERM has a status of its own; another stop signal counts as an interrupt.
    int stopStatus() const { return m_env.stopSignal() == SIGTERM ? ExitTerminated : ExitInterrupted; }
    // Names the written settings that the module uses only after it restarts.
    void noteRestart(const std::vector<Assignment>& written) const;

    // The ports of the port map, or the one of -p (said why not and nullopt when it names none).
    std::optional<std::vector<PortEntry>> portsOfCommand();
    // How the output names a port: the device path -p gave, else its COM number.
    std::string portLabel(int port) const;

    int ports();
    int get();
    int set();
    int dump();
    int apply();
    int watch();
    int detect();
    int command(std::string_view field, std::uint16_t code);

    void printSamples(const std::vector<ReadValue>& samples);

    std::uint8_t station() const { return static_cast<std::uint8_t>(m_opt.station); }
    ChannelResolution resolution() const
    {
        return m_opt.hundredths ? ChannelResolution::Hundredths : ChannelResolution::Tenths;
    }

    const Options& m_opt;
    Environment& m_env;
    Micros m_start;
    // Survives closeLine, so that watch can open the same port with the same settings again.
    Line m_line;
    bool m_open = false;
    // Bound to one port and one timing, so it is made anew for each opened line, and once more by
    // detect when it changes the timing.
    std::optional<Master> m_master;
    // The timing given to the present master, kept because error texts and the trace quote its
    // timeout.
    MasterTiming m_timing;
    int m_outputError = 0;      // errno of the first failed write to standard output
    bool m_portFailed = false;  // a request found the port failed (its device gone): it is open no more
    bool m_interrupted = false; // a stop signal cut a request short: nothing more is sent
    int m_requests = 0;         // requests begun, over the whole command
    bool m_heardReply = false;  // a byte of a reply came during the present request
    // The command's first request got no byte in reply: no module at this station and rate, and
    // nothing more is sent.
    bool m_noModule = false;
    std::optional<std::string> m_sentUnanswered; // the write that went out as the signal came

    // Each of these three lists is filled by prepare before a port is opened, and only read
    // afterwards.
    std::vector<Parameter> m_parameters;    // get
    std::vector<Assignment> m_assignments;  // set, apply
    std::vector<std::string> m_skippedLine; // apply: line settings left alone
};

// The function is handed to the master even without -v, because m_heardReply depends on it. It
// captures this, so the Session must stay where it is while the master lives.
Master::Trace Session::traceFunction()
{
    return [this](Micros at, const Modbus::LineEvent& event) {
        using Kind = Modbus::LineEvent::Kind;
        // Bytes before the request belong to no reply.
        if (event.kind != Kind::Sent && event.kind != Kind::NoReply && event.kind != Kind::StrayDropped)
            m_heardReply = true;
        // Microseconds shown as milliseconds with three decimals: 1234567 µs after the start
        // prints as 1234.567 ms.
        if (m_opt.verbose)
            print(m_env.err, "%10.3f ms  %s\n", static_cast<double>((at - m_start).count()) / 1000.0,
                  LineEventText(event, m_timing.timeout).c_str());
    };
}

// Takes the character time from m_line, so m_line must already hold the settings of the line in
// use.
MasterTiming Session::timingFor(std::optional<int> timeoutMs) const
{
    MasterTiming timing;
    timing.character = CharacterTime(m_line.settings);
    // The nearest source wins: the caller's value, then the one of -t, then the environment's.
    // With -t 300 and no argument the timeout is 300 ms, whatever the window has saved.
    timing.timeout = std::chrono::milliseconds(timeoutMs.value_or(m_opt.timeoutMs.value_or(m_env.replyTimeoutMs())));
    timing.retries = m_opt.retries;
    timing.minReplySilence = std::chrono::milliseconds(50);
    return timing;
}

void Session::output(const char* format, ...)
{
    // After a failed write the rest is dropped, so the output ends at one place instead of having
    // a hole in the middle, and errno of the first failure is the one reported.
    if (m_outputError)
        return;
    va_list args;
    va_start(args, format);
    // errno may still be 0 after a failed write. EIO stands in then, as 0 in m_outputError would
    // mean that nothing failed.
    if (std::vfprintf(m_env.out, format, args) < 0)
        m_outputError = errno ? errno : EIO;
    va_end(args);
}

bool Session::flushOutput()
{
    // Output is buffered, so an error such as a full disk may show up only at the flush. ferror
    // also catches a failure that an earlier call left marked on the stream.
    if (!m_outputError && (std::fflush(m_env.out) != 0 || std::ferror(m_env.out)))
        m_outputError = errno ? errno : EIO;
    return !m_outputError;
}

// The text is appended to the caller's string. On a status other than ExitOk it may hold a part of
// the file and is not to be used.
int Session::readProfile(const std::string& path, std::string& text)
{
    // Both helpers print the reason and return the status for it, so a caller can leave with
    // return tooLarge(). A profile too large counts as wrong usage, an unreadable one as a file
    // error.
    const auto tooLarge = [&] {
        print(m_env.err, "mv48t: apply: '%s' is larger than a profile can be (%zu bytes)\n", path.c_str(),
              MaxProfileBytes);
        return ExitUsage;
    };
    const auto cannotRead = [&](int error) {
        print(m_env.err, "mv48t: apply: cannot read '%s': %s\n", path.c_str(), std::strerror(error));
        return ExitFile;
    };
    char chunk[4096];
    if (path == "-") {
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, m_env.in)) > 0;) {
            text.append(chunk, n);
            // Checked after each chunk, so the text passes the limit by at most one chunk of 4096
            // bytes before reading stops.
            if (text.size() > MaxProfileBytes)
                return tooLarge();
        }
        // fread returns 0 at the end of the input and on an error alike; ferror tells them apart.
        return std::ferror(m_env.in) ? cannotRead(errno ? errno : EIO) : ExitOk;
    }
    // A profile is a regular file. The type is known before the open, which would have a device
    // act (a serial port raises its lines); the open does not block, as it would on a FIFO
    // without a writer, and the file opened is checked once more.
    const auto notARegularFile = [&] {
        print(m_env.err, "mv48t: apply: '%s' is not a regular file (give - for standard input)\n", path.c_str());
        return ExitFile;
    };
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted as a profile.
    if (::stat(path.c_str(), &info) != 0)
        return cannotRead(errno);
    if (!S_ISREG(info.st_mode))
        return notARegularFile();
    // O_NOCTTY keeps a terminal from becoming the controlling one, should the path name a terminal
    // by the time it is opened. O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return cannotRead(errno);
    // From here on each outcome goes into status instead of a return, so that the descriptor is
    // closed on every path.
    int status = ExitOk;
    if (::fstat(fd, &info) != 0) {
        status = cannotRead(errno);
    } else if (!S_ISREG(info.st_mode)) {
        status = notARegularFile();
    } else {
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            // A signal that arrives while read waits makes it fail with EINTR without any data
            // lost; the same read is made again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                status = cannotRead(errno);
                break;
            }
            if (n == 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
            if (text.size() > MaxProfileBytes) {
                status = tooLarge();
                break;
            }
        }
    }
    ::close(fd);
    return status;
}

// Goes through the whole argument list before anything is sent: in a set of two values, a mistake
// in the second keeps the first from being written too. For get, set and apply it fills the lists
// that those methods work on.
int Session::prepare()
{
    switch (m_opt.command) {
    case Command::Get:
        for (const std::string& name : m_opt.arguments) {
            // One name can stand for several parameters, as "temperatures" does in watch. An empty
            // result means that the name is not known.
            const std::vector<Parameter> expanded = Expand(name);
            if (expanded.empty()) {
                print(m_env.err, "mv48t: get: unknown name '%s'%s (see mv48t get --help)\n", name.c_str(),
                      DidYouMean(name, ReadableNames()).c_str());
                return ExitUsage;
            }
            for (const Parameter& p : expanded) {
                if (!p.row->readable) {
                    print(m_env.err, "mv48t: get: %s can only be written\n", p.name().c_str());
                    return ExitUsage;
                }
                // A parameter named twice, directly or through a group, is read and printed once,
                // at the place of its first mention. The search is linear to keep that order.
                if (std::find(m_parameters.begin(), m_parameters.end(), p) == m_parameters.end())
                    m_parameters.push_back(p);
            }
        }
        return ExitOk;
    case Command::Set:
        for (const std::string& text : m_opt.arguments) {
            std::string error;
            const auto a = ParseAssignment(text, error);
            if (!a) {
                print(m_env.err, "mv48t: set: %s\n", error.c_str());
                return ExitUsage;
            }
            // Repeated names are kept, unlike in get: NAME=1 NAME=2 makes both writes, in the
            // order given.
            m_assignments.push_back(*a);
        }
        // Station 0 is the Modbus broadcast address: modules act on a request sent to it but do
        // not answer, so there would be nothing to compare with.
        if (m_opt.station == 0 && m_opt.verify) {
            print(m_env.err, "mv48t: set: --verify reads back, which station 0 cannot\n");
            return ExitUsage;
        }
        return ExitOk;
    case Command::Apply: {
        const std::string& path = m_opt.arguments.front();
        std::string text;
        if (const int status = readProfile(path, text); status != ExitOk)
            return status;
        ProfileEntries entries = ParseProfile(text);
        if (!entries.error.empty()) {
            print(m_env.err, "mv48t: apply: %s: %s\n", path.c_str(), entries.error.c_str());
            return ExitUsage;
        }
        // The line settings and the station last: the module keeps answering at the old ones
        // until it restarts, so the order among the writes does not matter to the link, but a
        // reader of the output sees them apart.
        std::vector<Assignment> later;
        // Settings that take effect at once go straight into the list. Those that wait for a
        // restart go to its end with --line; without it their names are only noted, so that apply
        // can say what it left alone.
        for (const Assignment& a : entries.writable) {
            if (!Device::TakesEffectAtRestart(*a.parameter.row))
                m_assignments.push_back(a);
            else if (m_opt.line)
                later.push_back(a);
            else
                m_skippedLine.push_back(a.parameter.name());
        }
        m_assignments.insert(m_assignments.end(), later.begin(), later.end());
        return ExitOk;
    }
    default: return ExitOk;
    }
}

// Needs -p to have been given, as m_opt.port is used without a check. The reason for a failure
// comes from the environment and is printed here, so callers just return their status.
std::optional<int> Session::givenPort()
{
    std::string why;
    const std::optional<int> port = m_env.portNamed(*m_opt.port, why);
    if (!port)
        print(m_env.err, "mv48t: %s\n", why.c_str());
    return port;
}

// Fills m_line with the port and its settings and opens nothing. A missing saved port and a rate
// that cannot be set are usage errors; a port that is named or saved but not found gives ExitPort.
int Session::chooseLine()
{
    const std::vector<PortEntry> map = m_env.ports();
    // Gives "COM1 (/dev/pts/3)" for a port in the map and the bare "COM1" for a number that the
    // map does not have.
    const auto nameOf = [&](int port) {
        for (const PortEntry& e : map)
            if (e.number == port)
                return "COM" + std::to_string(port) + " (" + e.device + ")";
        return "COM" + std::to_string(port);
    };
    if (m_opt.port) {
        const auto port = givenPort();
        if (!port)
            return ExitPort;
        m_line.port = *port;
        // rfind with position 0 tests the beginning of the text alone. A port given as COM1 is
        // shown together with its device, and a path is shown just as it was typed.
        m_line.portName = m_opt.port->rfind("COM", 0) == 0 ? nameOf(*port) : *m_opt.port;
    } else {
        // The device the window opened last, whatever number the port map gives it now; never
        // another one. The window's list position alone cannot tell it: the list counts the
        // ports that opened when the window made it.
        const std::optional<SavedPort> saved = m_env.savedPort();
        if (!saved) {
            print(m_env.err, "mv48t: no port saved: use -p PORT (see mv48t ports)\n");
            return ExitUsage;
        }
        const auto entry = std::find_if(map.begin(), map.end(),
                                        [&](const PortEntry& e) { return e.device == saved->device; });
        if (entry == map.end()) {
            print(m_env.err,
                  "mv48t: cannot open %s (%s), the port the window opened last: no such device in the port map "
                  "(use -p PORT, see mv48t ports)\n",
                  saved->name.c_str(), saved->device.c_str());
            return ExitPort;
        }
        m_line.port = entry->number;
        m_line.portName = nameOf(m_line.port);
    }

    // A reference, so the lines below change m_line itself. Whatever neither the options nor the
    // window decide keeps the default of LineSettings.
    LineSettings& settings = m_line.settings;
    // -b comes first, then the rate saved by the window. The saved position is checked against
    // both ends of the list before it is used as an index, so one that is out of range leaves the
    // default rate.
    if (m_opt.baud) {
        settings.baudRate = *m_opt.baud;
    } else if (const auto position = m_env.savedBaudPosition();
               position && *position >= 0 && static_cast<std::size_t>(*position) < Device::bt.size()) {
        // The window's PC rate list has the module's rates in the same order.
        settings.baudRate = std::stoi(std::string(Device::bt[static_cast<std::size_t>(*position)]));
    }
    // A negative code means that the library has no such rate. Asking here gives the user the list
    // of possible rates instead of an open that fails without a clear reason.
    if (Global::BaudToCode(settings.baudRate) < 0) {
        const Global::CodeTable& rates = Global::BaudTable();
        std::string list;
        for (int i = 0; i < rates.count; ++i)
            list += (i ? ", " : "") + std::string(rates.texts[static_cast<std::size_t>(i)]);
        print(m_env.err, "mv48t: the serial library cannot set %d bit/s; it sets %s\n", settings.baudRate,
              list.c_str());
        return ExitUsage;
    }
    // The option's number is taken as the value of the enumeration. runCommand uses that value as
    // an index into "NOE", so the two orders must agree: 0 is shown as N, 1 as O and 2 as E.
    settings.parity = static_cast<Parity>(m_opt.parity.value_or(0));
    settings.stopBits = m_opt.stopBits.value_or(1);
    return ExitOk;
}

int Session::openLine(const Line& line, bool quiet)
{
    if (OpenLine(m_env.sio(), line.port, line.settings, WriteTimeoutRule::LongestRequest) != OpenLineResult::Opened) {
        // Asked for before anything else is done with the port, as it describes the last failure
        // there.
        const PortProblem problem = m_env.lastError(line.port);
        // A problem that knows its device puts the name into its own message. Otherwise the port's
        // name is printed in front, so the user can tell which port is meant in either case.
        if (!quiet && problem && !problem.device.empty())
            print(m_env.err, "mv48t: cannot open %s\n", PortProblemMessage(problem).c_str());
        else if (!quiet)
            print(m_env.err, "mv48t: cannot open %s: %s\n", line.portName.c_str(),
                  problem ? PortProblemMessage(problem).c_str() : "failed");
        return ExitPort;
    }
    // Set after the open succeeded and before timingFor, which takes the character time from
    // m_line. Watch passes m_line itself here, which makes this an assignment to itself.
    m_line = line;
    m_open = true;
    m_portFailed = false;
    m_timing = timingFor(std::nullopt);
    // emplace ends the master of an earlier line before it makes the new one.
    m_master.emplace(m_env.sio(), line.port, m_env.lineTime(), m_timing, traceFunction());
    return ExitOk;
}

// May be called when the line is already closed, as runCommand does after a watch that lost its
// port: the port is then not closed a second time.
void Session::closeLine()
{
    if (m_open)
        m_env.sio().sio_close(m_line.port);
    m_open = false;
    m_master.reset();
}

Transaction Session::transact(const ByteArray& request)
{
    if (m_opt.verbose) {
        const std::string what = Device::DescribeRequest(request);
        if (!what.empty())
            print(m_env.err, "%10s     %s\n", "", what.c_str());
    }
    // True for one request in the life of the Session. A module that answered once and falls
    // silent later therefore gets an ordinary timeout message and not the hint that no module is
    // there.
    const bool first = m_requests++ == 0;
    // Must be cleared before the request, because the trace sets it while the request runs. A
    // single garbled byte is enough to show that something is on the line.
    m_heardReply = false;
    Transaction t = m_master->transact(request);
    // Stays set once a request was cut short, even if a later transaction would end normally.
    m_interrupted = m_interrupted || t.interrupted;
    // A module that answers only some requests is told request by request; one that answers
    // nothing at all would only repeat the same timeout for each.
    m_noModule = first && m_opt.command != Command::Detect && !t.interrupted && t.error
              && t.error->kind == Modbus::Error::Kind::NoReply && !m_heardReply;
    // Stays set until openLine clears it. A request that could not be written points at the port,
    // whereas a missing or bad reply points at the module or the wiring.
    m_portFailed = m_portFailed || (t.error && t.error->kind == Modbus::Error::Kind::NotWritten);
    if (m_opt.verbose && t.ok()) {
        const std::string what = Device::DescribeReply(t.request, t.reply);
        if (!what.empty())
            print(m_env.err, "%10s     %s\n", "", what.c_str());
    }
    return t;
}

void Session::failure(const std::string& what, const Transaction& t)
{
    // A stop is told once, by the command; watch tells of a lost port itself.
    if (t.interrupted)
        return;
    // The number of attempts goes into the text too, since the retries multiply the time the user
    // has waited.
    std::string text = ErrorText(*t.error, m_timing.timeout, t.attempts);
    if (t.error->kind == Modbus::Error::Kind::NotWritten) {
        if (m_opt.command == Command::Watch)
            return;
        // Adds the cause known for the port, such as its device having gone, to the bare fact that
        // the request was not written.
        if (const PortProblem problem = m_env.lastError(m_line.port))
            text += " (" + PortProblemMessage(problem) + ")";
    }
    if (m_noModule)
        text += ": no module answered at station " + std::to_string(m_opt.station) + " at "
              + std::to_string(m_line.settings.baudRate) + " bit/s on " + m_line.portName
              + "; check the station (-a), the baud rate (-b) and the wiring, or find the module with mv48t detect";
    print(m_env.err, "mv48t: %s: %s\n", what.c_str(), text.c_str());
}

// Puts up to three parts together. Stopped while ch1.type was on its way and with ch2.type still
// to do, set prints "mv48t: set: interrupted; ch1.type sent, its answer not awaited; not written:
// ch2.type".
void Session::reportStop(const std::string& undone) const
{
    std::string text = m_env.stopSignal() == SIGTERM ? "terminated" : "interrupted";
    if (m_sentUnanswered)
        text += "; " + *m_sentUnanswered + " sent, its answer not awaited";
    if (!undone.empty())
        text += "; " + undone;
    print(m_env.err, "mv48t: %s: %s\n", std::string(CommandName(m_opt.command)).c_str(), text.c_str());
}

std::string Session::unwrittenText(const std::vector<std::string>& unwritten) const
{
    if (!unwritten.empty())
        return "not written: " + listed(unwritten);
    // With no write left over, the stop came either in the last write, which reportStop names by
    // itself, or in the read-back of a value already written.
    return m_sentUnanswered ? std::string() : std::string("not every value read back");
}

// Adds to samples, in the order of parameters, whatever could be read, even when it returns false.
// A parameter that failed is simply absent, so callers must look values up by parameter and not by
// position.
bool Session::read(const std::vector<Parameter>& parameters, std::vector<ReadValue>& samples)
{
    bool ok = true;
    std::map<std::string, ReadValue> found;
    std::vector<ReadBlock> blocks = PlanReads(parameters, station(), resolution());
    // The length is looked at again on each round, because a refused block adds a block for each
    // of its parameters at the end. Those hold one parameter and are not split again, so the list
    // stops growing.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const ReadBlock& block = blocks[b];
        const Transaction t = transact(block.request);
        // Blocks read before the stop are still handed to the caller below.
        if (t.interrupted) {
            ok = false;
            break;
        }
        if (t.error && t.error->kind == Modbus::Error::Kind::Exception && block.parameters.size() > 1) {
            // A module that refuses a read across rows still answers each row on its own.
            for (const Parameter& p : block.parameters) {
                const std::vector<ReadBlock> single = PlanReads({p}, station(), resolution());
                blocks.insert(blocks.end(), single.begin(), single.end());
            }
            continue;
        }
        std::string names = block.parameters.front().name();
        if (block.parameters.size() > 1)
            names += " … " + block.parameters.back().name();
        if (!t.ok()) {
            failure(names, t);
            ok = false;
            // Without a module or a working port, each further block would fail in the same way.
            // After other errors the next block is still tried, so one bad reply costs only the
            // values of its own block.
            if (m_noModule || t.error->kind == Modbus::Error::Kind::NotWritten)
                break;
            continue;
        }
        // One reply serves every parameter of the block. The request goes along to the decoder,
        // since its start address tells where in the reply a parameter's registers lie.
        for (const Parameter& p : block.parameters)
            found[p.name()] = {p, Device::DecodeRead(p, t.request, t.reply, resolution()), resolution()};
    }
    // The blocks were read in the order of their addresses; this brings the values back into the
    // order in which they were asked for.
    for (const Parameter& p : parameters)
        if (const auto it = found.find(p.name()); it != found.end())
            samples.push_back(it->second);
    return ok;
}

bool Session::write(const Assignment& a)
{
    const Device::Register& row = *a.parameter.row;
    // A row that sets the offset of all channels with one write has an encoding of its own; the
    // others are encoded for the one channel or relay that the parameter names.
    const ByteArray request = row.encoding == Encoding::AllChannelsOffset
                                ? Device::EncodeWriteAll(row, station(), a.value)
                                : Device::EncodeWrite(a.parameter, station(), a.value);
    const Transaction t = transact(request);
    // With an attempt made, the request may have reached the module, so it must not be listed as
    // unwritten. A stop before the first attempt leaves the name unset, and the value then counts
    // as not written.
    if (t.interrupted && t.attempts > 0)
        m_sentUnanswered = a.parameter.name();
    if (!t.ok()) {
        failure("write " + a.parameter.name(), t);
        return false;
    }
    return true;
}

Session::Check Session::verify(const Assignment& a)
{
    const Device::Register& row = *a.parameter.row;
    std::vector<Parameter> readBack;
    if (row.encoding == Encoding::AllChannelsOffset) {
        // The one-byte register of all four is not read back; each channel's offset is.
        for (int i = 0; i < Device::InstanceCount; ++i)
            readBack.push_back(Device::Param("offset", Family::Channel, i));
    } else if (row.readable) {
        readBack = {a.parameter};
    }
    // The register is write-only. This is told apart from a failure, so the value is reported as
    // not verified without making the command fail.
    if (readBack.empty()) {
        print(m_env.err, "mv48t: verify: %s cannot be read back: not verified\n", a.parameter.name().c_str());
        return Check::Unreadable;
    }
    std::vector<ReadValue> samples;
    if (!read(readBack, samples))
        return Check::Failed;
    Check check = Check::Verified;
    // Goes on after a difference, so that with the offset of all channels each channel that
    // differs is named. Each is compared with the one value that was written.
    for (const ReadValue& s : samples) {
        if (!SameValue(a.parameter, s.reading, a.value)) {
            print(m_env.err, "mv48t: verify: %s reads %s, written %s\n", s.parameter.name().c_str(),
                  ValueText(s).c_str(), WrittenText(a.parameter, a.value).c_str());
            check = Check::Failed;
        }
    }
    return check;
}

// Values that cannot be read back do not count against the result. The loop does not end at the
// first failure, so each wrong value gets its message.
bool Session::verify(const std::vector<Assignment>& written)
{
    bool ok = true;
    for (const Assignment& a : written)
        if (verify(a) == Check::Failed)
            ok = false;
    return ok;
}

void Session::printSamples(const std::vector<ReadValue>& samples)
{
    switch (m_opt.format) {
    case Format::Table:
        for (const ReadValue& s : samples)
            output("%s%s\n", padded(s.parameter.name(), 20).c_str(), ValueWithUnit(s).c_str());
        break;
    case Format::Json: {
        // The text begins with one character, so a size above 1 means that a value is already
        // there and a comma is due. Without samples the result is {}, which is still valid JSON.
        std::string text = "{";
        for (const ReadValue& s : samples) {
            text += (text.size() > 1 ? ", " : "") + JsonString(s.parameter.name()) + ": {\"value\": " + JsonValue(s)
                  + ", \"text\": " + JsonString(ValueText(s)) + ", \"code\": " + std::to_string(CodeOf(s));
            if (!UnitOf(s).empty())
                text += ", \"unit\": " + JsonString(UnitOf(s));
            text += "}";
        }
        output("%s}\n", text.c_str());
        break;
    }
    case Format::Csv:
        // Printed without samples as well, so a reader finds the columns even when nothing could
        // be read.
        output("name,value,unit,code\n");
        for (const ReadValue& s : samples)
            output("%s,%s,%s,%lld\n", CsvField(s.parameter.name()).c_str(), CsvField(ValueText(s)).c_str(),
                   CsvField(UnitOf(s)).c_str(), CodeOf(s));
        break;
    }
}

int Session::ports()
{
    struct Row {
        PortEntry entry;
        PortProblem problem;
    };
    std::vector<Row> rows;
    const std::optional<std::vector<PortEntry>> entries = portsOfCommand();
    if (!entries)
        return ExitPort;
    for (const PortEntry& e : *entries) {
        Row row{e, {}};
        // Opening is the test: a port counts as working when the library can open it now. It is
        // closed again at once, before the next one is tried.
        if (m_env.sio().sio_open(e.number) != 0)
            row.problem = m_env.lastError(e.number);
        m_env.sio().sio_close(e.number);
        rows.push_back(row);
    }
    const auto status = [](const Row& r) { return r.problem ? kindText(r.problem.kind) : std::string("ok"); };
    switch (m_opt.format) {
    case Format::Table:
        if (rows.empty())
            print(m_env.err, "mv48t: no serial ports\n");
        for (const Row& r : rows) {
            const std::string label = portLabel(r.entry.number);
            // With a path given by -p the label is the device itself, and printing both would show
            // the same text twice.
            std::string line = label == r.entry.device ? padded(label, 20)
                                                       : padded(label, 6) + padded(r.entry.device, 14);
            if (!r.entry.byId.empty())
                line += padded(r.entry.byId, 0);
            if (!r.entry.adapter.empty())
                line += padded(r.entry.adapter, 0);
            line += r.problem ? "cannot open: " + PortProblemMessage(r.problem) : std::string("opens");
            output("%s\n", line.c_str());
        }
        break;
    case Format::Json: {
        std::string text = "{\"ports\": [";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            text += (i ? ", " : "") + std::string("{\"port\": ") + JsonString(portLabel(r.entry.number))
                  + ", \"device\": " + JsonString(r.entry.device) + ", \"by-id\": " + JsonString(r.entry.byId)
                  + ", \"adapter\": " + JsonString(r.entry.adapter) + ", \"opens\": " + (r.problem ? "false" : "true")
                  + ", \"problem\": " + (r.problem ? JsonString(status(r)) : "null")
                  + ", \"detail\": " + JsonString(r.problem.detail) + "}";
        }
        output("%s]}\n", text.c_str());
        break;
    }
    case Format::Csv:
        output("port,device,by-id,adapter,opens,problem\n");
        for (const Row& r : rows)
            output("%s,%s,%s,%s,%s,%s\n", CsvField(portLabel(r.entry.number)).c_str(), CsvField(r.entry.device).c_str(),
                   CsvField(r.entry.byId).c_str(), CsvField(r.entry.adapter).c_str(), r.problem ? "no" : "yes",
                   CsvField(r.problem ? PortProblemMessage(r.problem) : "").c_str());
        break;
    }
    // A port that cannot be opened is a finding of this command and not its failure; it is told in
    // the port's own row.
    return ExitOk;
}

// Prints the values that were read even when others failed, and leaves it to the status to say
// that the result is incomplete.
int Session::get()
{
    std::vector<ReadValue> samples;
    const bool ok = read(m_parameters, samples);
    printSamples(samples);
    if (m_interrupted) {
        // Found by comparison with the samples and not by counting, since blocks are read by
        // address and the gaps can be anywhere in the list.
        std::vector<std::string> unread;
        for (const Parameter& p : m_parameters)
            if (std::none_of(samples.begin(), samples.end(), [&](const ReadValue& s) { return s.parameter == p; }))
                unread.push_back(p.name());
        reportStop("not read: " + listed(unread));
    }
    return ok ? ExitOk : ExitDevice;
}

// Makes the writes in the order given, stops at the first that fails and prints the rows
// afterwards. The values written before a failure stay in the module and are still listed.
int Session::set()
{
    if (m_opt.station == 0)
        print(m_env.err, "mv48t: station 0: every module on the line acts on these writes\n");
    bool ok = true;
    bool verified = m_opt.verify;
    std::vector<Assignment> written;
    std::vector<bool> unreadable; // with --verify, the values that cannot be read back
    for (const Assignment& a : m_assignments) {
        if (!write(a)) {
            ok = false;
            break;
        }
        written.push_back(a);
        // At once, before a later write of the same register (channels.offset) changes it.
        const std::optional<Check> check = m_opt.verify ? std::optional(verify(a)) : std::nullopt;
        // Gets one entry for each entry of written, so the same index serves both lists in the
        // output below.
        unreadable.push_back(check == Check::Unreadable);
        if (check == Check::Failed)
            verified = false;
    }
    // One result for the whole command: if a single value reads back wrong or a later write fails,
    // the values that were read back are shown as "written", none as verified.
    verified = verified && ok;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Assignment& a = written[i];
        const std::string text = WrittenText(a.parameter, a.value);
        const std::string unit(a.parameter.row->unit);
        // A value that cannot be read back is never called verified, nor a failure for it.
        const bool checked = verified && !unreadable[i];
        switch (m_opt.format) {
        case Format::Table:
            output("%s%s%s  %s\n", padded(a.parameter.name(), 20).c_str(), text.c_str(),
                   unit.empty() ? "" : (" " + unit).c_str(),
                   unreadable[i] ? "written (cannot be read back)"
                   : checked     ? "written, verified"
                                 : "written");
            break;
        case Format::Json:
            output("{\"name\": %s, \"value\": %s, \"text\": %s, \"code\": %u, \"verified\": %s}\n",
                   JsonString(a.parameter.name()).c_str(), JsonText(text).c_str(), JsonString(text).c_str(), a.value,
                   unreadable[i] ? "null"
                   : checked     ? "true"
                                 : "false");
            break;
        case Format::Csv:
            // The header comes with the first row, so a set that wrote nothing prints no CSV at
            // all.
            if (i == 0)
                output("name,text,code,verified\n");
            output("%s,%s,%u,%s\n", CsvField(a.parameter.name()).c_str(), CsvField(text).c_str(), a.value,
                   unreadable[i] ? ""
                   : checked     ? "yes"
                                 : "no");
            break;
        }
    }
    if (m_interrupted) {
        std::vector<std::string> unwritten;
        // Skips the writes that were made and the one that was cut short. With five assignments,
        // two written and the third sent as the signal came, the list starts at index 3 and names
        // the fourth and the fifth.
        for (std::size_t i = written.size() + (m_sentUnanswered ? 1 : 0); i < m_assignments.size(); ++i)
            unwritten.push_back(m_assignments[i].parameter.name());
        reportStop(unwrittenText(unwritten));
    }
    noteRestart(written);
    return ok && (!m_opt.verify || verified) ? ExitOk : ExitDevice;
}

// Prints one line with the names concerned, or nothing when each written setting is already in
// use.
void Session::noteRestart(const std::vector<Assignment>& written) const
{
    std::string names;
    for (const Assignment& a : written)
        if (Device::TakesEffectAtRestart(*a.parameter.row))
            names += (names.empty() ? "" : ", ") + a.parameter.name();
    if (!names.empty())
        print(m_env.err, "mv48t: %s: stored; the module uses them after it restarts (mv48t restart)\n", names.c_str());
}

int Session::dump()
{
    std::vector<Parameter> all;
    // Write-only registers are left out, as there is no value of theirs to store.
    for (const Parameter& p : AllParameters())
        if (p.row->readable)
            all.push_back(p);
    std::vector<ReadValue> samples;
    // A profile is written whole or not at all. One with gaps would look complete and leave
    // settings out unnoticed when applied.
    if (!read(all, samples)) {
        if (m_interrupted)
            reportStop("no profile written");
        return ExitDevice;
    }
    const std::string json = ProfileJson(samples);
    if (!m_opt.output) {
        output("%s", json.c_str());
        return ExitOk;
    }
    // An empty text means success; otherwise it is the reason to show.
    if (const std::string why = WriteOutputFile(*m_opt.output, json); !why.empty()) {
        print(m_env.err, "mv48t: dump: cannot write '%s': %s\n", m_opt.output->c_str(), why.c_str());
        return ExitFile;
    }
    return ExitOk;
}

// Reads the present values first and then writes the ones that differ, or every one with --all.
// Like set it stops at the first write that fails and does not take back those already made.
int Session::apply()
{
    // What the module holds now, for the writes that change something and for the report.
    std::map<std::string, ReadValue> current;
    std::vector<Parameter> readable;
    for (const Assignment& a : m_assignments)
        if (a.parameter.row->readable)
            readable.push_back(a.parameter);
    std::vector<ReadValue> samples;
    // Without the full set of present values it could not be told which writes are needed, so
    // nothing is written after a failed read.
    if (!read(readable, samples)) {
        if (m_interrupted)
            reportStop("nothing written");
        return ExitDevice;
    }
    for (const ReadValue& s : samples)
        current[s.parameter.name()] = s;

    std::vector<Assignment> written;
    bool ok = true;
    if (m_opt.format == Format::Csv)
        output("name,from,to,code\n");
    std::string json;
    for (const Assignment& a : m_assignments) {
        const auto it = current.find(a.parameter.name());
        // A parameter that can only be written has no present value, so it is not the same and
        // gets written on each apply.
        const bool same = it != current.end() && SameValue(a.parameter, it->second.reading, a.value);
        if (same && !m_opt.all)
            continue;
        if (!write(a)) {
            ok = false;
            break;
        }
        written.push_back(a);
        // Empty for a parameter that can only be written; JSON then shows null as the value it had
        // before.
        const std::string from = it != current.end() ? ValueText(it->second) : std::string();
        const std::string to = WrittenText(a.parameter, a.value);
        const std::string unit(a.parameter.row->unit);
        switch (m_opt.format) {
        case Format::Table:
            output("%s%s -> %s%s\n", padded(a.parameter.name(), 20).c_str(), from.c_str(), to.c_str(),
                   unit.empty() ? "" : (" " + unit).c_str());
            break;
        case Format::Json:
            // Gathered here and printed after the loop, because the changes form one object. The
            // table and CSV rows go out as each write is done.
            json += (json.empty() ? "" : ", ") + JsonString(a.parameter.name())
                  + ": {\"from\": " + (from.empty() ? "null" : JsonText(from)) + ", \"to\": " + JsonText(to)
                  + ", \"code\": " + std::to_string(a.value) + "}";
            break;
        case Format::Csv:
            output("%s,%s,%s,%u\n", CsvField(a.parameter.name()).c_str(), CsvField(from).c_str(), CsvField(to).c_str(),
                   a.value);
            break;
        }
    }
    // Printed after a failed write too, so the output stays valid JSON and names the changes that
    // were made.
    if (m_opt.format == Format::Json)
        output("{\"changed\": {%s}}\n", json.c_str());
    if (ok && written.empty())
        print(m_env.err, "mv48t: apply: the module already holds the profile's values\n");
    if (!m_skippedLine.empty()) {
        std::string names;
        for (const std::string& n : m_skippedLine)
            names += (names.empty() ? "" : ", ") + n;
        print(m_env.err, "mv48t: apply: %s left as they are (--line writes them)\n", names.c_str());
    }
    noteRestart(written);
    // Read back after the last write, and only when the writes all succeeded. set checks each
    // value right after its write instead, because its list may write the same register twice.
    if (ok && m_opt.verify && !verify(written))
        ok = false;
    if (m_interrupted) {
        // The writes stopped at the first one not made: every change not among those written is left.
        std::vector<std::string> unwritten;
        // Repeats the decision of the write loop for each assignment: one that was equal already
        // is not missing, unless --all asked for it. The write whose answer was not awaited is
        // left out, as reportStop names it separately.
        for (const Assignment& a : m_assignments) {
            const auto it = current.find(a.parameter.name());
            const bool same = it != current.end() && SameValue(a.parameter, it->second.reading, a.value);
            const bool done = std::any_of(written.begin(), written.end(), [&](const Assignment& w) {
                return w.parameter.name() == a.parameter.name();
            });
            if ((!same || m_opt.all) && !done && a.parameter.name() != m_sentUnanswered)
                unwritten.push_back(a.parameter.name());
        }
        reportStop(unwrittenText(unwritten));
    }
    return ok ? ExitOk : ExitDevice;
}

int Session::watch()
{
    const std::vector<Parameter> parameters = Expand("temperatures");
    if (m_opt.format == Format::Table) {
        std::string header = padded("time", 23);
        for (const Parameter& p : parameters)
            header += padded(p.name(), 19);
        output("%s\n", header.c_str());
    } else if (m_opt.format == Format::Csv) {
        std::string header = "time";
        for (const Parameter& p : parameters)
            header += "," + p.name();
        output("%s\n", header.c_str());
    }
    // Sends the header out before the first sample is taken. If standard output cannot be written
    // to, the command ends here without a request to the module.
    if (!flushOutput())
        return ExitFile;

    bool ok = true;
    const Micros interval = std::chrono::milliseconds(m_opt.intervalMs);
    Micros next = m_env.lineTime().now();
    // Without a count the loop runs until it is stopped. A round in which the port was lost or
    // could not be opened again counts as well, so a count of 10 is ten periods and not ten good
    // samples.
    for (long n = 0; !m_opt.count || n < *m_opt.count; ++n) {
        if (n > 0) {
            // The times follow a fixed grid, so the time a sample takes does not add up. At 1000
            // ms and a sample of 300 ms the pause is 700 ms. After a sample of 2500 ms the next
            // comes at once, and the grid goes on from there.
            next += interval;
            const Micros now = m_env.lineTime().now();
            if (next < now)
                next = now; // a slow line: the next sample at once, never a burst to catch up
            if (!m_env.pause(next - now))
                break;
        }
        // Needed besides the pause, since the first round has none and a signal may have come
        // before it.
        if (m_env.stopSignal())
            break;
        // A port whose device went away is opened again each period, until the device is back.
        if (!m_open) {
            if (openLine(m_line, true) != ExitOk)
                continue;
            print(m_env.err, "mv48t: watch: %s is back\n", m_line.portName.c_str());
        }
        // Taken before the reads, so it is the time at which the sample began.
        const std::string time = m_env.localTime(m_opt.format != Format::Table);
        std::vector<ReadValue> samples;
        const bool sampled = read(parameters, samples);
        // The half-read sample is dropped instead of being printed with gaps.
        if (m_interrupted)
            break;
        // This can be true for the command's first request only. It ends the watch at once,
        // whereas a module that answered before and falls silent is asked again each period.
        if (m_noModule) {
            ok = false;
            break;
        }
        if (m_portFailed) {
            const PortProblem problem = m_env.lastError(m_line.port);
            print(m_env.err, "mv48t: watch: lost %s: %s; opening it again every %d ms\n", m_line.portName.c_str(),
                  problem ? kindText(problem.kind).c_str() : "the port failed", m_opt.intervalMs);
            // Closes the port so that the next rounds try to open it again. The port coming back
            // does not undo the false in ok: the status still says that samples were lost.
            closeLine();
            ok = false;
            continue;
        }
        ok = sampled && ok;
        // Gives nullptr for a value that could not be read, which shows as "-" in the table, null
        // in JSON and an empty field in CSV. The row keeps its columns that way.
        const auto sampleOf = [&](const Parameter& p) -> const ReadValue* {
            for (const ReadValue& s : samples)
                if (s.parameter == p)
                    return &s;
            return nullptr;
        };
        std::string line;
        switch (m_opt.format) {
        case Format::Table:
            line = padded(time, 23);
            for (const Parameter& p : parameters) {
                const ReadValue* s = sampleOf(p);
                line += padded(s ? ValueWithUnit(*s) : "-", 19);
            }
            // Removes the spaces that pad the last column.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            break;
        case Format::Json:
            line = "{\"time\": " + JsonString(time);
            for (const Parameter& p : parameters) {
                const ReadValue* s = sampleOf(p);
                line += ", " + JsonString(p.name()) + ": " + (s ? JsonValue(*s) : "null");
            }
            line += "}";
            break;
        case Format::Csv:
            line = time;
            for (const Parameter& p : parameters) {
                // JsonValue can give null for a value that was read too. Both cases end as an
                // empty field, so a CSV column holds no word among its numbers.
                const ReadValue* s = sampleOf(p);
                const std::string value = s ? JsonValue(*s) : "null";
                line += "," + (value == "null" ? std::string() : value);
            }
            break;
        }
        output("%s\n", line.c_str());
        // Each line is pushed out when it is taken, so a program at the other end of a pipe sees
        // it at once. When that fails the watch ends, and run tells the reason.
        if (!flushOutput())
            break;
    }
    return ok ? ExitOk : ExitDevice;
}

std::optional<std::vector<PortEntry>> Session::portsOfCommand()
{
    if (!m_opt.port)
        return m_env.ports();
    const auto port = givenPort();
    if (!port)
        return std::nullopt;
    std::vector<PortEntry> entries;
    for (const PortEntry& e : m_env.ports())
        if (e.number == *port)
            entries.push_back(e);
    // A device given by its path need not be in the port map. It then gets an entry with the path
    // as typed and no details about the adapter.
    if (entries.empty())
        entries.push_back({*port, *m_opt.port, {}, {}});
    return entries;
}

std::string Session::portLabel(int port) const
{
    return m_opt.port && m_opt.port->rfind("COM", 0) != 0 ? *m_opt.port : "COM" + std::to_string(port);
}

// Tries each port at each rate with one probe and moves to the next port at the first answer. It
// returns the status for a stop itself, because runCommand leaves through it before its own check.
int Session::detect()
{
    const std::optional<std::vector<PortEntry>> given = portsOfCommand();
    if (!given)
        return ExitPort;
    const std::vector<PortEntry>& candidates = *given;
    // The window's scan plan on these ports, without the rates the serial library cannot set.
    const ByteArray probe = Device::EncodeProbe();
    // The wait for an answer depends on how long the probe is on the line, so the plan is given
    // its length with the checksum, which the encoded request does not contain yet.
    ScanPlan plan = ScanPlan::Standard(probe.size() + Modbus::CrcSize);
    plan.ports.clear();
    for (const PortEntry& e : candidates)
        plan.ports.push_back(e.number);
    // Removes the rates that the serial library cannot set and, with -b, each rate but the one
    // given.
    std::erase_if(plan.rates,
                  [&](int rate) { return (m_opt.baud && *m_opt.baud != rate) || Global::BaudToCode(rate) < 0; });
    const auto deviceOf = [&](int port) {
        for (const PortEntry& e : candidates)
            if (e.number == port)
                return e.device;
        return std::string();
    };

    std::string json;
    if (m_opt.format == Format::Csv)
        output("port,device,baud\n");
    int hits = 0;
    for (const int port : plan.ports) {
        const std::string device = deviceOf(port);
        for (const int rate : plan.rates) {
            // Ends the rates of this port only; the ports that follow come here as well and leave
            // at once, so no further port is opened.
            if (m_interrupted)
                break;
            Line line;
            line.port = port;
            const std::string label = portLabel(port);
            line.portName = label == device ? device : label + " (" + device + ")";
            line.settings.baudRate = rate;
            line.settings.parity = static_cast<Parity>(m_opt.parity.value_or(0));
            line.settings.stopBits = m_opt.stopBits.value_or(1);
            // A port that does not open is skipped as a whole: the other rates would meet the same
            // problem and repeat the message.
            if (openLine(line, true) != ExitOk) {
                const PortProblem problem = m_env.lastError(port);
                print(m_env.err, "mv48t: detect: %s skipped: %s\n", line.portName.c_str(),
                      problem ? PortProblemMessage(problem).c_str() : "cannot open");
                break;
            }
            // The window's wait for the probe's answer at this rate, unless -t says otherwise.
            m_timing = timingFor(m_opt.timeoutMs.value_or(plan.ReplyWaitMs(rate)));
            // Silence is the usual result at a wrong rate, and each retry would add another full
            // wait for each rate of each port.
            m_timing.retries = 0;
            // openLine made a master with the ordinary timing. This one replaces it on the same
            // open port, so that the shorter plan without retries is used.
            m_master.emplace(m_env.sio(), line.port, m_env.lineTime(), m_timing, traceFunction());
            if (m_opt.verbose)
                print(m_env.err, "mv48t: detect: %s at %d bit/s\n", line.portName.c_str(), rate);
            const Transaction t = transact(probe);
            // Closed before the result is looked at, because each way on from here, another rate,
            // another port or the end, needs the port free.
            closeLine();
            if (m_interrupted) {
                reportStop("the scan stopped at " + line.portName + " at " + std::to_string(rate) + " bit/s");
                break;
            }
            if (!t.ok())
                continue;
            ++hits;
            switch (m_opt.format) {
            case Format::Table:
                output("%s  %d bit/s  module answers\n", (label == device ? device : label + "  " + device).c_str(),
                       rate);
                break;
            case Format::Json:
                json += (json.empty() ? "" : ", ") + std::string("{\"port\": ") + JsonString(portLabel(port))
                      + ", \"device\": " + JsonString(device) + ", \"baud\": " + std::to_string(rate) + "}";
                break;
            case Format::Csv:
                output("%s,%s,%d\n", CsvField(portLabel(port)).c_str(), CsvField(device).c_str(), rate);
                break;
            }
            // Shows a module as soon as it is found, since the rest of the scan can take long. For
            // JSON there is nothing to show yet, as its text is printed at the end.
            flushOutput();
            break; // a module answers at one rate: on to the next port
        }
    }
    if (m_opt.format == Format::Json)
        output("{\"found\": [%s]}\n", json.c_str());
    if (m_interrupted)
        return stopStatus();
    if (hits == 0) {
        print(m_env.err, "mv48t: detect: no module answered\n");
        return ExitDevice;
    }
    return ExitOk;
}

// Sends one write that makes the module act, with the code that the caller chose. There is no
// read-back: an accepted write counts as done.
int Session::command(std::string_view field, std::uint16_t code)
{
    const Parameter p = Device::Param(field);
    if (m_opt.station == 0)
        print(m_env.err, "mv48t: station 0: every module on the line acts on this command\n");
    if (!write({p, code})) {
        // When the write was already sent, reportStop says so by itself; otherwise the user learns
        // that the module got nothing.
        if (m_interrupted)
            reportStop(m_sentUnanswered ? "" : "nothing sent");
        return ExitDevice;
    }
    switch (m_opt.format) {
    case Format::Table: output("%s%s  done\n", padded(p.name(), 20).c_str(), WrittenText(p, code).c_str()); break;
    case Format::Json:
        output("{\"name\": %s, \"code\": %u, \"done\": true}\n", JsonString(p.name()).c_str(), code);
        break;
    case Format::Csv: output("name,code\n%s,%u\n", p.name().c_str(), code); break;
    }
    if (field == "reset-comm")
        print(m_env.err, "mv48t: the module now answers at 9600 bit/s, 8 N 1, station 1\n");
    return ExitOk;
}

// The flush must come before the status is settled, because buffered output may fail only there. A
// command that failed for another reason keeps its own status, as that tells more than the lost
// output.
int Session::run()
{
    const int status = runCommand();
    if (flushOutput())
        return status;
    print(m_env.err, "mv48t: cannot write to standard output: %s\n", std::strerror(m_outputError));
    return status == ExitOk ? ExitFile : status;
}

int Session::runCommand()
{
    if (m_opt.help) {
        const std::string help = m_opt.command == Command::None ? Usage() : CommandUsage(m_opt.command);
        // Printed through "%s", so a percent sign in the text is not taken for a format.
        output("%s", FitToColumns(help, 80).c_str());
        return ExitOk;
    }
    if (m_opt.version) {
        output("%s", VersionText().c_str());
        return ExitOk;
    }
    // Comes before each use of a port, so a mistake on the command line has no effect on the line
    // or the module.
    if (const int status = prepare(); status != ExitOk)
        return status;
    if (m_opt.command == Command::Ports)
        return ports();
    if (m_opt.command == Command::Detect)
        return detect();
    if (const int status = chooseLine(); status != ExitOk)
        return status;
    Line line = m_line;
    if (const int status = openLine(line); status != ExitOk)
        return status;
    if (m_opt.verbose)
        print(m_env.err, "mv48t: %s at %d bit/s, 8%c%d, station %d\n", m_line.portName.c_str(),
              m_line.settings.baudRate, "NOE"[static_cast<int>(m_line.settings.parity)], m_line.settings.stopBits,
              m_opt.station);
    int status = ExitOk;
    switch (m_opt.command) {
    case Command::Get: status = get(); break;
    case Command::Set: status = set(); break;
    case Command::Dump: status = dump(); break;
    case Command::Apply: status = apply(); break;
    case Command::Watch: status = watch(); break;
    case Command::Restart:
        // The code given on the command line wins over the one that the environment has.
        status = command("restart", m_opt.code ? static_cast<std::uint16_t>(*m_opt.code) : m_env.restartCode());
        break;
    case Command::ResetComm:
        status = command("reset-comm", m_opt.code ? static_cast<std::uint16_t>(*m_opt.code) : m_env.resetCode());
        break;
    default: break;
    }
    // Reached after success and failure alike, since the commands return their status instead of
    // leaving early from here.
    closeLine();
    // Watch ends at a stop signal as at its count.
    if (m_interrupted && m_opt.command != Command::Watch)
        return stopStatus();
    return status;
}

} // namespace

int Run(const Options& options, Environment& env) { return Session(options, env).run(); }

// Joins parameters whose registers lie next to each other into as few requests as their order
// allows. Parameters at 10, 11, 12 and 20, one register each, give two blocks: 10 with a count of
// 3, and 20 with a count of 1. The blocks come out sorted by address, not in the order asked for.
std::vector<ReadBlock> PlanReads(const std::vector<Parameter>& parameters, std::uint8_t station,
                                 ChannelResolution resolution)
{
    struct Span {
        int first;
        int count;
        Parameter p;
    };
    std::vector<Span> spans;
    for (const Parameter& p : parameters) {
        // Each parameter is first encoded as a read of its own, and its address and count are
        // taken from bytes 2 to 5 of that request. The knowledge of where a parameter lies stays
        // in the encoder.
        const ByteArray one = Device::EncodeRead(p, station, resolution);
        spans.push_back({wordAt(one, 2), wordAt(one, 4), p});
    }
    // Joining looks only at the block begun last, so it needs ascending addresses. Being stable,
    // the sort keeps parameters with the same address in the order given.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });

    std::vector<ReadBlock> blocks;
    // The registers of the block being built run from first up to, but not including, end.
    int first = 0;
    int end = 0;
    // Writes the request of the last block once its range is final. It has to run before a new
    // block changes first and end, and once more after the loop for the block still open.
    const auto close = [&] {
        if (blocks.empty())
            return;
        const int count = end - first;
        // Address and count go high byte first: a first register of 300 gives 0x01 0x2C. The
        // checksum is not part of the request here.
        blocks.back().request = {station,
                                 Modbus::ReadHoldingRegisters,
                                 static_cast<std::uint8_t>(first >> 8),
                                 static_cast<std::uint8_t>(first & 0xFF),
                                 static_cast<std::uint8_t>(count >> 8),
                                 static_cast<std::uint8_t>(count & 0xFF)};
    };
    for (const Span& s : spans) {
        // Several parameters can share a register, or one may be listed twice. They use the same
        // reply, and the range does not grow.
        if (!blocks.empty() && s.first >= first && s.first + s.count <= end) {
            blocks.back().parameters.push_back(s.p); // already inside
            continue;
        }
        // Joins only what follows without a gap, so no register is read that nobody asked for.
        // With first at 0 and end at 124, one more register makes 125 and still fits; two would
        // make 126 and start a new block.
        if (!blocks.empty() && s.first == end && s.first + s.count - first <= MaxReadRegisters) {
            end = s.first + s.count;
            blocks.back().parameters.push_back(s.p);
            continue;
        }
        close();
        blocks.push_back({{}, {s.p}});
        first = s.first;
        end = s.first + s.count;
    }
    close();
    return blocks;
}

// Sets error only when it returns nullopt; on success the caller's text is left as it was.
std::optional<Assignment> ParseAssignment(std::string_view text, std::string& error)
{
    // Splits at the first equals sign, so further ones belong to the value: "a=b=c" is the name
    // "a" with the value "b=c". An empty name is refused below, whereas an empty value is left for
    // the value parser to judge.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        error = "'" + std::string(text) + "' is not NAME=VALUE";
        return std::nullopt;
    }
    const std::string_view name = text.substr(0, eq);
    const auto p = Device::FindParameter(name);
    if (!p) {
        error = "unknown name '" + std::string(name) + "'" + DidYouMean(name, WritableNames())
              + " (see mv48t set --help)";
        return std::nullopt;
    }
    const Device::ParsedValue parsed = Device::ParseValue(*p, text.substr(eq + 1));
    if (!parsed.value) {
        error = parsed.error;
        return std::nullopt;
    }
    return Assignment{*p, *parsed.value};
}

std::string PortProblemMessage(const PortProblem& problem)
{
    // The parts that are empty are left out: a busy port reads "/dev/pts/3: busy (open in another
    // program)", and a detail, if there is one, follows in brackets of its own.
    std::string text = problem.device.empty() ? std::string() : problem.device + ": ";
    text += kindText(problem.kind);
    if (!problem.detail.empty())
        text += " (" + problem.detail + ")";
    return text;
}

std::string ProfileJson(const std::vector<ReadValue>& samples)
{
    std::string text = "{\n  \"profile\": \"mv48t\",\n  \"version\": 1,\n  \"parameters\": {\n";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const ReadValue& s = samples[i];
        // A writable value that the value parser would not take back (a code outside the list,
        // a rate a PC cannot use) is null: apply then writes its code as it stands.
        const auto parsed = Device::ParseValue(s.parameter, ValueText(s));
        // Parses the text about to be stored and compares the result with what was read, so apply
        // later gives the module the same value that dump found.
        const bool appliesBack = parsed.value && SameValue(s.parameter, s.reading, *parsed.value);
        // Read-only values skip this test, because ParseProfile does not read them back.
        const std::string value = s.parameter.row->writable && !appliesBack ? "null" : JsonValue(s);
        text += "    " + JsonString(s.parameter.name()) + ": {\"value\": " + value
              + ", \"code\": " + std::to_string(CodeOf(s));
        if (!UnitOf(s).empty())
            text += ", \"unit\": " + JsonString(UnitOf(s));
        if (!s.parameter.row->writable)
            text += ", \"read-only\": true";
        // JSON allows no comma after the last member.
        text += i + 1 < samples.size() ? "},\n" : "}\n";
    }
    return text + "  }\n}\n";
}

// The first mistake ends the parse. The lists may then already hold entries, so a caller must look
// at error before it uses them.
ProfileEntries ParseProfile(std::string_view text)
{
    ProfileEntries entries;
    const Json::ParseResult parsed = Json::Parse(text);
    if (!parsed.error.empty()) {
        entries.error = parsed.error;
        return entries;
    }
    const Json::Value* profile = parsed.value.find("profile");
    const Json::Value* parameters = parsed.value.find("parameters");
    if (!profile || profile->kind != Json::Value::Kind::String || profile->text != "mv48t" || !parameters
        || parameters->kind != Json::Value::Kind::Object) {
        entries.error = "not an mv48t profile (\"profile\": \"mv48t\" and a \"parameters\" object)";
        return entries;
    }
    for (const auto& [name, member] : parameters->members) {
        const auto p = Device::FindParameter(name);
        // An unknown name refuses the whole profile, so a misspelt setting is not passed over in
        // silence.
        if (!p) {
            entries.error = "unknown parameter '" + name + "'" + DidYouMean(name, ParameterNames());
            return entries;
        }
        // Sorted out before the value is looked at, so a dump with its measured values can be
        // applied as it is, and whatever such an entry contains does not matter.
        if (!p->row->writable) {
            entries.readOnly.push_back(name);
            continue;
        }
        const Json::Value* value = member.find("value");
        if (value && value->kind == Json::Value::Kind::Null) {
            const Json::Value* code = member.find("code");
            // The counterpart of the null that ProfileJson writes: the register's code is taken
            // over without going through the value parser. A code of -15 is stored as 65521; a
            // missing code, or one such as 1.5, is refused.
            const auto raw = code && code->kind == Json::Value::Kind::Number ? registerCode(code->text) : std::nullopt;
            if (!raw) {
                entries.error = name + ": a null value needs the register's code (a whole number from -32768 to 65535)";
                return entries;
            }
            entries.writable.push_back({*p, *raw});
            continue;
        }
        if (!value || (value->kind != Json::Value::Kind::String && value->kind != Json::Value::Kind::Number)) {
            entries.error = name + ": no value (a number, a text, or null with the register's code)";
            return entries;
        }
        // Numbers and strings both carry their text, so 2.5 and "2.5" go through the same parser
        // as a value given to set and obey the same limits.
        const Device::ParsedValue v = Device::ParseValue(*p, value->text);
        if (!v.value) {
            entries.error = v.error;
            return entries;
        }
        entries.writable.push_back({*p, *v.value});
    }
    return entries;
}

} // namespace Cli
