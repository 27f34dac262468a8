/*
 * Writes a text to a path, choosing the way by what the path is now. A regular file or a new name
 * goes through replace, which fills a temporary file and renames it over the target, so a reader
 * finds either the old content or the new. Anything else goes through writeInto, which opens the
 * path itself. Both answer with an error text, empty on success.
 */
#include "cli/OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

namespace {

bool writeAll(int fd, std::string_view text)
{
    // write may take only part of the text: if 4 of 10 bytes go out, the next round sends the
    // other 6. A call interrupted by a signal is simply repeated.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string writeInto(const std::string& path, std::string_view text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::strerror(errno);
    const bool written = writeAll(fd, text);
    // Saved before close, which may change errno; a failed write is reported ahead of a failed
    // close.
    const int error = errno;
    if (::close(fd) != 0 && written)
        return std::strerror(errno);
    return written ? std::string() : std::strerror(error);
}

std::string replace(const std::string& target, std::string_view text, mode_t mode)
{
    const std::filesystem::path file(target);
    const std::filesystem::path folder = file.parent_path();
    // Made in the target's own folder, because rename cannot move a file across file systems.
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    // mkostemp creates the file with mode 0600, hence fchmod. The sync comes before the rename, so
    // that the name does not point to data not yet on disk.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return std::strerror(error);
    }
    // The rename itself lasts once the folder is synced.
    if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace

std::string WriteOutputFile(const std::string& path, std::string_view text)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return writeInto(path, text);
        // Where a symbolic link (or a chain of them) points: that file is replaced, the links stay.
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (!real)
            return std::strerror(errno);
        return replace(real.get(), text, info.st_mode & 07777);
    }
    if (errno != ENOENT)
        return std::strerror(errno);
    if (::lstat(path.c_str(), &info) == 0)
        return writeInto(path, text); // a link to nothing: the file is made where it points
    // umask can only be read by setting it, so the old mask is put back at once. A mask of 022
    // gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return replace(path, text, 0666 & ~mask);
}

} // namespace Cli
