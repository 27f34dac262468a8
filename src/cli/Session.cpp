/*
 * Holds what the requests of one command share: the chosen line, the Modbus master on it, and the
 * flags that tell how requests ended. A line is chosen, then opened, which creates the master;
 * transact needs that master, and read, write and verify reach the module through transact. It
 * notes a stop, a silent module or a failed port in members, and its callers look at these and at
 * the returned transaction to decide whether to go on. Messages and the trace go to standard
 * error.
 */
#include "cli/Session.h"

#include "cli/ErrorText.h"
#include "cli/ReadPlan.h"
#include "net/NetworkAddress.h"
#include "serial/Global.h"
#include "serial/OpenLine.h"
#include "serial/Sio.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <map>

namespace Cli {

namespace {

using Device::Encoding;
using Device::Family;
using Device::Parameter;
using Modbus::Transaction;

} // namespace

bool Line::network() const { return Net::IsNetworkPortName(device); }

bool Line::modbusTcp() const
{
    // A device that yields no address answers false, so false alone does not tell a serial line
    // from another network protocol; network() does.
    const Net::ParsedAddress parsed = Net::ParseAddress(device);
    return parsed.address && parsed.address->protocol == Net::Address::Protocol::ModbusTcp;
}

std::string Line::rateText() const
{
    return std::to_string(settings.baudRate) + " bit/s" + (rateOrigin.empty() ? "" : " (" + rateOrigin + ")");
}

// The options and the environment are held by reference and must outlive the session. m_printer is
// built with m_progress, so m_progress has to stay declared before it: members are initialised in
// the order of their declaration. With -v the progress line is off, so it cannot mix with the
// trace.
Session::Session(const Options& options, Environment& env)
    : m_opt(options),
      m_env(env),
      m_progress(env.err, env.errIsTerminal && !options.verbose),
      m_printer(env.out, m_progress),
      m_start(env.lineTime().now()),
      m_station(options.station)
{
}

void Session::useStation(int station)
{
    m_station = station;
    // At 0, the next request counts as the first again, and only a first request can set
    // m_noModule in transact. m_interrupted and m_portFailed are left alone, as they concern the
    // run and the port, not the station.
    m_requests = 0;
    m_noModule = false;
}

Device::ChannelResolution Session::resolution() const
{
    return m_opt.hundredths ? Device::ChannelResolution::Hundredths : Device::ChannelResolution::Tenths;
}

void Session::say(const char* format, ...)
{
    m_progress.clear();
    Sys::WriteText(m_env.err, "mv48t: ");
    va_list args;
    va_start(args, format);
    Sys::PrintTextV(m_env.err, format, args);
    va_end(args);
    Sys::WriteText(m_env.err, "\n");
}

void Session::progress(const std::string& text) { m_progress.show("mv48t: " + text); }

void Session::clearProgress() { m_progress.clear(); }

Modbus::Master::Trace Session::traceFunction()
{
    // The function keeps a pointer to this session and reads m_timing when an event comes, not
    // when the function is made, so a trace line gets the timeout then in force.
    return [this](Micros at, const Modbus::LineEvent& event) {
        using Kind = Modbus::LineEvent::Kind;
        // Bytes before the request belong to no reply.
        if (event.kind != Kind::Sent && event.kind != Kind::NoReply && event.kind != Kind::StrayDropped)
            m_heardReply = true;
        trace(at, event, m_timing.timeout);
    };
}

void Session::trace(Micros at, const Modbus::LineEvent& event, Micros timeout)
{
    // The moment is counted from the making of the session: 1234567 microseconds print as 1234.567
    // ms.
    if (m_opt.verbose)
        Sys::PrintText(m_env.err, "%10.3f ms  %s\n", static_cast<double>((at - m_start).count()) / 1000.0,
                       LineEventText(event, timeout).c_str());
}

Modbus::MasterTiming Session::timingFor(std::optional<int> timeoutMs) const
{
    Modbus::MasterTiming timing;
    // Comes from m_line, so the line must be set before this is called; openLine assigns m_line
    // first for that reason.
    timing.character = CharacterTime(m_line.settings);
    // The caller's timeout wins, then the option's, then the environment's. value_or takes a ready
    // value, so replyTimeoutMs() is called even when another one wins.
    timing.timeout = std::chrono::milliseconds(timeoutMs.value_or(m_opt.timeoutMs.value_or(m_env.replyTimeoutMs())));
    timing.retries = m_opt.retries;
    timing.minReplySilence = std::chrono::milliseconds(50);
    timing.framedBySilence = !m_line.modbusTcp();
    return timing;
}

void Session::useTiming(const Modbus::MasterTiming& timing)
{
    m_timing = timing;
    // emplace destroys a master that is already there, so a change of timing starts with a new
    // one. m_timing is set first because the master is built from it, and it is kept because the
    // trace and failure() pass on its timeout.
    m_master.emplace(m_env.sio(), m_line.port, m_env.lineTime(), m_timing, traceFunction());
}

std::optional<int> Session::givenPort()
{
    // Only for a run with -p: the option is dereferenced without a test, and both callers test it
    // before they call.
    std::string why;
    const std::optional<int> port = m_env.portNamed(*m_opt.port, why);
    if (!port)
        say("%s", why.c_str());
    return port;
}

int Session::chooseLine()
{
    // One reading of the port map serves the lookups below, so that number, name and device are
    // taken from the same state of it.
    const std::vector<PortEntry> map = m_env.ports();
    // Empty for a number the map does not list; nameOf then leaves out the brackets and gives just
    // "COM7".
    const auto deviceOf = [&](int port) {
        for (const PortEntry& e : map)
            if (e.number == port)
                return e.device;
        return std::string();
    };
    const auto nameOf = [&](int port) {
        const std::string device = deviceOf(port);
        return "COM" + std::to_string(port) + (device.empty() ? "" : " (" + device + ")");
    };
    const std::optional<SavedPort> saved = m_env.savedPort();
    if (m_opt.port) {
        const auto port = givenPort();
        if (!port)
            return ExitPort;
        m_line.port = *port;
        // rfind from position 0 can match only at the very start, so this tests for a prefix, in
        // capitals. COM3 gets its device from the map; any other text serves as both name and
        // device.
        const bool byNumber = m_opt.port->rfind("COM", 0) == 0;
        m_line.portName = byNumber ? nameOf(*port) : *m_opt.port;
        m_line.device = byNumber ? deviceOf(*port) : *m_opt.port;
    } else {
        // The device the window opened last, whatever number the port map gives it now; never
        // another one. The window's list position alone cannot tell it: the list counts the
        // ports that opened when the window made it.
        if (!saved) {
            say("no port saved: use -p PORT (see mv48t ports)");
            return ExitUsage;
        }
        const auto entry = std::find_if(map.begin(), map.end(),
                                        [&](const PortEntry& e) { return e.device == saved->device; });
        if (entry == map.end()) {
            say("cannot open %s (%s), the port the window opened last: no such device in the port map "
                "(use -p PORT, see mv48t ports)",
                saved->name.c_str(), saved->device.c_str());
            return ExitPort;
        }
        m_line.port = entry->number;
        m_line.portName = nameOf(m_line.port);
        m_line.device = entry->device;
    }

    // The window's rate is known to work only on its own port, once a module answered it there:
    // on any other port it would be a guess.
    LineSettings& settings = m_line.settings;
    if (m_opt.baud) {
        settings.baudRate = *m_opt.baud;
        m_line.rateOrigin.clear();
    } else if (saved && saved->answeredRate && saved->device == m_line.device) {
        // The devices are compared, not the numbers, so the rate also holds when -p names the
        // window's own port.
        settings.baudRate = *saved->answeredRate;
        m_line.rateOrigin = "the rate a module answered the window at";
    } else {
        settings.baudRate = LineSettings{}.baudRate;
        m_line.rateOrigin = "the default";
    }
    // A negative code means the library has no such rate. Testing it here, before the open, makes
    // it a usage error with the possible rates listed, not a failure of the port.
    if (Global::BaudToCode(settings.baudRate) < 0) {
        const Global::CodeTable& rates = Global::BaudTable();
        std::string list;
        for (int i = 0; i < rates.count; ++i)
            list += (i ? ", " : "") + std::string(rates.texts[static_cast<std::size_t>(i)]);
        say("the serial library cannot set %d bit/s; it sets %s", settings.baudRate, list.c_str());
        return ExitUsage;
    }
    // Unlike the rate, parity and stop bits are not taken from the saved port: without an option
    // they are the defaults given here.
    settings.parity = ParityOfArgument(m_opt.parity.value_or(0)).value_or(Parity::None);
    settings.stopBits = m_opt.stopBits.value_or(1);
    return ExitOk;
}

int Session::openChosenLine()
{
    if (const int status = chooseLine(); status != ExitOk)
        return status;
    // openLine assigns its argument to m_line; with a copy, the argument is not the member being
    // written.
    const Line line = m_line;
    if (const int status = openLine(line); status != ExitOk)
        return status;
    if (m_opt.verbose && m_line.network())
        say("%s, a network line (no baud rate, parity or stop bits), station %d", m_line.portName.c_str(), m_station);
    else if (m_opt.verbose)
        say("%s at %s, %s, station %d", m_line.portName.c_str(), m_line.rateText().c_str(),
            FrameText(m_line.settings).c_str(), m_station);
    return ExitOk;
}

int Session::openLine(const Line& line, bool quiet)
{
    // The members change only once the port has opened, so after a failure m_line still describes
    // the line from before. closeLine takes the port number from m_line, so an open line must be
    // closed before another is opened.
    if (OpenLine(m_env.sio(), line.port, line.settings, WriteTimeoutRule::LongestRequest) != OpenLineResult::Opened) {
        const PortProblem problem = m_env.lastError(line.port);
        // A problem that names its device makes a complete message by itself; otherwise the line's
        // name is put in front of it.
        if (!quiet && problem && !problem.device.empty())
            say("cannot open %s", PortProblemMessage(problem).c_str());
        else if (!quiet)
            say("cannot open %s: %s", line.portName.c_str(), problem ? PortProblemMessage(problem).c_str() : "failed");
        return ExitPort;
    }
    m_line = line;
    m_open = true;
    m_portFailed = false;
    useTiming(timingFor(std::nullopt));
    return ExitOk;
}

void Session::closeLine()
{
    // A second call, or one with no line open, finds m_open false and closes no port. The master
    // goes as well, so transact may not be called until a line is opened again; m_line stays, and
    // messages can still name it.
    if (m_open)
        m_env.sio().sio_close(m_line.port);
    m_open = false;
    m_master.reset();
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
    // A port that -p names but the map does not list still gets an entry, so with a valid -p the
    // answer is not empty.
    if (entries.empty())
        entries.push_back({*port, *m_opt.port, {}, {}});
    return entries;
}

std::string Session::portLabel(int port) const
{
    // With -p /dev/ttyS1 the label is that path; with -p COM3, or without -p, it is made from the
    // number.
    return m_opt.port && m_opt.port->rfind("COM", 0) != 0 ? *m_opt.port : "COM" + std::to_string(port);
}

Transaction Session::transact(const ByteArray& request)
{
    if (m_opt.verbose) {
        const std::string what = Device::DescribeRequest(request);
        if (!what.empty())
            Sys::PrintText(m_env.err, "%10s     %s\n", "", what.c_str());
    }
    // The count goes up before the exchange, so a request that fails or is stopped also uses up
    // the place of the first.
    const bool first = m_requests++ == 0;
    // Must be cleared before the exchange: the trace function sets it while the master runs, and
    // it is read right after.
    m_heardReply = false;
    Transaction t = m_master->transact(request);
    // A stop, once noted, stays noted, and a failed port stays so until openLine. m_noModule is
    // worked out anew for each request and so falls back to false at the second.
    m_interrupted = m_interrupted || t.interrupted;
    // A module that answers only some requests is told request by request; one that answers
    // nothing at all would only repeat the same timeout for each.
    m_noModule = first && m_opt.command != Command::Detect && !t.interrupted && t.error
              && t.error->kind == Modbus::Error::Kind::NoReply && !m_heardReply;
    m_portFailed = m_portFailed || (t.error && t.error->kind == Modbus::Error::Kind::NotWritten);
    if (m_opt.verbose && t.ok()) {
        const std::string what = Device::DescribeReply(t.request, t.reply);
        if (!what.empty())
            Sys::PrintText(m_env.err, "%10s     %s\n", "", what.c_str());
    }
    return t;
}

void Session::failure(const std::string& what, const Transaction& t)
{
    // A stop is told once, by the command; watch tells of a lost port itself.
    if (t.interrupted)
        return;
    // t.error is dereferenced, so a transaction that succeeded must not be passed in; read and
    // write test ok() first.
    std::string text = ErrorText(*t.error, m_timing.timeout, t.attempts);
    if (t.error->kind == Modbus::Error::Kind::NotWritten) {
        if (m_opt.command == Command::Watch)
            return;
        // The error kind tells only that the request did not go out; the port's last error, if
        // there is one, adds the reason.
        if (const PortProblem problem = m_env.lastError(m_line.port))
            text += " (" + PortProblemMessage(problem) + ")";
    }
    // m_noModule speaks of the latest request, so a failure has to be told before the next
    // transact. A network line gets its own hint, without the baud rate, which means nothing
    // there.
    if (m_noModule && m_line.network())
        text += ": no module answered at station " + std::to_string(m_station) + " on " + m_line.portName
              + "; check the station (-a) and the serial side of the device server or gateway, or find the"
                " module with mv48t scan";
    else if (m_noModule)
        text += ": no module answered at station " + std::to_string(m_station) + " at " + m_line.rateText() + " on "
              + m_line.portName
              + "; check the station (-a), the baud rate (-b) and the wiring, or find the module with mv48t detect";
    say("%s: %s", what.c_str(), text.c_str());
}

void Session::reportStop(const std::string& undone)
{
    // Any signal but SIGTERM counts as an interruption, the same division that stopStatus makes
    // for the exit status.
    std::string text = m_env.stopSignal() == SIGTERM ? "terminated" : "interrupted";
    // The parts follow each other with semicolons, for example "set: interrupted; ch1.type sent,
    // its answer not awaited; not written: parity".
    if (m_sentUnanswered)
        text += "; " + *m_sentUnanswered + " sent, its answer not awaited";
    if (!undone.empty())
        text += "; " + undone;
    say("%s: %s", std::string(CommandName(m_opt.command)).c_str(), text.c_str());
}

std::string Session::unwrittenText(const std::vector<std::string>& unwritten) const
{
    // Names left over are listed. With none left, a write without its answer is already told by
    // reportStop, so nothing is added; otherwise only the read-back can be incomplete.
    if (!unwritten.empty())
        return "not written: " + Listed(unwritten);
    return m_sentUnanswered ? std::string() : std::string("not every value read back");
}

int Session::stopStatus() const { return m_env.stopSignal() == SIGTERM ? ExitTerminated : ExitInterrupted; }

bool Session::read(const std::vector<Parameter>& parameters, std::vector<ReadValue>& samples, bool showProgress)
{
    // Values are gathered by name in found and copied out at the end in the order asked for, so
    // the grouping into blocks does not show in samples. What was read before a failure is
    // delivered too, along with false. samples is added to, not cleared.
    bool ok = true;
    std::map<std::string, ReadValue> found;
    std::vector<ReadBlock> blocks = PlanReads(parameters, station(), resolution());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const ReadBlock& block = blocks[b];
        std::string names = block.parameters.front().name();
        if (block.parameters.size() > 1)
            names += " … " + block.parameters.back().name();
        // The total can grow on the way, because a block the module refuses is replaced by
        // requests for its single parameters.
        if (showProgress && blocks.size() > 1)
            progress(std::string(CommandName(m_opt.command)) + ": reading " + std::to_string(b + 1) + " of "
                     + std::to_string(blocks.size()) + ": " + names);
        const Transaction t = transact(block.request);
        // A stop is not reported here; the caller sees it through interrupted() and can tell it
        // with reportStop.
        if (t.interrupted) {
            ok = false;
            break;
        }
        // Only a block of several parameters is split. One with a single parameter that is refused
        // goes on to failure(), so the splitting comes to an end.
        if (t.error && t.error->kind == Modbus::Error::Kind::Exception && block.parameters.size() > 1) {
            // A module that refuses a read across rows still answers each row on its own.
            for (const Parameter& p : block.parameters) {
                const std::vector<ReadBlock> single = PlanReads({p}, station(), resolution());
                blocks.insert(blocks.end(), single.begin(), single.end());
            }
            continue;
        }
        if (!t.ok()) {
            failure(names, t);
            ok = false;
            // Without a module or a port, the remaining blocks would fail the same way. Any other
            // failure costs just this block, and the rest are still read.
            if (m_noModule || t.error->kind == Modbus::Error::Kind::NotWritten)
                break;
            continue;
        }
        // The resolution is kept beside the value, since formatting it later needs the one it was
        // decoded with.
        for (const Parameter& p : block.parameters)
            found[p.name()] = {p, Device::DecodeRead(p, t.request, t.reply, resolution()), resolution()};
    }
    m_progress.clear();
    // A parameter without a value is left out, so samples can be shorter than the request; one
    // asked for twice is delivered twice.
    for (const Parameter& p : parameters)
        if (const auto it = found.find(p.name()); it != found.end())
            samples.push_back(it->second);
    return ok;
}

