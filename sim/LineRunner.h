#pragma once

#include "serial/LineSettings.h"
#include "sim/ModuleLine.h"
#include "sim/SimulatorLog.h"
#include "sim/TcpListener.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// mv48t-sim's modules at work on the line the program runs on: a pseudo-terminal, a serial device
// or the connections of a TCP port, in real time.

// What the module's line is, and so how its bytes are framed.
enum class Wire {
    PseudoTerminal, // a terminal without a rate of its own: the other side's settings are compared
    Device,         // a serial device: its UART checks the settings
    RtuOverTcp,     // a connection that carries RTU frames as they are
    ModbusTcp,      // a connection that carries ADUs
};

// How a run on a line ended.
enum class Ending { Stopped, Failed, Disconnected };

// The faults a run goes through: the module's line has the current one, and each SIGUSR1 moves on
// to the next, also between the connections of a network line.
class FaultCycle {
public:
    FaultCycle(std::vector<ModuleLine*> lines, SimulatorLog& log, std::vector<LineFault> faults);
    void next();

private:
    const std::vector<ModuleLine*> m_lines;
    SimulatorLog& m_log;
    const std::vector<LineFault> m_faults;
    std::size_t m_index = 0;
};

// The modules on the line at fd (the first one's line settings are a serial device's) until a
// stop signal arrives on signalFd, the deadline passes or a network line's connection ends.
// SIGUSR1 moves on to the next fault, SIGUSR2 calls swapModule for the next module.
Ending RunLine(const std::vector<ModuleLine*>& lines, int fd, Wire wire, SimulatorLog& log, FaultCycle& faults,
               const std::function<void()>& swapModule, int signalFd, std::optional<std::uint64_t> deadlineUs);

// The module behind a device server or gateway: one connection at a time, each served until it
// ends; answers the exit status.
int ServeConnections(TcpListener& listener, ModuleLine& line, Wire wire, SimulatorLog& log, FaultCycle& faults,
                     const std::function<void()>& swapModule, int signalFd, std::optional<std::uint64_t> deadlineUs);

// "9600 baud 8N1", and ", station 1" unless station is negative.
std::string DescribeLine(const LineSettings& s, int station);

// The steady clock in microseconds, the time base of the deadlines and of the bytes' times.
std::uint64_t SteadyUs();
