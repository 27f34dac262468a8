// The command line of mv48t: what each form means, and what it refuses before any port opens.

#include "cli/Options.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Feeds command lines, written as plain strings, to Cli::ParseCommandLine and checks the options
// or the error text that come back; no port and no module is involved. The parsing tests share
// parse, which splits a line at white space and hands over the words. An accepted line leaves
// error empty and a refused one puts a message there, so a test that reads options first asserts
// an empty error wherever a refusal would make them meaningless. The last tests search the help
// texts of Cli::Usage and Cli::CommandUsage for fixed phrases instead.
Cli::Parsed parse(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    // There is no quoting here: a case cannot carry an argument that is empty or has a space in
    // it. An empty line gives no words at all, which is how Refused tries the program with no
    // arguments.
    for (std::string w; in >> w;)
        words.push_back(w);
    // The views point into words, so nothing may be added to words after this: a growing vector
    // moves its strings and would leave the views dangling. The arguments the tests compare are
    // std::string, so they outlive words.
    std::vector<std::string_view> args(words.begin(), words.end());
    return Cli::ParseCommandLine(args);
}

TEST(Options, ShortAndLongFormsMeanTheSame)
{
    // The three lines differ in how a value is joined to its option: after a space, after '=' or,
    // for a short form, with nothing between. The last one also puts options before the command
    // and after its argument, so the order must not matter either.
    for (const char* line :
         {"get -p COM2 -b 19200 -P even -s 2 -a 7 --timeout 250 --retries 2 --csv -v ch1.type",
          "get --port COM2 --baud=19200 --parity=even --stop-bits=2 --station 7 --timeout=250 --retries=2 --csv "
          "--verbose ch1.type",
          "-pCOM2 -b19200 -Peven get -s2 -a7 --timeout 250 --retries 2 ch1.type --csv -v"}) {
        const Cli::Parsed p = parse(line);
        // A refused form ends the whole test here, not just this turn of the loop, so the forms
        // after it are not tried; the line in the message tells which one it was.
        ASSERT_EQ(p.error, "") << line;
        EXPECT_EQ(p.options.command, Cli::Command::Get);
        EXPECT_EQ(p.options.port, "COM2");
        EXPECT_EQ(p.options.baud, 19200);
        // Parity is held as a code: 0 for none, 1 for odd, 2 for even.
        EXPECT_EQ(p.options.parity, 2);
        EXPECT_EQ(p.options.stopBits, 2);
        EXPECT_EQ(p.options.station, 7);
        EXPECT_EQ(p.options.timeoutMs, 250);
        EXPECT_EQ(p.options.retries, 2);
        EXPECT_EQ(p.options.format, Cli::Format::Csv);
        EXPECT_TRUE(p.options.verbose);
        // Only the word that belongs to no option is left: neither the command nor a value given
        // after a space, such as the 7 of --station 7, may end up among the arguments.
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
    // The three flags are checked in one expression, so a failure does not tell which of them is
    // missing.
    EXPECT_TRUE(p.options.verify && p.options.all && p.options.line);
    EXPECT_EQ(p.options.parity, 2);
    EXPECT_EQ(p.options.stopBits, 2);
    p = parse("set ch2.offset=-1.5"); // a value that starts with a minus sign is no option
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.arguments, std::vector<std::string>{"ch2.offset=-1.5"});
    // Station 0 is accepted for restart, while RefusalsSayWhatIsWrong has it refused for read,
    // which needs an answer. The code is read as hexadecimal because of its 0x.
    p = parse("restart --code 0x1234 -a 0");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.code, 0x1234u);
    EXPECT_EQ(p.options.station, 0);
    // Only the help flag is checked, not the error: get without an argument is refused when --help
    // is not there, as Refused shows.
    EXPECT_TRUE(parse("get --help").options.help);
    EXPECT_TRUE(parse("--help").options.help);
}

// A parity is told in any case, whole or by its first letter, as mbpoll's -P takes it.
TEST(Options, ParityInAnyCase)
{
    const struct {
        const char* line;
        int parity;
    } cases[] = {
        {"get all --parity none", 0}, {"get all --parity NONE", 0}, {"get all -P None", 0},
        {"get all -P n", 0},          {"get all -P odd", 1},        {"get all --parity=ODD", 1},
        {"get all -P O", 1},          {"get all --parity even", 2}, {"get all --parity EVEN", 2},
        {"get all -PEven", 2},        {"get all -P E", 2},
    };
    for (const auto& c : cases) {
        const Cli::Parsed p = parse(c.line);
        ASSERT_EQ(p.error, "") << c.line;
        EXPECT_EQ(p.options.parity, c.parity) << c.line;
    }
    // The last parity given counts, and a bad one is refused even after a good one.
    EXPECT_EQ(parse("get all -P even --parity odd").options.parity, 1);
    EXPECT_NE(parse("get all -P even --parity mark").error, "");
}

