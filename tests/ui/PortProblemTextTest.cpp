#include "ui/PortProblemText.h"

#include <gtest/gtest.h>

namespace {

using Kind = PortProblem::Kind;

TEST(PortProblemText, NamesThePortAndItsDeviceOnceAndSaysWhatIsWrongInChinese)
{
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
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(PortProblemText(c.port, c.problem).toStdString(), c.text);
}

// A path of any length from the settings file fits the status line: its start and its end stand
// for it.
TEST(PortProblemText, ShortensAPathTooLongToShow)
{
    const std::string path = "/dev/" + std::string(200 * 1024, 'a') + "/end";
    const QString text = PortProblemText(1, {Kind::NameTooLong, path, ""});
    EXPECT_LT(text.size(), 200);
    EXPECT_TRUE(text.startsWith("COM1 (/dev/aaa")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("aaa/end): 设备路径过长")) << text.toStdString();
    EXPECT_TRUE(text.contains(u'…'));
}

} // namespace
