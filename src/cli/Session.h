#pragma once

#include "cli/Environment.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Values.h"
#include "core/System.h"
#include "modbus/Master.h"
#include "serial/LineSettings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What every command of mv48t stands on: the port and its line (chosen from -p or the window's
// settings, opened, with the master and its trace), the stop at a silent module or a stop
// signal, standard output with its first failure kept, messages and progress on standard error,
// and the reads and writes of parameters that several commands share.
namespace Cli {

// The port and the line settings of one run.
struct Line {
    int port = 0;
    std::string portName; // "COM1 (/dev/pts/3)"
    std::string device;   // "/dev/pts/3", "mbtcp://10.0.0.20"
    LineSettings settings;
    // Where the rate came from, as the messages name it ("the default"); empty when -b gave it or
    // a command tries it among others.
    std::string rateOrigin;

    // A serial device server's or a gateway's: the line settings mean nothing here.
    bool network() const;
    // A Modbus TCP gateway's, whose frames are told apart by their headers, not by silence.
    bool modbusTcp() const;
    // "9600 bit/s (the default)".
    std::string rateText() const;
};

class Session {
public:
    Session(const Options& options, Environment& env);

    const Options& options() const { return m_opt; }
    Environment& env() { return m_env; }
    std::uint8_t station() const { return static_cast<std::uint8_t>(m_station); }
    // The station of the requests from now on, whose first request tells again whether a module
    // is there (apply --stations).
    void useStation(int station);
    Device::ChannelResolution resolution() const;
    // How tables and messages show values: --ascii's words, else the window's texts.
    Wording wording() const { return m_opt.ascii ? Wording::Ascii : Wording::Window; }

    // Standard output, and the records of a command in the format of the options.
    Printer& printer() { return m_printer; }
    std::unique_ptr<Output> output(const Layout& layout) { return MakeOutput(m_opt.format, layout, m_printer); }
    // A line on standard error, after "mv48t: ".
    void say(const char* format, ...) __attribute__((format(MV48T_PRINTF, 2, 3)));
    // What a long command does now, on a terminal's standard error; nothing with -v, whose trace
    // says it.
    void progress(const std::string& text);
    // Takes the progress line away.
    void clearProgress();

    // Chooses the port (-p, else the device the window opened last) and the line settings, and
    // opens it; ExitOk, or the status once said why not. The rate is -b's, else the one a module
    // answered the window at on this device, else 9600.
    int openChosenLine();
    // The same choice without the open (a scan opens the port itself).
    int chooseLine();
    // Opens the line; `quiet` leaves a failure unsaid.
    int openLine(const Line& line, bool quiet = false);
    void closeLine();
    bool isOpen() const { return m_open; }
    const Line& line() const { return m_line; }
    // The master's timing on the open line; timeoutMs, when given, before the options' timeout and
    // the window's setting.
    Modbus::MasterTiming timingFor(std::optional<int> timeoutMs) const;
    // A master of its own timing on the open line (detect's wait at each rate).
    void useTiming(const Modbus::MasterTiming& timing);

    // The ports of the port map, or the one of -p (said why not and nullopt when it names none).
    std::optional<std::vector<PortEntry>> portsOfCommand();
    // How the output names a port: the device path -p gave, else its COM number.
    std::string portLabel(int port) const;

    // With -v, the trace line of an event on the line at the moment `at`.
    void trace(Micros at, const Modbus::LineEvent& event, Micros timeout);

    // One request on the open line, traced with -v.
    Modbus::Transaction transact(const ByteArray& request);
    // Reads the parameters; false when some could not be read (reported on stderr). With
    // `showProgress`, a read of several requests shows each on a terminal.
    bool read(const std::vector<Device::Parameter>& parameters, std::vector<ReadValue>& samples,
              bool showProgress = false);
    bool write(const Assignment& a);
    // Writes the assignments in turn, showing "COMMAND: writing 2 of 5: NAME" when there are several,
    // and calls `written` with the index of each write the module answered. Stops at the first
    // that fails: the number of writes answered.
    std::size_t writeEach(const std::string& command, const std::vector<Assignment>& assignments,
                          const std::function<void(std::size_t)>& written);
    // Says what kept a request from its answer, with the hint when no module answered at all.
    void failure(const std::string& what, const Modbus::Transaction& t);

    // What a read-back of a written value found.
    enum class Check { Verified, Unreadable, Failed };
    Check verify(const Assignment& a);
    // True unless a value read back differs or could not be read; one that cannot be read back is said.
    bool verify(const std::vector<Assignment>& written);
    // Names the written settings that the module uses only after it restarts.
    void noteRestart(const std::vector<Assignment>& written);

    // A stop signal cut a request short: nothing more is sent.
    bool interrupted() const { return m_interrupted; }
    // The command's first request got no byte in reply: no module at this station and rate, and
    // nothing more is sent.
    bool noModule() const { return m_noModule; }
    // A request found the port failed (its device gone): it is open no more.
    bool portFailed() const { return m_portFailed; }
    // The write that went out as the stop signal came, whose answer was not awaited.
    const std::optional<std::string>& sentUnanswered() const { return m_sentUnanswered; }
    // After a stop signal cut a request short: says so, with what was left undone.
    void reportStop(const std::string& undone);
    // What a stop left undone of the writes: those not made, or else the read-back of those made.
    std::string unwrittenText(const std::vector<std::string>& unwritten) const;
    int stopStatus() const;

private:
    // The port that -p names; says why not and answers nullopt when it names none.
    std::optional<int> givenPort();
    Modbus::Master::Trace traceFunction();

    const Options& m_opt;
    Environment& m_env;
    Progress m_progress;
    Printer m_printer;
    Micros m_start;
    Line m_line;
    int m_station;
    bool m_open = false;
    std::optional<Modbus::Master> m_master;
    Modbus::MasterTiming m_timing;
    bool m_portFailed = false;
    bool m_interrupted = false;
    int m_requests = 0;        // requests begun, over the whole command
    bool m_heardReply = false; // a byte of a reply came during the present request
    bool m_noModule = false;
    std::optional<std::string> m_sentUnanswered;
};

} // namespace Cli
