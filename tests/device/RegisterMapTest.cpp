/*
 * Checks the table of module registers in both directions: names become Modbus requests, and
 * replies or typed texts become values. The tests after the first use named() to find the
 * parameter that the encoders, DecodeRead and ParseValue then work on. Expected requests are
 * written out as hex without a CRC, so a wrong address, register count or function code shows up
 * as different text. Replies get their CRC from WithCrc before they are decoded.
 */
#include "device/RegisterMap.h"
#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

#include <set>

using namespace Device;

namespace {

// value() throws when the text does not parse, so a mistyped row fails its test instead of
// comparing an empty frame.
ByteArray bytes(std::string_view hex) { return GetByteArrForHexString(hex).value(); }

Parameter named(std::string_view name)
{
    // An unknown name is reported here, and the first register then takes its place so that the
    // loop can go on to the other rows. Mismatches that follow such a failure concern that
    // register, not the name asked for.
    const auto p = FindParameter(name);
    EXPECT_TRUE(p.has_value()) << name;
    return p.value_or(Parameter{Registers().data(), 0});
}

constexpr auto Tenths = ChannelResolution::Tenths;
constexpr auto Hundredths = ChannelResolution::Hundredths;

} // namespace

TEST(RegisterMap, EveryNameIsUniqueAndFindsItself)
{
    std::set<std::string> names;
    for (const Register& row : Registers()) {
        // A module register exists once, a register of another family once per instance. Instances
        // count from 0 but names from 1, so ch0 and ch5 below are unknown.
        const int instances = row.family == Family::Module ? 1 : InstanceCount;
        for (int i = 0; i < instances; ++i) {
            const Parameter p{&row, i};
            // insert gives false for a name already in the set, so two rows or instances with the
            // same name fail here.
            EXPECT_TRUE(names.insert(p.name()).second) << p.name();
            EXPECT_EQ(FindParameter(p.name()), p);
        }
    }
    // A name needs its family, its number and the right case: Station fails on its capital,
    // temperature on the missing channel, and relay1.offset because relays have no such register.
    for (const char* unknown : {"", "ch0.offset", "ch5.offset", "relay1.offset", "Station", "ch1.", "temperature"})
        EXPECT_EQ(FindParameter(unknown), std::nullopt) << unknown;
}

