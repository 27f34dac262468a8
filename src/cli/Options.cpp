/*
 * Turns the words of the command line into checked options or one error text, and builds the help
 * and version texts. Two tables drive it: one row per command, one row per option, read by the
 * parser set-up, the checks and the help alike. Each option row carries a setter that CLI11 runs
 * as a validator, so values land in a ParseState while the parse is still going on.
 * ParseCommandLine then looks at what CLI11 left over, settles values that depend on each other,
 * and last applies the rules that need the command to be known.
 */
#include "cli/Options.h"

#include "cli/Values.h"
#include "core/System.h"
#include "core/WholeNumber.h"
#include "device/RegisterMap.h"
#include "device/StationList.h"
#include "net/NetworkAddress.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

namespace Cli {

namespace {

// One row per command. The subcommands, the argument checks, the station 0 rule and the help are
// all derived from it, so a new command needs its row here before the parser accepts its name. The
// views point at string literals and stay valid for the whole run.
struct CommandInfo {
    Command command;
    std::string_view name;
    std::string_view synopsis;    // "get NAME..."
    std::string_view summary;     // its line in the program's help
    std::string_view description; // the start of its own help
    // Its arguments: how many it takes, and what they are, for the message that asks for them.
    std::size_t minArguments;
    // Zero also means that the subcommand gets no positional at all, so a word after it is left
    // over instead of being collected.
    std::size_t maxArguments;
    // Empty where the count can never be wrong in a way that asks for it: commands that take
    // nothing have a message of their own, and watch takes from none to Any.
    std::string_view wanted;
    // Whether station 0, which every module on the line takes, may be its station: writes only.
    bool toEveryModule;
};

// The largest size there is, so the test n > maxArguments is never true for a command with this
// limit.
constexpr std::size_t Any = std::numeric_limits<std::size_t>::max();

// clang-format off
constexpr std::array<CommandInfo, 13> Commands = {{
    {Command::Ports, "ports", "ports", "the port map, and whether each port opens",
     "Lists the serial ports as the window numbers them (COMn, device, by-id name,\n"
     "adapter) and whether each opens, or why not; with -p, that port alone. A\n"
     "network port is connected to only with --check.\n",
     0, 0, "", false},
    {Command::Get, "get", "get NAME...", "read parameters or groups by name",
     "Reads parameters by name (ch1.temperature, relay2.high, baud...) or by group\n"
     "(temperatures, channels, relays, all); registers that follow each other are\n"
     "read in one request. With --stations, the same names from each of those\n"
     "modules in turn, one row per station; a station that does not answer is a row\n"
     "that says so (status 1). Status 5 when a value read is the module's sensor\n"
     "error (错误; an open or missing sensor), with the channel named.\n",
     1, Any, "at least one NAME", false},
    {Command::Set, "set", "set NAME=VALUE...", "write parameters in the window's units and texts",
     "Writes parameters in the window's units and texts, as ASCII words or as codes\n"
     "(ch2.offset=-1.5, ch1.type=PT100 or =pt100, relay1.mode=报警模式, =alarm or =0,\n"
     "baud=19200).\n"
     "Every value is checked against what the module takes before the port opens.\n",
     1, Any, "at least one NAME=VALUE", true},
    {Command::Dump, "dump", "dump", "the whole configuration as a JSON profile",
     "Reads the module's whole configuration as a JSON profile, which apply writes\n"
     "back.\n",
     0, 0, "", false},
    {Command::Apply, "apply", "apply FILE", "write the values of a profile that differ",
     "Writes the values of a profile that differ from the module's (FILE - reads\n"
     "standard input); its line settings and station only with --line. With\n"
     "--stations, to each of those modules in turn, each verified.\n",
     1, 1, "one profile FILE", false},
    {Command::Watch, "watch", "watch [NAME...]", "parameters (the temperatures), one line a sample",
     "Reads the parameters and groups named (as get takes them; default: the four\n"
     "channel temperatures and the module's) every MS ms in the fewest requests,\n"
     "one line per sample with the local time, until COUNT samples or Ctrl-C.\n"
     "With --stations, a line per station at each sample. A sensor error is said\n"
     "once when it comes and once when it goes; the status is then 5.\n",
     0, Any, "", false},
    {Command::Detect, "detect", "detect", "find the ports and rates where a module answers",
     "Finds the ports and baud rates at which a module answers, with the window's\n"
     "scan and its station-0 probe.\n",
     0, 0, "", false},
    {Command::Scan, "scan", "scan", "find every module on a line: station, rate, id",
     "Finds the modules on the line of a port: at each rate one read at station 0\n"
     "finds a lone module; where several answer at once, stations are read one by\n"
     "one. Without --all-rates the rate is the one chosen alone (-b, else the rate\n"
     "a module answered the window at on its last port, else 9600); -P all tries\n"
     "none, even and odd at each rate. A network port is scanned once, without a\n"
     "rate. Status 0 when a module answered, 1 when none did.\n",
     0, 0, "", false},
    {Command::Read, "read", "read ADDR [COUNT]", "read registers by address, with the map's names",
     "Reads COUNT holding registers (1..125, default 1) from ADDR with function 03.\n",
     1, 2, "ADDR and, for more than one register, COUNT", false},
    {Command::Write, "write", "write ADDR VALUE...", "write registers by address",
     "Writes holding registers from ADDR: function 06 for one value, 0x10 for\n"
     "several.\n",
     2, Any, "ADDR and at least one VALUE", true},
    {Command::Restart, "restart", "restart", "restart the module",
     "Restarts the module; the line settings written before take effect.\n", 0, 0, "", true},
    {Command::ResetComm, "reset-comm", "reset-comm", "reset the line settings to 9600 8N1, station 1",
     "Resets the module's line settings to 9600 baud, 8 N 1, station 1; the module\n"
     "takes it only shortly after power-up.\n",
     0, 0, "", true},
    {Command::Provision, "provision", "provision FILE", "configure module after module on a production line",
     "Waits for a module at the factory settings (the line settings chosen, station\n"
     "-a), writes the profile's values with verify, gives it the next station from\n"
     "--first-station and the profile's line settings, restarts it and confirms it\n"
     "answers there; then waits for the next module, another hardware id, until\n"
     "--count modules or Ctrl-C. --log appends one CSV row per module; a module the\n"
     "log holds already is reported, not configured again. A failure asks on\n"
     "standard input to retry or skip the module.\n",
     1, 1, "one profile FILE", false},
}};
// clang-format on

const CommandInfo* infoOf(Command command)
{
    for (const CommandInfo& info : Commands)
        if (info.command == command)
            return &info;
    // Reached for Command::None, which has no row. The callers rely on null here: CommandName
    // answers an empty name, ParseCommandLine reports a missing command, CommandUsage falls back
    // to the general help.
    return nullptr;
}

// What the parse keeps besides the options: -o's text, which is checked once the command is
// known, and whether mbpoll's -t was given.
struct ParseState {
    Options options;
    // Kept as raw text, and empty when -o was not given, so that a clash with --timeout can still
    // be seen after the parse.
    std::optional<std::string> seconds;
    bool dashT = false;
    // Set by -a whatever its value, so that "-a 1" clashes with --stations although 1 is also the
    // default.
    bool stationGiven = false;
    // Set by --from or --to; ParseCommandLine turns it into sweep once the parse is over.
    bool rangeGiven = false;
};

// Takes an option's value (a flag's is empty) into the state; the reason when it is refused.
using Setter = std::string (*)(ParseState&, const std::string&);

// One row per option, used both to register it with CLI11 and to print its help line. A row is a
// common option or belongs to the commands it lists; this also decides under which heading Usage
// prints it.
struct OptionRow {
    std::string_view names;     // as CLI11 takes them: "-p,--port", "--timeout", "-o"
    std::string_view valueName; // empty for a flag
    std::string_view help;
    std::vector<Command> commands; // empty: every command
    // A plain function pointer, so a setter cannot capture anything; variants are made as template
    // instances such as setFlag<&Options::verify>.
    Setter set;
};

// Parses a whole number and accepts it only within min..max, both ends included. The setters
// choose limits that fit the type they store into, which is what keeps their casts from losing
// anything: 86400000, the largest interval, still fits a 32-bit int.
std::optional<long long> integer(std::string_view text, long long min, long long max)
{
    const std::optional<long long> value = ParseWholeNumber(text);
    // The order matters: the value may be read only after the first test has shown that there is
    // one.
    if (!value || *value < min || *value > max)
        return std::nullopt;
    return value;
}

// Builds the reason a setter returns, such as "'abc' is not a baud rate". A non-empty text is what
// makes CLI11 refuse the value.
std::string isNot(const std::string& value, std::string_view what)
{
    return "'" + value + "' is not " + std::string(what);
}

// Checks only that there is some text; whether the port exists or opens is not decided during the
// parse.
std::string setPort(ParseState& s, const std::string& v)
{
    if (v.empty())
        return "no port given";
    s.options.port = v;
    return {};
}

std::string setBaud(ParseState& s, const std::string& v)
{
    const auto rate = integer(v, 1, 4'000'000);
    if (!rate)
        return isNot(v, "a baud rate");
    s.options.baud = static_cast<int>(*rate);
    return {};
}

std::string setParity(ParseState& s, const std::string& v)
{
    // Assigned on every call, to false as well, so that with "-P all -P odd" the later odd counts
    // and the earlier all is forgotten.
    s.options.allParities = Device::SameAsciiText(v, "all");
    if (s.options.allParities)
        return {};
    // The position is the stored parity code: none is 0, odd 1, even 2. Reordering the names would
    // change the meaning of options.parity.
    static constexpr std::array<std::string_view, 3> names = {"none", "odd", "even"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Takes the whole word or its first letter: "e" is compared with "none", "n", "odd", "o"
        // and "even" before it matches "e" at index 2.
        if (Device::SameAsciiText(v, names[i]) || Device::SameAsciiText(v, names[i].substr(0, 1))) {
            s.options.parity = static_cast<int>(i);
            return {};
        }
    }
    return isNot(v, "none, odd or even");
}

std::string setStopBits(ParseState& s, const std::string& v)
{
    // Compared as text, so only these two spellings pass; "01" is refused.
    if (v != "1" && v != "2")
        return isNot(v, "1 or 2 (the PC has no 1.5 stop bits)");
    s.options.stopBits = v == "1" ? 1 : 2;
    return {};
}

std::string setStation(ParseState& s, const std::string& v)
{
    // Station 0 is let through for now, because the command may not be known yet; ParseCommandLine
    // refuses it later for commands that only read.
    const auto station = integer(v, 0, 247);
    if (!station)
        return isNot(v, "a station address from 0 to 247");
    s.options.station = static_cast<int>(*station);
    s.stationGiven = true;
    return {};
}

// Serves both --from and --to, with the member to fill as template argument. The two ends are not
// compared here, since the other one may still follow on the command line; ParseCommandLine does
// it after the parse.
template <int Options::*end>
std::string setSweepEnd(ParseState& s, const std::string& v)
{
    const auto station = integer(v, 1, 247);
    if (!station)
        return isNot(v, "a station address from 1 to 247");
    s.options.*end = static_cast<int>(*station);
    s.rangeGiven = true;
    return {};
}

std::string setWait(ParseState& s, const std::string& v)
{
    const auto ms = integer(v, 1, 5000);
    if (!ms)
        return isNot(v, "a time from 1 to 5000 ms");
    s.options.waitMs = static_cast<int>(*ms);
    return {};
}

// "1-8", "1,3,5-7": ascending, each station once.
std::string setStations(ParseState& s, const std::string& v)
{
    const auto stations = Device::ParseStationList(v);
    if (!stations)
        return isNot(v, "a list of stations from 1 to 247 (1-8 or 1,3,5-7)");
    // Replaces the list of an earlier --stations rather than adding to it, in line with the rule
    // that the last value counts.
    s.options.stations = *stations;
    return {};
}

std::string setTimeout(ParseState& s, const std::string& v)
{
    const auto ms = integer(v, 1, 60000);
    if (!ms)
        return isNot(v, "a time from 1 to 60000 ms");
    // Being set is itself information: ParseCommandLine uses it to notice that -o was given too.
    s.options.timeoutMs = static_cast<int>(*ms);
    return {};
}

// Never refuses, so a bad -o gets through the parse and is judged in ParseCommandLine, where the
// message can depend on the command.
std::string setSeconds(ParseState& s, const std::string& v)
{
    s.seconds = v;
    return {};
}

std::string setRetries(ParseState& s, const std::string& v)
{
    const auto retries = integer(v, 0, 100);
    if (!retries)
        return isNot(v, "a number from 0 to 100");
    s.options.retries = static_cast<int>(*retries);
    return {};
}

std::string setOutput(ParseState& s, const std::string& v)
{
    if (v.empty())
        return "no file given";
    s.options.output = v;
    return {};
}

std::string setStartStation(ParseState& s, const std::string& v)
{
    const auto station = integer(v, 1, 247);
    if (!station)
        return isNot(v, "a station from 1 to 247");
    s.options.startStation = static_cast<int>(*station);
    return {};
}

std::string setLog(ParseState& s, const std::string& v)
{
    if (v.empty())
        return "no file given";
    s.options.log = v;
    return {};
}

std::string setInterval(ParseState& s, const std::string& v)
{
    // The upper limit is one day in milliseconds.
    const auto ms = integer(v, 10, 86'400'000);
    if (!ms)
        return isNot(v, "a time from 10 to 86400000 ms");
    s.options.intervalMs = static_cast<int>(*ms);
    return {};
}

std::string setCount(ParseState& s, const std::string& v)
{
    const auto count = integer(v, 1, 1'000'000'000);
    if (!count)
        return isNot(v, "a count from 1");
    // At most a thousand million, which fits a long even where that has 32 bits.
    s.options.count = static_cast<long>(*count);
    return {};
}

std::string setCode(ParseState& s, const std::string& v)
{
    const auto code = integer(v, 0, 0xFFFF);
    if (!code)
        return isNot(v, "a code from 0 to 0xFFFF");
    s.options.code = static_cast<unsigned>(*code);
    return {};
}

// Ignores the value and can only switch a flag on; nothing on the command line switches it off
// again.
template <bool Options::*flag>
std::string setFlag(ParseState& s, const std::string&)
{
    s.options.*flag = true;
    return {};
}

// Stores the format directly. Two different formats cannot compete for the field, because Grammar
// makes --json and --csv exclude each other.
template <Format format>
std::string setFormat(ParseState& s, const std::string&)
{
    s.options.format = format;
    return {};
}

// clang-format off
const std::vector<OptionRow>& optionTable()
{
    using C = Command;
    // Built once, at the first call, and handed out by reference. The order of the rows is the
    // order in the help. Grammar looks up "--json" and "--csv" by name, and that lookup throws
    // when the option does not exist, so renaming either row means changing the constructor too.
    static const std::vector<OptionRow> table = {
        {"-p,--port", "PORT", "COMn of the port map (see 'ports') or a device path", {}, setPort},
        {"-b,--baud", "RATE", "the PC's rate (default: the window's, else 9600)", {}, setBaud},
        {"-P,--parity", "PARITY", "none, odd or even (default none); scan also takes all", {}, setParity},
        {"-s,--stop-bits", "BITS", "1 or 2 (default 1)", {}, setStopBits},
        {"-a,--station", "N", "station 1..247 (default 1); writes may go to 0 (all)", {}, setStation},
        {"--timeout", "MS", "reply timeout (default: the window's, else 1000 ms)", {}, setTimeout},
        {"-o", "SECONDS", "reply timeout in seconds, as in mbpoll (0.5: 500 ms)", {}, setSeconds},
        {"--retries", "N", "attempts after no reply or a bad one (default 0)", {}, setRetries},
        {"--json", "", "JSON output: one object (watch: one a line)", {}, setFormat<Format::Json>},
        {"--csv", "", "CSV output with a header line", {}, setFormat<Format::Csv>},
        {"-v,--verbose", "", "trace every frame with its time on standard error", {}, setFlag<&Options::verbose>},
        {"--ascii", "", "ASCII output: list values as words (alarm, pt100)", {}, setFlag<&Options::ascii>},
        {"--hundredths", "", "channel temperatures in hundredths of a degree", {C::Get, C::Watch, C::Dump},
         setFlag<&Options::hundredths>},
        {"--verify", "", "read back what was written and compare", {C::Set, C::Apply}, setFlag<&Options::verify>},
        {"--all", "", "write every value, not only those that differ", {C::Apply}, setFlag<&Options::all>},
        {"--line", "", "also station and line settings (used at restart)", {C::Apply}, setFlag<&Options::line>},
        {"--stations", "LIST", "each of these modules in turn: 1-8 or 1,3,5-7", {C::Get, C::Watch, C::Apply},
         setStations},
        {"--all-rates", "", "every rate of the module, not only the one chosen", {C::Scan}, setFlag<&Options::allRates>},
        {"--sweep", "", "read the stations one by one at every line setting", {C::Scan}, setFlag<&Options::sweep>},
        {"--from", "N", "first station to sweep (default 1); implies --sweep", {C::Scan},
         setSweepEnd<&Options::firstStation>},
        {"--to", "N", "last station to sweep (default 247); implies --sweep", {C::Scan},
         setSweepEnd<&Options::lastStation>},
        {"--wait", "MS", "reply wait (default: as measured at station 0)", {C::Scan}, setWait},
        {"--output", "FILE", "write the profile to FILE, not standard output", {C::Dump}, setOutput},
        {"-i,--interval", "MS", "time between samples (default 1000)", {C::Watch}, setInterval},
        {"-n,--count", "COUNT", "stop after COUNT samples, or modules", {C::Watch, C::Provision}, setCount},
        {"--first-station", "N", "the station given to the first module", {C::Provision}, setStartStation},
        {"--log", "FILE", "append one CSV row per module to FILE", {C::Provision}, setLog},
        {"--code", "N", "the module's command code (default: the window's)", {C::Restart, C::ResetComm}, setCode},
        {"--force", "", "write what the map does not know or would refuse", {C::Write, C::Apply},
         setFlag<&Options::force>},
        {"--check", "", "connect to each network port (1 s at most)", {C::Ports}, setFlag<&Options::check>},
        {"-h,--help", "", "show the help of the program or of its command", {}, setFlag<&Options::help>},
        {"-V,--version", "", "show the version", {}, setFlag<&Options::version>},
    };
    return table;
}
// clang-format on

bool belongsTo(const OptionRow& o, Command command)
{
    // An empty list counts as every command, so a caller that wants only a command's own options
    // has to test for the empty list itself, as CommandUsage does.
    return o.commands.empty() || std::find(o.commands.begin(), o.commands.end(), command) != o.commands.end();
}

// "-p, --port PORT", "    --timeout MS", "-o SECONDS".
std::string optionSynopsis(const OptionRow& o)
{
    // Splits the names at their commas and sorts them into short and long by the leading "--".
    // With "-p,--port" the first round takes "-p" and the second "--port"; should a row hold two
    // names of one kind, the later would replace the earlier.
    std::string shortName;
    std::string longName;
    std::string_view names = o.names;
    while (!names.empty()) {
        // When no comma is left, find answers npos; the clamp turns it into the length, so the
        // last name takes all that remains.
        const std::size_t comma = std::min(names.find(','), names.size());
        const std::string_view name = names.substr(0, comma);
        (name.substr(0, 2) == "--" ? longName : shortName) = std::string(name);
        // Skips the name and its comma. For the last name there is no comma, and removing one
        // character more than the view holds would be undefined: with "--port" left, min(7, 6)
        // removes 6 and ends the loop.
        names.remove_prefix(std::min(comma + 1, names.size()));
    }
    // A long name alone is indented by four blanks, the width of "-p, ", so that the long names
    // line up in one column.
    std::string text = shortName.empty() ? "    " + longName
                     : longName.empty()  ? shortName
                                         : shortName + ", " + longName;
    if (!o.valueName.empty())
        text += " " + std::string(o.valueName);
    return text;
}

std::string optionHelp(const OptionRow& o)
{
    std::string line = "  " + optionSynopsis(o);
    // The help text starts at column 26. "  -p, --port PORT" has 17 characters and is padded with
    // 9 blanks; a synopsis of 26 or more would touch its text, so the text moves to the next line
    // at the same column.
    if (line.size() < 26)
        line.resize(26, ' ');
    else
        line += "\n" + std::string(26, ' ');
    return line + std::string(o.help) + "\n";
}

// The command line as CLI11 parses it: the common options on the program, each command's own on
// its subcommand, every value checked by its row's setter in the order given, so that the last
// one counts and a bad one is refused wherever it stands. Words and options CLI11 does not place
// are left over, and told afterwards in our words.
class Grammar {
public:
    // Registers everything with CLI11 in an order that matters: subcommands copy the program's
    // settings at the moment they are added, and the options need the subcommands to exist.
    explicit Grammar(ParseState& state) : m_state(state)
    {
        // Called without a name this removes CLI11's built-in help flag, which would otherwise
        // collide with the table's own -h,--help row and end the parse by an exception. It comes
        // before the subcommands so that they do not inherit the flag.
        m_app.set_help_flag();
        // Makes CLI11 keep words it cannot place instead of throwing, which is what lets parse
        // hand them back for a message with a hint.
        m_app.allow_extras();
        // No command has to be acceptable here, or "mv48t --help" alone would fail;
        // ParseCommandLine refuses the missing command after it has dealt with help and version.
        m_app.require_subcommand(0, 1);
        // Lets an option be repeated, which CLI11 refuses by default. It affects only options
        // created afterwards and has to stay ahead of the loops below.
        m_app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        for (const CommandInfo& info : Commands) {
            CLI::App* sub = m_app.add_subcommand(std::string(info.name));
            // Passes what the subcommand does not know up to the program, so that common options
            // may stand after the command, as in "mv48t get all -p COM3".
            sub->fallthrough();
            sub->allow_extras(false);
            // Every subcommand's positional fills the same vector. They cannot mix, since at most
            // one subcommand is accepted.
            if (info.maxArguments > 0)
                sub->add_option("arguments", m_state.options.arguments)->allow_extra_args();
            // The pointer is borrowed: m_app owns the subcommand and keeps it for as long as the
            // Grammar lives.
            m_subcommands.emplace_back(info.command, sub);
        }
        for (const OptionRow& row : optionTable()) {
            if (row.commands.empty()) {
                add(m_app, row);
                continue;
            }
            // One row becomes a separate CLI11 option on each command it names: --stations is
            // registered three times, on get, watch and apply, all with the same setter.
            for (const auto& [command, sub] : m_subcommands)
                if (belongsTo(row, command))
                    add(*sub, row);
        }
        // One output format: the one given last would win unseen.
        m_app.get_option("--json")->excludes(m_app.get_option("--csv"));
        // mbpoll's data type: taken, with or without a value, only to be refused with a hint.
        m_dashT = m_app.add_option("-t")->expected(0, 1)->group("");
    }

    // Parses the words before "--"; answers the words CLI11 left over, in their order.
    std::vector<std::string> parse(std::vector<std::string> words)
    {
        std::reverse(words.begin(), words.end()); // CLI11 takes them from the back
        // Runs the setters as it goes, so m_state may be partly filled when this throws a
        // CLI::ParseError; the caller then has to give up the state.
        m_app.parse(words);
        // Without a subcommand nothing is assigned and the command stays what it was before the
        // parse.
        for (const auto& [command, sub] : m_subcommands)
            if (sub->parsed())
                m_state.options.command = command;
        m_state.dashT = m_dashT->count() > 0;
        return m_app.remaining();
    }

    // Whether the command has this option ("--verify", "--count=3") of its own.
    bool commandHas(Command command, const std::string& option) const
    {
        // Without an '=' find answers npos, and substr then takes the whole word.
        const std::string name = option.substr(0, option.find('='));
        // Looks only at options registered on the subcommand itself; a common option such as
        // --port belongs to the program and gives false.
        for (const auto& [c, sub] : m_subcommands)
            if (c == command && sub->get_option_no_throw(name))
                return true;
        return false;
    }

private:
    // Binds no variable to the option: the validator does the storing. CLI11 takes an empty answer
    // as accepted and any other text as the reason for a validation error, which is exactly what a
    // Setter returns.
    void add(CLI::App& app, const OptionRow& row)
    {
        const Setter set = row.set;
        // Holds this and reaches the state through it, so the Grammar has to stay in place while
        // m_app can still call the validator.
        const auto take = [this, set](std::string& value) { return set(m_state, value); };
        if (row.valueName.empty()) {
            // Without the override ban CLI11 would take "--json=no" as a value for the flag, and
            // setFlag or setFormat would switch it on regardless. The error this raises is
            // reworded by parseErrorText.
            app.add_flag(std::string(row.names))->disable_flag_override()->check(CLI::Validator(take, "", ""));
            return;
        }
        app.add_option(std::string(row.names))
            ->type_name(std::string(row.valueName))
            ->check(CLI::Validator(take, "", ""));
    }

    // Only referenced: the ParseState has to outlive the Grammar, as it does in ParseCommandLine,
    // where it is declared first.
    ParseState& m_state;
    CLI::App m_app{"", "mv48t"};
    // In the order of Commands, which the constructor walks.
    std::vector<std::pair<Command, CLI::App*>> m_subcommands;
    // Set at the end of the constructor; parse only asks whether it was used, and its value is
    // ignored.
    CLI::Option* m_dashT = nullptr;
};

// mbpoll's options that mv48t does not take, each with what mv48t does instead (-t has its own
// option, which takes its value too).
// clang-format off
constexpr std::pair<std::string_view, std::string_view> MbpollOptions[] = {
    {"-0", "to mbpoll it makes addresses count from 0; read and write take the register address from 0 "
           "always (mbpoll -0 -r 30 is mv48t read 30)"},
    {"-r", "to mbpoll it is the first register, counted from 1; read ADDR takes the address from 0 "
           "(mbpoll -r 31 is mv48t read 30)"},
    {"-c", "to mbpoll it is the count; read takes it after the address (mbpoll -r 31 -c 4 is mv48t read 30 4)"},
    {"-m", "to mbpoll it is the mode; -p PORT gives it: a device or COMn for RTU, mbtcp://HOST for Modbus TCP, "
           "rtu+tcp://HOST:PORT for RTU over TCP"},
    {"-l", "to mbpoll it is the poll delay; watch -i MS samples every MS ms"},
    {"-1", "to mbpoll it means poll once; every command reads once, and watch -n COUNT samples COUNT times"},
};
// clang-format on

// The refusal of a word that is one of mbpoll's options ("-r", "-r31"); empty for another word.
std::string mbpollRefusal(std::string_view word)
{
    // A letter option may have its value glued on, so "-r31" is caught by its first two
    // characters. The digit options -0 and -1 match only as whole words; otherwise a negative
    // number such as "-10" would be taken for -1.
    for (const auto& [name, instead] : MbpollOptions)
        if (word.substr(0, 2) == name && (word.size() == 2 || std::isalpha(static_cast<unsigned char>(name[1]))))
            return "option " + std::string(name) + " is not taken: " + std::string(instead);
    return {};
}

// The refusal of a port given as an argument, as mbpoll takes its device last: a character device,
// a COMn name or a network port name; empty for another word.
std::string portRefusal(const std::string& word, const std::string& command)
{
    // Selects the overload that reports through the code instead of throwing; a word that is no
    // existing path simply gives false.
    std::error_code error;
    // The names are tried first, and the file system is asked only when neither fits. The
    // expression has to match the whole word: "COM3" does, "COM3x" does not.
    const bool port = std::regex_match(word, std::regex("COM[0-9]+")) || Net::IsNetworkPortName(word)
                   || std::filesystem::is_character_file(word, error);
    if (!port)
        return {};
    return (command.empty() ? "" : command + ": ") + "'" + word + "' is a port: give it as -p " + word
         + " (mbpoll takes the device last; mv48t takes -p PORT)";
}

// CLI11's message of a value that is missing or a flag given one, in our words.
std::string parseErrorText(const CLI::ParseError& e)
{
    // Needs a name of its own, because the match results hold iterators into this string and are
    // read after the match.
    const std::string what = e.what();
    std::smatch m;
    if (std::regex_match(what, m, std::regex("(-+[a-z-]+): .*required.* missing")))
        return "option " + m[1].str() + " needs a value";
    // The dashes are matched outside the group and put back below, so "--json was given a
    // disallowed flag override" becomes "option --json takes no value".
    if (std::regex_match(what, m, std::regex("-*([a-z-]+) was given a disallowed flag override")))
        return "option --" + m[1].str() + " takes no value";
    // Other messages pass unchanged, among them those carrying a setter's reason. The two patterns
    // follow CLI11's wording; should that change, the texts end up here and lose only their
    // rewording.
    return what;
}

// The reply timeout that -o gives in seconds, as mbpoll's: whole milliseconds.
std::optional<int> secondsToMs(const std::string& text)
{
    double seconds = 0;
    // Reads a decimal point whatever the locale is. It stops at the first character that does not
    // fit, so the end has to be compared too: "0.5s" would otherwise count as 0.5.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Written as !(seconds > 0) so that NaN, which from_chars can read, is refused as well;
    // infinity falls to the upper limit.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(seconds > 0) || seconds > 60)
        return std::nullopt;
    // Rounds to the nearest millisecond: 0.25 gives 250, while 0.0004 gives 0 and is refused
    // below, as a timeout of zero is for --timeout.
    const long ms = std::lround(seconds * 1000);
    return ms >= 1 ? std::optional<int>(static_cast<int>(ms)) : std::nullopt;
}

} // namespace

// Empty when the command has no row, which ParseCommandLine uses to build messages without a
// command in front.
std::string_view CommandName(Command command)
{
    const CommandInfo* info = infoOf(command);
    return info ? info->name : std::string_view{};
}

// The order of the checks decides which message wins when several things are wrong: first errors
// of the parse, then left-over words, then foreign options and ports among the arguments, then the
// timeout. Only after help and version have been let through follow the rules about the command.
// Nothing is opened or sent here.
Parsed ParseCommandLine(const std::vector<std::string_view>& args)
{
    ParseState state;
    Options& opt = state.options;
    Parsed parsed;
    // Records the message and returns a copy of parsed, so each refusal is a single return. Before
    // the options are copied below, a refusal carries default options; after that it carries those
    // that were read.
    const auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };

