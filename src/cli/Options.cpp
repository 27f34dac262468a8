#include "cli/Options.h"

#include "cli/Values.h"
#include "device/RegisterMap.h"

#include <algorithm>
#include <array>
#include <functional>

namespace Cli {

namespace {

struct CommandInfo {
    Command command;
    std::string_view name;
    std::string_view synopsis;
    std::string_view summary;
};

constexpr std::array<CommandInfo, 9> Commands = {{
    {Command::Ports, "ports", "ports", "list the serial ports as the window numbers them, and whether they open"},
    {Command::Get, "get", "get NAME...",
     "read parameters by name (ch1.temperature, relay2.high, baud...) or group\n"
     "(temperatures, channels, relays, all)"},
    {Command::Set, "set", "set NAME=VALUE... [--verify]",
     "write parameters in the window's units and texts (ch2.offset=-1.5,\n"
     "ch1.type=PT100, relay1.mode=报警模式 or its code, baud=19200)"},
    {Command::Dump, "dump", "dump [-o FILE]", "read the module's whole configuration as a JSON profile"},
    {Command::Apply, "apply", "apply FILE [--verify] [--all] [--line]",
     "write a profile's values that differ from the module's (FILE - reads\n"
     "standard input)"},
    {Command::Watch, "watch", "watch [-i MS] [-n COUNT]",
     "read the four channel temperatures and the module temperature every MS ms"},
    {Command::Detect, "detect", "detect", "find the ports and baud rates at which a module answers"},
    {Command::Restart, "restart", "restart [--code N]", "restart the module"},
    {Command::ResetComm, "reset-comm", "reset-comm [--code N]",
     "reset the module's line settings to 9600 baud, 8 N 1, station 1\n"
     "(the module takes it only shortly after power-up)"},
}};

const CommandInfo* infoOf(Command command)
{
    for (const CommandInfo& info : Commands)
        if (info.command == command)
            return &info;
    return nullptr;
}

struct OptionInfo {
    char shortName; // 0 for none
    std::string_view longName;
    std::string_view valueName; // empty for a flag
    std::string_view help;
    std::vector<Command> commands;
};

std::optional<long long> integer(std::string_view text, long long min, long long max)
{
    const std::optional<long long> value = Device::ParseWholeNumber(text);
    if (!value || *value < min || *value > max)
        return std::nullopt;
    return value;
}

const std::vector<OptionInfo>& optionTable()
{
    using C = Command;
    // clang-format off
    static const std::vector<OptionInfo> table = {
        {'p', "port", "PORT", "COMn of the port map (see 'ports') or a device path", {}},
        {'b', "baud", "RATE", "the PC's baud rate (default: the window's last rate, else 9600)", {}},
        {'P', "parity", "PARITY", "none, odd or even, in any case (default none)", {}},
        {'s', "stop-bits", "BITS", "1 or 2 (default 1)", {}},
        {'a', "station", "N", "station address 1..247 (default 1); 0 reaches every module, for writes", {}},
        {0, "timeout", "MS", "wait for a reply's first byte (default: the window's setting, else 1000)", {}},
        {0, "retries", "N", "further attempts after no reply, a CRC error or a mismatch (default 0)", {}},
        {0, "hundredths", "", "channel temperatures in hundredths of a degree", {C::Get, C::Watch, C::Dump}},
        {0, "json", "", "JSON output: one object (watch: one object per line)", {}},
        {0, "csv", "", "CSV output with a header line", {}},
        {'v', "verbose", "", "trace every frame with its time on standard error", {}},
        {0, "verify", "", "read back what was written and compare", {C::Set, C::Apply}},
        {0, "all", "", "write every value of the profile, not only those that differ", {C::Apply}},
        {0, "line", "", "also write station, baud, parity and stop-bits (effective at restart)", {C::Apply}},
        {'o', "output", "FILE", "write the profile to FILE instead of standard output", {C::Dump}},
        {'i', "interval", "MS", "time between samples (default 1000)", {C::Watch}},
        {'n', "count", "COUNT", "stop after COUNT samples", {C::Watch}},
        {0, "code", "N", "the module's command code (default: the window's setting)", {C::Restart, C::ResetComm}},
        {'h', "help", "", "show the help of the program or of its command", {}},
        {0, "version", "", "show the version", {}},
    };
    // clang-format on
    return table;
}

std::string optionHelp(const OptionInfo& o)
{
    std::string line = "  ";
    line += o.shortName ? std::string{'-', o.shortName, ',', ' '} : std::string("    ");
    line += "--" + std::string(o.longName);
    if (!o.valueName.empty())
        line += " " + std::string(o.valueName);
    if (line.size() < 26)
        line.resize(26, ' ');
    else
        line += "\n" + std::string(26, ' ');
    return line + std::string(o.help) + "\n";
}

bool belongsTo(const OptionInfo& o, Command command)
{
    if (o.commands.empty())
        return true;
    for (Command c : o.commands)
        if (c == command)
            return true;
    return false;
}

// Applies an option's value to the options; the error for a bad one.
std::string apply(const OptionInfo& o, std::string_view value, Options& opt)
{
    const std::string name = "--" + std::string(o.longName);
    const auto bad = [&](std::string_view what) {
        return name + ": '" + std::string(value) + "' is not " + std::string(what);
    };
    if (o.longName == "port") {
        if (value.empty())
            return name + ": no port given";
        opt.port = std::string(value);
    } else if (o.longName == "baud") {
        const auto v = integer(value, 1, 4'000'000);
        if (!v)
            return bad("a baud rate");
        opt.baud = static_cast<int>(*v);
    } else if (o.longName == "parity") {
        static constexpr std::array<std::string_view, 3> names = {"none", "odd", "even"};
        std::optional<int> parity;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (Device::SameAsciiText(value, names[i]) || Device::SameAsciiText(value, names[i].substr(0, 1)))
                parity = static_cast<int>(i);
        if (!parity)
            return bad("none, odd or even");
        opt.parity = parity;
    } else if (o.longName == "stop-bits") {
        if (value != "1" && value != "2")
            return bad("1 or 2 (the PC has no 1.5 stop bits)");
        opt.stopBits = value == "1" ? 1 : 2;
    } else if (o.longName == "station") {
        const auto v = integer(value, 0, 247);
        if (!v)
            return bad("a station address from 0 to 247");
        opt.station = static_cast<int>(*v);
    } else if (o.longName == "timeout") {
        const auto v = integer(value, 1, 60000);
        if (!v)
            return bad("a time from 1 to 60000 ms");
        opt.timeoutMs = static_cast<int>(*v);
    } else if (o.longName == "retries") {
        const auto v = integer(value, 0, 100);
        if (!v)
            return bad("a number from 0 to 100");
        opt.retries = static_cast<int>(*v);
    } else if (o.longName == "json") {
        opt.format = Format::Json;
    } else if (o.longName == "csv") {
        opt.format = Format::Csv;
    } else if (o.longName == "verbose") {
        opt.verbose = true;
    } else if (o.longName == "hundredths") {
        opt.hundredths = true;
    } else if (o.longName == "verify") {
        opt.verify = true;
    } else if (o.longName == "all") {
        opt.all = true;
    } else if (o.longName == "line") {
        opt.line = true;
    } else if (o.longName == "output") {
        if (value.empty())
            return name + ": no file given";
        opt.output = std::string(value);
    } else if (o.longName == "interval") {
        const auto v = integer(value, 10, 86'400'000);
        if (!v)
            return bad("a time from 10 to 86400000 ms");
        opt.intervalMs = static_cast<int>(*v);
    } else if (o.longName == "count") {
        const auto v = integer(value, 1, 1'000'000'000);
        if (!v)
            return bad("a count from 1");
        opt.count = static_cast<long>(*v);
    } else if (o.longName == "code") {
        const auto v = integer(value, 0, 0xFFFF);
        if (!v)
            return bad("a code from 0 to 0xFFFF");
        opt.code = static_cast<unsigned>(*v);
    } else if (o.longName == "help") {
        opt.help = true;
    } else if (o.longName == "version") {
        opt.version = true;
    }
    return {};
}

struct Given {
    const OptionInfo* option;
    std::string value;
};

} // namespace

std::string_view CommandName(Command command)
{
    const CommandInfo* info = infoOf(command);
    return info ? info->name : std::string_view{};
}

Parsed ParseCommandLine(const std::vector<std::string_view>& args)
{
    Parsed parsed;
    Options& opt = parsed.options;
    std::vector<Given> given;
    bool optionsEnd = false;
    const auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) {
            // A word: the command, then its arguments (a negative number is an argument too).
            if (opt.command == Command::None && arg.substr(0, 1) != "-") {
                for (const CommandInfo& info : Commands)
                    if (info.name == arg)
                        opt.command = info.command;
                if (opt.command == Command::None) {
                    std::vector<std::string> names;
                    for (const CommandInfo& info : Commands)
                        names.emplace_back(info.name);
                    return fail("unknown command '" + std::string(arg) + "'" + DidYouMean(arg, names)
                                + " (see mv48t --help)");
                }
            } else {
                opt.arguments.emplace_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        const OptionInfo* found = nullptr;
        std::optional<std::string_view> inlineValue;
        if (arg.substr(0, 2) == "--") {
            std::string_view name = arg.substr(2);
            if (const auto eq = name.find('='); eq != std::string_view::npos) {
                inlineValue = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            for (const OptionInfo& o : optionTable())
                if (o.longName == name)
                    found = &o;
        } else {
            for (const OptionInfo& o : optionTable())
                if (o.shortName == arg[1])
                    found = &o;
            if (found && arg.size() > 2) {
                if (found->valueName.empty())
                    return fail("option -" + std::string(1, arg[1]) + " takes no value");
                inlineValue = arg.substr(2);
            }
        }
        if (!found && arg[1] == 't')
            return fail("option -t is not taken: to mbpoll it is the data type; the reply timeout is"
                        " --timeout MS");
        if (!found)
            return fail("unknown option '" + std::string(arg) + "' (see mv48t --help)");
        std::string value;
        if (!found->valueName.empty()) {
            if (inlineValue)
                value = std::string(*inlineValue);
            else if (i + 1 < args.size())
                value = std::string(args[++i]);
            else
                return fail("option --" + std::string(found->longName) + " needs a value");
        } else if (inlineValue) {
            return fail("option --" + std::string(found->longName) + " takes no value");
        }
        given.push_back({found, std::move(value)});
    }

    for (const Given& g : given) {
        if (opt.command != Command::None && !belongsTo(*g.option, opt.command))
            return fail("option --" + std::string(g.option->longName) + " does not apply to '"
                        + std::string(CommandName(opt.command)) + "'");
        if (std::string error = apply(*g.option, g.value, opt); !error.empty())
            return fail(error);
    }
    if (opt.help || opt.version)
        return parsed;

    const std::size_t n = opt.arguments.size();
    const std::string command(CommandName(opt.command));
    switch (opt.command) {
    case Command::None: return fail("no command given (see mv48t --help)");
    case Command::Get:
    case Command::Set:
        if (n == 0)
            return fail(command + ": no parameter given (see mv48t " + command + " --help)");
        break;
    case Command::Apply:
        if (n != 1)
            return fail("apply: give one profile file");
        break;
    default:
        if (n != 0)
            return fail(command + ": unexpected argument '" + opt.arguments.front() + "'");
    }
    if (opt.station == 0 && opt.command != Command::Set && opt.command != Command::Restart
        && opt.command != Command::ResetComm)
        return fail("station 0 reaches every module and is only for writes (set, restart, reset-comm)");
    return parsed;
}

std::string Usage()
{
    std::string text = "Usage: mv48t COMMAND [OPTION]... [ARGUMENT]...\n"
                       "Reads and writes the parameters of an MV48-T temperature module over Modbus RTU,\n"
                       "by the names of its register map.\n\nCommands:\n";
    for (const CommandInfo& info : Commands) {
        std::string synopsis = "  " + std::string(info.synopsis);
        synopsis.resize(std::max<std::size_t>(synopsis.size() + 2, 40), ' ');
        std::string summary(info.summary);
        for (std::size_t at = summary.find('\n'); at != std::string::npos; at = summary.find('\n', at + 1))
            summary.insert(at + 1, std::string(40, ' '));
        text += synopsis + summary + "\n";
    }
    text += "\nOptions:\n";
    for (const OptionInfo& o : optionTable())
        text += optionHelp(o);
    text += "\nExit status: 0 done; 1 the module refused or did not answer; 2 a bad command line\n"
            "or value (nothing sent); 3 the port cannot be opened; 4 a file cannot be read or\n"
            "written (a profile, the -o file, standard output); 130 stopped by Ctrl-C, 143 by\n"
            "SIGTERM, at the next request, saying what was not done.\n"
            "Unset line settings come from the window's settings (its last port and rate).\n"
            "See mv48t COMMAND --help and mv48t(1).\n";
    return text;
}

std::string CommandUsage(Command command)
{
    const CommandInfo* info = infoOf(command);
    if (!info)
        return Usage();
    std::string text = "Usage: mv48t " + std::string(info->synopsis) + " [OPTION]...\n" + std::string(info->summary)
                     + ".\n\nOptions:\n";
    for (const OptionInfo& o : optionTable())
        if (!o.commands.empty() && belongsTo(o, command))
            text += optionHelp(o);
    text += "\nCommon options (see mv48t --help): -p PORT, -b RATE, -P PARITY, -s BITS, -a N,\n"
            "--timeout MS, --retries N, --json, --csv, -v.\n";
    if (command == Command::Set)
        text += "\nA channel's offset (ch1.offset..ch4.offset) goes to the station of -a, as every write\n"
                "does; the window sends it to station 0, which every module on the line takes (as -a 0\n"
                "does). --verify reads it back from that station: the way to know the module took it.\n";
    if (command == Command::Get || command == Command::Set)
        text += "\n" + NamesHelp(command == Command::Get);
    return text;
}

std::string VersionText()
{
#ifdef MV48T_VERSION
    return std::string("mv48t ") + MV48T_VERSION + "\n";
#else
    return "mv48t\n";
#endif
}

} // namespace Cli
