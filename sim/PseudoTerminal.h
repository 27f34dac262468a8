#pragma once

#include "serial/LineSettings.h"

#include <optional>
#include <string>

// A new pseudo-terminal for mv48t-sim. The simulator holds its slave side open too, so that the
// terminal lives on between clients and the master never sees a hang-up.
struct PseudoTerminal {
    int master = -1; // non-blocking
    int heldSlave = -1;
    std::string slavePath;
};

// A new pseudo-terminal at these settings; nullopt with the reason in `error`.
std::optional<PseudoTerminal> OpenPseudoTerminal(const LineSettings& settings, std::string& error);

// A symbolic link to the pseudo-terminal, removed when it goes out of scope if it still points there.
class Link {
public:
    Link() = default;
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Makes the link at path, in place of a stale one of an earlier run; false with the reason in
    // `error`.
    bool make(const std::string& path, const std::string& target, std::string& error);

private:
    std::string m_path;
    std::string m_target;
};
