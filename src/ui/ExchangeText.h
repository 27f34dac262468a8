#pragma once

#include "modbus/Exchange.h"

#include <QString>

// The status line's words for what went wrong with a request or its reply, on the port named
// ("COM1: 无应答: 请检查站地址、波特率和接线", "校验错误, 已丢弃 7 字节: 01 03 02 …").
QString ExchangeProblemText(const Exchange::Problem& problem, const QString& port);

// At most the first `count` bytes in hex, with "…" when there are more.
QString FirstBytes(const ByteArray& bytes, std::size_t count = 3);
