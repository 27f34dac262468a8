#include "sim/ModuleLine.h"
#include "core/VirtualTime.h"
#include "tests/sim/ReplyTable.h"
#include "tests/sim/SimTestHelpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ByteArray valuesOf(const Transmission& t)
{
    ByteArray values;
    for (const TimedByte& b : t.bytes)
        values.push_back(b.value);
    return values;
}

} // namespace

TEST(SimModuleLine, AFrameEndsAfterThreeAndAHalfCharactersButNotBelowTwoMilliseconds)
{
    struct Case {
        const char* name;
        ModuleConfig config;
        std::uint64_t gapUs;
        // clang-format off
    } cases[] = {
        {"300 baud 8 N 1", at(0), 116667},
        {"1200 baud 8 E 1", at(2, 2), 32084},
        {"9600 baud 8 N 1", at(5), 3646},
        {"9600 baud 8 N 2", at(5, 0, 2), 4011},
        {"19200 baud: the floor", at(6), 2000},
        {"115200 baud: the floor", at(11), 2000},
    };
    // clang-format on
    for (const Case& c : cases) {
        VirtualClock clock;
        Mv48tModel model(clock, c.config);
        EXPECT_EQ(ModuleLine(model).frameGapUs(), c.gapUs) << c.name;
    }
}