// mbpoll's -t is its data type: here it is refused, never taken as a timeout, and the message
// names the option to use.
TEST(Options, DashTIsRefusedWithTheTimeoutOption)
{
    // The option is tried with its value apart, with its value attached and before the command,
    // since each of these could be read along a different path.
    for (const char* line : {"get all -t 250", "get all -t4", "-t 4 get all"}) {
        const Cli::Parsed p = parse(line);
        // An empty error fails this too, since the phrase is not found in it, so the line proves
        // both the refusal and the advice.
        EXPECT_NE(p.error.find("--timeout MS"), std::string::npos) << line << ": " << p.error;
        // The timeout is an optional, so this asks whether one was set at all; even a timeout of 0
        // would count as set.
        EXPECT_FALSE(p.options.timeoutMs) << line;
    }
}

// -o is the reply timeout in seconds, as mbpoll's; dump's file is --output only, and a dump -o
// that names a file is refused with the option it meant.
TEST(Options, DashOIsTheReplyTimeoutInSeconds)
{
    // Seconds become whole milliseconds: 0.25 gives 250. The least time is 0.001 s, that is 1 ms,
    // so 0.0004 s, which is 0.4 ms, is refused and not rounded to 0. An accepted line has an empty
    // error in this table.
    const struct {
        const char* line;
        std::optional<int> timeoutMs;
        const char* error; // a part of the message when refused
    } cases[] = {
        {"get all -o 0.5", 500, ""},
        {"get all -o 2", 2000, ""},
        {"get all -o0.25", 250, ""},
        {"dump -o 1.5", 1500, ""},
        {"get all -o 0", std::nullopt, "is not a time from 0.001 to 60 s"},
        {"get all -o 61", std::nullopt, "is not a time from 0.001 to 60 s"},
        {"get all -o 0.0004", std::nullopt, "is not a time from 0.001 to 60 s"},
        {"get all -o 1 --timeout 200", std::nullopt, "give the reply timeout once"},
        {"dump -o module.json", std::nullopt, "dump writes its profile to a file with --output module.json"},
    };
    for (const auto& c : cases) {
        const Cli::Parsed p = parse(c.line);
        // A refused line must leave no timeout behind: after -o 1 --timeout 200 neither 1000 nor
        // 200 may remain.
        EXPECT_EQ(p.options.timeoutMs, c.timeoutMs) << c.line;
        // An empty string is found at the start of any text, so for the accepted lines this check
        // passes whatever the message is; the next one catches an unexpected refusal.
        EXPECT_NE(p.error.find(c.error), std::string::npos) << c.line << ": " << p.error;
        EXPECT_EQ(p.error.empty(), std::string(c.error).empty()) << c.line << ": " << p.error;
    }
    const Cli::Parsed p = parse("dump --output module.json");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.output, "module.json");
}

// Register values may be negative, and a word that starts with a minus sign is no option.
TEST(Options, RegistersAndTheirValues)
{
    // The negative numbers stay as text and in their order, and --force after them is still read
    // as an option.
    Cli::Parsed p = parse("write 0x3AC -50 -1 --force");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.command, Cli::Command::Write);
    EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"0x3AC", "-50", "-1"}));
    EXPECT_TRUE(p.options.force);
    // The "--" is dropped and does not count as an argument; the word after it is kept as it
    // stands.
    p = parse("write 30 -- -5");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"30", "-5"}));
    p = parse("read 0 8 -a 3");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"0", "8"}));
    EXPECT_EQ(p.options.station, 3);
}

