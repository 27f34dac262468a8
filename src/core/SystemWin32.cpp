#include "core/System.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>

#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace Sys {

namespace {

std::wstring wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
    return text;
}

std::string utf8(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string bytes(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    return bytes;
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

// Windows' C library takes no moment before 1970: those are told in the offset of 1970's start.
std::tm beforeEpoch(std::time_t seconds)
{
    const long long local = static_cast<long long>(seconds) + UtcOffsetSeconds(0);
    const long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400; // rounded down
    const long long secondOfDay = local - days * 86400;
    // Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    const long long month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    std::tm tm{};
    tm.tm_year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0) - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    tm.tm_hour = static_cast<int>(secondOfDay / 3600);
    tm.tm_min = static_cast<int>(secondOfDay / 60 % 60);
    tm.tm_sec = static_cast<int>(secondOfDay % 60);
    tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    return tm;
}

} // namespace

std::tm LocalTime(std::time_t seconds)
{
    if (seconds < 0)
        return beforeEpoch(seconds);
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}

long UtcOffsetSeconds(std::time_t seconds)
{
    if (seconds < 0)
        seconds = 0; // as beforeEpoch takes it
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
// Windows has no file-size limit of a process's, nor its signal.
void IgnoreFileSizeLimit() {}

void OnStopRequest(void (*onStop)(int signal))
{
    g_onStop = onStop;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool IsTerminal(int fd) { return ::_isatty(fd) != 0; }

std::vector<std::string> Arguments(int argc, char* argv[])
{
    int count = 0;
    LPWSTR* const arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return {argv + std::min(argc, 1), argv + argc};
    std::vector<std::string> texts;
    for (int i = 1; i < count; ++i)
        texts.push_back(utf8(arguments[i]));
    LocalFree(arguments);
    return texts;
}

bool WriteText(std::FILE* stream, std::string_view text)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // What the stream holds goes first, then the characters, in pieces the console takes whole and
    // never between the halves of a surrogate pair.
    if (std::fflush(stream) != 0)
        return false;
    constexpr std::size_t Piece = 8192;
    const std::wstring characters = wide(text);
    for (std::size_t done = 0; done < characters.size();) {
        std::size_t count = std::min(characters.size() - done, Piece);
        if (count == Piece && IS_HIGH_SURROGATE(characters[done + count - 1]))
            --count;
        DWORD written = 0;
        if (!WriteConsoleW(handle, characters.data() + done, static_cast<DWORD>(count), &written, nullptr)
            || written == 0) {
            errno = EIO;
            return false;
        }
        done += written;
    }
    return true;
}

// Windows gives files and devices handles, not the lowest free number: a closed standard stream
// is never taken by a port.
void OccupyClosedStandardStreams() {}

} // namespace Sys
