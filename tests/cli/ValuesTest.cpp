// Values as the command line reads and prints them, for every encoding of the register map; the
// read plan; the profile and its JSON.

#include "cli/Values.h"
#include "cli/Json.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Profile.h"
#include "cli/ReadPlan.h"
#include "device/DeviceLists.h"
#include "tests/support/CaseName.h"

#include <gtest/gtest.h>

namespace {

using Device::ChannelResolution;
using Device::Reading;
using Status = Device::Reading::Status;

// Checks the conversions between register words and text in both directions, mostly from tables of
// cases. Readings are rendered for the table, JSON and ASCII output, typed assignments are parsed
// into register words and rendered again, and the same parameters then go through name
// suggestions, read requests and profiles. The functions are called directly, with no simulated
// module or port behind them. Many cases look their parameter up here, and the lookup's result is
// dereferenced unchecked, so a name passed in must exist in the register map.
Device::Parameter named(const char* name) { return *Device::FindParameter(name); }

// One reading and its two expected renderings. The number in the reading counts steps of the
// resolution: 235 in tenths is 23.5, while -325 in hundredths is -3.25.
struct Printed {
    const char* name;
    Reading reading;
    ChannelResolution resolution;
    const char* table; // the window's text with its unit
    const char* json;
};

class PrintedValue : public ::testing::TestWithParam<Printed> {};

// Renders the reading both ways, then sends the text of a writable value back through the parser.
// For ch2.offset, -15 prints as -1.5, which parses to the word 0xFFF1, and SameValue must find
// that equal to the signed -15. Rows whose JSON is null skip the way back, since a code such as 12
// for baud has no list entry to type.
TEST_P(PrintedValue, InTableAndJson)
{
    const Printed& c = GetParam();
    const Cli::ReadValue s{named(c.name), c.reading, c.resolution};
    EXPECT_EQ(Cli::ValueWithUnit(s), c.table);
    EXPECT_EQ(Cli::JsonLine(Cli::JsonValue(s)), c.json);
    // The JSON value of a number reads back as the same value through the value parser.
    if (s.parameter.row->writable && std::string(c.json) != "null") {
        const auto v = Device::ParseValue(s.parameter, Cli::ValueText(s));
        // Has to be an assertion that ends the test, because the next line dereferences the value.
        ASSERT_TRUE(v.value) << v.error;
        EXPECT_TRUE(Cli::SameValue(s.parameter, s.reading, *v.value));
    }
}

constexpr auto T = ChannelResolution::Tenths;
constexpr auto H = ChannelResolution::Hundredths;

// List parameters are given by code: baud 5 prints as 9600, unquoted in JSON because the text is a
// number, while parity 0 prints as the quoted NONE. A code without an entry is shown in
// hexadecimal and becomes null. The two sensor errors hold -204.8 at either resolution, and that
// number must appear in neither output.
INSTANTIATE_TEST_SUITE_P(
    EveryEncoding, PrintedValue,
    // clang-format off
    ::testing::Values(
        Printed{"baud", {Status::Value, 5}, T, "9600", "9600"},
        Printed{"stop-bits", {Status::Value, 1}, T, "1.5", "1.5"},
        Printed{"stop-bits", {Status::Value, 2}, T, "2.0", "2.0"},
        Printed{"parity", {Status::Value, 0}, T, "NONE", "\"NONE\""},
        Printed{"relay1.mode", {Status::Value, 1}, T, "温控模式", "\"温控模式\""},
        Printed{"relay3.source", {Status::Value, 4}, T, "CH4温度", "\"CH4温度\""},
        Printed{"baud", {Status::Value, 12}, T, "未知代码 0x0C", "null"},          // beyond the list
        Printed{"ch1.type", {Status::Value, 0x00}, T, "PT100", "\"PT100\""},
        Printed{"ch2.type", {Status::Value, 0x10}, T, "K", "\"K\""},              // by the code table
        Printed{"ch3.type", {Status::Value, 0x0F}, T, "未知代码 0x0F", "null"},
        Printed{"ch2.offset", {Status::Value, -15}, T, "-1.5 ℃", "-1.5"},
        Printed{"relay4.low", {Status::Value, -2000}, T, "-200.0 ℃", "-200.0"},
        Printed{"ch1.temperature", {Status::Value, 235}, T, "23.5 ℃", "23.5"},
        Printed{"ch4.temperature", {Status::Value, -325}, H, "-3.25 ℃", "-3.25"},
        Printed{"ch3.temperature", {Status::SensorError, -2048}, T, "错误", "null"},
        Printed{"ch3.temperature", {Status::SensorError, -20480}, H, "错误", "null"},
        Printed{"module-temperature", {Status::Value, 310}, T, "31.0 ℃", "31.0"},
        Printed{"hardware-id", {Status::Value, 65535}, T, "65535", "65535"},
        Printed{"station", {Status::Value, 247}, T, "247", "247"}),
    // clang-format on
    [](const auto& row) {
        // GoogleTest needs a distinct name for each case, so the raw value and the error and
        // resolution marks go in beside the parameter, which may occur in several rows.
        const Printed& c = row.param;
        return CaseName(std::string(c.name) + "=" + std::to_string(c.reading.value)
                        + (c.reading.status == Status::SensorError ? " error" : "")
                        + (c.resolution == H ? " hundredths" : ""));
    });

// In ASCII a list value is its word, a sensor error "error" and degrees "C"; other values as ever.
TEST(AsciiWording, WordsForListsErrorAndDegrees)
{
    // The text is what is printed and the word is the list entry's ASCII name. The word stays
    // empty for plain numbers, for temperatures and for a code beyond the list, whose text remains
    // the Chinese one even here.
    const struct {
        const char* name;
        Reading reading;
        const char* text;
        const char* word;
    } cases[] = {
        {"relay1.mode", {Status::Value, 0}, "alarm", "alarm"},
        {"ch1.enable", {Status::Value, 1}, "enabled", "enabled"},
        {"relay2.source", {Status::Value, 2}, "ch2", "ch2"},
        {"ch2.type", {Status::Value, 0x10}, "k", "k"},
        {"parity", {Status::Value, 2}, "even", "even"},
        {"baud", {Status::Value, 5}, "9600", "9600"},
        {"baud", {Status::Value, 12}, "未知代码 0x0C", ""},
        {"ch1.temperature", {Status::Value, 235}, "23.5 C", ""},
        {"ch3.temperature", {Status::SensorError, -2048}, "error", ""},
        {"station", {Status::Value, 7}, "7", ""},
    };
    for (const auto& c : cases) {
        // No resolution is given, so the default of ReadValue applies; 235 coming out as 23.5 C
        // shows that it counts tenths.
        const Cli::ReadValue s{named(c.name), c.reading};
        EXPECT_EQ(Cli::ValueWithUnit(s, Cli::Wording::Ascii), c.text) << c.name;
        EXPECT_EQ(Cli::WordOf(s), c.word) << c.name;
    }
    // Checked apart from the rows above because a relay output has no reading to start from:
    // WrittenText works from the word that was written.
    EXPECT_EQ(Cli::WrittenText(named("relay3.output"), 1, Cli::Wording::Ascii), "on");
}

// Set's help lists every entry of every writable list by word, text and code, and each of them
// is taken back; the rates a PC cannot use are not offered.
TEST(Help, SetListsTheWordsOfEveryListValue)
{
    // The spaces and line ends inside the searched texts pin whole entries: " k=16 " cannot match
    // a longer code, and a trailing newline shows that the entry closes its line. Codes appear in
    // decimal, so type K, 0x10 in the register, is listed as 16.
    const std::string help = Cli::CommandUsage(Cli::Command::Set);
    for (const char* entry : {" alarm/报警模式=0 ", " control/温控模式=1\n", " on/开=1\n", " k=16 ", " even=2\n",
                              " disabled/关闭=0 ", " remote/远程控制=0 ", " 115200=11\n"})
        EXPECT_NE(help.find(entry), std::string::npos) << entry << "\n" << help;
    // 43000 is the rate behind baud code 8, and ParseAssignment refuses it when typed, so the help
    // must not suggest it.
    EXPECT_EQ(help.find("43000"), std::string::npos);
}

// A text passes as a number only in plain decimal form: no leading zeros, digits on both sides of
// the point, and no exponent. Thus 1e3 becomes a string although JSON would allow it as a number,
// and 2.0 keeps its final zero.
TEST(NumberOrText, NumbersAsTheyStandOtherTextsAsStrings)
{
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"9600", "9600"}, {"-1.5", "-1.5"}, {"0", "0"}, {"2.0", "2.0"}, {"NONE", "\"NONE\""},
        {"报警模式", "\"报警模式\""}, {"", "\"\""}, {"-", "\"-\""}, {"1.", "\"1.\""}, {".5", "\".5\""},
        {"007", "\"007\""}, {"1e3", "\"1e3\""}, {"0x0C", "\"0x0C\""}, {"未知代码 0x0C", "\"未知代码 0x0C\""},
    };
    // clang-format on
    for (const auto& [text, json] : cases)
        EXPECT_EQ(Cli::JsonLine(Cli::NumberOrText(text)), json) << text;
}

