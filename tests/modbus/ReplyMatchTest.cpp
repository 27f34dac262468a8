#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"
#include "modbus/ReplyMatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Modbus;

TEST(MatchReply, ReplyToItsRequest)
{
    const struct {
        const char* request; // without CRC
        const char* reply;   // without CRC
        Fit fit;
    } cases[] = {
        {"01 03 00 1E 00 01", "01 03 02 00 05", Fit::Answer},
        {"01 03 00 28 00 04", "01 03 08 00 EB 00 EC 00 ED 00 EE", Fit::Answer},
        {"01 03 00 1E 00 01", "02 03 02 00 05", Fit::WrongStation},
        {"00 06 02 FA FF F1", "00 06 02 FA FF F1", Fit::Answer},
        {"00 06 02 FA FF F1", "07 06 02 FA FF F1", Fit::Answer}, // any station answers station 0
        {"01 03 00 1E 00 01", "01 04 02 00 05", Fit::WrongFunction},
        {"01 03 00 1E 00 01", "01 83 02", Fit::Exception},
        {"01 06 00 1E 00 05", "01 86 03", Fit::Exception},
        {"01 03 00 1E 00 01", "01 83 02 00", Fit::WrongLength},
        {"01 03 00 28 00 04", "01 03 02 00 EB", Fit::WrongLength},
        {"01 03 00 1E 00 01", "01 03 04 00 05 00 06", Fit::WrongLength},
        {"01 03 00 1E 00 01", "01 03 04 00 05", Fit::WrongLength}, // byte count against the length
        {"01 06 00 1E 00 05", "01 06 00 1E 00 05", Fit::Answer},
        {"01 06 00 1E 00 05", "01 06 00 1E 00 06", Fit::EchoDiffers},
        {"01 06 00 1E 00 05", "01 06 00 1F 00 05", Fit::EchoDiffers},
        {"01 10 01 F4 00 04 08 00 0C 00 0C 00 0C 00 0C", "01 10 01 F4 00 04", Fit::Answer},
        {"01 10 01 F4 00 04 08 00 0C 00 0C 00 0C 00 0C", "01 10 01 F4 00 03", Fit::EchoDiffers},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchReply(WithCrc(c.request), WithCrc(c.reply)), c.fit) << c.request << " / " << c.reply;

    ByteArray damaged = WithCrc("01 03 02 00 05");
    damaged.back() ^= 1;
    EXPECT_EQ(MatchReply(WithCrc("01 03 00 1E 00 01"), damaged), Fit::BadCrc);
}

// Where the reply stands in what arrived: whole, at the start before noise, or at the end behind
// bytes left on the line (a flood's backlog, an adapter's echo of the request).
TEST(TakeReply, FindsTheReplyAtTheStartOrElseAtTheEnd)
{
    const ByteArray request = WithCrc("01 03 00 1E 00 01");
    const ByteArray reply = WithCrc("01 03 02 00 05");
    const ByteArray exception = WithCrc("01 83 02");
    const ByteArray noise{0x5A, 0xA5, 0xFF};
    const auto join = [](ByteArray a, const ByteArray& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        ByteArray received;
        std::optional<TakenReply> taken;
    } cases[] = {
        {"whole", reply, TakenReply{reply, {}, {}}},
        {"noise after", join(reply, noise), TakenReply{reply, noise, {}}},
        {"exception before noise", join(exception, noise), TakenReply{exception, noise, {}}},
        {"backlog before", join(noise, reply), TakenReply{reply, {}, noise}},
        {"echo before", join(request, reply), TakenReply{reply, {}, request}},
        {"exception behind backlog", join(noise, exception), TakenReply{exception, {}, noise}},
        {"noise on both sides", join(join(noise, reply), noise), std::nullopt},
        {"another station's reply behind noise", join(noise, WithCrc("02 03 02 00 05")), std::nullopt},
        {"noise alone", noise, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TakenReply> taken = TakeReply(&request, c.received);
        ASSERT_EQ(taken.has_value(), c.taken.has_value());
        if (taken) {
            EXPECT_EQ(taken->frame, c.taken->frame);
            EXPECT_EQ(taken->trailing, c.taken->trailing);
            EXPECT_EQ(taken->leading, c.taken->leading);
        }
    }
    EXPECT_FALSE(TakeReply(nullptr, join(noise, reply))) << "without a request nothing fits";
}

TEST(ExpectedReplySize, FollowsTheRequest)
{
    EXPECT_EQ(ExpectedReplySize(WithCrc("01 03 00 1E 00 01")), 7u);
    EXPECT_EQ(ExpectedReplySize(WithCrc("01 03 02 A8 00 08")), 21u);
    EXPECT_EQ(ExpectedReplySize(WithCrc("01 06 00 1E 00 05")), 8u);
    EXPECT_EQ(ExpectedReplySize(WithCrc("01 10 00 DC 00 04 08 00 17 00 17 00 17 00 17")), 8u);
    EXPECT_EQ(ExpectedReplySize(WithCrc("01 04 00 00 00 01")), std::nullopt);
    EXPECT_EQ(ExpectedReplySize(ByteArray{0x01, 0x03}), std::nullopt);
}

TEST(ExceptionReplyText, NamesFunctionAndExceptionOfFiveByteExceptionReplies)
{
    const struct {
        const char* frame; // without its CRC
        std::optional<std::string> text;
    } cases[] = {
        {"01 83 02", "异常应答: 功能码 03, 异常码 02 (非法数据地址)"},
        {"01 86 01", "异常应答: 功能码 06, 异常码 01 (非法功能)"},
        {"01 90 03", "异常应答: 功能码 10, 异常码 03 (非法数据值)"},
        {"FF 83 04", "异常应答: 功能码 03, 异常码 04 (从站设备故障)"},
        {"01 83 0B", "异常应答: 功能码 03, 异常码 0B (未知异常)"},
        {"01 83 00", "异常应答: 功能码 03, 异常码 00 (未知异常)"},
        {"01 03 02", std::nullopt},
        {"01 03 02 00 01", std::nullopt},
        {"01 83 02 00", std::nullopt},
        {"01", std::nullopt},
    };
    for (const auto& c : cases) {
        const ByteArray bytes = WithCrc(c.frame);
        EXPECT_EQ(ExceptionReplyText(bytes), c.text) << GetHEXString(bytes);
    }
    EXPECT_EQ(ExceptionReplyText(ByteArray{0x01, 0x83}), std::nullopt);
    EXPECT_EQ(ExceptionReplyText(ByteArray{}), std::nullopt);
}
