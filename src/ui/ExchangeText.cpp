#include "ui/ExchangeText.h"

#include "modbus/FrameCodec.h"

namespace {

QString misfitReason(Modbus::Fit fit)
{
    switch (fit) {
    case Modbus::Fit::WrongStation: return QStringLiteral("站地址不符");
    case Modbus::Fit::WrongFunction: return QStringLiteral("功能码不符");
    case Modbus::Fit::WrongLength: return QStringLiteral("长度不符");
    case Modbus::Fit::EchoDiffers: return QStringLiteral("回显与请求不同");
    case Modbus::Fit::BadCrc: return QStringLiteral("校验错误");
    case Modbus::Fit::Answer:
    case Modbus::Fit::Exception: break;
    }
    return {};
}

} // namespace

QString FirstBytes(const ByteArray& bytes, std::size_t count)
{
    const ByteArray head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
    QString text = QString::fromStdString(GetHEXString(head));
    if (bytes.size() > count)
        text += QStringLiteral(" …");
    return text;
}

QString ExchangeProblemText(const Exchange::Problem& problem, const QString& port)
{
    const qsizetype size = static_cast<qsizetype>(problem.bytes.size());
    switch (problem.kind) {
    case Exchange::Problem::Kind::NoReply:
        return QStringLiteral("%1: 无应答: 请检查站地址、波特率和接线").arg(port);
    case Exchange::Problem::Kind::Exception: {
        const auto exception = Modbus::ExceptionOf(problem.bytes);
        const std::uint8_t code = exception ? exception->code : 0;
        return QStringLiteral("模块拒绝了请求: 异常码 %1 (%2)")
            .arg(code, 2, 16, QLatin1Char('0'))
            .arg(QString::fromStdString(Modbus::ExceptionMeaning(code)))
            .toUpper();
    }
    case Exchange::Problem::Kind::BadCrc:
        return QStringLiteral("校验错误, 已丢弃 %1 字节: %2").arg(size).arg(FirstBytes(problem.bytes));
    case Exchange::Problem::Kind::Misfit:
        return QStringLiteral("应答与请求不符 (%1), 未显示: %2").arg(misfitReason(problem.fit), FirstBytes(problem.bytes));
    case Exchange::Problem::Kind::Trailing:
        return QStringLiteral("应答后的 %1 字节已丢弃: %2").arg(size).arg(FirstBytes(problem.bytes));
    case Exchange::Problem::Kind::Leading:
        return QStringLiteral("应答前的 %1 字节已丢弃: %2").arg(size).arg(FirstBytes(problem.bytes));
    case Exchange::Problem::Kind::NotWritten:
        return QStringLiteral("%1: 请求未发出: %2").arg(port, FirstBytes(problem.bytes));
    }
    return {};
}