// Width is counted in terminal columns, neither bytes nor characters. CH4温度 takes 3 + 2 × 2 = 7,
// and 未知代码 0x0C takes 4 × 2 + 1 + 4 = 13. The degree sign ℃ counts as one column, which makes
// "23.5 ℃" six wide.
TEST(DisplayWidth, WideCharactersTakeTwoColumns)
{
    // clang-format off
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0}, {"ch1.temperature", 15}, {"23.5 ℃", 6}, {"错误", 4}, {"报警模式", 8}, {"CH4温度", 7},
        {"未知代码 0x0C", 13}, {"（）", 4}, {"\xF0\xA0\x80\x80", 2}, // U+20000, beyond the first plane
    };
    // clang-format on
    for (const auto& [text, width] : cases)
        EXPECT_EQ(Cli::DisplayWidth(text), width) << text;
}

// Every line of the program's help and of each command's fits a terminal of 80 columns as it is
// written, so that no line is broken where its text did not plan it.
TEST(Help, EveryLineFitsEightyColumns)
{
    using Cli::Command;
    // The commands are listed by hand, so a new one is checked only once it is added here. None
    // stands for the program's own help, which comes from Usage instead of CommandUsage.
    for (const Command command :
         {Command::None, Command::Ports, Command::Get, Command::Set, Command::Dump, Command::Apply, Command::Watch,
          Command::Detect, Command::Scan, Command::Read, Command::Write, Command::Restart, Command::ResetComm}) {
        const std::string help = command == Command::None ? Cli::Usage() : Cli::CommandUsage(command);
        std::size_t start = 0;
        while (start < help.size()) {
            // When the last line has no newline, find returns npos and the minimum cuts it back to
            // the end of the text.
            const std::size_t end = std::min(help.find('\n', start), help.size());
            const std::string line = help.substr(start, end - start);
            EXPECT_LE(Cli::DisplayWidth(line), 80u) << Cli::CommandName(command) << ": " << line;
            // Steps over the newline; without the extra one, the search would find the same
            // newline again and the loop would not end.
            start = end + 1;
        }
    }
}

