#include "device/RestartNotes.h"

#include "modbus/FrameCodec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using Device::RestartNotes;

namespace {

std::optional<std::string> echoed(RestartNotes& notes, const char* hex, const RestartNotes::PcLine& pc = {"1", 5, 0, 0})
{
    return notes.echoed(GetByteArrForHexString(hex).value(), pc);
}

} // namespace

// Only a write of a line setting or of the restart has a note; a code beyond its list shows as "?".
TEST(RestartNotes, NameTheLineSettingWrittenAndNothingElse)
{
    const struct {
        const char* request;
        std::optional<std::string> note;
        // clang-format off
    } cases[] = {
        {"01 06 00 1E 00 05", "站地址 5 已写入: 模块在 \"重启模块\" 后使用"},
        {"01 06 00 1F 00 06 3A 9E", "波特率 19200 已写入: 模块在 \"重启模块\" 后使用"}, // with its CRC
        {"01 06 00 08 00 02", "停止位 2.0 已写入: 模块在 \"重启模块\" 后使用"},
        {"01 06 00 09 00 07", "校验 ? 已写入: 模块在 \"重启模块\" 后使用"},
        {"01 03 00 1E 00 01", std::nullopt},  // a read
        {"01 06 00 DC 00 01", std::nullopt},  // a channel's input type
        {"01 06 00 21 00 01", std::nullopt},  // the hardware id: no line setting
        {"01 06 00 1E", std::nullopt},        // too short for a write
    };
    // clang-format on
    for (const auto& c : cases) {
        RestartNotes notes;
        EXPECT_EQ(echoed(notes, c.request), c.note) << c.request;
    }
}

// At the restart the module answers at what was written since the last one, the PC's own settings
// for the rest; the restart forgets what it reported.
TEST(RestartNotes, TheRestartSaysWhatTheModuleNowAnswersAt)
{
    RestartNotes notes;
    const RestartNotes::PcLine pc{"1", 5, 0, 0};
    const char* restart = "01 06 00 25 55 AA";
    EXPECT_EQ(echoed(notes, restart, pc), "模块现在使用: 站地址 1, 9600 bit/s, 8N1");

    echoed(notes, "01 06 00 1E 00 07", pc);
    EXPECT_EQ(echoed(notes, restart, pc), "模块现在使用: 站地址 7, 9600 bit/s, 8N1: 请把站地址改为 7");
    EXPECT_EQ(echoed(notes, restart, pc), "模块现在使用: 站地址 1, 9600 bit/s, 8N1");

    echoed(notes, "01 06 00 1E 00 07", pc);
    echoed(notes, "01 06 00 09 00 02", pc);
    EXPECT_EQ(echoed(notes, restart, {"1", 6, 0, 2}),
              "模块现在使用: 站地址 7, 19200 bit/s, 8E2: 请关闭串口, 选择新波特率后重新打开");
}
