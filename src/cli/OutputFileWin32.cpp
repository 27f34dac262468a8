#include "cli/OutputFile.h"

#include "core/System.h"

#include <cerrno>
#include <cstring>

#include <windows.h>

namespace Cli {

namespace {

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = Sys::Write(fd, text.data(), text.size());
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string writeInto(const std::string& path, std::string_view text)
{
    const int fd = Sys::Open(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return std::strerror(errno);
    const bool written = writeAll(fd, text);
    const int error = errno;
    if (Sys::Close(fd) != 0 && written)
        return std::strerror(errno);
    return written ? std::string() : std::strerror(error);
}

// A new file beside the target, named after it and this process, is written, synced and moved over
// the target in one step.
std::string replace(const std::string& target, std::string_view text)
{
    const std::size_t nameStart = target.find_last_of("\\/:") + 1; // 0 when there is no folder
    const std::string stem = target.substr(0, nameStart) + "." + target.substr(nameStart) + "."
                           + std::to_string(GetCurrentProcessId()) + ".";
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = stem + std::to_string(attempt);
        fd = Sys::Open(temporary, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return std::strerror(errno);
    bool ok = writeAll(fd, text) && Sys::Sync(fd) == 0;
    int error = errno;
    if (Sys::Close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && Sys::Rename(temporary, target) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        Sys::Remove(temporary);
        return std::strerror(error);
    }
    return {};
}

} // namespace

// A regular file, or one that does not exist yet, is replaced; a device (COM1, NUL) is written into.
std::string WriteOutputFile(const std::string& path, std::string_view text)
{
    Sys::FileInfo info{};
    if (Sys::Stat(path, info) == 0)
        return S_ISREG(info.st_mode) ? replace(path, text) : writeInto(path, text);
    if (errno != ENOENT)
        return std::strerror(errno);
    return replace(path, text);
}

} // namespace Cli