// Bytes read from a line that hands them on as they are written: heard then, or with line time
// after their characters at the module's rate, behind those still coming.
TEST(SimModuleLine, WithLineTimeHearsBytesAtTheLinesPace)
{
    struct Case {
        const char* name;
        bool lineTime;
        std::uint64_t readUs, lastByteUs;
        std::size_t count;
        std::uint64_t heardUntilUs;
        // clang-format off
    } cases[] = {
        {"without line time", false, 1'000'000, 999'000, 8, 1'000'000},
        // 1041.67 us a character at 9600 baud 8 N 1.
        {"a request read whole", true, 1'000'000, 990'000, 8, 1'008'333},
        {"bytes behind others still coming", true, 1'000'000, 1'002'000, 2, 1'004'083},
    };
    // clang-format on
    for (const Case& c : cases) {
        VirtualClock clock;
        Mv48tModel model(clock, at(5));
        const ModuleLine line(model, {LineFault::None, {5}, std::nullopt, c.lineTime});
        EXPECT_EQ(line.heardUntilUs(c.readUs, c.lastByteUs, c.count), c.heardUntilUs) << c.name;
    }
}

TEST(SimModuleLine, TheReplyStartsAfterTheGapAndTheDelayAndTakesItsTransmissionTime)
{
    struct Case {
        const char* name;
        ModuleConfig config;
        std::uint32_t delayMs;
        std::uint64_t firstUs, lastUs; // when the first and the last of the 7 bytes have arrived
        // clang-format off
    } cases[] = {
        // 1041.67 us a character: 3646 gap, 5000 delay, then 1 and 7 characters.
        {"9600 baud, 5 ms", at(5), 5, 1'009'688, 1'015'938},
        // 33333.33 us a character, 116667 gap.
        {"300 baud, no delay", at(0), 0, 1'150'000, 1'350'000},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Mv48tModel model(clock, c.config);
        ModuleLine line(model, {LineFault::None, {c.delayMs}});
        const Transmission t = line.answer(withCodecCrc("01 03 00 1E 00 01"), 1'000'000, true);
        ASSERT_EQ(hex(valuesOf(t)), hex(withCodecCrc("01 03 02 00 01")));
        EXPECT_EQ(t.bytes.front().atUs, c.firstUs);
        EXPECT_EQ(t.bytes.back().atUs, c.lastUs);
    }
}

// Several delays take turns, one reply after another; a request the module leaves unanswered
// takes no turn.
TEST(SimModuleLine, DelaysTakeTurnsOneReplyAfterAnother)
{
    VirtualClock clock;
    Mv48tModel model(clock, at(5));
    ModuleLine line(model, {LineFault::None, {5, 25}});
    // A second apart, so that no request waits for the reply before.
    std::uint64_t heardAt = 0;
    const auto startUs = [&](const char* request) {
        heardAt += 1'000'000;
        const Transmission t = line.answer(withCodecCrc(request), heardAt, true);
        return t.bytes.empty() ? 0 : t.bytes.front().atUs - heardAt;
    };
    // 3646 gap and a character of 1041.67 us beyond the delay.
    EXPECT_EQ(startUs("01 03 00 1E 00 01"), 9688u);
    EXPECT_EQ(startUs("02 03 00 1E 00 01"), 0u) << "another station's";
    EXPECT_EQ(startUs("01 03 00 1E 00 01"), 29688u);
    EXPECT_EQ(startUs("01 03 00 1E 00 01"), 9688u);
}

// Requests heard while the module still works on the one before wait their turn: each reply takes
// the whole processing delay after the one before it has gone out, in the order they were heard.
TEST(SimModuleLine, RequestsHeardWhileBusyAreAnsweredInTurn)
{
    VirtualClock clock;
    Mv48tModel model(clock, at(5));
    ModuleLine line(model, {LineFault::None, {1200}});
    const Transmission first = line.answer(withCodecCrc("01 03 00 1E 00 01"), 1'000'000, true);
    const Transmission second = line.answer(withCodecCrc("01 03 03 AC 00 01"), 1'500'000, true);
    const Transmission third = line.answer(withCodecCrc("01 03 00 1E 00 01"), 1'510'000, true);
    EXPECT_EQ(hex(valuesOf(second)), hex(withCodecCrc("01 03 02 03 E8")));
    EXPECT_EQ(first.bytes.front().atUs, 1'000'000 + 3646 + 1'200'000 + 1042);
    EXPECT_EQ(second.bytes.front().atUs, first.bytes.back().atUs + 1'200'000 + 1042);
    EXPECT_EQ(third.bytes.front().atUs, second.bytes.back().atUs + 1'200'000 + 1042);
    // Once idle again, a request's reply takes the delay from the request's own end.
    const Transmission later = line.answer(withCodecCrc("01 03 00 1E 00 01"), 9'000'000, true);
    EXPECT_EQ(later.bytes.front().atUs, 9'000'000 + 3646 + 1'200'000 + 1042);
}

// Every fault on the echo of a write: the module takes the write in all cases; what reaches the
// line differs.
TEST(SimModuleLine, FaultsChangeWhatGoesOutButNotWhatTheModuleHears)
{
    const ByteArray request = withCodecCrc("01 06 02 F8 00 05");
    struct Case {
        LineFault fault;
        const char* sent;        // all bytes in order
        std::size_t pauseBefore; // index of the byte after a long pause, or 0 for none
        std::uint64_t minPauseUs;
        // clang-format off
    } cases[] = {
        {LineFault::None, "01 06 02 F8 00 05 C9 80", 0, 0},
        {LineFault::Silent, "", 0, 0},
        {LineFault::BadCrc, "01 06 02 F8 00 05 C9 7F", 0, 0},
        {LineFault::SplitReply, "01 06 02 F8 00 05 C9 80", 4, ModuleLine::SplitPauseUs},
        {LineFault::Noise, "01 06 02 F8 00 05 C9 80 00 FF 3C", 8, ModuleLine::NoisePauseUs},
        {LineFault::EndlessStream, "", 0, 0},
        {LineFault::Flood, "", 0, 0},
        {LineFault::Drop, "01 06 02 F8 00 05 C9 80", 0, 0}, // a network's fault: the module is fine
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        VirtualClock clock;
        Mv48tModel model(clock, at(5));
        ModuleLine line(model, {c.fault, {5}});
        const Transmission t = line.answer(request, 1'000'000, true);
        EXPECT_EQ(model.readRegister(Reg::Offset), 5);
        EXPECT_EQ(GetHEXString(valuesOf(t)), c.sent);
        const double charUs = CharTimeUs(t.settings);
        for (std::size_t i = 1; i < t.bytes.size(); ++i) {
            const double pause = static_cast<double>(t.bytes[i].atUs - t.bytes[i - 1].atUs);
            if (i == c.pauseBefore)
                EXPECT_GE(pause, static_cast<double>(c.minPauseUs)) << "before byte " << i;
            else
                EXPECT_LE(pause, 1.01 * charUs) << "before byte " << i;
        }
    }
}

TEST(SimModuleLine, GarbageIsNeitherAnsweredNorCarriedOut)
{
    VirtualClock clock;
    Mv48tModel model(clock, at(5));
    ModuleLine line(model);
    EXPECT_TRUE(line.answer(withCodecCrc("01 06 02 F8 00 05"), 1'000'000, false).bytes.empty());
    EXPECT_EQ(model.readRegister(Reg::Offset), 0);
}

TEST(SimModuleLine, TheReplyToARestartGoesOutAtTheOldSettings)
{
    VirtualClock clock;
    Mv48tModel model(clock, at(5));
    ASSERT_EQ(model.writeRegister(Reg::Baud, 6), ModbusStatus::Ok);
    ModuleLine line(model, {LineFault::None, {0}});
    const Transmission t = line.answer(withCodecCrc("01 06 00 25 55 AA"), 0, true);
    EXPECT_EQ(t.settings.baudRate, 9600);
    EXPECT_EQ(model.lineSettings().baudRate, 19200);
    ASSERT_EQ(t.bytes.size(), 8u);
    // Eight characters at 9600 baud after the 9600-baud gap.
    EXPECT_EQ(t.bytes.back().atUs, 3646u + 8333u);
}

// The module behind a gateway: the request ADU's write goes to the module; what comes back on the
// stream is the reply's ADU under the request's transaction id, once the reply has ended on the
// serial line, with each fault as a gateway passes it on.
TEST(SimModuleLine, BehindAGatewayTheReplyGoesOutAsAnAduWithEachFault)
{
    const ByteArray request = GetByteArrForHexString("12 34 00 00 00 06 01 06 02 F8 00 05").value();
    // 9600 baud: 3646 us gap, 5 ms delay, eight characters of echo.
    constexpr std::uint64_t echoEndUs = 1'000'000 + 3646 + 5000 + 8333;
    struct Case {
        LineFault fault;
        std::vector<std::pair<const char*, std::uint64_t>> parts; // bytes and when they go out
        // clang-format off
    } cases[] = {
        {LineFault::None, {{"12 34 00 00 00 06 01 06 02 F8 00 05", echoEndUs}}},
        {LineFault::Drop, {{"12 34 00 00 00 06 01 06 02 F8 00 05", echoEndUs}}}, // the module is fine
        {LineFault::Silent, {}},
        {LineFault::BadCrc, {{"12 34 00 00 00 03 01 86 0B", echoEndUs}}},
        {LineFault::SplitReply, {{"12 34 00 00 00 06", 1'000'000 + 3646 + 5000 + 4167},
                                 {"01 06 02 F8 00 05", echoEndUs + ModuleLine::SplitPauseUs}}},
        {LineFault::Noise, {{"12 34 00 00 00 06 01 06 02 F8 00 05", echoEndUs},
                            {"00 FF 3C", echoEndUs + ModuleLine::NoisePauseUs + 3125}}},
        {LineFault::EndlessStream, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(LineFaultName(c.fault)));
        VirtualClock clock;
        Mv48tModel model(clock, at(5));
        ModuleLine line(model, {c.fault, {5}});
        const Transmission t = line.answerModbusTcp(request, 1'000'000);
        EXPECT_EQ(model.readRegister(Reg::Offset), 5);
        std::vector<std::pair<std::string, std::uint64_t>> parts;
        for (const TimedByte& b : t.bytes) {
            if (parts.empty() || b.atUs > parts.back().second + 2000)
                parts.emplace_back(hex(ByteArray{b.value}), b.atUs);
            else
                parts.back().first += " " + hex(ByteArray{b.value});
            parts.back().second = b.atUs;
        }
        ASSERT_EQ(parts.size(), c.parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].first, c.parts[i].first) << "part " << i;
            EXPECT_NEAR(static_cast<double>(parts[i].second), static_cast<double>(c.parts[i].second), 1)
                << "part " << i;
        }
    }
}

