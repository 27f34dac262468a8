/*
 * Carries out the system calls of Sys on POSIX, mostly by passing them straight on with their
 * result and errno. The exceptions deal with state the whole process shares: signal handling,
 * descriptors passed on to other programs, and the numbers of the standard streams.
 */
#include "core/System.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <unistd.h>

namespace Sys {

std::tm LocalTime(std::time_t seconds)
{
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

long UtcOffsetSeconds(std::time_t seconds) { return LocalTime(seconds).tm_gmtoff; }

int Open(const std::string& path, int flags, int mode)
{
    // O_CLOEXEC is set in the same call, so no program started from another thread can inherit the
    // descriptor in between.
    return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
}

ssize_t Read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }
ssize_t Write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int Close(int fd) { return ::close(fd); }
int Truncate(int fd, std::uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
int Stat(const std::string& path, FileInfo& info) { return ::stat(path.c_str(), &info); }
int Stat(int fd, FileInfo& info) { return ::fstat(fd, &info); }
int Sync(int fd) { return ::fsync(fd); }
int Rename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }
int Remove(const std::string& path) { return std::remove(path.c_str()); }

// SIGPIPE is held back for the write and, when the write raised it, taken.
ssize_t WriteToPipe(int fd, const void* data, std::size_t size)
{
    sigset_t sigpipe;
    sigset_t before;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe, &before);
    const ssize_t n = ::write(fd, data, size);
    // Kept because the signal calls below may change errno, which the caller reads.
    const int error = errno;
    if (n < 0 && error == EPIPE) {
        // With a zero timeout this returns at once even when no SIGPIPE is pending, as when the
        // program ignores it. One left pending would be delivered as soon as the old mask is back.
        const timespec noWait{};
        sigtimedwait(&sigpipe, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }
void IgnoreFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

void OnStopRequest(void (*onStop)(int signal))
{
    struct sigaction action {};
    action.sa_handler = onStop;
    // The handler gives way to the default action when it is called, so the same signal a second
    // time ends the program. Without SA_RESTART, a read or write the signal interrupts can fail
    // with EINTR, which callers must expect.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// With argc 0 the range is empty instead of starting past its end.
std::vector<std::string> Arguments(int argc, char* argv[]) { return {argv + std::min(argc, 1), argv + argc}; }

bool WriteText(std::FILE* stream, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

// The lowest free number is the one taken, so the streams are opened in order.
void OccupyClosedStandardStreams()
{
    // Each stream is opened in the direction it is not used for, so reading standard input or
    // writing standard output still fails, as on a closed stream.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
}

} // namespace Sys
