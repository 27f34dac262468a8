#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// mv48t-sim's command line: as before its parser changed, one value per occurrence of an option,
// the last one counting where one is taken, and the same words for what is refused.

namespace {

ParsedSimOptions parse(const std::vector<std::string>& args) { return ParseSimOptions(args); }

} // namespace

TEST(SimOptions, RefusesInTheProgramsWords)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
        // clang-format off
    } cases[] = {
        {{"--loud"}, "Unknown option 'loud'."},
        {{"--loud=1"}, "Unknown option 'loud'."},
        {{"-x"}, "Unknown option 'x'."},
        {{"-station", "5"}, "Unknown options: s, t, a, t, i, o, n."},
        {{"stray", "--loud"}, "Unknown option 'loud'."},
        {{"--station"}, "Missing value after '--station'."},
        {{"--no-drift=1"}, "Unexpected value after '--no-drift'."},
        {{"--help=1"}, "Unexpected value after '--help'."},
        {{"stray"}, "unexpected argument 'stray'"},
        // One value per occurrence: a repeatable option takes no second word.
        {{"--temp", "1=20", "2=30"}, "unexpected argument '2=30'"},
        {{"--", "--station", "3"}, "unexpected argument '--station'"},
        // The word after an option is its value, whatever it looks like.
        {{"--station", "--baud", "19200"}, "unexpected argument '19200'"},
        {{"--station", "-3"}, "--station: '-3' is not a whole number from 1 to 247"},
        {{"--station", "5", "--station", "0"}, "--station: '0' is not a whole number from 1 to 247"},
        {{"--time-limit", "-1"}, "--time-limit: a positive number of seconds"},
        {{"--temp", "1=hot"}, "--temp: 'hot' is not a temperature from -200 to 1800 degrees"},
        {{"--set", "0x02F8"}, "--set: '0x02F8' is not of the form A=B"},
        {{"--fault", "none,"}, "--fault: none, silent, bad-crc, split, noise, stream, flood, drop or late, or a "
                               "comma-separated list of them"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::ostringstream words;
        for (const std::string& a : c.args)
            words << a << ' ';
        EXPECT_EQ(parse(c.args).error, c.error) << words.str();
    }
}

TEST(SimOptions, TakesTheLastValueAndEveryRepeatedOne)
{
    const ParsedSimOptions parsed =
        parse({"--station", "5", "--station=0x07", "--temp", "1=20.5", "--temp", "4= +30 ", "--set", "0x02F8=-5",
               "--set", "30=3", "--fault", "none, noise", "--delay", "5/25", "--time-limit", "1e1", "--no-drift"});
    ASSERT_EQ(parsed.error, "");
    const SimOptions& o = parsed.options;
    EXPECT_EQ(o.config.station, 7);
    EXPECT_EQ(o.config.channelHundredths[0], 2050);
    EXPECT_EQ(o.config.channelHundredths[3], 3000);
    EXPECT_EQ(o.presets, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x02F8, 0xFFFB}, {30, 3}}));
    EXPECT_EQ(o.faults, (std::vector<LineFault>{LineFault::None, LineFault::Noise}));
    EXPECT_EQ(o.behaviour.processingDelaysMs, (std::vector<std::uint32_t>{5, 25}));
    EXPECT_EQ(o.timeLimitS, 10.0);
    EXPECT_FALSE(o.config.drift);
}

// Help and version are told before the other values are looked at; a word that is no option of
// the program's is refused first.
TEST(SimOptions, HelpAndVersionGoBeforeTheValues)
{
    EXPECT_TRUE(parse({"--station", "0", "-h"}).help);
    EXPECT_TRUE(parse({"--help-all", "stray"}).help);
    EXPECT_TRUE(parse({"-hV"}).help);
    EXPECT_TRUE(parse({"-V", "--baud", "1"}).version);
    EXPECT_EQ(parse({"--help", "--loud"}).error, "Unknown option 'loud'.");
}

// Each option on its line, its text in lines that end by the 80th column, every line of the
// options' texts at the same column.
TEST(SimOptions, HelpListsEachOptionWithinEightyColumns)
{
    const std::string help = SimHelpText("mv48t-sim");
    EXPECT_EQ(help.rfind("Usage: mv48t-sim [options]\nSimulates an MV48-T", 0), 0u);
    const std::string list = help.substr(help.find("\nOptions:\n") + 10);
    std::istringstream lines(list);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(line.find_first_not_of(' ', 26), 27u) << line;
    }
    EXPECT_NE(list.find("\n  --time-limit <seconds>   Exit by itself after this many seconds.\n"), std::string::npos);
    EXPECT_NE(list.find("  --fault <fault>          Line fault: none, silent, bad-crc, split, noise,\n"
                        "                           stream, flood, drop or late; or a comma-separated\n"),
              std::string::npos);
    EXPECT_GT(count, 0u);
}