// The module's registers, by name, as the read request for station 1.
TEST(RegisterMap, ReadsGoToTheModulesRegisters)
{
    // Instances of one register lie side by side: ch4.type is 00 DC + 3 = 00 DF. In hundredths a
    // channel temperature takes two registers, so ch3 starts at 02 A8 + 2 * 2 = 02 AC and the
    // count is 2. The module temperature stays at one register in either resolution.
    const struct {
        const char* name;
        ChannelResolution resolution;
        const char* request;
        // clang-format off
    } cases[] = {
        {"stop-bits", Tenths, "01 03 00 08 00 01"},          {"parity", Tenths, "01 03 00 09 00 01"},
        {"station", Tenths, "01 03 00 1E 00 01"},            {"baud", Tenths, "01 03 00 1F 00 01"},
        {"module-temperature", Hundredths, "01 03 00 20 00 01"}, {"hardware-id", Tenths, "01 03 00 21 00 01"},
        {"ch1.temperature", Tenths, "01 03 00 28 00 01"},    {"ch4.temperature", Tenths, "01 03 00 2B 00 01"},
        {"ch1.temperature", Hundredths, "01 03 02 A8 00 02"}, {"ch3.temperature", Hundredths, "01 03 02 AC 00 02"},
        {"ch4.type", Tenths, "01 03 00 DF 00 01"},           {"ch2.enable", Tenths, "01 03 02 59 00 01"},
        {"ch3.offset", Tenths, "01 03 02 FA 00 01"},         {"relay1.mode", Tenths, "01 03 03 84 00 01"},
        {"relay2.source", Tenths, "01 03 03 99 00 01"},      {"relay3.high", Tenths, "01 03 03 AE 00 01"},
        {"relay4.low", Tenths, "01 03 03 C3 00 01"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(GetHEXString(EncodeRead(named(c.name), 1, c.resolution)), c.request) << c.name;

    const Register& temperatures = Row("temperature", Family::Channel);
    EXPECT_EQ(GetHEXString(EncodeReadAll(temperatures, 1, Tenths)), "01 03 00 28 00 04");
    EXPECT_EQ(GetHEXString(EncodeReadAll(temperatures, 1, Hundredths)), "01 03 02 A8 00 08");
}

TEST(RegisterMap, WritesOfOneRegisterAndOfAllFour)
{
    EXPECT_EQ(GetHEXString(EncodeWrite(named("relay2.output"), 1, 1)), "01 06 03 D5 00 01");
    EXPECT_EQ(GetHEXString(EncodeWrite(named("reset-comm"), 7, 0xAA55)), "07 06 01 09 AA 55");
    EXPECT_EQ(GetHEXString(EncodeWrite(named("restart"), 1, 0x55AA)), "01 06 00 25 55 AA");
    // Function 10 carries the start address, 4 registers, 8 data bytes and then the same value
    // once for each channel.
    EXPECT_EQ(GetHEXString(EncodeWriteAll(Row("type", Family::Channel), 1, 0x17)),
              "01 10 00 DC 00 04 08 00 17 00 17 00 17 00 17");
    // The all-channels offset carries the low byte of the tenths only: -12.8 is 00 80.
    EXPECT_EQ(GetHEXString(EncodeWriteAll(Row("channels.offset", Family::Module), 1, static_cast<std::uint16_t>(-128))),
              "01 10 01 F4 00 04 08 00 80 00 80 00 80 00 80");
}

// A reply read as the answer to its request, for every encoding.
TEST(RegisterMap, DecodeReadOfEveryEncoding)
{
    using S = Reading::Status;
    const struct {
        const char* name;
        ChannelResolution resolution;
        const char* request; // without CRC
        const char* reply;   // without CRC
        // Left empty for a reply from another station, of the wrong length, or to a request for
        // another register. Whether F8 00 is a sensor error depends on the parameter: it is one
        // for module-temperature, but -204.8 for relay1.high.
        Reading reading;
        const char* shown;
        // clang-format off
    } cases[] = {
        {"baud", Tenths, "01 03 00 1F 00 01", "01 03 02 00 0B", {S::Value, 11}, "115200"},
        {"baud", Tenths, "01 03 00 1F 00 01", "01 03 02 00 0C", {S::Value, 12}, "未知代码 0x0C"},
        {"ch1.type", Tenths, "01 03 00 DC 00 01", "01 03 02 00 10", {S::Value, 0x10}, "K"},
        {"ch1.type", Tenths, "01 03 00 DC 00 01", "01 03 02 00 0B", {S::Value, 0x0B}, "未知代码 0x0B"},
        {"station", Tenths, "01 03 00 1E 00 01", "01 03 02 01 02", {S::Value, 2}, "2"},
        {"hardware-id", Tenths, "01 03 00 21 00 01", "01 03 02 FF FF", {S::Value, 65535}, "65535"},
        {"ch2.offset", Tenths, "01 03 02 F9 00 01", "01 03 02 FF 85", {S::Value, -123}, "-12.3"},
        {"relay1.high", Tenths, "01 03 03 AC 00 01", "01 03 02 F8 00", {S::Value, -2048}, "-204.8"},
        {"module-temperature", Tenths, "01 03 00 20 00 01", "01 03 02 F8 00", {S::SensorError, -2048}, "错误"},
        {"ch1.temperature", Tenths, "01 03 00 28 00 01", "01 03 02 00 EB", {S::Value, 235}, "23.5"},
        {"ch1.temperature", Hundredths, "01 03 02 A8 00 02", "01 03 04 00 00 09 C4", {S::Value, 2500}, "25.00"},
        {"ch1.temperature", Hundredths, "01 03 02 A8 00 02", "01 03 04 FF FF B0 00", {S::SensorError, -20480}, "错误"},
        // One value out of a read of all four.
        {"ch3.temperature", Tenths, "01 03 00 28 00 04", "01 03 08 00 01 00 02 FF 9C 00 04", {S::Value, -100}, "-10.0"},
        {"ch4.temperature", Hundredths, "01 03 02 A8 00 08",
         "01 03 10 00 00 00 01 00 00 00 02 00 00 00 03 00 00 09 C4", {S::Value, 2500}, "25.00"},
        // What does not answer the request gives no value.
        {"station", Tenths, "01 03 00 1E 00 01", "01 83 02", {S::Exception, 0, 2}, "异常 2 (非法数据地址)"},
        {"station", Tenths, "01 03 00 1E 00 01", "02 03 02 00 05", {}, "应答不符"},
        {"station", Tenths, "01 03 00 1E 00 01", "01 03 04 00 05 00 06", {}, "应答不符"},
        {"ch1.temperature", Tenths, "01 03 00 1E 00 01", "01 03 02 00 05", {}, "应答不符"},
        {"ch1.temperature", Hundredths, "01 03 00 28 00 04", "01 03 08 00 01 00 02 00 03 00 04", {}, "应答不符"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.reply);
        const Parameter p = named(c.name);
        // The request's start address tells where the value lies in the reply. ch3.temperature is
        // register 00 2A in a read from 00 28, so two registers are skipped and FF 9C, or -100, is
        // taken.
        const Reading reading = DecodeRead(p, bytes(c.request), WithCrc(c.reply), c.resolution);
        EXPECT_EQ(reading.status, c.reading.status);
        EXPECT_EQ(reading.value, c.reading.value);
        EXPECT_EQ(reading.exceptionCode, c.reading.exceptionCode);
        EXPECT_EQ(FormatReading(p, reading, c.resolution), c.shown);
    }
}

// Values as a user types them: the window's texts or codes, checked before anything is sent.
TEST(RegisterMap, ParseValueInTheWindowsUnitsAndTexts)
{
    // A text of the list wins over a code: stop-bits "1" is the entry with code 0, not code 1.
    // Signed values are stored as tenths in two's complement: -1.5 is -15, or FF F1, and -500 is
    // -5000, or EC 78. ch1.offset ends at -12.8 and 12.7 and is not rounded into that range, so
    // 12.75 is refused. Temperatures and the hardware id accept no value.
    const struct {
        const char* name;
        const char* text;
        std::optional<std::uint16_t> value;
        // clang-format off
    } cases[] = {
        {"baud", "19200", 6},         {"baud", "6", 6},             {"baud", "43000", std::nullopt},
        {"baud", "8", std::nullopt},  {"baud", "14400", std::nullopt}, {"stop-bits", "1", 0},
        {"stop-bits", "1.5", 1},      {"stop-bits", "2", 2},        {"parity", "even", 2},
        {"parity", "EVEN", 2},        {"parity", "3", std::nullopt}, {"ch1.type", "PT100", 0x00},
        {"ch1.type", "K", 0x10},      {"ch1.type", "0x17", 0x17},   {"ch1.type", "11", std::nullopt},
        {"ch2.enable", "开启", 1},     {"relay1.mode", "报警模式", 0}, {"relay1.mode", "1", 1},
        {"relay1.source", "CH2温度", 2}, {"relay1.output", "开", 1},  {"ch2.offset", "-1.5", 0xFFF1},
        {"ch2.offset", "3276.8", std::nullopt}, {"ch2.offset", "abc", std::nullopt},
        {"ch1.offset", "12.7", 127},  {"ch1.offset", "-12.8", 0xFF80}, {"ch1.offset", "12.75", std::nullopt},
        {"ch1.offset", "500", std::nullopt}, {"ch4.offset", "-12.9", std::nullopt}, {"relay1.low", "-500", 0xEC78},
        {"relay1.high", "100.5", 1005}, {"channels.offset", "-12.8", 0xFF80},
        {"channels.offset", "12.8", std::nullopt}, {"station", "5", 5}, {"station", "0", std::nullopt},
        {"station", "248", std::nullopt}, {"reset-comm", "0xAA55", 0xAA55}, {"restart", "65536", std::nullopt},
        {"ch1.temperature", "20", std::nullopt}, {"hardware-id", "1", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        const ParsedValue parsed = ParseValue(named(c.name), c.text);
        EXPECT_EQ(parsed.value, c.value) << c.name << "=" << c.text << ": " << parsed.error;
        // Exactly one of value and error text is present, so a caller can test either.
        EXPECT_EQ(parsed.error.empty(), c.value.has_value()) << c.name << "=" << c.text;
    }
}
