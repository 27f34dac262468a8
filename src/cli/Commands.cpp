#include "cli/Commands.h"

#include "cli/ErrorText.h"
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
#include <cstdarg>
#include <fstream>
#include <map>
#include <sstream>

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

constexpr int MaxReadRegisters = 125;
constexpr std::size_t MaxProfileBytes = 1 << 20;

void print(std::FILE* to, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print(std::FILE* to, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(to, format, args);
    va_end(args);
}

std::uint16_t wordAt(const ByteArray& frame, std::size_t pos)
{
    return static_cast<std::uint16_t>(frame[pos] << 8 | frame[pos + 1]);
}

std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.resize(width, ' ');
    return text + " ";
}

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

class Session {
public:
    Session(const Options& options, Environment& env) : m_opt(options), m_env(env), m_start(env.lineTime().now()) {}

    int run();

private:
    // Command-line checks that need no port; ExitOk when the command may go on.
    int prepare();
    int chooseLine();
    // The port that -p names; says why not and answers nullopt when it names none.
    std::optional<int> givenPort();
    int openLine(const Line& line, bool quiet = false);
    void closeLine();
    // The master's timing on the open line; timeoutMs, when given, before -t and the window's setting.
    MasterTiming timingFor(std::optional<int> timeoutMs) const;
    Master::Trace traceFunction();
    Transaction transact(const ByteArray& request);
    // Reads the parameters; false when some could not be read (reported on stderr).
    bool read(const std::vector<Parameter>& parameters, std::vector<ReadValue>& samples);
    bool write(const Assignment& a);
    bool verify(const std::vector<Assignment>& written);
    void failure(const std::string& what, const Transaction& t);
    // Names the written settings that the module uses only after it restarts.
    void noteRestart(const std::vector<Assignment>& written) const;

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
    Line m_line;
    bool m_open = false;
    std::optional<Master> m_master;
    MasterTiming m_timing;

    std::vector<Parameter> m_parameters;    // get
    std::vector<Assignment> m_assignments;  // set, apply
    std::vector<std::string> m_skippedLine; // apply: line settings left alone
};

Master::Trace Session::traceFunction()
{
    if (!m_opt.verbose)
        return {};
    return [this](Micros at, const Modbus::LineEvent& event) {
        print(m_env.err, "%10.3f ms  %s\n", static_cast<double>((at - m_start).count()) / 1000.0,
              LineEventText(event, m_timing.timeout).c_str());
    };
}

MasterTiming Session::timingFor(std::optional<int> timeoutMs) const
{
    MasterTiming timing;
    timing.character = CharacterTime(m_line.settings);
    timing.timeout = std::chrono::milliseconds(timeoutMs.value_or(m_opt.timeoutMs.value_or(m_env.replyTimeoutMs())));
    timing.retries = m_opt.retries;
    timing.minReplySilence = std::chrono::milliseconds(50);
    return timing;
}

