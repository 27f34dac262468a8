#pragma once

#include "core/ByteArray.h"
#include "cli/Options.h"
#include "modbus/Master.h"
#include "serial/PortProblem.h"
#include "device/RegisterMap.h"
#include "cli/Values.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Sio;

// The commands of mv48t over the serial library and the register map. What lies outside (the
// serial library, time, the port map, the window's saved settings, signals) comes through an
// Environment, so the commands stay free of Qt.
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

// The port the window opened last, as it named it then.
struct SavedPort {
    std::string name;   // COM2
    std::string device; // /dev/ttyUSB1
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

    // The window's settings: the port it opened last (nullopt when it saved none), the position
    // in its rate list, the reply timeout, the module's command codes.
    virtual std::optional<SavedPort> savedPort() = 0;
    virtual std::optional<int> savedBaudPosition() = 0;
    virtual int replyTimeoutMs() = 0;
    virtual std::uint16_t restartCode() = 0;
    virtual std::uint16_t resetCode() = 0;

    // Waits; false when a stop signal came before or during the wait.
    virtual bool pause(Micros duration) = 0;
    // The signal that asked the program to stop (SIGINT, SIGTERM); 0 while none has come.
    virtual int stopSignal() = 0;
    // The present local time: "2026-03-01 14:05:09.250", or ISO 8601 "2026-03-01T14:05:09.250+01:00".
    virtual std::string localTime(bool iso) = 0;

    std::FILE* in = stdin; // apply -
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// Runs the command; answers the exit status.
int Run(const Options& options, Environment& env);

// One read request of contiguous registers and the parameters it holds.
struct ReadBlock {
    ByteArray request; // without its CRC
    std::vector<Device::Parameter> parameters;
};
// The reads that fetch the parameters: registers that follow each other in the map go in one
// request, up to the 125 registers a Modbus read may ask.
std::vector<ReadBlock> PlanReads(const std::vector<Device::Parameter>& parameters, std::uint8_t station,
                                 Device::ChannelResolution resolution);

// A parsed NAME=VALUE: the parameter and the raw register value, or why it cannot be written.
struct Assignment {
    Device::Parameter parameter;
    std::uint16_t value = 0;
};
std::optional<Assignment> ParseAssignment(std::string_view text, std::string& error);

// The line text of a port problem, in English: "/dev/ttyUSB0: permission denied (join the dialout group)".
std::string PortProblemMessage(const PortProblem& problem);

// The JSON profile of a whole configuration, and the assignments a profile asks for. A writable
// value that apply could not take back as a value (a code outside its list, a rate a PC cannot
// use) is written as null with its code, and apply writes that code as it stands.
std::string ProfileJson(const std::vector<ReadValue>& samples);
struct ProfileEntries {
    std::vector<Assignment> writable;  // in profile order
    std::vector<std::string> readOnly; // names skipped as read-only
    std::string error;
};
ProfileEntries ParseProfile(std::string_view text);

} // namespace Cli