// The scan's choices: the rates and parities to try, the stations of its sweep (which, once named,
// are swept everywhere), its wait; apply's list of stations, ascending, each once.
TEST(Options, ScanAndApplyToSeveralStations)
{
    // Without --from or --to there is no sweep, and with every parity asked for, the single parity
    // stays unset instead of holding one of the codes.
    Cli::Parsed p = parse("scan -p COM3 --all-rates -P ALL --wait 40 --json");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.command, Cli::Command::Scan);
    EXPECT_TRUE(p.options.allRates && p.options.allParities);
    EXPECT_FALSE(p.options.sweep);
    EXPECT_EQ(p.options.waitMs, 40);
    EXPECT_EQ(p.options.parity, std::nullopt);
    p = parse("scan -P all -P even");
    ASSERT_EQ(p.error, "");
    EXPECT_FALSE(p.options.allParities) << "the last parity given counts";
    EXPECT_EQ(p.options.parity, 2);
    // One end of the range is enough to ask for a sweep; the first station then stays at 1.
    p = parse("scan --to 20");
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.options.sweep);
    EXPECT_EQ(p.options.firstStation, 1);
    EXPECT_EQ(p.options.lastStation, 20);

    // Ranges are spread out, then sorted and freed of repeats: "7,2,2-3" names 7, 2, 2 and 3 and
    // gives 2, 3, 7. 247 is the highest address a list may hold; 1-248 is refused below.
    const struct {
        const char* list;
        std::vector<int> stations;
    } lists[] = {
        {"1-8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1,3,5-7", {1, 3, 5, 6, 7}},
        {"7,2,2-3", {2, 3, 7}},
        {"247", {247}},
    };
    for (const auto& c : lists) {
        p = parse(std::string("apply p.json --stations ") + c.list);
        ASSERT_EQ(p.error, "") << c.list;
        EXPECT_EQ(p.options.stations, c.stations) << c.list;
    }
}

// Options are told in the words of the command line, whichever part of it refuses them.
TEST(Options, RefusalsSayWhatIsWrong)
{
    // Each error is a part of the message, so the rest of its wording is free to change. A station
    // list fails as a whole for a falling range, an empty item or an address outside 1 to 247.
    // "write -1 5" is refused because -1 stands where the address belongs; after the address it is
    // a value.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"get all --verify", "option --verify does not apply to 'get'"},
        {"-n 3 watch", "option -n of 'watch' goes after it: mv48t watch -n"},
        {"get all --frobnicate", "unknown option '--frobnicate' (see mv48t --help)"},
        {"get all -P", "option --parity needs a value"},
        {"get --json=1 all", "option --json takes no value"},
        {"get all --json --csv", "--json excludes --csv"},
        {"get all -P mark -P odd", "--parity: 'mark' is not none, odd or even"},
        {"dump extra", "dump: unexpected argument 'extra'"},
        {"read", "read: give ADDR"},
        {"read 1 2 3", "read: give ADDR"},
        {"write 0x1E", "write: give ADDR and at least one VALUE"},
        {"read 0x1E -a 0", "station 0 reaches every module and is only for writes"},
        {"get all -P all", "--parity all is for scan"},
        {"scan -b 9600 --all-rates", "give -b RATE or --all-rates, not both"},
        {"scan --from 20 --to 10", "scan: --from 20 is after --to 10"},
        {"scan --from 0", "--from: '0' is not a station address from 1 to 247"},
        {"scan --wait 0", "--wait: '0' is not a time from 1 to 5000 ms"},
        {"apply p.json --stations 1-8 -a 3", "give --stations or -a, not both"},
        {"apply p.json --stations 1-8 --line", "--line is refused with --stations"},
        {"apply p.json --stations 8-1", "'8-1' is not a list of stations"},
        {"apply p.json --stations 1,,3", "'1,,3' is not a list of stations"},
        {"apply p.json --stations 0-3", "'0-3' is not a list of stations"},
        {"apply p.json --stations 1-248", "'1-248' is not a list of stations"},
        {"apply p.json --stations 3,", "'3,' is not a list of stations"},
        {"dump --stations 1", "option --stations does not apply to 'dump'"},
        // mbpoll's habits: what mv48t does instead.
        {"read -0 30", "option -0 is not taken: to mbpoll it makes addresses count from 0"},
        {"read -r 31", "option -r is not taken: to mbpoll it is the first register, counted from 1; read ADDR "
                       "takes the address from 0 (mbpoll -r 31 is mv48t read 30)"},
        {"read -r31", "option -r is not taken"},
        {"read 30 -c 4", "option -c is not taken: to mbpoll it is the count"},
        {"get all -m rtu", "option -m is not taken: to mbpoll it is the mode; -p PORT gives it"},
        {"watch -l 500", "option -l is not taken: to mbpoll it is the poll delay; watch -i MS"},
        {"get -1 all", "option -1 is not taken: to mbpoll it means poll once"},
        {"write -1 5", "option -1 is not taken"},
        {"get baud COM3", "get: 'COM3' is a port: give it as -p COM3 (mbpoll takes the device last"},
        {"dump mbtcp://10.0.0.20", "dump: 'mbtcp://10.0.0.20' is a port: give it as -p mbtcp://10.0.0.20"},
        {"set relay1.mode=alarm rtu+tcp://10.0.0.21:4001", "set: 'rtu+tcp://10.0.0.21:4001' is a port"},
#if !defined(_WIN32)
        {"get baud /dev/null", "get: '/dev/null' is a port: give it as -p /dev/null"},
#endif
        {"get all --stations 1-3 -a 2", "get: give --stations or -a, not both"},
    };
    // The second parse runs only when the check fails, to show the message that came instead.
    for (const auto& c : cases)
        EXPECT_NE(parse(c.line).error.find(c.error), std::string::npos) << c.line << ": " << parse(c.line).error;
}