int Session::prepare()
{
    switch (m_opt.command) {
    case Command::Get:
        for (const std::string& name : m_opt.arguments) {
            const std::vector<Parameter> expanded = Expand(name);
            if (expanded.empty()) {
                print(m_env.err, "mv48t: get: unknown name '%s' (see mv48t get --help)\n", name.c_str());
                return ExitUsage;
            }
            for (const Parameter& p : expanded) {
                if (!p.row->readable) {
                    print(m_env.err, "mv48t: get: %s can only be written\n", p.name().c_str());
                    return ExitUsage;
                }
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
            m_assignments.push_back(*a);
        }
        if (m_opt.station == 0 && m_opt.verify) {
            print(m_env.err, "mv48t: set: --verify reads back, which station 0 cannot\n");
            return ExitUsage;
        }
        return ExitOk;
    case Command::Apply: {
        const std::string& path = m_opt.arguments.front();
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            print(m_env.err, "mv48t: apply: cannot read '%s'\n", path.c_str());
            return ExitUsage;
        }
        std::string text;
        char chunk[4096];
        while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
            text.append(chunk, static_cast<std::size_t>(file.gcount()));
            if (text.size() > MaxProfileBytes) {
                print(m_env.err, "mv48t: apply: '%s' is larger than a profile can be\n", path.c_str());
                return ExitUsage;
            }
        }
        ProfileEntries entries = ParseProfile(text);
        if (!entries.error.empty()) {
            print(m_env.err, "mv48t: apply: %s: %s\n", path.c_str(), entries.error.c_str());
            return ExitUsage;
        }
        // The line settings and the station last: the module keeps answering at the old ones
        // until it restarts, so the order among the writes does not matter to the link, but a
        // reader of the output sees them apart.
        std::vector<Assignment> later;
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

std::optional<int> Session::givenPort()
{
    std::string why;
    const std::optional<int> port = m_env.portNamed(*m_opt.port, why);
    if (!port)
        print(m_env.err, "mv48t: %s\n", why.c_str());
    return port;
}

int Session::chooseLine()
{
    const std::vector<PortEntry> map = m_env.ports();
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
        m_line.portName = m_opt.port->rfind("COM", 0) == 0 ? nameOf(*port) : *m_opt.port;
    } else {
        // The window's port list holds the ports that open, and it saved the position of its choice.
        const std::optional<int> position = m_env.savedPortPosition();
        int index = 0;
        for (const PortEntry& e : map) {
            if (!position)
                break;
            const bool opens = m_env.sio().sio_open(e.number) == 0;
            m_env.sio().sio_close(e.number);
            if (opens && index++ == *position) {
                m_line.port = e.number;
                break;
            }
        }
        if (m_line.port == 0) {
            print(m_env.err,
                  "mv48t: no port given, and none saved by the window that opens now: use -p PORT (see mv48t ports)\n");
            return ExitUsage;
        }
        m_line.portName = nameOf(m_line.port);
    }

    LineSettings& settings = m_line.settings;
    if (m_opt.baud) {
        settings.baudRate = *m_opt.baud;
    } else if (const auto position = m_env.savedBaudPosition();
               position && *position >= 0 && static_cast<std::size_t>(*position) < Device::bt.size()) {
        // The window's PC rate list has the module's rates in the same order.
        settings.baudRate = std::stoi(std::string(Device::bt[static_cast<std::size_t>(*position)]));
    }
    if (Global::BaudToCode(settings.baudRate) < 0) {
        print(m_env.err, "mv48t: the serial library cannot set %d bit/s\n", settings.baudRate);
        return ExitUsage;
    }
    settings.parity = static_cast<Parity>(m_opt.parity.value_or(0));
    settings.stopBits = m_opt.stopBits.value_or(1);
    return ExitOk;
}

int Session::openLine(const Line& line, bool quiet)
{
    if (OpenLine(m_env.sio(), line.port, line.settings, WriteTimeoutRule::LongestRequest) != OpenLineResult::Opened) {
        const PortProblem problem = m_env.lastError(line.port);
        if (!quiet && problem && !problem.device.empty())
            print(m_env.err, "mv48t: cannot open %s\n", PortProblemMessage(problem).c_str());
        else if (!quiet)
            print(m_env.err, "mv48t: cannot open %s: %s\n", line.portName.c_str(),
                  problem ? PortProblemMessage(problem).c_str() : "failed");
        return ExitPort;
    }
    m_line = line;
    m_open = true;
    m_timing = timingFor(std::nullopt);
    m_master.emplace(m_env.sio(), line.port, m_env.lineTime(), m_timing, traceFunction());
    return ExitOk;
}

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
    Transaction t = m_master->transact(request);
    if (m_opt.verbose && t.ok()) {
        const std::string what = Device::DescribeReply(t.request, t.reply);
        if (!what.empty())
            print(m_env.err, "%10s     %s\n", "", what.c_str());
    }
    return t;
}

