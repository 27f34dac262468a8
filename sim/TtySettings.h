#pragma once

#include "serial/LineSettings.h"

#include <optional>

// Terminal line settings through the termios2 interface, which carries any rate (43000 too).

// The settings of a terminal; on a pseudo-terminal's master, those its slave side was given.
std::optional<LineSettings> ReadTtyLineSettings(int fd);

// Raw mode (no echo, no translation, reads return what has come) at these settings; with
// parity, bytes that fail it are dropped. Answers whether the driver took them.
bool SetTtyRaw(int fd, const LineSettings& settings);

// Drops what has arrived and not been read.
bool FlushTtyInput(int fd);
