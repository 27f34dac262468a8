// The progress line of long commands: overwritten in place on a terminal's standard error and
// cleared before anything else is written there, nothing at all when standard error is no
// terminal. The line's form on its own, then detect in-process on a simulated line.

#include "cli/Output.h"
#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The text written to a stream by what `write` does with it.
template <typename Write>
std::string written(Write write)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    write(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(Progress, OverwrittenInPlaceAndClearedOnATerminalOnly)
{
    const auto steps = [](bool terminal) {
        return written([&](std::FILE* stream) {
            Cli::Progress progress(stream, terminal);
            progress.show("detect: COM1 at 300 bit/s");
            progress.show("detect: COM1 at 600 bit/s");
            progress.clear();
            progress.clear(); // nothing shows: nothing to clear
        });
    };
    EXPECT_EQ(steps(true), "\rdetect: COM1 at 300 bit/s\033[K\rdetect: COM1 at 600 bit/s\033[K\r\033[K");
    EXPECT_EQ(steps(false), "");
}

// A line wider than a terminal would wrap, and its carriage return would go back to the second
// half only: it is cut within 79 columns, between whole characters.
TEST(Progress, AWideLineIsCutBetweenCharacters)
{
    std::string wide;
    for (int i = 0; i < 50; ++i)
        wide += "温"; // two columns each
    const std::string text = written([&](std::FILE* stream) { Cli::Progress(stream, true).show("a" + wide); });
    std::string expected = "\ra";
    for (int i = 0; i < 39; ++i)
        expected += "温";
    EXPECT_EQ(text, expected + "\033[K");
}

TEST(Progress, DetectShowsEachPortAndRateAndClearsTheLineBeforeItsResult)
{
    SimEnvironment env;
    env.errIsTerminal = true;
    env.errorsWithOutput = true;
    const SimEnvironment::Outcome r = env.run({"detect", "--timeout", "50"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.out;
    for (const char* rate : {"300", "1200", "4800", "9600"})
        EXPECT_NE(r.out.find(std::string("\rmv48t: detect: COM1 (/dev/ttySIM0) at ") + rate + " bit/s\033[K"),
                  std::string::npos)
            << rate << "\n"
            << r.out;
    EXPECT_NE(r.out.find("9600 bit/s\033[K\r\033[KCOM1  /dev/ttySIM0  9600 bit/s  module answers\n"), std::string::npos)
        << r.out;
}

TEST(Progress, NothingOnAStandardErrorThatIsNoTerminal)
{
    for (const std::vector<std::string_view>& words : {std::vector<std::string_view>{"detect", "--timeout", "50"},
                                                       {"dump"},
                                                       {"get", "all"},
                                                       {"scan", "--to", "3"}}) {
        SimEnvironment env;
        const SimEnvironment::Outcome r = env.run(words);
        EXPECT_EQ(r.status, Cli::ExitOk) << words.front() << ": " << r.err;
        EXPECT_EQ(r.err, "") << words.front();
    }
}

// Watch prints as it goes: its reads show no progress.
TEST(Progress, NoneForWatch)
{
    SimEnvironment env;
    env.errIsTerminal = true;
    const SimEnvironment::Outcome r = env.run({"watch", "-n", "2"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_EQ(r.err, "");
}

// With -v the trace tells what goes on, and no progress line cuts into it.
TEST(Progress, NoneUnderTheTrace)
{
    SimEnvironment env;
    env.errIsTerminal = true;
    const SimEnvironment::Outcome r = env.run({"get", "all", "-v"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

TEST(Progress, ALongReadShowsEachRequestOnATerminal)
{
    SimEnvironment env;
    env.errIsTerminal = true;
    const SimEnvironment::Outcome r = env.run({"dump"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    EXPECT_EQ(r.err.rfind("\rmv48t: dump: reading 1 of ", 0), 0U) << r.err;
    // Cleared once the reads are done, before the profile is written.
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K") << r.err;
}

// The scan shows the line settings it is at, the station, what it found so far and the time left,
// and clears the line before each find and each message it prints.
TEST(Progress, TheScanShowsWhereItIsWhatItFoundAndTheTimeLeft)
{
    SimEnvironment env;
    env.errIsTerminal = true;
    env.errorsWithOutput = true;
    const SimEnvironment::Outcome r = env.run({"scan", "--all-rates", "--to", "3"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.out;
    for (const char* shown : {"\rmv48t: scan: 300 bit/s 8N1 (1 of 10), station 1, 0 found, about ",
                              "\rmv48t: scan: 9600 bit/s 8N1 (6 of 10), station 00, 0 found, about ",
                              "\rmv48t: scan: 9600 bit/s 8N1 (6 of 10), station 2, 1 found, about ",
                              "\rmv48t: scan: 115200 bit/s 8N1 (10 of 10), station 3, 1 found, about 1 s left\033[K"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    EXPECT_NE(r.out.find("\033[K\r\033[KCOM1  station 1    9600 bit/s   8N1  hardware id "), std::string::npos)
        << r.out;
    // Where no module answered station 00, once, above the progress line, which has no room for it.
    const std::string otherDevices =
        "mv48t: scan: no module answered station 00 at 300 bit/s 8N1, so none is there: "
        "the sweep looks for other devices, 186 ms a station (--wait MS for slower ones)\n";
    EXPECT_NE(r.out.find(otherDevices), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("for other devices", r.out.find(otherDevices) + otherDevices.size()), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "\r\033[K") << r.out;
}

} // namespace