void Session::failure(const std::string& what, const Transaction& t)
{
    print(m_env.err, "mv48t: %s: %s\n", what.c_str(), ErrorText(*t.error, m_timing.timeout, t.attempts).c_str());
}

bool Session::read(const std::vector<Parameter>& parameters, std::vector<ReadValue>& samples)
{
    bool ok = true;
    std::map<std::string, ReadValue> found;
    std::vector<ReadBlock> blocks = PlanReads(parameters, station(), resolution());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const ReadBlock& block = blocks[b];
        const Transaction t = transact(block.request);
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
            if (t.error->kind == Modbus::Error::Kind::NotWritten)
                break;
            continue;
        }
        for (const Parameter& p : block.parameters)
            found[p.name()] = {p, Device::DecodeRead(p, t.request, t.reply, resolution()), resolution()};
    }
    for (const Parameter& p : parameters)
        if (const auto it = found.find(p.name()); it != found.end())
            samples.push_back(it->second);
    return ok;
}

bool Session::write(const Assignment& a)
{
    const Device::Register& row = *a.parameter.row;
    const ByteArray request = row.encoding == Encoding::AllChannelsOffset
                                ? Device::EncodeWriteAll(row, station(), a.value)
                                : Device::EncodeWrite(a.parameter, station(), a.value);
    const Transaction t = transact(request);
    if (!t.ok()) {
        failure("write " + a.parameter.name(), t);
        return false;
    }
    return true;
}

bool Session::verify(const std::vector<Assignment>& written)
{
    bool ok = true;
    for (const Assignment& a : written) {
        const Device::Register& row = *a.parameter.row;
        std::vector<Parameter> readBack;
        if (row.encoding == Encoding::AllChannelsOffset) {
            // The one-byte register of all four is not read back; each channel's offset is.
            for (int i = 0; i < Device::InstanceCount; ++i)
                readBack.push_back(Device::Param("offset", Family::Channel, i));
        } else if (row.readable) {
            readBack = {a.parameter};
        }
        if (readBack.empty()) {
            print(m_env.err, "mv48t: %s cannot be read back\n", a.parameter.name().c_str());
            continue;
        }
        std::vector<ReadValue> samples;
        if (!read(readBack, samples)) {
            ok = false;
            continue;
        }
        for (const ReadValue& s : samples) {
            if (!SameValue(a.parameter, s.reading, a.value)) {
                print(m_env.err, "mv48t: verify: %s reads %s, written %s\n", s.parameter.name().c_str(),
                      ValueText(s).c_str(), WrittenText(a.parameter, a.value).c_str());
                ok = false;
            }
        }
    }
    return ok;
}

