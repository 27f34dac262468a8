#pragma once

#include "Exchange.h"

#include <QString>

// The status line's words for what went wrong with a reply ("校验错误, 已丢弃 7 字节: 01 03 02 …").
QString ExchangeProblemText(const Exchange::Problem& problem);

// At most the first `count` bytes in hex, with "…" when there are more.
QString FirstBytes(const ByteArray& bytes, std::size_t count = 8);
