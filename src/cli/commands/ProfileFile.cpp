// The text of a profile, for apply and provision.

#include "cli/commands/ProfileFile.h"

#include "core/System.h"

#include <cerrno>
#include <cstring>

namespace Cli {

namespace {

constexpr std::size_t MaxProfileBytes = 1 << 20;

} // namespace

int ReadProfileFile(Session& session, const std::string& path, std::string& text)
{
    const std::string name(CommandName(session.options().command));
    const char* command = name.c_str();
    const auto tooLarge = [&] {
        session.say("%s: '%s' is larger than a profile can be (%zu bytes)", command, path.c_str(), MaxProfileBytes);
        return ExitUsage;
    };
    const auto cannotRead = [&](int error) {
        session.say("%s: cannot read '%s': %s", command, path.c_str(), std::strerror(error));
        return ExitFile;
    };
    std::FILE* in = session.env().in;
    char chunk[4096];
    if (path == "-") {
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
            text.append(chunk, n);
            if (text.size() > MaxProfileBytes)
                return tooLarge();
        }
        if (!std::ferror(in))
            return ExitOk;
        // A read that waits for the text until a stop signal ends it.
        if (session.env().stopSignal()) {
            session.reportStop("nothing written");
            return session.stopStatus();
        }
        return cannotRead(errno ? errno : EIO);
    }
    // A profile is a regular file. The type is known before the open, which would have a device
    // act (a serial port raises its lines); the open does not block, as it would on a FIFO
    // without a writer, and the file opened is checked once more.
    const auto notARegularFile = [&] {
        session.say("%s: '%s' is not a regular file (give - for standard input)", command, path.c_str());
        return ExitFile;
    };
    Sys::FileInfo info{};
    if (Sys::Stat(path, info) != 0)
        return cannotRead(errno);
    if (!S_ISREG(info.st_mode))
        return notARegularFile();
    const int fd = Sys::Open(path, O_RDONLY | Sys::NonBlocking | Sys::NoTerminal);
    if (fd < 0)
        return cannotRead(errno);
    int status = ExitOk;
    if (Sys::Stat(fd, info) != 0) {
        status = cannotRead(errno);
    } else if (!S_ISREG(info.st_mode)) {
        status = notARegularFile();
    } else {
        for (;;) {
            const ssize_t n = Sys::Read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                status = cannotRead(errno);
                break;
            }
            if (n == 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
            if (text.size() > MaxProfileBytes) {
                status = tooLarge();
                break;
            }
        }
    }
    Sys::Close(fd);
    return status;
}

int ReadProfile(Session& session, const std::string& path, ProfileEntries& entries)
{
    std::string text;
    if (const int status = ReadProfileFile(session, path, text); status != ExitOk)
        return status;
    entries = ParseProfile(text);
    if (!entries.error.empty()) {
        session.say("%s: %s: %s", std::string(CommandName(session.options().command)).c_str(), path.c_str(),
                    entries.error.c_str());
        return ExitUsage;
    }
    return ExitOk;
}

} // namespace Cli
