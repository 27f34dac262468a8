/*
 * Turns the events of an exchange into the Chinese text the user reads. One event can go through
 * two independent paths: MonitorEntries records what passed on the line, while ExchangeProblemText
 * gives words only for what went wrong. An exception reply therefore yields both a monitor entry
 * and a status text. The functions keep no state between calls.
 */
#include "ui/ExchangeText.h"

#include "device/RegisterMap.h"
#include "modbus/FrameCodec.h"

#include <cstdio>

namespace {

// Gives the bracketed reason in the text for a reply that does not fit its request. Answer and
// Exception give an empty string, because ExchangeProblemText deals with both before it calls
// this.
QString misfitReason(Modbus::Fit fit)
{
    switch (fit) {
    case Modbus::Fit::WrongStation: return QStringLiteral("站地址不符");
    case Modbus::Fit::WrongFunction: return QStringLiteral("功能码不符");
    case Modbus::Fit::WrongLength: return QStringLiteral("长度不符");
    case Modbus::Fit::EchoDiffers: return QStringLiteral("回显与请求不同");
    case Modbus::Fit::BadCrc: return QStringLiteral("校验错误");
    case Modbus::Fit::Ambiguous: return QStringLiteral("无法确定应答属于哪个请求");
    case Modbus::Fit::Answer:
    case Modbus::Fit::Exception: break;
    }
    return {};
}

QString hex(const ByteArray& bytes) { return QString::fromStdString(GetHEXString(bytes)); }

} // namespace

QString FirstBytes(const ByteArray& bytes, std::size_t count)
{
    // The minimum keeps the end iterator inside the data: with a count of 3, two bytes are copied
    // whole, while seven give the first three and the "…".
    const ByteArray head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
    QString text = hex(head);
    if (bytes.size() > count)
        text += QStringLiteral(" …");
    return text;
}

QString LineWorksText(const QString& port, const QTime& lastReply)
{
    // Filling both places in one arg call keeps a "%2" inside the port's name from being taken as
    // a placeholder.
    return QStringLiteral("%1: 通信正常 (最后应答 %2)").arg(port, lastReply.toString(QStringLiteral("HH:mm:ss")));
}

std::optional<std::string> ExceptionReplyText(const ByteArray& reply)
{
    const auto exception = Modbus::exceptionOf(reply);
    if (!exception)
        return std::nullopt;
    // In UTF-8 the text takes 26 bytes with two-digit numbers, plus the terminator.
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "功能码 %02X, 异常码 %02X", exception->function, exception->code);
    return std::string("异常应答: ") + numbers + " (" + Device::ExceptionMeaning(exception->code) + ")";
}

QStringList MonitorEntries(const Exchange::Traffic& traffic)
{
    using Kind = Exchange::Traffic::Kind;
    switch (traffic.kind) {
    case Kind::Sent: return {QStringLiteral("发送: \r\n") + hex(traffic.bytes)};
    case Kind::NotWritten: return {QStringLiteral("未发送: \r\n") + hex(traffic.bytes)};
    case Kind::NoReply: return {QStringLiteral("无应答 (%1 ms)").arg(traffic.timeoutMs)};
    case Kind::Dropped: return {};
    case Kind::Received: break;
    }
    // The bytes are listed whether or not the reply fits its request; the exception entry depends
    // on the frame alone.
    QStringList entries{QStringLiteral("接收: \r\n") + hex(traffic.bytes)};
    if (const auto exception = ExceptionReplyText(traffic.bytes))
        entries << QString::fromStdString(*exception);
    return entries;
}

std::optional<QString> ExchangeProblemText(const Exchange::Traffic& traffic, const QString& port)
{
    using Kind = Exchange::Traffic::Kind;
    const qsizetype size = static_cast<qsizetype>(traffic.bytes.size());
    switch (traffic.kind) {
    case Kind::Sent: return std::nullopt;
    case Kind::NoReply: return QStringLiteral("%1: 无应答: 请检查站地址、波特率和接线").arg(port);
    case Kind::NotWritten: return QStringLiteral("%1: 请求未发出: %2").arg(port, FirstBytes(traffic.bytes));
    case Kind::Dropped:
        switch (traffic.drop) {
        case Exchange::Traffic::Drop::Unframed:
            return QStringLiteral("校验错误, 已丢弃 %1 字节: %2").arg(size).arg(FirstBytes(traffic.bytes));
        case Exchange::Traffic::Drop::After:
            return QStringLiteral("应答后的 %1 字节已丢弃: %2").arg(size).arg(FirstBytes(traffic.bytes));
        case Exchange::Traffic::Drop::Before:
            return QStringLiteral("应答前的 %1 字节已丢弃: %2").arg(size).arg(FirstBytes(traffic.bytes));
        }
        return std::nullopt;
    case Kind::Received: break;
    }
    // A reply without a verdict is no problem to report, just like a proper answer.
    if (!traffic.fit || *traffic.fit == Modbus::Fit::Answer)
        return std::nullopt;
    if (*traffic.fit == Modbus::Fit::Exception) {
        const auto exception = Modbus::exceptionOf(traffic.bytes);
        const std::uint8_t code = exception ? exception->code : 0;
        // Base 16 gives small letters, so toUpper turns a code of 10 from "0a" into "0A"; it also
        // capitalises Latin letters in the meaning.
        return QStringLiteral("模块拒绝了请求: 异常码 %1 (%2)")
            .arg(code, 2, 16, QLatin1Char('0'))
            .arg(QString::fromStdString(Device::ExceptionMeaning(code)))
            .toUpper();
    }
    return QStringLiteral("应答与请求不符 (%1), 未显示: %2").arg(misfitReason(*traffic.fit), FirstBytes(traffic.bytes));
}
