/*
 * Turns the simulator's command line into checked options and writes its help text. One table of
 * rows feeds both: ParseSimOptions registers each row with CLI11, and SimHelpText prints it. CLI11
 * collects the values as text; takeOptions then converts them, checks ranges and combinations, and
 * throws a Refusal at the first that fails, which ParseSimOptions turns into the error of its
 * result. Syntax errors and unknown options are told first, then come help and version, then stray
 * arguments, and the values last, so that a wrong value does not keep the help from being shown.
 */
#include "sim/SimOptions.h"

#include "core/WholeNumber.h"
#include "device/RegisterMap.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>
#include <string_view>

namespace {

// SimHelpText prints this text as it stands, without wrapping it, so its line breaks are those of
// the screen and have to be set by hand. It repeats defaults and ranges that the code below and
// ModuleConfig hold, which have to be changed together with it.
const char* const Description = R"(Simulates an MV48-T temperature module: a Modbus RTU slave (functions 03, 06
and 0x10) on a new pseudo-terminal, on a serial device (--device), or behind a
serial device server or Modbus gateway (--listen). The first line of standard
output is the path or name of the line the module is on, the second the line
settings and station it answers at (of the first --module): "9600 baud 8N1,
station 1".

Registers (holding registers, read with 03, written with 06 or 0x10):
  0x0000-0x0004  reserved, read as 0 (read by the detection probe at station 0)
  0x0008         stop bits code: 0 one, 1 one and a half, 2 two      (r/w)
  0x0009         parity code: 0 none, 1 odd, 2 even                  (r/w)
  0x001E         station address 1..247                              (r/w)
  0x001F         baud code 0..11: 300 600 1200 2400 4800 9600 19200
                 38400 43000 56000 57600 115200                      (r/w)
  0x0020         module temperature, signed tenths                   (read only)
  0x0021         hardware id                                         (read only)
  0x0025         restart: write the restart code                     (reads 0)
  0x0028-0x002B  CH1..CH4 temperature, signed tenths                 (read only)
  0x00DC-0x00DF  CH1..CH4 input type: 0x00-0x0A, 0x10-0x17           (r/w)
  0x0109         reset of the communication parameters: write the
                 reset code                                          (reads 0)
  0x01F4-0x01F7  CH1..CH4 offset as 00 LL, LL the low byte of the
                 offset in tenths                                    (r/w)
  0x0258-0x025B  CH1..CH4 enable: 0 off, 1 on                        (r/w)
  0x02A8-0x02AF  CH1..CH4 temperature, signed 32-bit hundredths,
                 high word first                                     (read only)
  0x02F8-0x02FB  CH1..CH4 offset, signed tenths -128..127            (r/w)
  0x0384-0x0387  RY1..RY4 mode: 0 alarm, 1 temperature control       (r/w)
  0x0398-0x039B  RY1..RY4 source: 0 remote control, 1..4 CH1..CH4    (r/w)
  0x03AC-0x03AF  RY1..RY4 upper limit, signed tenths                 (r/w)
  0x03C0-0x03C3  RY1..RY4 lower limit, signed tenths                 (r/w)
  0x03D4-0x03D7  RY1..RY4 manual switch: 0 off, 1 on                 (r/w)

