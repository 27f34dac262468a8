#pragma once

#include <optional>

// The line settings that a baud code and a mode (parity OR data bits OR stop bits codes) stand for.
enum class Parity { None, Odd, Even, Mark, Space };

struct LineSettings {
    int baudRate = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// nullopt when the baud code is outside the table or the parity bits name no parity.
std::optional<LineSettings> LineSettingsFromCodes(int baudCode, int mode);

// The rate in bit/s of a baud code, or 0 when the table has no such code.
int BaudRateOfCode(int baudCode);
