#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line of mv48t: a command, its arguments and the options, checked before anything
// opens a port. Plain C++, so that every rule is tested on its own.
namespace Cli {

// Exit status by kind of outcome.
enum Exit : int {
    ExitOk = 0,
    ExitDevice = 1, // the module refused, did not answer, or answered something else
    ExitUsage = 2,  // a bad command line or a bad value: nothing was sent
    ExitPort = 3,   // the port could not be opened
    ExitFile = 4,   // a file could not be read or written: a profile, dump's --output, standard output
    ExitSensor = 5, // every request was answered, but a value read is the module's sensor-error code
    // A stop signal came before the command was done: 128 and the signal's number, as a shell
    // tells a program the signal ended. Nothing was cut in the middle of a frame.
    ExitInterrupted = 130, // SIGINT (Ctrl-C)
    ExitTerminated = 143,  // SIGTERM
};

enum class Command {
    None,
    Ports,
    Get,
    Set,
    Dump,
    Apply,
    Watch,
    Detect,
    Scan,
    Read,
    Write,
    Restart,
    ResetComm,
    Provision
};

enum class Format { Table, Json, Csv };

struct Options {
    Command command = Command::None;
    std::vector<std::string> arguments; // names, NAME=VALUE pairs, the profile file, registers

    // Line and request settings; unset ones come from the window's settings or their defaults.
    std::optional<std::string> port; // "COM3" or a device path
    std::optional<int> baud;
    std::optional<int> parity;   // 0 none, 1 odd, 2 even (the window's PC list)
    std::optional<int> stopBits; // 1 or 2
    int station = 1;
    std::optional<int> timeoutMs; // --timeout MS, or -o SECONDS
    int retries = 0;
    Format format = Format::Table;
    bool verbose = false;
    bool hundredths = false; // channel temperatures in hundredths
    bool ascii = false;      // list values by their ASCII words, not the window's texts

    bool verify = false;               // set, apply
    bool all = false;                  // apply: every writable value, not only those that differ
    bool line = false;                 // apply: also the module's line settings and station
    std::vector<int> stations;         // apply: each of these in turn, not the station of -a
    std::optional<std::string> output; // dump
    int intervalMs = 1000;             // watch
    std::optional<long> count;         // watch; provision: modules
    std::optional<int> startStation;   // provision: the station given to the first module
    std::optional<std::string> log;    // provision: the CSV log
    std::optional<unsigned> code;      // restart, reset-comm
    bool force = false;                // write, apply: what the map would not write
    bool check = false;                // ports: connect to the network ports

    // scan: every rate of the module (else the one chosen), every parity (else the one chosen),
    // the stations of the sweep (given: swept at every line setting), the wait for a reply.
    bool allRates = false;
    bool allParities = false;
    bool sweep = false;
    int firstStation = 1;
    int lastStation = 247;
    std::optional<int> waitMs;

    bool help = false; // of the command, or of the program without one
    bool version = false;
};

struct Parsed {
    Options options;
    std::string error; // empty when the command line holds together
};

Parsed ParseCommandLine(const std::vector<std::string_view>& args);

// The command's name as typed; "" for None.
std::string_view CommandName(Command command);

// The program's help (every command and option) and one command's help, within 80 columns.
std::string Usage();
std::string CommandUsage(Command command);
std::string VersionText();

} // namespace Cli