How this simulated module behaves:
  - It answers its own station and station 0, with the station byte of the
    request. Exceptions: 01 for another function; 02 for a register outside
    the map or a write to a read-only one; 03 for a value out of range, a
    wrong command code or a malformed request.
  - Station, baud rate, parity and stop bits are stored when written (and read
    back as stored) but take effect at the next restart.
  - A reset of the communication parameters is taken only within 2 s of
    power-up (the start of the program or a restart), otherwise exception 03.
    Its echo goes out at the old settings; then 9600 baud, 8 N 1 and station 1
    hold at once.
  - It answers only at its own line settings. A pseudo-terminal carries no
    parity, so there the other side's baud rate and stop bits are compared
    (one and a half stop bits are heard as two); on a serial device the UART
    does the checking.
  - A request ends after 3.5 characters of silence, at least 2 ms. The reply
    starts after the processing delay (--delay) and takes the time its bytes
    need at the module's rate. A pseudo-terminal hands on a request the moment
    it is written; with --line-time its bytes are heard at the module's rate,
    as a UART hears them, so that the silence counts from the last one's end.
  - Channel temperatures drift slowly (about 0.25 degrees over a few minutes)
    unless --no-drift; an offset shifts the reading; a disabled channel or an
    open sensor reads -2048 (tenths) and -20480 (hundredths).
  - Relays: with source 0 a relay follows its manual switch. With a channel as
    source, alarm mode is on while the temperature lies outside [lower, upper];
    temperature-control mode heats: on below the lower limit, off above the
    upper one, unchanged in between. A sensor error sets the alarm and stops
    heating.

Several modules on one line (--module, repeatable): each answers its own
station and station 0 at its own line settings, and keeps silent at others.
  --module STATION[@RATE][,KEY=VALUE]...
the keys parity (none, odd, even), stop-bits (1, 1.5, 2), delay (ms; several
separated by / take turns, one reply after another: delay=5/25) and
hardware-id; what a module leaves out comes from --baud, --parity,
--stop-bits and --delay, and its hardware id is --hardware-id plus its place
among the modules (0 for the first), so that no two are alike. Modules that
answer at the same moment garble each other's bytes, as on an RS-485 line:
where one sends a 0 the line is 0, and a character that loses its stop bit is
received as 00. For example: --module 1 --module 7@19200 --module 7

