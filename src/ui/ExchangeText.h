#pragma once

#include "modbus/Exchange.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>
#include <string>

// The window's words for what the exchange reports.

// The monitor's entries for one event on the line: "发送: \r\n01 03 …", "接收: \r\n…" with an
// exception's meaning after it, "无应答 (1000 ms)"; none for dropped bytes.
QStringList MonitorEntries(const Exchange::Traffic& traffic);

// The status line's words for what went wrong, on the port named ("COM1: 无应答: 请检查站地址、
// 波特率和接线", "校验错误, 已丢弃 7 字节: 01 03 02 …"); nullopt for an event that is no problem.
std::optional<QString> ExchangeProblemText(const Exchange::Traffic& traffic, const QString& port);

// The status line's words for a line that works: the port and the time of its last good reply,
// "COM1: 通信正常 (最后应答 14:03:05)".
QString LineWorksText(const QString& port, const QTime& lastReply);

// A monitor line for an exception reply, e.g. "异常应答: 功能码 03, 异常码 02 (非法数据地址)";
// nullopt for any other frame.
std::optional<std::string> ExceptionReplyText(const ByteArray& reply);

// At most the first `count` bytes in hex, with "…" when there are more.
QString FirstBytes(const ByteArray& bytes, std::size_t count = 3);
