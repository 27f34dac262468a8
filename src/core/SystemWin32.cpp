#include "core/System.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>

#include <io.h>
#include <windows.h>

namespace Sys {

namespace {

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
    return text;
}

unsigned clampedSize(std::size_t size) { return static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)); }

void (*g_onStop)(int) = nullptr;
volatile LONG g_stopRequests = 0;

// Runs on a thread of its own that the console starts. Ctrl-C is SIGINT, Ctrl-Break, a closed
// console window, a log-off and a shut-down are SIGTERM. A second request goes on to the default
// handler, which ends the program.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (InterlockedIncrement(&g_stopRequests) > 1 || !g_onStop)
        return FALSE;
    g_onStop(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

} // namespace

std::tm LocalTime(std::time_t seconds)
{
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}

long UtcOffsetSeconds(std::time_t seconds)
{
    std::tm local = LocalTime(seconds);
    return static_cast<long>(_mkgmtime(&local) - seconds);
}

int Open(const std::string& path, int flags, int mode)
{
    return ::_wopen(wide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

ssize_t Read(int fd, void* data, std::size_t size) { return ::_read(fd, data, clampedSize(size)); }
ssize_t Write(int fd, const void* data, std::size_t size) { return ::_write(fd, data, clampedSize(size)); }
int Close(int fd) { return ::_close(fd); }

int Truncate(int fd, std::uint64_t size)
{
    const errno_t error = ::_chsize_s(fd, static_cast<long long>(size));
    errno = error;
    return error == 0 ? 0 : -1;
}

int Stat(const std::string& path, FileInfo& info) { return ::_wstat64(wide(path).c_str(), &info); }
int Stat(int fd, FileInfo& info) { return ::_fstat64(fd, &info); }
int Sync(int fd) { return ::_commit(fd); }
int Remove(const std::string& path) { return ::_wremove(wide(path).c_str()); }

int Rename(const std::string& from, const std::string& to)
{
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND   ? ENOENT
          : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
          : error == ERROR_DISK_FULL                                         ? ENOSPC
                                                                             : EIO;
    return -1;
}

// Windows raises no signal for a pipe without a reader: the write fails with EPIPE (or EINVAL).
ssize_t WriteToPipe(int fd, const void* data, std::size_t size) { return Write(fd, data, size); }
void IgnoreBrokenPipes() {}

void OnStopRequest(void (*onStop)(int signal))
{
    g_onStop = onStop;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool IsTerminal(int fd) { return ::_isatty(fd) != 0; }

// Windows gives files and devices handles, not the lowest free number: a closed standard stream
// is never taken by a port.
void OccupyClosedStandardStreams() {}

} // namespace Sys