Behind a network (--listen): rtu+tcp://HOST:PORT is a serial device server in
raw TCP mode, carrying the RTU frames as they are; mbtcp://HOST[:PORT] a Modbus
TCP gateway (port 502 by default): each request ADU is answered with the ADU of
the module's reply, under the request's transaction id, once the reply would
have ended on the gateway's serial line. A request that nobody answers on that
line (another unit, a silent module) gets no answer, or with --gateway-timeout
MS exception 0B (target device failed to respond) MS after it came. HOST is
127.0.0.1 when left out (mbtcp://:1502); port 0 lets the system choose one, and the first line of
standard output names the port taken (mbtcp://127.0.0.1:40123). Connections
are served one at a time, as a gateway does; others wait until it ends.

Faults (--fault): none; silent (answers nothing); bad-crc (replies with a wrong
CRC; behind a gateway, exception 0B instead); split (every reply in two parts
200 ms apart); noise (3 noise bytes 250 ms after every reply); stream
(transmits without a pause at the line rate, answers nothing); flood (transmits
as fast as the line takes bytes: on a pseudo-terminal far beyond any baud rate;
answers nothing); drop (with --listen: the connection closes in the middle of
every reply); late (with --listen mbtcp://: the reply to every second request
of a connection is held back and goes out right before the reply to the
request after it). The pauses are long
enough for a master that ends a frame after 100 ms of silence, polling every
50 ms, to take the parts as frames of their own. A comma-separated list of
faults (--fault none,noise,flood) changes the fault while the module runs: it
starts with the first, and each SIGUSR1 moves on to the next, after the last to
the first again; the log notes each change.

A production line's next module (SIGUSR2): the first module leaves the line and
another takes its place, powered up as the options describe the first one
(station, line settings, --set, --open-sensor), with the next hardware id: one
more than the highest given so far. The log notes its id. For example:
  kill -USR2 $(pidof mv48t-sim)

The log (--log) has one line per frame heard or sent, in hexadecimal, and a
line for each change of the line settings or of a relay. SIGINT and SIGTERM end
the program; the link made with --link is removed.)";

// One row serves the parser and the help alike. An empty valueName makes the option a flag, which
// is then registered so that it refuses a value. The names have to match those that takeOptions
// and ParseSimOptions ask for.
struct OptionRow {
    std::string_view names;     // as CLI11 takes them: "-h,--help", "--station"
    std::string_view valueName; // empty for a flag
    std::string_view help;
};

// In the order --help lists them.
// clang-format off
constexpr OptionRow Rows[] = {
    {"-h,--help", "", "Displays help on commandline options."},
    {"--help-all", "", "Displays the same help as --help."},
    {"--device", "path", "Run on this serial device instead of a new pseudo-terminal."},
    {"--link", "path", "Also make a symbolic link here to the pseudo-terminal; removed at exit."},
    {"--listen", "name", "Listen at rtu+tcp://HOST:PORT or mbtcp://HOST[:PORT] instead of a pseudo-terminal."},
    {"--station", "n", "Station address, 1..247 (default 1)."},
    {"--baud", "rate", "Baud rate, one of the module's 12 (default 9600)."},
    {"--parity", "parity", "Parity: none, odd or even (default none)."},
    {"--stop-bits", "bits", "Stop bits: 1, 1.5 or 2 (default 1)."},
    {"--hardware-id", "n", "Hardware id, 0..65535 (default 0x3A7C)."},
    {"--temp", "CH=degrees",
     "Temperature of channel CH (1..4) in degrees; repeatable (defaults 23.5, 24.1, 22.8 and 25.3)."},
    {"--module-temp", "degrees", "Module temperature in degrees (default 31)."},
    {"--open-sensor", "CH", "Channel CH (1..4) has an open sensor; repeatable."},
    {"--no-drift", "", "Keep the temperatures constant."},
    {"--set", "register=value",
     "Write a register at start-up, by the rules of a Modbus write; repeatable. Numbers in decimal or with 0x in "
     "hexadecimal; a negative value stands for its two's complement. Communication parameters set so hold from the "
     "start."},
    {"--restart-code", "n", "Code that restarts the module (default 0x55AA)."},
    {"--reset-code", "n", "Code that resets the communication parameters (default 0xAA55)."},
    {"--fault", "fault",
     "Line fault: none, silent, bad-crc, split, noise, stream, flood, drop or late; or a comma-separated list of "
     "them, the next taking over at each SIGUSR1."},
    {"--delay", "ms",
     "Processing delay before a reply, in ms (default 5); several separated by / (5/25) take turns, one reply after "
     "another."},
    {"--gateway-timeout", "ms",
     "With --listen mbtcp://: answer a request that the module leaves unanswered (another unit, a silent module) "
     "with exception 0B this many ms after it came; without it, nothing."},
    {"--line-time", "",
     "Hear a request's bytes at the line's pace, as a UART does, on a pseudo-terminal or an RTU over TCP connection."},
    {"--log", "file", "Hexadecimal traffic log to this file, or - for standard error."},
    {"--time-limit", "seconds", "Exit by itself after this many seconds."},
    {"--module", "module",
     "One module of a line of several: STATION[@RATE][,KEY=VALUE]..., the keys parity, stop-bits, delay and "
     "hardware-id; repeatable (see below)."},
    {"-V,--version", "", "Show the version and exit."},
};
// clang-format on

// An option's names as --help shows them: "-h, --help", "--station <n>".
std::string synopsis(const OptionRow& row)
{
    std::string text(row.names);
    // The search goes on at comma + 2, past the space just put in: in "-h,--help" the comma is at
    // 2, the space goes to 3, and the next look starts at 4.
    for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', comma + 2))
        text.insert(comma + 1, " ");
    if (!row.valueName.empty())
        text += " <" + std::string(row.valueName) + ">";
    return text;
}

// The text in lines broken at spaces: the first of at most `width` characters, the others of one
// more, as Qt's command-line parser laid out its help.
std::vector<std::string> wrapped(std::string_view text, std::size_t width)
{
    // Starting with one empty line gives lines.back() something to refer to, and makes an empty
    // text come out as one empty line, so that an option without help would still be listed.
    std::vector<std::string> lines(1);
    while (!text.empty()) {
        const std::string_view word = text.substr(0, text.find(' '));
        // This refers into the vector, and emplace_back may move the elements, so it must not be
        // used after a line has been added.
        std::string& line = lines.back();
        const std::size_t room = lines.size() == 1 ? width : width + 1;
        // The 1 is the space before the word. A word longer than the room is not cut: it gets a
        // line to itself, which then runs over the width.
        if (!line.empty() && line.size() + 1 + word.size() > room)
            lines.emplace_back(word);
        else
            line.append(line.empty() ? "" : " ").append(word);
        // Drops the word and the space after it. The last word has no such space, and removing
        // more than the view holds is undefined, hence the minimum.
        text.remove_prefix(std::min(text.size(), word.size() + 1));
    }
    return lines;
}

// A refusal of the command line, told in the program's words.
struct Refusal {
    // Thrown by the value checks below and caught in ParseSimOptions, where it becomes the error
    // as it stands; it therefore names the option at fault.
    std::string message;
};

// The values given, as CLI11 collected them: every occurrence of every option, in order.
class Given {
public:
    // Holds only a reference: the app has to outlive this object and must have parsed its words
    // before any value is asked for.
    explicit Given(const CLI::App& app) : m_app(app) {}

    bool isSet(const char* name) const { return option(name).count() > 0; }
    // The last value given, as with a setting the last one counts; `otherwise` when none is.
    std::string value(const char* name, const char* otherwise = "") const
    {
        // Registration keeps all occurrences, so the last one is picked here: after "--baud 9600
        // --baud 19200" the value is 19200.
        const std::vector<std::string>& all = option(name).results();
        return all.empty() ? otherwise : all.back();
    }
    const std::vector<std::string>& values(const char* name) const { return option(name).results(); }

private:
    // get_option throws CLI11's OptionNotFound for a name that was not registered. That is no
    // Refusal and would leave ParseSimOptions uncaught, so a name asked for here needs its row in
    // the table.
    const CLI::Option& option(const char* name) const { return *m_app.get_option(name); }

    const CLI::App& m_app;
};

// Returns a view into the caller's characters, not a copy, so the text has to outlive the result.
// A text of blanks only comes back empty.
std::string_view trimmed(std::string_view text)
{
    // The characters are compared one by one because std::isspace depends on the locale and is
    // undefined for a negative char, as a byte above 0x7F is where char is signed.
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole number in decimal, or in hexadecimal with 0x, within [min, max].
long long parseNumber(const std::string& text, long long min, long long max, const char* what)
{
    // The sign is taken off before the digits are read and put back afterwards, so "-5" is read as
    // 5 and gives -5. The 0 that stands in for an unreadable number is never returned, since the
    // check below refuses a missing magnitude first. The range check is also what lets callers
    // cast the result to a narrower type without losing digits.
    const std::string_view t = trimmed(text);
    const bool negative = !t.empty() && t.front() == '-';
    const std::optional<long long> magnitude = ParseWholeNumber(negative ? t.substr(1) : t);
    const long long value = magnitude ? (negative ? -*magnitude : *magnitude) : 0;
    if (!magnitude || value < min || value > max)
        throw Refusal{std::string(what) + ": '" + text + "' is not a whole number from " + std::to_string(min) + " to "
                      + std::to_string(max)};
    return value;
}

// A number with or without a fraction or an exponent; nullopt for a text that is none.
std::optional<double> decimal(std::string_view text)
{
    text = trimmed(text);
    // std::from_chars takes a minus sign but no plus, so a plus is removed first. A lone "+" stays
    // and is refused as no number.
    if (text.size() > 1 && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number has to use up the whole text: "23.5C" and "23,5" stop early and are refused. The
    // point is the decimal sign in every locale.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::int32_t parseHundredths(const std::string& text, const char* what)
{
    const std::optional<double> degrees = decimal(text);
    // The range is written as a negated "inside" test so that NaN, which std::from_chars accepts
    // and which compares false with everything, is refused as well.
    if (!degrees || !(*degrees >= -200.0 && *degrees <= 1800.0))
        throw Refusal{std::string(what) + ": '" + text + "' is not a temperature from -200 to 1800 degrees"};
    // Rounded, not cut off, because a decimal fraction is seldom exact in binary: 0.29 * 100 comes
    // out just below 29 and would be cut to 28. The range above keeps the result within 180000,
    // which fits the type.
    return static_cast<std::int32_t>(std::lround(*degrees * 100));
}

// "LEFT=RIGHT" split at its first '='.
std::pair<std::string, std::string> splitPair(const std::string& text, const char* what)
{
    // An empty left side is refused here, but an empty right side passes and is left to the parser
    // of the value. Only the first sign splits: "1=2=3" gives "1" and "2=3".
    const std::size_t at = text.find('=');
    if (at == 0 || at == std::string::npos)
        throw Refusal{std::string(what) + ": '" + text + "' is not of the form A=B"};
    return {text.substr(0, at), text.substr(at + 1)};
}

// The position of the text in the list is the module's code for it, so the lists passed in have to
// keep the order of the codes in ModuleConfig: "even" is third among the parities and gives 2. The
// comparison is exact, capitals included.
template <std::size_t N>
std::optional<std::uint16_t> codeOf(const std::array<std::string_view, N>& names, const std::string& text)
{
    const auto at = std::find(names.begin(), names.end(), text);
    return at == names.end() ? std::nullopt
                             : std::optional<std::uint16_t>(static_cast<std::uint16_t>(at - names.begin()));
}

bool hasFault(const SimOptions& o, LineFault fault)
{
    // Looks through the whole list and not just the first fault, since a later one takes over
    // while the module runs; one that does not suit the line is thus refused at the start.
    return std::find(o.faults.begin(), o.faults.end(), fault) != o.faults.end();
}

// The options' values, each checked, in the order a refusal is told.
SimOptions takeOptions(const Given& given)
{
    SimOptions o;
    // A reference into o, so that what is stored through c is already in o.config when the modules
    // below copy it as their defaults.
    ModuleConfig& c = o.config;
    c.station =
        static_cast<std::uint16_t>(parseNumber(given.value("--station", "1"), 1, Mv48tModel::MaxStation, "--station"));
    const std::string baud = given.value("--baud", "9600");
    // Two checks in a row: the number has to lie within a range that fits an int, and then be one
    // of the module's rates. 9600 becomes code 5, its position in BaudRates, while 9601 passes the
    // first check and fails the second.
    const auto baudCode = Mv48tModel::baudCodeOfRate(static_cast<int>(parseNumber(baud, 1, 1000000, "--baud")));
    if (!baudCode)
        throw Refusal{"--baud: the module has no rate " + baud};
    c.baudCode = *baudCode;
    const auto parityCode = codeOf(std::array<std::string_view, 3>{"none", "odd", "even"},
                                   given.value("--parity", "none"));
    if (!parityCode)
        throw Refusal{"--parity: none, odd or even"};
    c.parityCode = *parityCode;
    const auto stopBitsCode = codeOf(std::array<std::string_view, 3>{"1", "1.5", "2"}, given.value("--stop-bits", "1"));
    if (!stopBitsCode)
        throw Refusal{"--stop-bits: 1, 1.5 or 2"};
    c.stopBitsCode = *stopBitsCode;
    // Where an option is read only when it is set, the default stays the one in ModuleConfig and
    // is not repeated here.
    if (given.isSet("--hardware-id"))
        c.hardwareId =
            static_cast<std::uint16_t>(parseNumber(given.value("--hardware-id"), 0, 0xFFFF, "--hardware-id"));
    for (const std::string& t : given.values("--temp")) {
        const auto [ch, degrees] = splitPair(t, "--temp");
        // Channels count from 1 on the command line and from 0 in the array: "2=24.5" stores 2450
        // at index 1. For a channel given twice the later value stays.
        c.channelHundredths[static_cast<std::size_t>(parseNumber(ch, 1, 4, "--temp channel") - 1)] =
            parseHundredths(degrees, "--temp");
    }
    if (given.isSet("--module-temp"))
        c.moduleHundredths = parseHundredths(given.value("--module-temp"), "--module-temp");
    for (const std::string& ch : given.values("--open-sensor"))
        o.openSensors[static_cast<std::size_t>(parseNumber(ch, 1, 4, "--open-sensor") - 1)] = true;
    c.drift = !given.isSet("--no-drift");
    for (const std::string& s : given.values("--set")) {
        const auto [reg, value] = splitPair(s, "--set");
        // Only the fit into 16 bits is checked here, not whether the register exists or takes the
        // value. The cast turns a negative value into its two's complement: -5 becomes 0xFFFB. The
        // pairs keep the order of the command line, repeated registers included.
        o.presets.emplace_back(static_cast<std::uint16_t>(parseNumber(reg, 0, 0xFFFF, "--set register")),
                               static_cast<std::uint16_t>(parseNumber(value, -32768, 0xFFFF, "--set value")));
    }
    if (given.isSet("--restart-code"))
        c.restartCode =
            static_cast<std::uint16_t>(parseNumber(given.value("--restart-code"), 0, 0xFFFF, "--restart-code"));
    if (given.isSet("--reset-code"))
        c.resetCode = static_cast<std::uint16_t>(parseNumber(given.value("--reset-code"), 0, 0xFFFF, "--reset-code"));

    const std::string faults = given.value("--fault", "none");
    // The step to the next start runs before the condition is tested, so the pass that finds no
    // further comma is the last. For "none,noise" the first pass takes 0 to 4, the second starts
    // at 5 and, with no comma left, takes the rest.
    for (std::size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
        comma = faults.find(',', start);
        const auto lineFault = LineFaultFromName(trimmed(std::string_view(faults).substr(start, comma - start)));
        if (!lineFault)
            throw Refusal{"--fault: none, silent, bad-crc, split, noise, stream, flood, drop or late, or a "
                          "comma-separated list of them"};
        o.faults.push_back(*lineFault);
    }
    // The loop above runs at least once and either adds a fault or throws, so front() has an
    // element. An absent option counts as "none".
    o.behaviour.fault = o.faults.front();
    const std::optional<std::vector<std::uint32_t>> delays = ParseDelays(given.value("--delay", "5"));
    if (!delays)
        throw Refusal{"--delay: a whole number of milliseconds from 0 to 10000, or several in turn: 5/25"};
    o.behaviour.processingDelaysMs = *delays;
    if (given.isSet("--gateway-timeout"))
        o.behaviour.gatewayTimeoutMs =
            static_cast<std::uint32_t>(parseNumber(given.value("--gateway-timeout"), 0, 10000, "--gateway-timeout"));
    o.behaviour.lineTime = given.isSet("--line-time");

    if (given.isSet("--module") && given.isSet("--station"))
        throw Refusal{"--station is for a single module: give each module's station with --module"};
    if (given.isSet("--module") && given.isSet("--listen"))
        throw Refusal{"--module is for a serial line: one module listens behind a network line"};
    for (const std::string& text : given.values("--module")) {
        // A module's defaults are the values taken so far, so this loop has to come after the
        // options it copies from: the line settings, the codes, the temperatures and the delays.
        ModuleOption defaults{o.config, o.behaviour.processingDelaysMs};
        // The place among the modules is added to the id: from 0x3A7C the second module gets
        // 0x3A7D. The cast wraps at 16 bits, so the one after 0xFFFF is 0.
        defaults.config.hardwareId = static_cast<std::uint16_t>(o.config.hardwareId + o.modules.size());
        std::string error;
        const std::optional<ModuleOption> parsed = ParseModuleOption(text, defaults, error);
        if (!parsed)
            throw Refusal{"--module: " + error};
        o.modules.push_back(*parsed);
    }

    o.device = given.value("--device");
    o.link = given.value("--link");
    if (!o.device.empty() && !o.link.empty())
        throw Refusal{"--link is for the pseudo-terminal; it cannot go with --device"};
    if (given.isSet("--listen")) {
        const Net::ParsedAddress parsed = Net::ParseAddress(given.value("--listen"));
        if (!parsed.address)
            throw Refusal{"--listen: " + parsed.error};
        if (!o.device.empty() || !o.link.empty())
            throw Refusal{"--listen cannot go with --device or --link"};
        o.listen = parsed.address;
        // An address without a host listens on the loopback address only; to be reached from
        // another machine the host has to be given.
        if (o.listen->host.empty())
            o.listen->host = "127.0.0.1";
    }
    // False without --listen too, so the checks below need not ask for both.
    const bool modbusTcp = o.listen && o.listen->protocol == Net::Address::Protocol::ModbusTcp;
    if (o.behaviour.gatewayTimeoutMs && !modbusTcp)
        throw Refusal{"--gateway-timeout: the gateway's answer needs --listen mbtcp://"};
    if (o.behaviour.lineTime
        && (!o.device.empty() || (o.listen && o.listen->protocol != Net::Address::Protocol::RtuOverTcp)))
        throw Refusal{
            "--line-time is for a pseudo-terminal or rtu+tcp://: a serial device has its own, a gateway its ADUs"};
    // Dropping works with either network protocol, so any --listen will do, whereas the late reply
    // below needs the transaction ids that only Modbus TCP carries.
    if (!o.listen && hasFault(o, LineFault::Drop))
        throw Refusal{"--fault drop: a connection to drop needs --listen"};
    if (!modbusTcp && hasFault(o, LineFault::LateReply))
        throw Refusal{"--fault late: a reply held back by its transaction id needs --listen mbtcp://"};
    o.logPath = given.value("--log");
    if (given.isSet("--time-limit")) {
        const std::optional<double> s = decimal(given.value("--time-limit"));
        // Negated like the temperature range, so that NaN is refused along with zero and negative
        // numbers.
        if (!s || !(*s > 0))
            throw Refusal{"--time-limit: a positive number of seconds"};
        o.timeLimitS = *s;
    }
    return o;
}

// CLI11's message of a value that is missing or a flag given one, in the program's words.
std::string parseErrorText(const CLI::ParseError& e)
{
    // Kept in a named string because the matches in m point into it and are read after the call.
    const std::string what = e.what();
    std::smatch m;
    // Both patterns rest on the wording of CLI11's messages. If that wording changes nothing
    // breaks, but CLI11's own text is shown instead. Here "--baud: 1 required rate missing" gives
    // "Missing value after '--baud'."
    if (std::regex_match(what, m, std::regex("(-+[a-z-]+): .*required.* missing")))
        return "Missing value after '" + m[1].str() + "'.";
    if (std::regex_match(what, m, std::regex("-*([a-z-]+) was given a disallowed flag override")))
        return "Unexpected value after '--" + m[1].str() + "'.";
    return what;
}

// An unknown option told as before: "--name" or "-x" by its name, "-xyz" by its letters, each of
// which is a short option of its own.
std::string unknownOptionText(const std::string& word)
{
    const bool isLong = word.rfind("--", 0) == 0;
    // The name ends before an equals sign: "--foo=3" gives "foo", 3 characters from position 2.
    // Without one, find returns npos, and the length, still huge after the subtraction, is clipped
    // by substr to the end of the word.
    const std::string name = word.substr(isLong ? 2 : 1, word.find('=') - (isLong ? 2 : 1));
    if (isLong || name.size() == 1)
        return "Unknown option '" + name + "'.";
    std::string letters;
    for (const char c : name)
        letters += (letters.empty() ? "" : ", ") + std::string(1, c);
    return "Unknown options: " + letters + ".";
}

} // namespace

// Reports a bad command line through the error of the result instead of throwing. When help or
// version is asked for, it returns before any value is looked at, and the options are then not
// filled in.
ParsedSimOptions ParseSimOptions(const std::vector<std::string>& args)
{
    ParsedSimOptions parsed;
    CLI::App app{"", "mv48t-sim"};
    // Without arguments this removes CLI11's built-in help flag. The table registers "-h,--help"
    // itself, and as a plain flag it is only counted and does not end the parse with an exception.
    app.set_help_flag();
    // Unknown words are then gathered in remaining() rather than thrown as an error, so that they
    // can be told in the program's own words below.
    app.allow_extras();
    // Every value given is kept, in order: a repeatable option takes them all, another the last.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // CLI11 copies the defaults into an option when it is added, so the policy above has to be set
    // before this loop.
    for (const OptionRow& row : Rows) {
        if (row.valueName.empty())
            app.add_flag(std::string(row.names))->disable_flag_override();
        else
            app.add_option(std::string(row.names))->type_name(std::string(row.valueName));
    }
    // After "--" every word is an argument, and the program takes none.
    const auto end = std::find(args.begin(), args.end(), "--");
    // Without a "--", end is args.end() and all the words go to CLI11.
    std::vector<std::string> words(args.begin(), end);
    std::reverse(words.begin(), words.end()); // CLI11 takes them from the back
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        parsed.error = parseErrorText(e);
        return parsed;
    }
    std::vector<std::string> arguments;
    for (const std::string& word : app.remaining()) {
        // A lone "-" counts as an argument, not as an option. An unknown option is told at once,
        // even if a stray argument stands before it or help is asked for.
        if (word.size() > 1 && word[0] == '-') {
            parsed.error = unknownOptionText(word);
            return parsed;
        }
        arguments.push_back(word);
    }
    // The words after "--" join the arguments unexamined, so "-- --baud" is an unexpected argument
    // and not an option. The "--" itself is skipped.
    if (end != args.end())
        arguments.insert(arguments.end(), end + 1, args.end());

    const Given given(app);
    parsed.help = given.isSet("--help") || given.isSet("--help-all");
    parsed.version = given.isSet("--version");
    if (parsed.help || parsed.version)
        return parsed;
    // Checked only after help and version, so "--help foo" still shows the help. The first stray
    // word is the one named.
    if (!arguments.empty()) {
        parsed.error = "unexpected argument '" + arguments.front() + "'";
        return parsed;
    }
    try {
        parsed.options = takeOptions(given);
    } catch (const Refusal& refusal) {
        parsed.error = refusal.message;
    }
    return parsed;
}

// Each option's names, then its text in lines that end by the 80th column.
std::string SimHelpText(const std::string& program)
{
    std::size_t namesWidth = 0;
    // The column is one wider than the longest synopsis, so at least two spaces part the names
    // from the text. With "--module-temp <degrees>", 23 characters, it is 24.
    for (const OptionRow& row : Rows)
        namesWidth = std::max(namesWidth, synopsis(row).size() + 1);
    std::string text = "Usage: " + program + " [options]\n" + Description + "\n\nOptions:\n";
    for (const OptionRow& row : Rows) {
        std::string names = synopsis(row);
        // Two spaces, the names column and one space precede the text. At a column of 24 that is
        // 27, which leaves 52 characters on the first line, ending at column 79, and 53 on the
        // others, ending at 80.
        for (const std::string& line : wrapped(row.help, 79 - (namesWidth + 3))) {
            names.resize(namesWidth, ' ');
            text.append("  ").append(names).append(" ").append(line).append("\n");
            // Emptied after the first line, so that the resize above fills the column with blanks
            // for the lines that follow.
            names.clear();
        }
    }
    return text;
}
