#pragma once

#include <string>

// What went wrong with a serial port, as the serial library found it. The words for a user
// belong to the front end; this holds only the kind, the device and a short technical detail.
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
        Other,           // any other failure of the system or of the device
    };

    Kind kind = Kind::None;
    std::string device; // the device path the port stands for; empty when it stands for none
    std::string detail; // e.g. the setting refused ("9600 bit/s") or the system's error text

    explicit operator bool() const { return kind != Kind::None; }
    friend bool operator==(const PortProblem&, const PortProblem&) = default;
};
