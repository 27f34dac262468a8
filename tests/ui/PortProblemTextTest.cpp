/*
 * Checks the exact Chinese wording PortProblemText makes of a COM number and a PortProblem. One
 * test compares whole sentences from a table, the other passes a path of about 200 KB and checks
 * only the length, the two ends and the mark between them. Neither needs a port or a window: the
 * number, the kind and the two strings are the whole input.
 */
#include "ui/PortProblemText.h"

#include <gtest/gtest.h>

namespace {

using Kind = PortProblem::Kind;

TEST(PortProblemText, NamesThePortAndItsDeviceOnceAndSaysWhatIsWrongInChinese)
{
    // The kind decides what becomes of the problem's last string. SettingsRefused, Other and
    // BadAddress append it after a colon, and SettingsRefused drops the colon too when it is
    // empty. NotATerminal turns "regular file" into 普通文件, while Unresolved, Unreachable and
    // ConnectionLost leave it out for a fixed hint. An empty path loses its brackets, as for COM7,
    // and None gives an empty text without even the port's name.
    struct Case {
        int port;
        PortProblem problem;
        const char* text;
        // clang-format off
    } cases[] = {
        {1, {Kind::None, "/dev/ttyUSB0", ""}, ""},
        {1, {Kind::Missing, "/dev/ttyUSB0", ""}, "COM1 (/dev/ttyUSB0): 设备不存在"},
        {7, {Kind::Missing, "", ""}, "COM7: 设备不存在"},
        {1, {Kind::NoPermission, "/dev/ttyUSB0", ""}, "COM1 (/dev/ttyUSB0): 无权限 (请把用户加入 dialout 组)"},
        {2, {Kind::Busy, "/dev/ttyACM0", ""}, "COM2 (/dev/ttyACM0): 已被其他程序占用"},
        {1, {Kind::Gone, "/dev/ttyUSB0", ""}, "COM1 (/dev/ttyUSB0): 设备已断开 (请关闭串口, 重新插入后再打开)"},
        {12, {Kind::SettingsRefused, "/dev/ttyS3", "9600 bit/s"}, "COM12 (/dev/ttyS3): 不支持的串口设置: 9600 bit/s"},
        {1, {Kind::SettingsRefused, "/dev/ttyUSB0", ""}, "COM1 (/dev/ttyUSB0): 不支持的串口设置"},
        {1, {Kind::Other, "/dev/ttyUSB0", "Input/output error"}, "COM1 (/dev/ttyUSB0): 串口出错: Input/output error"},
        {3, {Kind::Missing, "/tmp/模块", ""}, "COM3 (/tmp/模块): 设备不存在"},
        {4, {Kind::NotATerminal, "/tmp/port", "regular file"}, "COM4 (/tmp/port): 不是串口设备 (普通文件)"},
        {4, {Kind::NotATerminal, "/dev/null", "character device"}, "COM4 (/dev/null): 不是串口设备 (非终端字符设备)"},
        {5, {Kind::NameTooLong, "/dev/ttyUSB0", ""}, "COM5 (/dev/ttyUSB0): 设备路径过长"},
        {5, {Kind::BadAddress, "rtu+tcp://10.0.0.20", "no port after the host: rtu+tcp://HOST:PORT"},
         "COM5 (rtu+tcp://10.0.0.20): 网络地址无效: no port after the host: rtu+tcp://HOST:PORT"},
        {5, {Kind::Unresolved, "mbtcp://gateway.invalid", "Name or service not known"},
         "COM5 (mbtcp://gateway.invalid): 主机名无法解析 (请检查地址)"},
        {5, {Kind::Refused, "mbtcp://10.0.0.20:502", ""}, "COM5 (mbtcp://10.0.0.20:502): 连接被拒绝 (请检查地址和端口)"},
        {5, {Kind::TimedOut, "mbtcp://10.0.0.20:502", ""}, "COM5 (mbtcp://10.0.0.20:502): 连接超时 (请检查地址和网络)"},
        {5, {Kind::Unreachable, "mbtcp://10.9.0.20:502", "No route to host"},
         "COM5 (mbtcp://10.9.0.20:502): 主机不可达 (请检查地址和网络)"},
        {5, {Kind::ConnectionLost, "rtu+tcp://10.0.0.21:4001", "closed by the peer"},
         "COM5 (rtu+tcp://10.0.0.21:4001): 连接已断开 (下一个请求将重新连接)"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(PortProblemText(c.port, c.problem).toStdString(), c.text);
}

// A path of any length from the settings file fits the status line: its start and its end stand
// for it.
TEST(PortProblemText, ShortensAPathTooLongToShow)
{
    // 5 + 204800 + 4 characters, 204809 in all.
    const std::string path = "/dev/" + std::string(200 * 1024, 'a') + "/end";
    const QString text = PortProblemText(1, {Kind::NameTooLong, path, ""});
    // The limit is for the whole sentence, with the port's name and the reason, not for the path
    // alone.
    EXPECT_LT(text.size(), 200);
    EXPECT_TRUE(text.startsWith("COM1 (/dev/aaa")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("aaa/end): 设备路径过长")) << text.toStdString();
    // The ellipsis marks the cut; without it the shortened path would read as a real one.
    EXPECT_TRUE(text.contains(u'…'));
}

} // namespace
