#pragma once

#include "serial/PortProblem.h"

#include <QString>

// The status line's words for a port's problem: the port, its device path once, and what is
// wrong, e.g. "COM1 (/dev/ttyUSB0): 无权限 (请把用户加入 dialout 组)". Empty for Kind::None.
QString PortProblemText(int port, const PortProblem& problem);
