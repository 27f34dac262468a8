#pragma once

#include "modbus/Master.h"
#include "serial/PortProblem.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Sio;

// What lies outside the commands of mv48t: the serial library, time, the port map, the window's
// saved settings, signals and the standard streams. The program brings them over Qt; tests bring
// a simulated line on virtual time.
namespace Cli {

// Time at the line, and its durations, are the master's.
using Modbus::LineTime;
using Modbus::Micros;

struct PortEntry {
    int number = 0;      // COMn
    std::string device;  // /dev/ttyUSB0
    std::string byId;    // its /dev/serial/by-id name, if any
    std::string adapter; // what the system knows of it: "FT232R USB UART (FTDI), USB 0403:6001"
};

// The port the window opened last, as it named it then, and the PC rate at which a module
// answered the window there, if one has.
struct SavedPort {
    std::string name;   // COM2
    std::string device; // /dev/ttyUSB1
    std::optional<int> answeredRate = std::nullopt;
};

class Environment {
public:
    virtual ~Environment() = default;

    virtual Sio& sio() = 0;
    virtual LineTime& lineTime() = 0;
    // Why the port's last open or setting failed.
    virtual PortProblem lastError(int port) = 0;
    // The port map, ascending.
    virtual std::vector<PortEntry> ports() = 0;
    // The port a --port text names ("COM3" or a device path); nullopt with the reason otherwise.
    virtual std::optional<int> portNamed(std::string_view text, std::string& why) = 0;

    // The window's settings: the port it opened last (nullopt when it saved none), the reply
    // timeout, the module's command codes.
    virtual std::optional<SavedPort> savedPort() = 0;
    virtual int replyTimeoutMs() = 0;
    virtual std::uint16_t restartCode() = 0;
    virtual std::uint16_t resetCode() = 0;

    // Waits; false when a stop signal came before or during the wait.
    virtual bool pause(Micros duration) = 0;
    // The signal that asked the program to stop (SIGINT, SIGTERM); 0 while none has come.
    virtual int stopSignal() = 0;
    // The present local time in ISO 8601, to the millisecond: "2026-03-01T14:05:09.250+01:00".
    virtual std::string localTime() = 0;

    std::FILE* in = stdin; // apply -
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // Standard error is a terminal: long commands show their progress there.
    bool errIsTerminal = false;
};

} // namespace Cli
