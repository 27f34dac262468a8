/*
 * Opens a pseudo-terminal at given line settings and keeps a symbolic link to it, whose destructor
 * removes the link only if it still points where make() put it.
 */
#include "sim/PseudoTerminal.h"

#include "sim/TtySettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<PseudoTerminal> OpenPseudoTerminal(const LineSettings& settings, std::string& error)
{
    PseudoTerminal pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0
        || ptsname_r(pty.master, name, sizeof name) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return std::nullopt;
    }
    pty.slavePath = name;
    pty.heldSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.heldSlave < 0 || !SetTtyRaw(pty.heldSlave, settings)) {
        error = "cannot set up " + pty.slavePath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // F_SETFL replaces all the status flags, so the present ones are read and kept.
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return pty;
}

bool Link::make(const std::string& path, const std::string& target, std::string& error)
{
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is found too.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = path + " exists and is not a symbolic link";
            return false;
        }
        unlink(path.c_str()); // a stale link of an earlier run
    }
    if (symlink(target.c_str(), path.c_str()) != 0) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    // Recorded only once the link stands; until then an empty path keeps the destructor from
    // removing anything.
    m_path = path;
    m_target = target;
    return true;
}

Link::~Link()
{
    if (m_path.empty())
        return;
    char points[512] = {};
    // readlink adds no terminating zero; n gives the length.
    const ssize_t n = readlink(m_path.c_str(), points, sizeof points - 1);
    if (n > 0 && m_target == std::string(points, static_cast<std::size_t>(n)))
        unlink(m_path.c_str());
}