// One assignment as typed, with the register word it must give. A refused row leaves the written
// text at its default, since the test returns before comparing it.
struct Typed {
    const char* assignment;
    std::optional<std::uint16_t> raw; // nullopt: refused
    const char* written = "";         // the text the command line reports for the raw value
};

class TypedValue : public ::testing::TestWithParam<Typed> {};

// Parses the assignment, then renders the resulting word, which need not give back what was typed:
// relay2.high=100.25 becomes 1002 and is reported as 100.2, and baud=6 is reported as 19200.
TEST_P(TypedValue, ParsedOrRefused)
{
    const Typed& c = GetParam();
    std::string error;
    const auto a = Cli::ParseAssignment(c.assignment, error);
    // A refusal must come with a reason as well as without a result. Returning here also keeps the
    // empty expected word from being dereferenced below.
    if (!c.raw) {
        EXPECT_FALSE(a) << c.assignment;
        EXPECT_FALSE(error.empty());
        return;
    }
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->value, *c.raw);
    EXPECT_EQ(Cli::WrittenText(a->parameter, a->value), c.written);
}

// List values are taken by text, by ASCII word or by code, so baud=19200 and baud=6 both give 6.
// Offsets are signed tenths that fit one byte, from -128 (0xFF80) to 127, and -1.5 is -15, or
// 65536 - 15 = 0xFFF1. A relay limit of 3276.8 would be 32768, one more than a signed 16-bit
// register holds.
INSTANTIATE_TEST_SUITE_P(
    EveryEncoding, TypedValue,
    // clang-format off
    ::testing::Values(
        Typed{"ch1.type=PT100", 0x00, "PT100"}, Typed{"ch1.type=k", 0x10, "K"}, Typed{"ch1.type=0x10", 0x10, "K"},
        Typed{"ch1.type=0x0F", std::nullopt}, Typed{"ch1.type=PT99", std::nullopt},
        Typed{"relay1.mode=报警模式", 0, "报警模式"}, Typed{"relay1.mode=1", 1, "温控模式"},
        Typed{"relay1.mode=2", std::nullopt}, Typed{"ch4.enable=关闭", 0, "关闭"},
        Typed{"baud=19200", 6, "19200"}, Typed{"baud=6", 6, "19200"}, Typed{"baud=43000", std::nullopt},
        Typed{"baud=56000", std::nullopt}, Typed{"stop-bits=2", 2, "2.0"}, Typed{"parity=even", 2, "EVEN"},
        Typed{"parity=NONE", 0, "NONE"}, Typed{"parity=none", 0, "NONE"}, Typed{"parity=Odd", 1, "ODD"},
        Typed{"ch1.type=pt1000", 0x01, "PT1000"}, Typed{"relay1.mode=温控模式", 1, "温控模式"},
        Typed{"ch2.offset=-1.5", 0xFFF1, "-1.5"}, Typed{"ch2.offset=12.7", 127, "12.7"},
        Typed{"ch2.offset=500", std::nullopt}, Typed{"ch2.offset=-12.9", std::nullopt}, Typed{"relay2.high=100.25", 1002, "100.2"},
        Typed{"relay2.high=3276.8", std::nullopt}, Typed{"relay2.high=abc", std::nullopt},
        Typed{"channels.offset=-1.5", 0xFFF1, "-1.5"}, Typed{"channels.offset=12.7", 127, "12.7"},
        Typed{"channels.offset=12.8", std::nullopt}, Typed{"channels.offset=-12.8", 0xFF80, "-12.8"},
        Typed{"station=247", 247, "247"}, Typed{"station=0", std::nullopt}, Typed{"station=248", std::nullopt},
        Typed{"restart=0x55AA", 0x55AA, "0x55AA"}, Typed{"restart=65536", std::nullopt},
        Typed{"relay1.output=开", 1, "开"},
        // Every list by its ASCII words, in any case.
        Typed{"relay1.mode=alarm", 0, "报警模式"}, Typed{"relay4.mode=CONTROL", 1, "温控模式"},
        Typed{"relay2.output=on", 1, "开"}, Typed{"relay2.output=off", 0, "关"},
        Typed{"ch1.enable=enabled", 1, "开启"}, Typed{"ch1.enable=disabled", 0, "关闭"},
        Typed{"relay1.source=remote", 0, "远程控制"}, Typed{"relay1.source=ch3", 3, "CH3温度"},
        Typed{"ch3.type=j", 0x11, "J"}, Typed{"ch3.type=cu50", 0x06, "CU50"}, Typed{"relay1.mode=alarms", std::nullopt},
        Typed{"hardware-id=1", std::nullopt}, Typed{"ch1.temperature=20", std::nullopt},
        Typed{"ch5.offset=1", std::nullopt}, Typed{"ch1.offset", std::nullopt}, Typed{"=1", std::nullopt}),
    // clang-format on
    [](const auto& row) { return CaseName(row.param.assignment); });

