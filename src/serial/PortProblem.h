#pragma once

#include <string>

// What went wrong with a port, a serial device or a network line, as the library found it. The
// words for a user belong to the front end; this holds only the kind, the device and a short
// technical detail.
struct PortProblem {
    enum class Kind {
        None,            // nothing failed
        Missing,         // no device at the path, or the port stands for no device
        NoPermission,    // the user may not open the device
        Busy,            // the device is held by another program (or already open here)
        NotATerminal,    // the path names no serial device; detail says what it is
        NameTooLong,     // the path, or a name in it, is longer than the system takes
        Gone,            // the device went away while it was open (an adapter pulled)
        SettingsRefused, // the device did not take a line setting
        BadAddress,      // a network port's name is no address to connect to; detail says why
        Unresolved,      // the host name of a network port does not resolve
        Refused,         // the host refused the connection: nothing listens at its port
        TimedOut,        // the host did not take the connection within the connect timeout
        Unreachable,     // no route to the host or its network
        ConnectionLost,  // the connection dropped while the port was open; the next write connects anew
        Other,           // any other failure of the system or of the device
    };

    Kind kind = Kind::None;
    std::string device; // the device path or network name the port stands for; empty for none
    std::string detail; // e.g. the setting refused ("9600 bit/s") or the system's error text

    explicit operator bool() const { return kind != Kind::None; }
    friend bool operator==(const PortProblem&, const PortProblem&) = default;
};