void Session::printSamples(const std::vector<ReadValue>& samples)
{
    switch (m_opt.format) {
    case Format::Table:
        for (const ReadValue& s : samples)
            print(m_env.out, "%s%s\n", padded(s.parameter.name(), 20).c_str(), ValueWithUnit(s).c_str());
        break;
    case Format::Json: {
        std::string text = "{";
        for (const ReadValue& s : samples) {
            text += (text.size() > 1 ? ", " : "") + JsonString(s.parameter.name()) + ": {\"value\": " + JsonValue(s)
                  + ", \"text\": " + JsonString(ValueText(s)) + ", \"code\": " + std::to_string(CodeOf(s));
            if (!UnitOf(s).empty())
                text += ", \"unit\": " + JsonString(UnitOf(s));
            text += "}";
        }
        print(m_env.out, "%s}\n", text.c_str());
        break;
    }
    case Format::Csv:
        print(m_env.out, "name,value,unit,code\n");
        for (const ReadValue& s : samples)
            print(m_env.out, "%s,%s,%s,%lld\n", CsvField(s.parameter.name()).c_str(), CsvField(ValueText(s)).c_str(),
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
    for (const PortEntry& e : m_env.ports()) {
        Row row{e, {}};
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
            std::string line = padded("COM" + std::to_string(r.entry.number), 6) + padded(r.entry.device, 14);
            if (!r.entry.byId.empty())
                line += padded(r.entry.byId, 0);
            if (!r.entry.adapter.empty())
                line += padded(r.entry.adapter, 0);
            line += r.problem ? "cannot open: " + PortProblemMessage(r.problem) : std::string("opens");
            print(m_env.out, "%s\n", line.c_str());
        }
        break;
    case Format::Json: {
        std::string text = "{\"ports\": [";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            text += (i ? ", " : "") + std::string("{\"port\": ") + JsonString("COM" + std::to_string(r.entry.number))
                  + ", \"device\": " + JsonString(r.entry.device) + ", \"by-id\": " + JsonString(r.entry.byId)
                  + ", \"adapter\": " + JsonString(r.entry.adapter) + ", \"opens\": " + (r.problem ? "false" : "true")
                  + ", \"problem\": " + (r.problem ? JsonString(status(r)) : "null")
                  + ", \"detail\": " + JsonString(r.problem.detail) + "}";
        }
        print(m_env.out, "%s]}\n", text.c_str());
        break;
    }
    case Format::Csv:
        print(m_env.out, "port,device,by-id,adapter,opens,problem\n");
        for (const Row& r : rows)
            print(m_env.out, "COM%d,%s,%s,%s,%s,%s\n", r.entry.number, CsvField(r.entry.device).c_str(),
                  CsvField(r.entry.byId).c_str(), CsvField(r.entry.adapter).c_str(), r.problem ? "no" : "yes",
                  CsvField(r.problem ? PortProblemMessage(r.problem) : "").c_str());
        break;
    }
    return ExitOk;
}

int Session::get()
{
    std::vector<ReadValue> samples;
    const bool ok = read(m_parameters, samples);
    printSamples(samples);
    return ok ? ExitOk : ExitDevice;
}

int Session::set()
{
    if (m_opt.station == 0)
        print(m_env.err, "mv48t: station 0: every module on the line acts on these writes\n");
    bool ok = true;
    bool verified = m_opt.verify;
    std::vector<Assignment> written;
    for (const Assignment& a : m_assignments) {
        if (!write(a)) {
            ok = false;
            break;
        }
        written.push_back(a);
        // At once, before a later write of the same register (channels.offset) changes it.
        if (m_opt.verify && !verify({a}))
            verified = false;
    }
    verified = verified && ok;
    for (const Assignment& a : written) {
        const std::string text = WrittenText(a.parameter, a.value);
        const std::string unit(a.parameter.row->unit);
        switch (m_opt.format) {
        case Format::Table:
            print(m_env.out, "%s%s%s  %s\n", padded(a.parameter.name(), 20).c_str(), text.c_str(),
                  unit.empty() ? "" : (" " + unit).c_str(), verified ? "written, verified" : "written");
            break;
        case Format::Json:
            print(m_env.out, "{\"name\": %s, \"text\": %s, \"code\": %u, \"verified\": %s}\n",
                  JsonString(a.parameter.name()).c_str(), JsonString(text).c_str(), a.value,
                  verified ? "true" : "false");
            break;
        case Format::Csv:
            if (&a == &written.front())
                print(m_env.out, "name,text,code,verified\n");
            print(m_env.out, "%s,%s,%u,%s\n", CsvField(a.parameter.name()).c_str(), CsvField(text).c_str(), a.value,
                  verified ? "yes" : "no");
            break;
        }
    }
    noteRestart(written);
    return ok && (!m_opt.verify || verified) ? ExitOk : ExitDevice;
}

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
    for (const Parameter& p : AllParameters())
        if (p.row->readable)
            all.push_back(p);
    std::vector<ReadValue> samples;
    if (!read(all, samples))
        return ExitDevice;
    const std::string json = ProfileJson(samples);
    if (!m_opt.output) {
        print(m_env.out, "%s", json.c_str());
        return ExitOk;
    }
    // Into a new file beside the target, then renamed over it: a failed write leaves the old one.
    const std::string temporary = *m_opt.output + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << json;
        file.close();
        if (!file) {
            std::remove(temporary.c_str());
            print(m_env.err, "mv48t: dump: cannot write '%s'\n", m_opt.output->c_str());
            return ExitUsage;
        }
    }
    if (std::rename(temporary.c_str(), m_opt.output->c_str()) != 0) {
        std::remove(temporary.c_str());
        print(m_env.err, "mv48t: dump: cannot write '%s'\n", m_opt.output->c_str());
        return ExitUsage;
    }
    return ExitOk;
}