// The names offered for a mistyped one: the nearest only, and none when nothing is near.
TEST(Nearest, NamesAndCommandsWithinTheirEditDistance)
{
    // The suggestions depend on what is in this list: a further command could tie with an expected
    // answer or come nearer to the typed word.
    const std::vector<std::string> commands = {"ports", "get",    "set",     "dump",      "apply",
                                               "watch", "detect", "restart", "reset-comm"};
    // Only the candidates at the smallest distance are expected, in the order of their list. For
    // "rest", get and set are two edits away and restart three, so restart is left out; ch5.offset
    // is one edit from each of four channels, and all four are named.
    const struct {
        const char* typed;
        const std::vector<std::string>& candidates;
        std::vector<std::string> nearest;
        // clang-format off
    } cases[] = {
        {"ch1.temprature", Cli::ReadableNames(),  {"ch1.temperature"}},
        {"ch1.tempreature", Cli::ReadableNames(), {"ch1.temperature"}},
        {"bauds",          Cli::ReadableNames(),  {"baud"}},
        {"relays1.high",   Cli::ReadableNames(),  {"relay1.high"}},
        {"temperature",    Cli::ReadableNames(),  {"temperatures"}},
        {"ch5.offset",     Cli::WritableNames(),  {"ch1.offset", "ch2.offset", "ch3.offset", "ch4.offset"}},
        {"ch1.ofset",      Cli::WritableNames(),  {"ch1.offset"}},
        {"relay1.outptu",  Cli::WritableNames(),  {"relay1.output"}},
        {"everything",     Cli::ReadableNames(),  {}},
        {"gte",            commands,              {"get"}},
        {"sett",           commands,              {"set"}},
        {"restrat",        commands,              {"restart"}},
        {"rest",           commands,              {"get", "set"}},
        {"watchh",         commands,              {"watch"}},
        {"xyz",            commands,              {}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(Cli::Nearest(c.typed, c.candidates), c.nearest) << c.typed;
    // The text starts with its own separator and is empty when nothing is near, so it can be
    // appended to an "unknown name" message without a test for either case.
    EXPECT_EQ(Cli::DidYouMean("chx.type", Cli::WritableNames()),
              "; did you mean ch1.type, ch2.type, ch3.type or ch4.type?");
    EXPECT_EQ(Cli::DidYouMean("everything", Cli::ReadableNames()), "");
}

// The word 0xFFF1 means -15 once its sign is read. The reading 241 is its low byte 0xF1 taken
// without a sign and must not pass as equal. A sensor error does not match either, even with the
// right number in it.
TEST(SameValue, TheOneByteOffsetComparesAsSignedTenths)
{
    const auto all = named("channels.offset");
    EXPECT_TRUE(Cli::SameValue(all, {Status::Value, -15}, 0xFFF1));
    EXPECT_FALSE(Cli::SameValue(all, {Status::Value, 241}, 0xFFF1));
    EXPECT_FALSE(Cli::SameValue(named("ch1.offset"), {Status::SensorError, -15}, 0xFFF1));
}

// What one read request asks for, decoded from its bytes, and how many parameters are served by
// its reply.
struct Block {
    std::uint16_t first;
    std::uint16_t count;
    std::size_t parameters;
};

// Parameters share a request only while their registers are adjacent: 0x0384 with four registers
// ends at 0x0387, so the block at 0x0398 needs a request of its own.
TEST(PlanReads, JoinsOnlyRegistersThatFollowEachOther)
{
    const auto blocks = Cli::PlanReads(Cli::Expand("all"), 1, ChannelResolution::Tenths);
    std::vector<Block> got;
    for (const Cli::ReadBlock& b : blocks) {
        // A request is the station, the function code 0x03 (read holding registers), then the
        // first register and the count at two bytes each. It holds no checksum at this stage. The
        // size has to be certain before the bytes are indexed.
        ASSERT_EQ(b.request.size(), 6u);
        EXPECT_EQ(b.request[0], 1);
        EXPECT_EQ(b.request[1], 0x03);
        // Modbus sends the high byte first, so 0x00 and 0x1E give 0x001E. Shifting yields an int,
        // and the braces do not accept a narrowing conversion, hence the casts.
        got.push_back({static_cast<std::uint16_t>(b.request[2] << 8 | b.request[3]),
                       static_cast<std::uint16_t>(b.request[4] << 8 | b.request[5]), b.parameters.size()});
    }
    // clang-format off
    const std::vector<Block> expected = {
        {0x0008, 2, 2}, // stop-bits, parity
        {0x001E, 4, 4}, // station, baud, module-temperature, hardware-id
        {0x0028, 4, 4}, {0x00DC, 4, 4}, {0x0258, 4, 4}, {0x02F8, 4, 4},
        {0x0384, 4, 4}, {0x0398, 4, 4}, {0x03AC, 4, 4}, {0x03C0, 4, 4},
    };
    // clang-format on
    ASSERT_EQ(got.size(), expected.size());
    // Relies on the size assertion above, as the same index is used in both lists.
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << i;
        EXPECT_EQ(got[i].count, expected[i].count) << i;
        EXPECT_EQ(got[i].parameters, expected[i].parameters) << i;
    }
}

// The four channels take 4 × 2 = 8 registers from 0x02A8, while the module temperature keeps its
// single register at 0x0020. Its request comes first although Expand names it last, so the plan
// follows register addresses, not the order of names.
TEST(PlanReads, HundredthsTakeTwoRegistersEach)
{
    const auto blocks = Cli::PlanReads(Cli::Expand("temperatures"), 3, ChannelResolution::Hundredths);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].request, (ByteArray{3, 0x03, 0x00, 0x20, 0x00, 0x01}));
    EXPECT_EQ(blocks[1].request, (ByteArray{3, 0x03, 0x02, 0xA8, 0x00, 0x08}));
}

