#pragma once

#include "core/ByteArray.h"
#include "modbus/FrameCodec.h"

#include <QString>
#include <QStringList>

#include <initializer_list>

// The monitor lines a port scan writes, for comparing whole scans.
namespace ScanLines {

// 8 bytes: station 0, read five holding registers from 0, CRC low byte first.
inline const ByteArray Probe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
// The detector's rates in order. 56000 has no code in the serial library: its attempt fails
// without a probe, and the scan goes on with 57600.
inline constexpr std::initializer_list<int> ScanRates = {300,   600,   1200,  2400,  4800,  9600,
                                                         19200, 38400, 56000, 57600, 115200};

inline QString start(int port, int rate) { return QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate); }

inline QString end(int port, int rate, bool ok)
{
    return QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3").arg(port).arg(rate).arg(ok ? "通讯正常" : "通讯超时");
}

// The attempts on a port that opens and never answers.
inline QStringList silentPort(int port)
{
    QStringList lines;
    for (int rate : ScanRates)
        lines << start(port, rate) << end(port, rate, false);
    return lines;
}

// The single attempt on a port that does not open.
inline QStringList missingPort(int port) { return {start(port, 300), end(port, 300, false)}; }

// The timed-out attempts on a port before the rate at which its module answers.
inline QStringList attemptsBefore(int port, int rate)
{
    QStringList lines;
    for (int tried : ScanRates) {
        if (tried == rate)
            break;
        lines << start(port, tried) << end(port, tried, false);
    }
    return lines;
}

// The reply's entry: two lines, the bytes indented.
inline QStringList received(const ByteArray& reply)
{
    return {QStringLiteral("收到: "), QStringLiteral("    ") + QString::fromStdString(GetHEXString(reply))};
}

inline const QString ScanDone = QStringLiteral("检测完成!");

// The monitor's lines after its first `from` characters.
inline QStringList linesAfter(const QString& monitorText, qsizetype from)
{
    QString text = monitorText.mid(from);
    if (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    return text.isEmpty() ? QStringList{} : text.split(QStringLiteral("\r\n"));
}

} // namespace ScanLines