// A negative VALUE of write is a value, not mbpoll's -1.
TEST(Options, WriteTakesNegativeValues)
{
    // The words reach the arguments unchanged: "-0" keeps its sign and is not folded into "0".
    const Cli::Parsed p = parse("write 0x3AC -1 -0");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"0x3AC", "-1", "-0"}));
}

class Refused : public ::testing::TestWithParam<const char*> {};

// Only the presence of a message is checked here; RefusalsSayWhatIsWrong pins the wording. A line
// added below needs no expected text.
TEST_P(Refused, WithAMessage) { EXPECT_NE(parse(GetParam()).error, "") << GetParam(); }

// Some values lie just past a limit: station 248 follows 247, and 0x10000 is 65536, one more than
// 16 bits hold. GoogleTest wants test names that are unique and made of letters, digits and
// underscores, so CaseName must give a different name for each line, the empty one included.
INSTANTIATE_TEST_SUITE_P(Cases, Refused,
                         ::testing::Values("", "fetch all", "get", "set", "apply", "apply a.json b.json", "dump extra",
                                           "get all --frobnicate", "get all -a 248", "get all -a 0", "get all -a x",
                                           "get all --timeout 0", "get all --parity mark", "get all -P x",
                                           "get all --stop-bits 1.5", "get all -s 3", "get all -P", "get all -b",
                                           "get all --verify", "dump --all", "watch -n 0", "watch -i 5", "set a=1 -o x",
                                           "ports --code 1", "restart --code 0x10000", "get all -vx",
                                           "get --json=1 all"),
                         [](const auto& row) { return CaseName(row.param); });

TEST(Options, HelpNamesEveryCommandAndOption)
{
    const std::string usage = Cli::Usage();
    for (const char* word :
         {"ports",      "get",    "set",          "dump",     "apply",       "watch",     "detect",    "restart",
          "reset-comm", "--port", "--baud",       "--parity", "--stop-bits", "--station", "--timeout", "--retries",
          "--json",     "--csv",  "--verbose",    "--verify", "--all",       "--line",    "--output",  "--interval",
          "--count",    "--code", "--hundredths", "read",     "write",       "--force",   "-o SECONDS"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    // Each command's help lists the parameters that command can use, so one that can only be
    // written is missing from get's list and present in set's.
    EXPECT_NE(Cli::CommandUsage(Cli::Command::Get).find("relay1.high..relay4.high"), std::string::npos);
    EXPECT_EQ(Cli::CommandUsage(Cli::Command::Get).find("channels.offset"), std::string::npos); // write-only
    EXPECT_NE(Cli::CommandUsage(Cli::Command::Set).find("channels.offset"), std::string::npos);
}

// read's ADDR counts from 0, where mbpoll's -r counts from 1: its help shows both for the same
// registers.
TEST(Options, ReadHelpCountsTheAddressFromZeroBesideMbpoll)
{
    // Both commands in the help must name the same two registers: 31 counted from 1 is address 30
    // counted from 0, and the count of 2 takes in 30 and 31.
    const std::string usage = Cli::CommandUsage(Cli::Command::Read);
    for (const char* words :
         {"ADDR is the register address as it goes on the line, counted from 0", "mbpoll's -r counts from 1",
          "mbpoll -r 31 -c 2 /dev/ttyUSB0", "mv48t -p /dev/ttyUSB0 read 30 2"})
        EXPECT_NE(usage.find(words), std::string::npos) << words << "\n" << usage;
}

// The single-channel offset goes to -a, where the window sends it to station 0: set's help says so
// and names --verify as the way to confirm it.
TEST(Options, SetHelpTellsWhereAChannelOffsetGoes)
{
    // The phrases are matched character by character, so a line break put inside one of them when
    // the help is wrapped anew makes this fail.
    const std::string usage = Cli::CommandUsage(Cli::Command::Set);
    for (const char* words : {"A channel's offset (ch1.offset..ch4.offset) goes to the station of -a",
                              "the window sends it to station 0", "--verify reads it back from that station"})
        EXPECT_NE(usage.find(words), std::string::npos) << words << "\n" << usage;
}

} // namespace