TEST(Expand, GroupsAndNames)
{
    // Gives an empty list for a name that is neither a group nor a parameter, as relay5.high shows
    // below.
    const auto names = [](const char* group) {
        std::vector<std::string> n;
        for (const auto& p : Cli::Expand(group))
            n.push_back(p.name());
        return n;
    };
    EXPECT_EQ(names("temperatures"), (std::vector<std::string>{"ch1.temperature", "ch2.temperature", "ch3.temperature",
                                                               "ch4.temperature", "module-temperature"}));
    EXPECT_EQ(names("channels").size(), 16u);
    EXPECT_EQ(names("relays").size(), 16u); // output is write-only
    EXPECT_EQ(names("relay2.high"), (std::vector<std::string>{"relay2.high"}));
    EXPECT_TRUE(names("relay5.high").empty());
    // The expansion of "all" goes straight into PlanReads above, so a write-only parameter such as
    // relay1.output must not be in it.
    for (const auto& p : Cli::Expand("all"))
        EXPECT_TRUE(p.row->readable) << p.name();
}

// Writes readings to a profile and parses it again, expecting the same register words. Values
// without a usable text survive as null with their code: baud 8 comes back as 8 although 43000
// would be refused as a value. Read-only parameters are returned by name and do not make the
// profile fail, not even one with a sensor error.
TEST(Profile, DumpedValuesParseBack)
{
    // clang-format off
    std::vector<Cli::ReadValue> samples = {
        {named("ch2.type"), {Status::Value, 0x10}},
        {named("ch2.offset"), {Status::Value, -15}},
        {named("relay1.mode"), {Status::Value, 1}},
        {named("ch3.type"), {Status::Value, 0x0B}},    // a code without an entry
        {named("baud"), {Status::Value, 8}},           // 43000 bit/s, which a PC cannot use
        {named("ch1.temperature"), {Status::SensorError, -2048}},
        {named("hardware-id"), {Status::Value, 0x3A7C}},
    };
    // clang-format on
    const std::string profile = Cli::ProfileJson(samples);
    const Cli::Json parameters = Cli::Json::parse(profile).at("parameters");
    EXPECT_EQ(parameters.at("ch3.type"), Cli::Json::parse(R"({"value": null, "code": 11})")) << profile;
    EXPECT_EQ(parameters.at("baud"), Cli::Json::parse(R"({"value": null, "code": 8})")) << profile;
    const Cli::ProfileEntries entries = Cli::ParseProfile(profile);
    ASSERT_EQ(entries.error, "");
    std::vector<std::uint16_t> written;
    for (const Cli::Assignment& a : entries.writable)
        written.push_back(a.value);
    EXPECT_EQ(written, (std::vector<std::uint16_t>{0x10, 0xFFF1, 1, 0x0B, 8}));
    EXPECT_EQ(entries.readOnly, (std::vector<std::string>{"ch1.temperature", "hardware-id"}));
}