namespace {

const LineSettings At9600{9600, 8, Parity::None, 1};
const LineSettings At9600Even{9600, 8, Parity::Even, 1};

// Bytes sent back to back from startUs on, as a module sends them.
Transmission sentFrom(double startUs, const ByteArray& bytes, const LineSettings& settings = At9600)
{
    Transmission t{settings, {}};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        t.bytes.push_back(
            {static_cast<std::uint64_t>(std::llround(startUs + static_cast<double>(i + 1) * CharTimeUs(settings))),
             bytes[i]});
    return t;
}

const double BitUs = 1e6 / 9600;

} // namespace

// What a receiver takes from a line that one or several modules drive, named by what goes on it.
TEST(SimSharedLine, CarriesEachReplyAloneAndMixesThoseThatMeet)
{
    const ByteArray a = withCodecCrc("07 03 08 00 07 00 05 01 36 3A 7C");
    const ByteArray b = withCodecCrc("07 03 08 00 07 00 05 01 36 3A 7D");
    struct Case {
        const char* name;
        std::vector<Transmission> onTheLine;
        LineSettings receiver;
        std::string heard; // what the receiver takes, or "" for something else than every reply sent
    } cases[] = {
        {"one reply", {sentFrom(1000, a)}, At9600, hex(a)},
        {"one reply with a parity bit", {sentFrom(1000, a, At9600Even)}, At9600Even, hex(a)},
        {"two replies one after the other", {sentFrom(1000, {0x11, 0x22}), sentFrom(5000, {0x33})}, At9600, "11 22 33"},
        // Where one driver sends a 0 the line is 0.
        {"two characters at the same moment", {sentFrom(1000, {0x0F}), sentFrom(1000, {0x3C})}, At9600, "0C"},
        // The receiver starts at the first start bit; the second one's start bit falls on bit 0.
        {"two characters a bit apart", {sentFrom(1000, {0xFF}), sentFrom(1000 + BitUs, {0xFF})}, At9600, "FE"},
        // The parity bit then no longer fits the mixed data bits.
        {"two characters a bit apart, with parity",
         {sentFrom(1000, {0xFF}, At9600Even), sentFrom(1000 + BitUs, {0xFF}, At9600Even)},
         At9600Even,
         "00"},
        // The 0 of the later start bit falls on the earlier one's stop bit: a framing error.
        {"two characters nine bits apart", {sentFrom(1000, {0xFF}), sentFrom(1000 + 9 * BitUs, {0xFF})}, At9600, "00"},
        {"two replies that differ, at the same moment", {sentFrom(1000, a), sentFrom(1000, b)}, At9600, ""},
        {"two replies half a character apart", {sentFrom(1000, a), sentFrom(1000 + 5 * BitUs, a)}, At9600, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TimedByte> heard = SharedLineBytes(c.onTheLine, c.receiver);
        ByteArray values;
        for (const TimedByte& t : heard)
            values.push_back(t.value);
        if (!c.heard.empty()) {
            EXPECT_EQ(hex(values), c.heard);
            continue;
        }
        for (const Transmission& t : c.onTheLine)
            EXPECT_NE(hex(values), hex(valuesOf(t)));
        EXPECT_FALSE(CheckCRC(values, static_cast<std::int16_t>(values.size())));
    }
}

// A reply alone arrives byte for byte when it was sent: the line adds no time of its own.
TEST(SimSharedLine, AReplyAloneKeepsItsMoments)
{
    const Transmission t = sentFrom(1000, withCodecCrc("01 03 02 00 01"));
    const std::vector<TimedByte> heard = SharedLineBytes({t}, At9600);
    ASSERT_EQ(heard.size(), t.bytes.size());
    for (std::size_t i = 0; i < heard.size(); ++i)
        EXPECT_NEAR(static_cast<double>(heard[i].atUs), static_cast<double>(t.bytes[i].atUs), 1.0) << i;
}

TEST(SimSharedLine, TransmissionsOverlapWhenACharacterOfOneIsOnTheLineWithOneOfTheOther)
{
    const Transmission first = sentFrom(0, {0x01, 0x02}); // the line from 0 to two characters
    const double charUs = CharTimeUs(At9600);
    EXPECT_TRUE(Overlap(first, sentFrom(charUs, {0x03})));
    EXPECT_TRUE(Overlap(sentFrom(charUs, {0x03}), first));
    EXPECT_TRUE(Overlap(first, sentFrom(-charUs / 2, {0x03})));
    EXPECT_FALSE(Overlap(first, sentFrom(2 * charUs + 1, {0x03})));
    EXPECT_FALSE(Overlap(first, sentFrom(-charUs - 1, {0x03})));
    EXPECT_FALSE(Overlap(first, Transmission{At9600, {}}));
}

// A gateway with a wait of its own answers a request that nobody answers on its serial line with
// exception 0B once the wait has run out; without one, with nothing.
TEST(SimModuleLine, BehindAGatewayARequestNobodyAnswersGetsExceptionZeroBAfterTheGatewaysWait)
{
    const struct {
        const char* name;
        const char* request;
        LineFault fault;
        std::optional<std::uint32_t> gatewayTimeoutMs;
        const char* sent;
    } cases[] = {
        {"another unit", "12 34 00 00 00 06 02 06 02 F8 00 05", LineFault::None, 100, "12 34 00 00 00 03 02 86 0B"},
        {"a silent module", "12 34 00 00 00 06 01 03 00 1E 00 04", LineFault::Silent, 0, "12 34 00 00 00 03 01 83 0B"},
        {"another unit, no wait", "12 34 00 00 00 06 02 06 02 F8 00 05", LineFault::None, std::nullopt, "(silence)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Mv48tModel model(clock, at(5));
        ModuleLine line(model, {c.fault, {5}, c.gatewayTimeoutMs});
        const Transmission t = line.answerModbusTcp(GetByteArrForHexString(c.request).value(), 1'000'000);
        EXPECT_EQ(hex(valuesOf(t)), c.sent);
        for (const TimedByte& b : t.bytes)
            EXPECT_EQ(b.atUs, 1'000'000 + std::uint64_t{*c.gatewayTimeoutMs} * 1000);
    }
}
