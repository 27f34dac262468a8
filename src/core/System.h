#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// What the programs ask of the operating system beyond standard C++, in one place for Linux and
// Windows: local time, files by UTF-8 path, signals and the console.

// The printf checks of the C library in use: MinGW's "printf" is Microsoft's runtime, whose formats
// lack C99's; clang knows no "gnu_printf".
#if defined(__MINGW32__)
#define MV48T_PRINTF gnu_printf
#else
#define MV48T_PRINTF printf
#endif

namespace Sys {

#ifdef _WIN32
using FileInfo = struct _stat64;
// Windows has no controlling terminal to take, and its files have no non-blocking mode.
inline constexpr int NoTerminal = 0;
inline constexpr int NonBlocking = 0;
#else
using FileInfo = struct stat;
inline constexpr int NoTerminal = O_NOCTTY;
inline constexpr int NonBlocking = O_NONBLOCK;
#endif

// The local time of the moment, and the local time's offset from UTC then, in seconds.
std::tm LocalTime(std::time_t seconds);
long UtcOffsetSeconds(std::time_t seconds);

// open() by a UTF-8 path, with open's flags (O_WRONLY, O_CREAT, O_TRUNC, O_APPEND, NoTerminal,
// NonBlocking): always in binary mode, and not inherited by programs started later. Below 0 with
// errno on failure, as are the others.
int Open(const std::string& path, int flags, int mode = 0666);
ssize_t Read(int fd, void* data, std::size_t size);
ssize_t Write(int fd, const void* data, std::size_t size);
int Close(int fd);
int Truncate(int fd, std::uint64_t size);
int Stat(const std::string& path, FileInfo& info);
int Stat(int fd, FileInfo& info);
// Hands the file's bytes to the disk.
int Sync(int fd);
// Renames a file, replacing one of the new name.
int Rename(const std::string& from, const std::string& to);
int Remove(const std::string& path);
// The path a UTF-8 name stands for (std::filesystem takes a narrow name in Windows' code page).
inline std::filesystem::path Path(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

// Writes to a pipe or a FIFO: when its reader has gone, the write fails with EPIPE instead of
// ending the program.
ssize_t WriteToPipe(int fd, const void* data, std::size_t size);
// From here on, any write to a pipe without a reader fails instead of ending the program.
void IgnoreBrokenPipes();
// From here on, a write beyond the file-size limit (ulimit -f) fails with EFBIG instead of ending
// the program.
void IgnoreFileSizeLimit();

// onStop is called with SIGINT (Ctrl-C) or SIGTERM the first time the program is asked to stop;
// the second request ends the program at once.
void OnStopRequest(void (*onStop)(int signal));

// Whether a window needs a display server (X11, Wayland) that the environment names.
#ifdef _WIN32
inline constexpr bool WindowsNeedDisplayServer = false;
#else
inline constexpr bool WindowsNeedDisplayServer = true;
#endif

// Where the licences of the program and of what ships with it lie, the last line of --version: on
// Windows the zip and the installer put them beside the programs (a Debian package has its
// copyright file).
#ifdef _WIN32
inline constexpr std::string_view LicencesNote = "Licences: LICENSES.txt beside the program\n";
#else
inline constexpr std::string_view LicencesNote{};
#endif

bool IsTerminal(int fd);

// The program's arguments after its name, in UTF-8. Windows hands main() them in its ANSI code
// page, which turns Chinese into question marks on a Western system: there they are taken from the
// UTF-16 command line.
std::vector<std::string> Arguments(int argc, char* argv[]);

// Writes UTF-8 text to a stream. A Windows console is given the characters, since it would show
// the bytes in its own code page; a pipe, a file and a Linux terminal are given the bytes. False,
// with errno, when not all of it was written.
bool WriteText(std::FILE* stream, std::string_view text);
// printf through WriteText.
bool PrintText(std::FILE* stream, const char* format, ...) __attribute__((format(MV48T_PRINTF, 2, 3)));
bool PrintTextV(std::FILE* stream, const char* format, std::va_list args) __attribute__((format(MV48T_PRINTF, 2, 0)));

// A standard stream that was closed is opened on the null device, so that a file or a port the
// program opens later cannot take its number.
void OccupyClosedStandardStreams();

} // namespace Sys
