#pragma once

#include "modbus/Master.h"
#include "serial/PortProblem.h"

#include <string>

// The command line's words for what happens on the line, in English: why a port cannot be used,
// why a request got no answer, and the lines of the trace that -v prints.
namespace Cli {

// What kept a request from its answer, in one line with the raw bytes: "no reply within 1000 ms",
// "CRC error in 01 03 02 00 01 00 00", "exception 02 (illegal data address): 01 83 02 C0 F1". More
// than one attempt is counted: "no reply within 1000 ms (3 attempts)".
std::string ErrorText(const Modbus::Error& error, Modbus::Micros timeout, int attempts);

// The trace line of an event: "TX 01 03 00 1E 00 01 E4 0C", "RX 01 83 02 C0 F1  (exception)",
// "-- dropped 2 stray bytes: 55 AA", "-- no reply within 1000 ms".
std::string LineEventText(const Modbus::LineEvent& event, Modbus::Micros timeout);

// What keeps a port from use: "busy (open in another program)"; "ok" for none.
std::string PortProblemKindText(PortProblem::Kind kind);
// The line text of a port problem: "/dev/ttyUSB0: permission denied (join the dialout group)".
std::string PortProblemMessage(const PortProblem& problem);

} // namespace Cli
