#include "ui/PortProblemText.h"

namespace {

// The kind of file a port's path names instead of a serial device.
QString fileKind(const std::string& kind)
{
    // clang-format off
    static const std::pair<const char*, const char*> words[] = {
        {"regular file", "普通文件"}, {"directory", "目录"},     {"FIFO", "命名管道"},
        {"socket", "套接字"},         {"block device", "块设备"}, {"character device", "非终端字符设备"},
    };
    // clang-format on
    for (const auto& [english, chinese] : words)
        if (kind == english)
            return QString::fromUtf8(chinese);
    return QString::fromStdString(kind);
}

// A device path as the status line shows it: one longer than any real device's (a settings file
// may hold a path of any length) by its start and its end.
QString shownPath(const std::string& path)
{
    constexpr qsizetype Start = 80;
    constexpr qsizetype End = 40;
    const QString text = QString::fromStdString(path);
    return text.size() <= Start + End ? text : text.left(Start) + u'…' + text.right(End);
}

// What is wrong, with what the user can do about it where there is something to do.
QString reason(const PortProblem& problem)
{
    const QString detail = QString::fromStdString(problem.detail);
    const auto withDetail = [&](const QString& text) {
        return detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
    };
    switch (problem.kind) {
    case PortProblem::Kind::None: return {};
    case PortProblem::Kind::Missing: return QStringLiteral("设备不存在");
    case PortProblem::Kind::NoPermission: return QStringLiteral("无权限 (请把用户加入 dialout 组)");
    case PortProblem::Kind::Busy: return QStringLiteral("已被其他程序占用");
    case PortProblem::Kind::NotATerminal: return QStringLiteral("不是串口设备 (%1)").arg(fileKind(problem.detail));
    case PortProblem::Kind::NameTooLong: return QStringLiteral("设备路径过长");
    case PortProblem::Kind::Gone: return QStringLiteral("设备已断开 (请关闭串口, 重新插入后再打开)");
    case PortProblem::Kind::SettingsRefused: return withDetail(QStringLiteral("不支持的串口设置"));
    case PortProblem::Kind::BadAddress: return withDetail(QStringLiteral("网络地址无效"));
    case PortProblem::Kind::Unresolved: return QStringLiteral("主机名无法解析 (请检查地址)");
    case PortProblem::Kind::Refused: return QStringLiteral("连接被拒绝 (请检查地址和端口)");
    case PortProblem::Kind::TimedOut: return QStringLiteral("连接超时 (请检查地址和网络)");
    case PortProblem::Kind::Unreachable: return QStringLiteral("主机不可达 (请检查地址和网络)");
    case PortProblem::Kind::ConnectionLost: return QStringLiteral("连接已断开 (下一个请求将重新连接)");
    case PortProblem::Kind::Other: return withDetail(QStringLiteral("串口出错"));
    }
    return {};
}

} // namespace

QString PortProblemText(int port, const PortProblem& problem)
{
    if (!problem)
        return {};
    const QString name = problem.device.empty() ? QStringLiteral("COM%1").arg(port)
                                                : QStringLiteral("COM%1 (%2)").arg(port).arg(shownPath(problem.device));
    return name + QStringLiteral(": ") + reason(problem);
}