    // After "--" every word is an argument.
    const auto end = std::find(args.begin(), args.end(), "--");
    Grammar grammar(state);
    std::vector<std::string> leftOver;
    try {
        // Only the words ahead of "--" reach CLI11, so what follows can never be read as an option
        // there.
        leftOver = grammar.parse(std::vector<std::string>(args.begin(), end));
    } catch (const CLI::ParseError& e) {
        return fail(parseErrorText(e));
    }
    // Added behind the arguments CLI11 collected, which keeps the order of the command line; end +
    // 1 leaves out the "--" itself.
    if (end != args.end())
        opt.arguments.insert(opt.arguments.end(), end + 1, args.end());

    // The first word CLI11 left over is told.
    const std::string command(CommandName(opt.command));
    if (!leftOver.empty()) {
        const std::string& word = leftOver.front();
        // Tried before the general option test, which would call "-r" merely unknown and lose the
        // hint.
        if (const std::string refusal = mbpollRefusal(word); !refusal.empty())
            return fail(refusal);
        if (const std::string refusal = portRefusal(word, command); !refusal.empty())
            return fail(refusal);
        // A single "-" is no option; it can stand for standard input as a file name.
        if (word.size() > 1 && word[0] == '-') {
            const std::string name = word.substr(0, word.find('='));
            // Such an option can only be left over when it stood before its command, because
            // fallthrough leads from the subcommand up to the program and not down.
            if (grammar.commandHas(opt.command, name))
                return fail("option " + name + " of '" + command + "' goes after it: mv48t " + command + " " + name);
            // Tells an option that exists elsewhere from one that exists nowhere: "get --sweep"
            // does not apply to get, "get --foo" is unknown. Without a command both are reported
            // as unknown.
            const bool ofAnother = std::any_of(Commands.begin(), Commands.end(), [&](const CommandInfo& info) {
                return grammar.commandHas(info.command, name);
            });
            if (ofAnother && opt.command != Command::None)
                return fail("option " + name + " does not apply to '" + command + "'");
            return fail("unknown option '" + word + "' (see mv48t --help)");
        }
        // With no command recognised, the word is taken for a misspelt command name and handed
        // over with all the names for a suggestion.
        if (opt.command == Command::None) {
            std::vector<std::string> names;
            names.reserve(Commands.size());
            for (const CommandInfo& info : Commands)
                names.emplace_back(info.name);
            return fail("unknown command '" + word + "'" + DidYouMean(word, names) + " (see mv48t --help)");
        }
        return fail(command + ": unexpected argument '" + word + "'");
    }
    if (state.dashT)
        return fail("option -t is not taken: to mbpoll it is the data type; the reply timeout is --timeout MS");
    // Goes over the words after "--" too, so "get -- -r31" still gets mbpoll's hint.
    for (std::size_t i = 0; i < opt.arguments.size(); ++i) {
        // In "write 30 -1" the word at index 1 is exempt from the mbpoll test, while the address
        // at index 0 is not. The port test below has no such exemption.
        const std::string& word = opt.arguments[i];
        // -1 is a value to write; -0 and -1 are mbpoll's options anywhere else.
        const bool value = opt.command == Command::Write && i > 0;
        if (const std::string refusal = mbpollRefusal(word); !refusal.empty() && !value)
            return fail(refusal);
        if (const std::string refusal = portRefusal(word, command); !refusal.empty())
            return fail(refusal);
    }
    if (state.seconds) {
        // At this point the field can only have come from --timeout, so a value here means both
        // were given, even if they agree.
        if (opt.timeoutMs)
            return fail("give the reply timeout once: -o SECONDS or --timeout MS");
        opt.timeoutMs = secondsToMs(*state.seconds);
        if (!opt.timeoutMs) {
            std::string message = "-o: '" + *state.seconds
                                + "' is not a time from 0.001 to 60 s (the reply timeout,"
                                  " as mbpoll's -o)";
            // Someone who writes "dump -o profile.json" most likely means a file, so the message
            // also names the option that takes one.
            if (opt.command == Command::Dump)
                message += "; dump writes its profile to a file with --output " + *state.seconds;
            return fail(message);
        }
    }
    // Giving one end of the range is enough; the other keeps its default.
    opt.sweep = opt.sweep || state.rangeGiven;
    // Copied only now, after the timeout and sweep are settled. The checks below read opt without
    // changing it; an adjustment added after this line would not reach the caller.
    parsed.options = opt;
    // Leaves before the command's rules, so that "mv48t set --help" is not refused for lack of a
    // NAME=VALUE.
    if (opt.help || opt.version)
        return parsed;

