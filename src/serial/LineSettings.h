#pragma once

#include <chrono>
#include <optional>
#include <string>

// The line settings that a baud code and a mode (parity OR data bits OR stop bits codes) stand for.
enum class Parity { None, Odd, Even, Mark, Space };

struct LineSettings {
    int baudRate = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// The parity argument of the port object's OpenComm, which the window's parity list, the command
// line's --parity and the module's parity code count alike: 0 none, 1 odd, 2 even. nullopt for
// any other number.
std::optional<Parity> ParityOfArgument(int argument);
// nullopt for mark and space parity, which have no argument.
std::optional<int> ParityArgument(Parity parity);
// The parity a module's parity code stands for; a code it does not have reads as none.
Parity ParityOfCode(int code);

// "8N1": data bits, the parity's letter (N, O, E, M or S) and stop bits.
std::string FrameText(const LineSettings& settings);

// nullopt when the baud code is outside the table or the parity bits name no parity.
std::optional<LineSettings> LineSettingsFromCodes(int baudCode, int mode);

// The library's codes for the settings: the baud code and the mode; nullopt when a table has no
// code for one of them (a rate such as 56000, 9 data bits).
struct LineCodes {
    int baudCode = 0;
    int mode = 0;

    friend bool operator==(const LineCodes&, const LineCodes&) = default;
};
std::optional<LineCodes> CodesOf(const LineSettings& settings);

// The rate in bit/s of a baud code, or 0 when the table has no such code.
int BaudRateOfCode(int baudCode);

// One character on the line: start bit, data bits, parity bit and stop bits, rounded up to whole
// microseconds.
std::chrono::microseconds CharacterTime(const LineSettings& settings);
