/*
 * Checks the words made from frames and line events for the user. The first test hands raw bytes
 * to ExceptionReplyText and expects either a sentence with the function and exception codes or no
 * value at all. The second builds Exchange::Traffic values by hand and passes each to both
 * MonitorEntries and ExchangeProblemText, so that the monitor's lines and the status line's text
 * are compared for the same event. No port or window takes part.
 */
#include "ui/ExchangeText.h"

#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(ExchangeText, NamesFunctionAndExceptionOfFiveByteExceptionReplies)
{
    // The function code in the text is the second byte without its high bit, in hexadecimal: 83
    // gives 03 and 90 gives 10. With its two CRC bytes, 01 03 02 is also five bytes long but lacks
    // that bit, and 01 83 02 00 has the bit but is six bytes long, so neither gives a text.
    const struct {
        const char* frame; // without its CRC
        std::optional<std::string> text;
        // clang-format off
    } cases[] = {
        {"01 83 02", "异常应答: 功能码 03, 异常码 02 (非法数据地址)"},
        {"01 86 01", "异常应答: 功能码 06, 异常码 01 (非法功能)"},
        {"01 90 03", "异常应答: 功能码 10, 异常码 03 (非法数据值)"},
        {"FF 83 04", "异常应答: 功能码 03, 异常码 04 (从站设备故障)"},
        {"01 83 05", "异常应答: 功能码 03, 异常码 05 (已确认, 正在处理)"},
        {"01 83 06", "异常应答: 功能码 03, 异常码 06 (从站设备忙)"},
        {"01 83 08", "异常应答: 功能码 03, 异常码 08 (存储奇偶校验错误)"},
        {"01 83 07", "异常应答: 功能码 03, 异常码 07 (未知异常)"},
        {"01 83 0A", "异常应答: 功能码 03, 异常码 0A (网关路径不可用)"},
        {"01 83 0B", "异常应答: 功能码 03, 异常码 0B (网关目标设备无响应)"},
        {"01 83 0C", "异常应答: 功能码 03, 异常码 0C (未知异常)"},
        {"01 83 00", "异常应答: 功能码 03, 异常码 00 (未知异常)"},
        {"01 03 02", std::nullopt},
        {"01 03 02 00 01", std::nullopt},
        {"01 83 02 00", std::nullopt},
        {"01", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        const ByteArray bytes = WithCrc(c.frame);
        EXPECT_EQ(ExceptionReplyText(bytes), c.text) << GetHEXString(bytes);
    }
    // These bytes go in without a CRC: the array ends before the place of the exception code, so
    // the length has to be checked before that byte is read.
    EXPECT_EQ(ExceptionReplyText(ByteArray{0x01, 0x83}), std::nullopt);
    EXPECT_EQ(ExceptionReplyText(ByteArray{}), std::nullopt);
}

// The monitor's words for each event on the line, and the status line's for its problems.
TEST(ExchangeText, MonitorAndStatusLineWords)
{
    using Kind = Exchange::Traffic::Kind;
    const ByteArray request = WithCrc("01 03 00 1E 00 01");
    const auto traffic = [&](Kind kind, const ByteArray& bytes) {
        Exchange::Traffic t;
        t.kind = kind;
        t.bytes = bytes;
        t.request = request;
        return t;
    };
    Exchange::Traffic noReply = traffic(Kind::NoReply, {});
    // The monitor's text quotes this number, as "(1000 ms)".
    noReply.timeoutMs = 1000;
    Exchange::Traffic exception = traffic(Kind::Received, WithCrc("01 83 02"));
    exception.fit = Modbus::Fit::Exception;
    Exchange::Traffic ambiguous = traffic(Kind::Received, WithCrc("01 03 02 00 05"));
    ambiguous.fit = Modbus::Fit::Ambiguous;
    // Four bytes, one more than the status line quotes: it gives the full count, then 5A A5 FF and
    // an ellipsis. The monitor gets no entry for this event.
    Exchange::Traffic after = traffic(Kind::Dropped, ByteArray{0x5A, 0xA5, 0xFF, 0x00});
    after.drop = Exchange::Traffic::Drop::After;

    const struct {
        const char* name;
        Exchange::Traffic traffic;
        QStringList monitor;
        std::optional<QString> status;
        // clang-format off
    } cases[] = {
        {"sent", traffic(Kind::Sent, request), {"发送: \r\n01 03 00 1E 00 01 E4 0C"}, std::nullopt},
        {"not written", traffic(Kind::NotWritten, request), {"未发送: \r\n01 03 00 1E 00 01 E4 0C"},
         "COM1: 请求未发出: 01 03 00 …"},
        {"no reply", noReply, {"无应答 (1000 ms)"}, "COM1: 无应答: 请检查站地址、波特率和接线"},
        {"exception", exception, {"接收: \r\n01 83 02 C0 F1", "异常应答: 功能码 03, 异常码 02 (非法数据地址)"},
         "模块拒绝了请求: 异常码 02 (非法数据地址)"},
        {"ambiguous", ambiguous, {"接收: \r\n01 03 02 00 05 78 47"},
         "应答与请求不符 (无法确定应答属于哪个请求), 未显示: 01 03 02 …"},
        {"dropped after", after, {}, "应答后的 4 字节已丢弃: 5A A5 FF …"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MonitorEntries(c.traffic), c.monitor);
        EXPECT_EQ(ExchangeProblemText(c.traffic, QStringLiteral("COM1")), c.status);
    }
}