// A dump writes numeric list entries as numbers; profiles written before have them as texts.
TEST(Profile, NumericListEntriesApplyAsNumbersOrTexts)
{
    // The same two settings, first as JSON numbers and then as strings. Both forms must be looked
    // up as list texts: 19200 gives code 6 and 1.5 gives code 1.
    for (const char* values : {R"("baud": {"value": 19200}, "stop-bits": {"value": 1.5})",
                               R"("baud": {"value": "19200"}, "stop-bits": {"value": "1.5"})"}) {
        const Cli::ProfileEntries entries =
            Cli::ParseProfile(std::string(R"({"profile": "mv48t", "parameters": {)") + values + "}}");
        ASSERT_EQ(entries.error, "") << values;
        ASSERT_EQ(entries.writable.size(), 2u) << values;
        EXPECT_EQ(entries.writable[0].value, 6) << values;
        EXPECT_EQ(entries.writable[1].value, 1) << values;
    }
}

// The name is handed to GoogleTest unchanged, so it must be unique and made of letters and digits
// only.
struct BadProfile {
    const char* name;
    const char* text;
    const char* error; // a part of the message
};

class ProfileRefused : public ::testing::TestWithParam<BadProfile> {};

// A refused profile must yield no assignments besides its message, so that nothing is left over
// that could be written.
TEST_P(ProfileRefused, WithAReason)
{
    const Cli::ProfileEntries entries = Cli::ParseProfile(GetParam().text);
    EXPECT_NE(entries.error.find(GetParam().error), std::string::npos) << entries.error;
    EXPECT_TRUE(entries.writable.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRefused,
    // clang-format off
    ::testing::Values(
        BadProfile{"Empty", "", "line 1"},
        BadProfile{"Unfinished", "{\"profile\": \"mv48t\",\n \"parameters\": {", "line 2"},
        BadProfile{"AnArray", "[1, 2]", "not an mv48t profile"},
        BadProfile{"AnotherProfile", "{\"profile\": \"other\", \"parameters\": {}}", "not an mv48t profile"},
        BadProfile{"UnknownParameter", R"({"profile": "mv48t", "parameters": {"ch9.offset": {"value": 1}}})",
                   "unknown parameter"},
        BadProfile{"ValueInWords", R"({"profile": "mv48t", "parameters": {"ch1.offset": {"value": "hot"}}})",
                   "not a number"},
        BadProfile{"CodeWithoutValue", R"({"profile": "mv48t", "parameters": {"ch1.offset": {"code": 5}}})",
                   "no value"},
        BadProfile{"ValueTrue", R"({"profile": "mv48t", "parameters": {"ch1.type": {"value": true}}})", "no value"},
        BadProfile{"NullWithoutCode", R"({"profile": "mv48t", "parameters": {"ch1.type": {"value": null}}})",
                   "a null value needs the register's code"},
        BadProfile{"NullWithCodeBeyondARegister",
                   R"({"profile": "mv48t", "parameters": {"ch1.type": {"value": null, "code": 65536}}})",
                   "a null value needs the register's code"},
        BadProfile{"NullWithCodeInWords",
                   R"({"profile": "mv48t", "parameters": {"ch1.type": {"value": null, "code": "11"}}})",
                   "a null value needs the register's code"},
        BadProfile{"Baud43000", R"({"profile": "mv48t", "parameters": {"baud": {"value": "43000"}}})",
                   "cannot be used"},
        BadProfile{"ProfileTwice", R"({"profile": "mv48t", "profile": "mv48t"})", "given twice"},
        // A control character of the text, which the message would end at, is shown as the profile escapes it.
        BadProfile{"NulInAName", R"({"profile": "mv48t", "parameters": {"ch1.t\u0000ype": {"value": "K"}}})",
                   "unknown parameter 'ch1.t\\u0000ype'"},
        BadProfile{"NulAndEscapeInAValue",
                   R"({"profile": "mv48t", "parameters": {"ch1.type": {"value": "K\u0000\u001b[2J"}}})",
                   "'K\\u0000\\u001B[2J' is none of"}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

// The syntax is the JSON library's; the depth a profile may nest to is the reader's own rule.
TEST(Json, AValueNestedDeeperThanTheLimitIsRefused)
{
    // Puts the number 1 inside the given count of arrays. The limit itself must still parse and
    // one level more must fail, which fixes the boundary as inclusive.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    EXPECT_EQ(Cli::JsonReader::Parse(nested(Cli::JsonReader::MaxDepth)).error, "");
    EXPECT_NE(Cli::JsonReader::Parse(nested(Cli::JsonReader::MaxDepth + 1)).error.find("nested deeper than"),
              std::string::npos);
}

TEST(Json, ALargeObjectIsReadAndItsNamesCheckedWithWorkInProportionToItsMembers)
{
    // 100,000 members, about 1.3 MB: the check for a member given twice compares each name with
    // a few at most, not with every one before it (5e9 comparisons).
    constexpr std::size_t Members = 100'000;
    // The closing brace is left off so that the same text can be closed as a valid object and then
    // extended with a second m5 for the refused one.
    std::string text = "{";
    for (std::size_t i = 0; i < Members; ++i)
        text += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": 1";
    const auto r = Cli::JsonReader::Parse(text + "}");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.value.members.size(), Members);
    const auto twice = Cli::JsonReader::Parse(text + ", \"m5\": 2}");
    EXPECT_NE(twice.error.find("member \"m5\" given twice"), std::string::npos) << twice.error;

    std::size_t comparisons = 0;
    // Stands in for the name comparison of MemberNames. The counter is captured by reference, so
    // it is counted here even if the comparison object is copied.
    const auto counted = [&comparisons](const std::string& a, const std::string& b) {
        ++comparisons;
        return a == b;
    };
    Cli::JsonReader::MemberNames<decltype(counted)> names(counted);
    for (std::size_t i = 0; i < Members; ++i)
        ASSERT_TRUE(names.add("m" + std::to_string(i)));
    EXPECT_FALSE(names.add("m5"));
    // There were 100,001 calls to add, so this allows one comparison per call on average. Counting
    // comparisons instead of measuring time keeps the result independent of the machine's speed.
    EXPECT_LE(comparisons, Members + 1);
}

TEST(Json, KeepsNumbersAsWrittenAndDecodesEscapes)
{
    const auto r = Cli::JsonReader::Parse(R"({"n": -1.50, "s": "\u62a5\u8b66 \"x\""})");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.value.find("n")->text, "-1.50");
    EXPECT_EQ(r.value.find("s")->text, "报警 \"x\"");
    // Written back: escaped, and bytes that are no UTF-8 (a device path may hold them) replaced.
    EXPECT_EQ(Cli::JsonLine("a\"b\\c\n\xFF"), "\"a\\\"b\\\\c\\n\xEF\xBF\xBD\"");
    // A comma forces quotes around a CSV field, and a quote inside one is doubled, so that neither
    // is taken for the end of the field.
    EXPECT_EQ(Cli::CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(Cli::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

} // namespace