int Session::apply()
{
    // What the module holds now, for the writes that change something and for the report.
    std::map<std::string, ReadValue> current;
    std::vector<Parameter> readable;
    for (const Assignment& a : m_assignments)
        if (a.parameter.row->readable)
            readable.push_back(a.parameter);
    std::vector<ReadValue> samples;
    if (!read(readable, samples))
        return ExitDevice;
    for (const ReadValue& s : samples)
        current[s.parameter.name()] = s;

    std::vector<Assignment> written;
    bool ok = true;
    if (m_opt.format == Format::Csv)
        print(m_env.out, "name,from,to,code\n");
    std::string json;
    for (const Assignment& a : m_assignments) {
        const auto it = current.find(a.parameter.name());
        const bool same = it != current.end() && SameValue(a.parameter, it->second.reading, a.value);
        if (same && !m_opt.all)
            continue;
        if (!write(a)) {
            ok = false;
            break;
        }
        written.push_back(a);
        const std::string from = it != current.end() ? ValueText(it->second) : std::string();
        const std::string to = WrittenText(a.parameter, a.value);
        const std::string unit(a.parameter.row->unit);
        switch (m_opt.format) {
        case Format::Table:
            print(m_env.out, "%s%s -> %s%s\n", padded(a.parameter.name(), 20).c_str(), from.c_str(), to.c_str(),
                  unit.empty() ? "" : (" " + unit).c_str());
            break;
        case Format::Json:
            json += (json.empty() ? "" : ", ") + JsonString(a.parameter.name()) + ": {\"from\": " + JsonString(from)
                  + ", \"to\": " + JsonString(to) + ", \"code\": " + std::to_string(a.value) + "}";
            break;
        case Format::Csv:
            print(m_env.out, "%s,%s,%s,%u\n", CsvField(a.parameter.name()).c_str(), CsvField(from).c_str(),
                  CsvField(to).c_str(), a.value);
            break;
        }
    }
    if (m_opt.format == Format::Json)
        print(m_env.out, "{\"changed\": {%s}}\n", json.c_str());
    if (ok && written.empty())
        print(m_env.err, "mv48t: apply: the module already holds the profile's values\n");
    if (!m_skippedLine.empty()) {
        std::string names;
        for (const std::string& n : m_skippedLine)
            names += (names.empty() ? "" : ", ") + n;
        print(m_env.err, "mv48t: apply: %s left as they are (--line writes them)\n", names.c_str());
    }
    noteRestart(written);
    if (ok && m_opt.verify && !verify(written))
        ok = false;
    return ok ? ExitOk : ExitDevice;
}