    const CommandInfo* info = infoOf(opt.command);
    if (!info)
        return fail("no command given (see mv48t --help)");
    const std::size_t n = opt.arguments.size();
    // Words after "--" get here even for a command without a positional. Such a command has no
    // wanted text, so the first word is named instead.
    if (n > info->maxArguments && info->maxArguments == 0)
        return fail(command + ": unexpected argument '" + opt.arguments.front() + "'");
    // For read, which takes 1 to 2, both "read" and "read 30 2 5" end here with the same request
    // for ADDR and COUNT.
    if (n < info->minArguments || n > info->maxArguments)
        return fail(command + ": give " + std::string(info->wanted) + " (see mv48t " + command + " --help)");
    // The parity option is common to all commands and its setter does not know which one it
    // serves, so this waits until now.
    if (opt.allParities && opt.command != Command::Scan)
        return fail("--parity all is for scan; give none, odd or even");
    if (opt.allRates && opt.baud)
        return fail("scan: give -b RATE or --all-rates, not both");
    // Equal ends are fine and mean a single station. With only one end given, the comparison is
    // against the other's default.
    if (opt.firstStation > opt.lastStation)
        return fail("scan: --from " + std::to_string(opt.firstStation) + " is after --to "
                    + std::to_string(opt.lastStation));
    if (opt.command == Command::Provision && !opt.startStation)
        return fail("provision: give --first-station N, the station of the first module");
    if (!opt.stations.empty() && state.stationGiven)
        return fail(command + ": give --stations or -a, not both");
    if (!opt.stations.empty() && opt.line)
        return fail("apply: --line is refused with --stations: one station and one set of line settings "
                    "written to several modules puts them all at one address after their restart; apply "
                    "--line to one module at a time");
    // Station 0 is the Modbus broadcast address, which slaves carry out without replying, so a
    // read there has no single module to answer it.
    if (opt.station == 0 && !info->toEveryModule) {
        std::string writes;
        // Collected from the table so that the message follows the flags; at present it lists set,
        // write, restart, reset-comm.
        for (const CommandInfo& c : Commands)
            if (c.toEveryModule)
                writes += (writes.empty() ? "" : ", ") + std::string(c.name);
        return fail("station 0 reaches every module and is only for writes (" + writes + ")");
    }
    // The only way out with a command and no error text; help and version leave earlier.
    return parsed;
}

std::string Usage()
{
    std::string text = "Usage: mv48t COMMAND [OPTION]... [ARGUMENT]...\n"
                       "Reads and writes the parameters of an MV48-T temperature module over Modbus\n"
                       "RTU, by the names of its register map.\n\nCommands:\n";
    for (const CommandInfo& info : Commands) {
        std::string synopsis = "  " + std::string(info.synopsis);
        // Pads to the column where the summaries start, but would also cut a longer text. The
        // longest now, "  write ADDR VALUE...", has 21 characters; a synopsis of more than 22
        // needs a wider column here.
        synopsis.resize(24, ' ');
        text += synopsis + std::string(info.summary) + "\n";
    }
    text += "\nOptions of every command:\n";
    // The table is walked twice, once for common options and once for the others, so the rows need
    // not be grouped in it.
    for (const OptionRow& o : optionTable())
        if (o.commands.empty())
            text += optionHelp(o);
    text += "\nOptions of some commands (see mv48t COMMAND --help):\n";
    for (const OptionRow& o : optionTable())
        if (!o.commands.empty())
            text += optionHelp(o);
    text += "\nExit status: 0 done; 1 the module refused or did not answer; 2 a bad command\n"
            "line or value (nothing sent); 3 the port cannot be opened; 4 a file cannot be\n"
            "read or written (a profile, dump's --output, standard output); 5 get or watch\n"
            "read a sensor error (错误); 130 stopped by Ctrl-C, 143 by SIGTERM, at the next\n"
            "request or a wait for a file, saying what was not done.\n"
            "Unset line settings come from the window's settings: its last port, and on that\n"
            "port the rate a module answered the window at (else 9600).\n"
            "See mv48t COMMAND --help and mv48t(1).\n";
    return text;
}

std::string CommandUsage(Command command)
{
    const CommandInfo* info = infoOf(command);
    if (!info)
        return Usage();
    std::string text = "Usage: mv48t " + std::string(info->synopsis) + " [OPTION]...\n"
                     + std::string(info->description);
    // Gathered first so that the heading is left out for a command without options of its own,
    // such as detect or read.
    std::string own;
    for (const OptionRow& o : optionTable())
        if (!o.commands.empty() && belongsTo(o, command))
            own += optionHelp(o);
    if (!own.empty())
        text += "\nOptions:\n" + own;
    // Fixed text, not taken from the table: a new common option has to be added here by hand.
    text += "\nCommon options (see mv48t --help): -p PORT, -b RATE, -P PARITY, -s BITS, -a N,\n"
            "--timeout MS or -o SECONDS, --retries N, --json, --csv, --ascii, -v.\n";
    // Remarks that belong to a command but do not fit its short description. Read and write share
    // theirs, since both take addresses in the same form.
    switch (command) {
    case Command::Set:
        text += "\nA channel's offset (ch1.offset..ch4.offset) goes to the station of -a, as\n"
                "every write does; the window sends it to station 0, which every module on the\n"
                "line takes (as -a 0 does). --verify reads it back from that station: the way\n"
                "to know the module took it.\n";
        break;
    case Command::Read:
    case Command::Write:
        text += "\nADDR is the register address as it goes on the line, counted from 0, where\n"
                "mbpoll's -r counts from 1: mbpoll -r 31 -c 2 /dev/ttyUSB0 reads what\n"
                "mv48t -p /dev/ttyUSB0 read 30 2 reads (0x1E, the station, and the baud rate).\n";
        text += "\nADDR and each VALUE are decimal or 0x hex; a VALUE is 0..65535, or -32768..-1\n"
                "for its two's complement. Each register is shown with its address and value in\n"
                "decimal and hex, and with the map's name and value where the map knows it.\n"
                "A write to a register the map does not know or holds read-only, or of a value\n"
                "the map would refuse, needs --force.\n";
        break;
    default: break;
    }
    // The flag tells NamesHelp whether the names are for reading (get) or for writing (set).
    if (command == Command::Get || command == Command::Set)
        text += "\n" + NamesHelp(command == Command::Get);
    if (command == Command::Set)
        text += "\n" + ValuesHelp();
    return text;
}

std::string VersionText()
{
#ifdef MV48T_VERSION
    // The macro has to expand to a string literal for this to join up. A build that does not
    // define it reports the bare program name; the licence note follows in both cases.
    return std::string("mv48t ") + MV48T_VERSION + "\n" + std::string(Sys::LicencesNote);
#else
    return "mv48t\n" + std::string(Sys::LicencesNote);
#endif
}

} // namespace Cli
