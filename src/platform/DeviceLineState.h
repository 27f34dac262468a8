#pragma once

#include "serial/LineSettings.h"

#include <string>

// The line settings a serial device reports it runs with.
struct DeviceLineState {
    int outputRate = 0;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
};

// Empty when the device runs with the wanted settings, otherwise the wanted setting that did not
// take ("9600 bit/s", "7 data bits", "even parity", "2 stop bits"). The rate may be off by up to
// 2 %, as a driver's nearest divisor is; parity is compared only when withParity.
std::string LineSettingsMismatch(const LineSettings& wanted, const DeviceLineState& actual, bool withParity);

// "even parity", "9600 bit/s": a setting as LineSettingsMismatch names it.
std::string ParityName(Parity parity);
std::string BitsPerSecond(int rate);