int Session::watch()
{
    const std::vector<Parameter> parameters = Expand("temperatures");
    if (m_opt.format == Format::Table) {
        std::string header = padded("time", 23);
        for (const Parameter& p : parameters)
            header += padded(p.name(), 19);
        print(m_env.out, "%s\n", header.c_str());
    } else if (m_opt.format == Format::Csv) {
        std::string header = "time";
        for (const Parameter& p : parameters)
            header += "," + p.name();
        print(m_env.out, "%s\n", header.c_str());
    }
    std::fflush(m_env.out);

    bool ok = true;
    const Micros interval = std::chrono::milliseconds(m_opt.intervalMs);
    Micros next = m_env.lineTime().now();
    for (long n = 0; !m_opt.count || n < *m_opt.count; ++n) {
        if (n > 0) {
            next += interval;
            const Micros now = m_env.lineTime().now();
            if (next < now)
                next = now; // a slow line: the next sample at once, never a burst to catch up
            if (!m_env.pause(next - now))
                break;
        }
        if (m_env.interrupted())
            break;
        const std::string time = m_env.localTime(m_opt.format != Format::Table);
        std::vector<ReadValue> samples;
        ok = read(parameters, samples) && ok;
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
                const ReadValue* s = sampleOf(p);
                const std::string value = s ? JsonValue(*s) : "null";
                line += "," + (value == "null" ? std::string() : value);
            }
            break;
        }
        print(m_env.out, "%s\n", line.c_str());
        std::fflush(m_env.out);
    }
    return ok ? ExitOk : ExitDevice;
}

int Session::detect()
{
    std::vector<PortEntry> candidates;
    if (m_opt.port) {
        const auto port = givenPort();
        if (!port)
            return ExitPort;
        for (const PortEntry& e : m_env.ports())
            if (e.number == *port)
                candidates.push_back(e);
        if (candidates.empty())
            candidates.push_back({*port, *m_opt.port, {}, {}});
    } else {
        candidates = m_env.ports();
    }
    // The window's scan plan on these ports, without the rates the serial library cannot set.
    const ByteArray probe = Device::EncodeProbe();
    ScanPlan plan = ScanPlan::Standard(probe.size() + Modbus::CrcSize);
    plan.ports.clear();
    for (const PortEntry& e : candidates)
        plan.ports.push_back(e.number);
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
        print(m_env.out, "port,device,baud\n");
    int hits = 0;
    for (const int port : plan.ports) {
        const std::string device = deviceOf(port);
        for (const int rate : plan.rates) {
            if (m_env.interrupted())
                break;
            Line line;
            line.port = port;
            line.portName = "COM" + std::to_string(port) + " (" + device + ")";
            line.settings.baudRate = rate;
            line.settings.parity = static_cast<Parity>(m_opt.parity.value_or(0));
            line.settings.stopBits = m_opt.stopBits.value_or(1);
            if (openLine(line, true) != ExitOk) {
                const PortProblem problem = m_env.lastError(port);
                print(m_env.err, "mv48t: detect: %s skipped: %s\n", line.portName.c_str(),
                      problem ? PortProblemMessage(problem).c_str() : "cannot open");
                break;
            }
            // The window's wait for the probe's answer at this rate, unless -t says otherwise.
            m_timing = timingFor(m_opt.timeoutMs.value_or(plan.ReplyWaitMs(rate)));
            m_timing.retries = 0;
            m_master.emplace(m_env.sio(), line.port, m_env.lineTime(), m_timing, traceFunction());
            if (m_opt.verbose)
                print(m_env.err, "mv48t: detect: %s at %d bit/s\n", line.portName.c_str(), rate);
            const Transaction t = transact(probe);
            closeLine();
            if (!t.ok())
                continue;
            ++hits;
            switch (m_opt.format) {
            case Format::Table:
                print(m_env.out, "COM%d  %s  %d bit/s  module answers\n", port, device.c_str(), rate);
                break;
            case Format::Json:
                json += (json.empty() ? "" : ", ") + std::string("{\"port\": ")
                      + JsonString("COM" + std::to_string(port)) + ", \"device\": " + JsonString(device)
                      + ", \"baud\": " + std::to_string(rate) + "}";
                break;
            case Format::Csv: print(m_env.out, "COM%d,%s,%d\n", port, CsvField(device).c_str(), rate); break;
            }
            std::fflush(m_env.out);
            break; // a module answers at one rate: on to the next port
        }
    }
    if (m_opt.format == Format::Json)
        print(m_env.out, "{\"found\": [%s]}\n", json.c_str());
    if (hits == 0) {
        print(m_env.err, "mv48t: detect: no module answered\n");
        return ExitDevice;
    }
    return ExitOk;
}