std::size_t Session::writeEach(const std::string& command, const std::vector<Assignment>& assignments,
                               const std::function<void(std::size_t)>& written)
{
    for (std::size_t i = 0; i < assignments.size(); ++i) {
        if (assignments.size() > 1)
            progress(command + ": writing " + std::to_string(i + 1) + " of " + std::to_string(assignments.size()) + ": "
                     + assignments[i].parameter.name());
        // The index of the failed write equals the number answered before it: if the third of five
        // fails, the answer is 2, and written was called with 0 and 1. The failed one may still
        // have reached the module.
        if (!write(assignments[i]))
            return i;
        written(i);
    }
    return assignments.size();
}

bool Session::write(const Assignment& a)
{
    const Device::Register& row = *a.parameter.row;
    // The offset of all channels is encoded from its row, without an instance; any other parameter
    // is passed whole, so that its instance counts.
    const ByteArray request = row.encoding == Encoding::AllChannelsOffset
                                ? Device::EncodeWriteAll(row, station(), a.value)
                                : Device::EncodeWrite(a.parameter, station(), a.value);
    const Transaction t = transact(request);
    // With at least one attempt made, the request may have reached the module, and whether the
    // value was stored is unknown. A stop before the first attempt leaves nothing to report as
    // sent.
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
    // Left for a row that cannot be read and has no other parameter to show its value. The
    // overload for several assignments does not count this as a failure.
    if (readBack.empty()) {
        say("verify: %s cannot be read back: not verified", a.parameter.name().c_str());
        return Check::Unreadable;
    }
    std::vector<ReadValue> samples;
    // read has already said what went wrong, so no message is added.
    if (!read(readBack, samples))
        return Check::Failed;
    Check check = Check::Verified;
    // Each sample is compared with the one written value, so an offset written to all channels is
    // checked on every one, and each that differs is named.
    for (const ReadValue& s : samples) {
        if (!SameValue(a.parameter, s.reading, a.value)) {
            say("verify: %s reads %s, written %s", s.parameter.name().c_str(), ValueText(s, wording()).c_str(),
                WrittenText(a.parameter, a.value, wording()).c_str());
            check = Check::Failed;
        }
    }
    return check;
}

bool Session::verify(const std::vector<Assignment>& written)
{
    bool ok = true;
    // A failed check does not end the loop, so later assignments are checked too and tell their
    // own differences.
    for (const Assignment& a : written)
        if (verify(a) == Check::Failed)
            ok = false;
    return ok;
}

void Session::noteRestart(const std::vector<Assignment>& written)
{
    std::vector<std::string> names;
    for (const Assignment& a : written)
        if (Device::TakesEffectAtRestart(*a.parameter.row))
            names.push_back(a.parameter.name());
    // One message covers all such settings, and nothing is said when there are none.
    if (!names.empty())
        say("%s: stored; the module uses them after it restarts (mv48t restart)", Listed(names).c_str());
}

} // namespace Cli
