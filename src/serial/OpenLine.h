#pragma once

#include "serial/LineSettings.h"

class Sio;

// The standing timeout of a write, set once the line's settings have taken.
enum class WriteTimeoutRule {
    // Three bit times at the rate the port reports, at least 100 ms: for the port object, which
    // sets a bound of its own around each write. A port that cannot tell its rate fails the open.
    ThreeBitTimes,
    // The line time of the longest request (260 characters at the line's settings) and 100 ms of
    // room: for a master whose writes run under the standing timeout.
    LongestRequest,
};

enum class OpenLineResult {
    Opened,
    NoCode,        // a table has no code for a setting (a rate such as 56000): no port was touched
    NotOpened,     // the library could not open the port
    SettingFailed, // a setting did not take, or the port cannot tell its rate
};

// Opens the port and applies the line: its rate, parity, data bits and stop bits, no flow control,
// DTR and RTS raised, then the write timeout. Each step runs only when the one before it
// succeeded; a port that fails to open or to take a setting is closed again.
OpenLineResult OpenLine(Sio& sio, int port, const LineSettings& settings, WriteTimeoutRule rule);