int Session::command(std::string_view field, std::uint16_t code)
{
    const Parameter p = Device::Param(field);
    if (m_opt.station == 0)
        print(m_env.err, "mv48t: station 0: every module on the line acts on this command\n");
    if (!write({p, code}))
        return ExitDevice;
    switch (m_opt.format) {
    case Format::Table:
        print(m_env.out, "%s%s  done\n", padded(p.name(), 20).c_str(), WrittenText(p, code).c_str());
        break;
    case Format::Json:
        print(m_env.out, "{\"name\": %s, \"code\": %u, \"done\": true}\n", JsonString(p.name()).c_str(), code);
        break;
    case Format::Csv: print(m_env.out, "name,code\n%s,%u\n", p.name().c_str(), code); break;
    }
    if (field == "reset-comm")
        print(m_env.err, "mv48t: the module now answers at 9600 bit/s, 8 N 1, station 1\n");
    return ExitOk;
}

int Session::run()
{
    if (m_opt.help) {
        print(m_env.out, "%s", m_opt.command == Command::None ? Usage().c_str() : CommandUsage(m_opt.command).c_str());
        return ExitOk;
    }
    if (m_opt.version) {
        print(m_env.out, "%s", VersionText().c_str());
        return ExitOk;
    }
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
        status = command("restart", m_opt.code ? static_cast<std::uint16_t>(*m_opt.code) : m_env.restartCode());
        break;
    case Command::ResetComm:
        status = command("reset-comm", m_opt.code ? static_cast<std::uint16_t>(*m_opt.code) : m_env.resetCode());
        break;
    default: break;
    }
    closeLine();
    return status;
}

} // namespace

int Run(const Options& options, Environment& env) { return Session(options, env).run(); }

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
        const ByteArray one = Device::EncodeRead(p, station, resolution);
        spans.push_back({wordAt(one, 2), wordAt(one, 4), p});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });

    std::vector<ReadBlock> blocks;
    int first = 0;
    int end = 0;
    const auto close = [&] {
        if (blocks.empty())
            return;
        const int count = end - first;
        blocks.back().request = {station,
                                 Modbus::ReadHoldingRegisters,
                                 static_cast<std::uint8_t>(first >> 8),
                                 static_cast<std::uint8_t>(first & 0xFF),
                                 static_cast<std::uint8_t>(count >> 8),
                                 static_cast<std::uint8_t>(count & 0xFF)};
    };
    for (const Span& s : spans) {
        if (!blocks.empty() && s.first >= first && s.first + s.count <= end) {
            blocks.back().parameters.push_back(s.p); // already inside
            continue;
        }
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

std::optional<Assignment> ParseAssignment(std::string_view text, std::string& error)
{
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        error = "'" + std::string(text) + "' is not NAME=VALUE";
        return std::nullopt;
    }
    const std::string_view name = text.substr(0, eq);
    const auto p = Device::FindParameter(name);
    if (!p) {
        error = "unknown name '" + std::string(name) + "' (see mv48t set --help)";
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
        text += "    " + JsonString(s.parameter.name()) + ": {\"value\": " + JsonValue(s)
              + ", \"code\": " + std::to_string(CodeOf(s));
        if (!UnitOf(s).empty())
            text += ", \"unit\": " + JsonString(UnitOf(s));
        if (!s.parameter.row->writable)
            text += ", \"read-only\": true";
        text += i + 1 < samples.size() ? "},\n" : "}\n";
    }
    return text + "  }\n}\n";
}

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
        if (!p) {
            entries.error = "unknown parameter '" + name + "'";
            return entries;
        }
        if (!p->row->writable) {
            entries.readOnly.push_back(name);
            continue;
        }
        const Json::Value* value = member.find("value");
        if (!value || (value->kind != Json::Value::Kind::String && value->kind != Json::Value::Kind::Number)) {
            entries.error = name + ": no value (a number or a text)";
            return entries;
        }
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
