// The command line of mv48t: what each form means, and what it refuses before any port opens.

#include "cli/Options.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

Cli::Parsed parse(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    std::vector<std::string_view> args(words.begin(), words.end());
    return Cli::ParseCommandLine(args);
}

TEST(Options, ShortAndLongFormsMeanTheSame)
{
    for (const char* line :
         {"get -p COM2 -b 19200 -a 7 -t 250 --retries 2 --csv -v ch1.type",
          "get --port COM2 --baud=19200 --station 7 --timeout=250 --retries=2 --csv --verbose ch1.type",
          "-pCOM2 -b19200 get -a7 -t250 --retries 2 ch1.type --csv -v"}) {
        const Cli::Parsed p = parse(line);
        ASSERT_EQ(p.error, "") << line;
        EXPECT_EQ(p.options.command, Cli::Command::Get);
        EXPECT_EQ(p.options.port, "COM2");
        EXPECT_EQ(p.options.baud, 19200);
        EXPECT_EQ(p.options.station, 7);
        EXPECT_EQ(p.options.timeoutMs, 250);
        EXPECT_EQ(p.options.retries, 2);
        EXPECT_EQ(p.options.format, Cli::Format::Csv);
        EXPECT_TRUE(p.options.verbose);
        EXPECT_EQ(p.options.arguments, std::vector<std::string>{"ch1.type"});
    }
}

TEST(Options, CommandOptions)
{
    Cli::Parsed p = parse("watch -i 250 -n 3 --json");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.intervalMs, 250);
    EXPECT_EQ(p.options.count, 3);
    p = parse("apply profile.json --verify --all --line --parity even --stop-bits 2");
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.options.verify && p.options.all && p.options.line);
    EXPECT_EQ(p.options.parity, 2);
    EXPECT_EQ(p.options.stopBits, 2);
    p = parse("set ch2.offset=-1.5"); // a value that starts with a minus sign is no option
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.arguments, std::vector<std::string>{"ch2.offset=-1.5"});
    p = parse("restart --code 0x1234 -a 0");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.code, 0x1234u);
    EXPECT_EQ(p.options.station, 0);
    EXPECT_TRUE(parse("get --help").options.help);
    EXPECT_TRUE(parse("--help").options.help);
}

class Refused : public ::testing::TestWithParam<const char*> {};

TEST_P(Refused, WithAMessage) { EXPECT_NE(parse(GetParam()).error, "") << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Cases, Refused,
                         ::testing::Values("", "fetch all", "get", "set", "apply", "apply a.json b.json", "dump extra",
                                           "get all --frobnicate", "get all -a 248", "get all -a 0", "get all -a x",
                                           "get all -t 0", "get all --parity mark", "get all --stop-bits 1.5",
                                           "get all -b", "get all --verify", "dump --all", "watch -n 0", "watch -i 5",
                                           "set a=1 -o x", "ports --code 1", "restart --code 0x10000", "get all -vx",
                                           "get --json=1 all"),
                         [](const auto& row) { return CaseName(row.param); });

TEST(Options, HelpNamesEveryCommandAndOption)
{
    const std::string usage = Cli::Usage();
    for (const char* word :
         {"ports",     "get",        "set",        "dump",    "apply",     "watch",       "detect",
          "restart",   "reset-comm", "--port",     "--baud",  "--parity",  "--stop-bits", "--station",
          "--timeout", "--retries",  "--json",     "--csv",   "--verbose", "--verify",    "--all",
          "--line",    "--output",   "--interval", "--count", "--code",    "--hundredths"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    EXPECT_NE(Cli::CommandUsage(Cli::Command::Get).find("relay1.high..relay4.high"), std::string::npos);
    EXPECT_EQ(Cli::CommandUsage(Cli::Command::Get).find("channels.offset"), std::string::npos); // write-only
    EXPECT_NE(Cli::CommandUsage(Cli::Command::Set).find("channels.offset"), std::string::npos);
}

// The single-channel offset goes to -a, where the window sends it to station 0: set's help says so
// and names --verify as the way to confirm it.
TEST(Options, SetHelpTellsWhereAChannelOffsetGoes)
{
    const std::string usage = Cli::CommandUsage(Cli::Command::Set);
    for (const char* words : {"A channel's offset (ch1.offset..ch4.offset) goes to the station of -a",
                              "the window sends it to station 0", "--verify reads it back from that station"})
        EXPECT_NE(usage.find(words), std::string::npos) << words << "\n" << usage;
}

} // namespace
