/*
 * Checks the module simulation on a VirtualClock, so two-second windows and an hour of drift pass
 * without real waiting. The tests reach the model in two ways: readRegister and writeRegister for
 * the rules of single registers, and handleRequest with whole frames, given their CRC by
 * withCodecCrc, where the answering station or the reply itself matters. Table rows each start
 * from a new model, so one row's writes cannot reach the next; only the steps within a relay row
 * share state. Exact temperatures are compared only with drift off.
 */
#include "sim/Mv48tModel.h"
#include "core/VirtualTime.h"
#include "tests/sim/ReplyTable.h"
#include "tests/sim/SimTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Readings wander by default, which could make the exact register values in the tables below
// depend on the clock.
ModuleConfig steady()
{
    ModuleConfig c;
    c.drift = false;
    return c;
}

} // namespace

// Built without a config. Only settings are read, no temperatures, so drift, which is on here, has
// no bearing. The clock stays where the model was powered up, inside the two seconds in which the
// reset code is taken.
TEST(SimModel, StartsAsAModuleFreshFromAReset)
{
    VirtualClock clock;
    Mv48tModel m(clock);
    EXPECT_EQ(m.lineSettings(), (LineSettings{9600, 8, Parity::None, 1}));
    EXPECT_EQ(m.station(), 1);
    // clang-format off
    const std::pair<std::uint16_t, std::uint16_t> registers[] = {
        {Reg::StopBits, 0},  {Reg::Parity, 0},     {Reg::Station, 1},         {Reg::Baud, 5},
        {Reg::InputType, 0}, {Reg::Enable + 3, 1}, {Reg::Offset + 2, 0},      {Reg::RelaySource, 0},
        {Reg::RelayMode, 0}, {Reg::Restart, 0},    {Reg::ResetComm, 0},       {Reg::Reserved + 4, 0},
    };
    // clang-format on
    for (const auto& [address, value] : registers)
        EXPECT_EQ(m.readRegister(address), value) << std::hex << address;
    // The factory's codes reset its communication parameters and restart it.
    for (const char* write : {"01 06 01 09 AA 55", "01 06 00 25 55 AA"})
        EXPECT_EQ(hex(m.handleRequest(withCodecCrc(write))), hex(withCodecCrc(write))) << write;
}

TEST(SimModel, ChannelTemperaturesInTenthsAndHundredths)
{
    constexpr std::int32_t Open = INT_MIN;
    struct Case {
        const char* name;
        int channel;
        std::int32_t hundredths; // Open: an open sensor
        std::uint16_t enabled;
        std::int16_t offsetTenths;
        // The expected words. Tenths round half away from zero: 2505 gives 251 (0x00FB), -2505
        // gives -251 (0xFF05). Hundredths are a signed 32-bit value, high word first: 180000 is
        // 0x0002BF20. The offset goes in before both: 2500 with -1.5 degrees is 2350 (0x092E), or
        // 235 tenths (0x00EB). An open or disabled channel reads 0xF800 and 0xFFFFB000, which are
        // -2048 tenths and -20480 hundredths, and the offset does not shift them.
        std::uint16_t tenths, high, low;
        // clang-format off
    } cases[] = {
        {"25.00 degrees", 0, 2500, 1, 0, 0x00FA, 0x0000, 0x09C4},
        {"-10.00 degrees", 1, -1000, 1, 0, 0xFF9C, 0xFFFF, 0xFC18},
        {"a half rounds away from zero", 2, 2505, 1, 0, 0x00FB, 0x0000, 0x09C9},
        {"a negative half rounds away from zero", 3, -2505, 1, 0, 0xFF05, 0xFFFF, 0xF637},
        {"1800.00 degrees", 2, 180000, 1, 0, 0x4650, 0x0002, 0xBF20},
        {"offset -1.5", 1, 2500, 1, -15, 0x00EB, 0x0000, 0x092E},
        {"offset shifting below zero", 0, 50, 1, -12, 0xFFF9, 0xFFFF, 0xFFBA},
        {"open sensor", 3, Open, 1, 0, 0xF800, 0xFFFF, 0xB000},
        {"disabled channel", 0, 2500, 0, 0, 0xF800, 0xFFFF, 0xB000},
        {"disabled channel with an offset", 1, 2500, 0, 7, 0xF800, 0xFFFF, 0xB000},
    };
    // clang-format on
    const std::uint16_t defaultTenths[] = {235, 241, 228, 253};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Mv48tModel m(clock, steady());
        const auto ch = static_cast<std::uint16_t>(c.channel);
        // An open sensor still gets a plausible 25.00, so the error value can only come from the
        // open flag; the Open marker itself never reaches the model.
        m.setChannelTemperature(c.channel, c.hundredths == Open ? 2500 : c.hundredths);
        m.setSensorOpen(c.channel, c.hundredths == Open);
        ASSERT_EQ(m.writeRegister(Reg::Enable + ch, c.enabled), ModbusStatus::Ok);
        ASSERT_EQ(m.writeRegister(Reg::Offset + ch, static_cast<std::uint16_t>(c.offsetTenths)), ModbusStatus::Ok);
        EXPECT_EQ(m.readRegister(Reg::TempTenths + ch), c.tenths);
        const auto highWord = static_cast<std::uint16_t>(Reg::TempHundredths + 2 * ch);
        EXPECT_EQ(m.readRegister(highWord), c.high);
        EXPECT_EQ(m.readRegister(static_cast<std::uint16_t>(highWord + 1)), c.low);
        // The next channel, wrapping from 3 to 0, is not touched by the row and must still read
        // its default.
        const auto neighbour = static_cast<std::uint16_t>((c.channel + 1) % 4);
        EXPECT_EQ(m.readRegister(Reg::TempTenths + neighbour), defaultTenths[neighbour]);
    }
}

TEST(SimModel, ModuleTemperatureInTenths)
{
    // -55 hundredths become -6 tenths (0xFFFA): the same rounding away from zero as on the
    // channels.
    const std::pair<std::int32_t, std::uint16_t> cases[] = {{3100, 0x0136}, {2840, 0x011C}, {-55, 0xFFFA}, {0, 0}};
    for (const auto& [hundredths, tenths] : cases) {
        VirtualClock clock;
        Mv48tModel m(clock, steady());
        m.setModuleTemperature(hundredths);
        EXPECT_EQ(m.readRegister(Reg::ModuleTemp), tenths) << hundredths;
    }
}

// Each row on a fresh module: the write's status, then what a register reads afterwards
// (the written one, or the one it acts on).
TEST(SimModel, WritesFollowTheRegisterRules)
{
    constexpr auto Ok = ModbusStatus::Ok;
    constexpr auto BadValue = ModbusStatus::IllegalDataValue;
    constexpr auto BadAddress = ModbusStatus::IllegalDataAddress;
    struct Case {
        const char* name;
        std::uint16_t address, value;
        ModbusStatus status;
        // readAddress differs from address just in the offset rows, as Offset and OffsetAll are
        // two views of one setting. OffsetAll takes the offset as a single signed byte: 0x0080 is
        // -128, read back from Offset as 0xFF80, and 0xFFF1 written to Offset reads 0x00F1 there.
        // In refused rows, reads is the value from before the write, such as baud code 5 after the
        // refused 12.
        std::uint16_t readAddress, reads;
        // clang-format off
    } cases[] = {
        {"stop bits 2.0", Reg::StopBits, 2, Ok, Reg::StopBits, 2},
        {"stop bits code 3", Reg::StopBits, 3, BadValue, Reg::StopBits, 0},
        {"parity even", Reg::Parity, 2, Ok, Reg::Parity, 2},
        {"parity code 3", Reg::Parity, 3, BadValue, Reg::Parity, 0},
        {"station 247", Reg::Station, 247, Ok, Reg::Station, 247},
        {"station 248", Reg::Station, 248, BadValue, Reg::Station, 1},
        {"station 0", Reg::Station, 0, BadValue, Reg::Station, 1},
        {"station 0x0102", Reg::Station, 0x0102, BadValue, Reg::Station, 1},
        {"baud code 11", Reg::Baud, 11, Ok, Reg::Baud, 11},
        {"baud code 12", Reg::Baud, 12, BadValue, Reg::Baud, 5},
        {"input type G53", Reg::InputType + 3, 0x0A, Ok, Reg::InputType + 3, 0x0A},
        {"input type 0x0B", Reg::InputType + 3, 0x0B, BadValue, Reg::InputType + 3, 0},
        {"input type 0x0F", Reg::InputType, 0x0F, BadValue, Reg::InputType, 0},
        {"input type K", Reg::InputType + 1, 0x10, Ok, Reg::InputType + 1, 0x10},
        {"input type N", Reg::InputType + 2, 0x17, Ok, Reg::InputType + 2, 0x17},
        {"input type 0x18", Reg::InputType + 2, 0x18, BadValue, Reg::InputType + 2, 0},
        {"input type with a high byte", Reg::InputType, 0x0110, BadValue, Reg::InputType, 0},
        {"channel off", Reg::Enable + 2, 0, Ok, Reg::Enable + 2, 0},
        {"enable code 2", Reg::Enable + 2, 2, BadValue, Reg::Enable + 2, 1},
        {"offset 12.7", Reg::Offset + 1, 127, Ok, Reg::Offset + 1, 127},
        {"offset -12.8", Reg::Offset + 1, 0xFF80, Ok, Reg::Offset + 1, 0xFF80},
        {"offset 12.8", Reg::Offset + 1, 128, BadValue, Reg::Offset + 1, 0},
        {"offset -12.9", Reg::Offset + 1, 0xFF7F, BadValue, Reg::Offset + 1, 0},
        {"all-channels offset 00 80 is -12.8", Reg::OffsetAll + 1, 0x0080, Ok, Reg::Offset + 1, 0xFF80},
        {"all-channels offset 00 FF is -0.1", Reg::OffsetAll + 2, 0x00FF, Ok, Reg::Offset + 2, 0xFFFF},
        {"all-channels offset 00 7F is 12.7", Reg::OffsetAll, 0x007F, Ok, Reg::Offset, 127},
        {"all-channels offset with a high byte", Reg::OffsetAll + 3, 0x0100, BadValue, Reg::Offset + 3, 0},
        {"offset reads in the all-channels form", Reg::Offset + 3, 0xFFF1, Ok, Reg::OffsetAll + 3, 0x00F1},
        {"temperature-control mode", Reg::RelayMode + 1, 1, Ok, Reg::RelayMode + 1, 1},
        {"relay mode 2", Reg::RelayMode + 1, 2, BadValue, Reg::RelayMode + 1, 0},
        {"source CH4", Reg::RelaySource + 3, 4, Ok, Reg::RelaySource + 3, 4},
        {"source 5", Reg::RelaySource + 3, 5, BadValue, Reg::RelaySource + 3, 0},
        {"upper limit -3276.8", Reg::RelayUpper, 0x8000, Ok, Reg::RelayUpper, 0x8000},
        {"lower limit 3276.7", Reg::RelayLower + 2, 0x7FFF, Ok, Reg::RelayLower + 2, 0x7FFF},
        {"manual on", Reg::RelayManual + 2, 1, Ok, Reg::RelayManual + 2, 1},
        {"manual 2", Reg::RelayManual + 2, 2, BadValue, Reg::RelayManual + 2, 0},
        {"module temperature is read-only", Reg::ModuleTemp, 0, BadAddress, Reg::ModuleTemp, 310},
        {"hardware id is read-only", Reg::HardwareId, 1, BadAddress, Reg::HardwareId, 0x3A7C},
        {"tenths are read-only", Reg::TempTenths + 1, 0, BadAddress, Reg::TempTenths + 1, 241},
        {"hundredths are read-only", Reg::TempHundredths + 1, 0, BadAddress, Reg::TempHundredths + 1, 2350},
        {"the probe block is read-only", Reg::Reserved, 1, BadAddress, Reg::Reserved, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Mv48tModel m(clock, steady());
        EXPECT_EQ(m.writeRegister(c.address, c.value), c.status);
        EXPECT_EQ(m.readRegister(c.readAddress), c.reads);
    }
}

TEST(SimModel, AddressesBetweenTheBlocksAreOutsideTheMap)
{
    // Many of these are the first address past a block or the last before one: Enable fills 0x0258
    // to 0x025B, so 0x025C is already outside, and 0x00DB lies just below the input types at
    // 0x00DC.
    const std::uint16_t outside[] = {0x0005, 0x0007, 0x000A, 0x001D, 0x0022, 0x0024, 0x0026, 0x0027,
                                     0x002C, 0x00DB, 0x00E0, 0x0108, 0x010A, 0x01F8, 0x025C, 0x02B0,
                                     0x02FC, 0x0388, 0x039C, 0x03B0, 0x03C4, 0x03D8, 0xFFFF};
    VirtualClock clock;
    Mv48tModel m(clock, steady());
    for (std::uint16_t a : outside) {
        EXPECT_EQ(m.readRegister(a), std::nullopt) << std::hex << a;
        // 0 would be a legal value in many registers, so the refusal has to come from the address.
        EXPECT_EQ(m.writeRegister(a, 0), ModbusStatus::IllegalDataAddress) << std::hex << a;
    }
}

TEST(SimModel, CommunicationParametersTakeEffectAtTheRestart)
{
    VirtualClock clock;
    Mv48tModel m(clock, steady());
    // In order: station 7, baud code 6 (19200), even parity and stop-bits code 1. All four go to
    // station 1, since the new station is not yet in use.
    const char* writes[] = {"01 06 00 1E 00 07", "01 06 00 1F 00 06", "01 06 00 09 00 02", "01 06 00 08 00 01"};
    for (const char* w : writes)
        ASSERT_EQ(hex(m.handleRequest(withCodecCrc(w))), hex(withCodecCrc(w)));

    EXPECT_EQ(m.lineSettings(), (LineSettings{9600, 8, Parity::None, 1}));
    // Station 7 is silent, while station 1 answers and reports the stored 7: the register shows
    // what was written, station() what is in use.
    EXPECT_EQ(hex(m.handleRequest(withCodecCrc("07 03 00 1E 00 01"))), "(silence)");
    EXPECT_EQ(hex(m.handleRequest(withCodecCrc("01 03 00 1E 00 01"))), hex(withCodecCrc("01 03 02 00 07")));

    // AA 55 is the reset code, not the restart code: the module answers with exception 03 and
    // applies nothing.
    EXPECT_EQ(hex(m.handleRequest(withCodecCrc("01 06 00 25 AA 55"))), hex(withCodecCrc("01 86 03")));
    EXPECT_EQ(m.station(), 1);

    // The reply still comes from station 1; the new settings hold from the next request on.
    EXPECT_EQ(hex(m.handleRequest(withCodecCrc("01 06 00 25 55 AA"))), hex(withCodecCrc("01 06 00 25 55 AA")));
    // One and a half stop bits, as a PC hears them: two.
    EXPECT_EQ(m.lineSettings(), (LineSettings{19200, 8, Parity::Even, 2}));
    EXPECT_EQ(m.station(), 7);
    EXPECT_EQ(hex(m.handleRequest(withCodecCrc("01 03 00 1E 00 01"))), "(silence)");
    EXPECT_EQ(hex(m.handleRequest(withCodecCrc("07 03 00 1F 00 01"))), hex(withCodecCrc("07 03 02 00 06")));
}

TEST(SimModel, RestartAndResetCodesAreTheModulesSettings)
{
    struct Case {
        const char* name;
        std::uint16_t restartCode, resetCode;
        const char *restart, *reset;
        bool restarts, resets;
        // clang-format off
    } cases[] = {
        {"factory codes", FactoryCode::Restart, FactoryCode::Reset, "01 06 00 25 55 AA", "01 06 01 09 AA 55", true,
         true},
        {"the codes swapped", FactoryCode::Restart, FactoryCode::Reset, "01 06 00 25 AA 55", "01 06 01 09 55 AA", false,
         false},
        {"codes of the module's own", 0x1234, 0x4321, "01 06 00 25 12 34", "01 06 01 09 43 21", true, true},
        {"defaults at a module with its own codes", 0x1234, 0x4321, "01 06 00 25 55 AA", "01 06 01 09 AA 55", false,
         false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        ModuleConfig config = steady();
        config.restartCode = c.restartCode;
        config.resetCode = c.resetCode;
        config.baudCode = 6;
        Mv48tModel m(clock, config);

        // Stored but not in use until a restart, so odd parity on the line proves that the restart
        // happened.
        ASSERT_EQ(m.writeRegister(Reg::Parity, 1), ModbusStatus::Ok);
        clock.advance(5000); // the reset window has closed
        const ByteArray restart = withCodecCrc(c.restart);
        EXPECT_EQ(hex(m.handleRequest(restart)), c.restarts ? hex(restart) : hex(withCodecCrc("01 86 03")));
        EXPECT_EQ(m.lineSettings().parity, c.restarts ? Parity::Odd : Parity::None);

        // A new model powered up now, at 5000 ms on the shared clock, so its reset window is open
        // whether or not the restart above was taken.
        Mv48tModel fresh(clock, config);
        const ByteArray reset = withCodecCrc(c.reset);
        EXPECT_EQ(hex(fresh.handleRequest(reset)), c.resets ? hex(reset) : hex(withCodecCrc("01 86 03")));
        EXPECT_EQ(fresh.lineSettings().baudRate, c.resets ? 9600 : 19200);
    }
}

TEST(SimModel, ResetIsTakenOnlyWithinTwoSecondsOfPowerUp)
{
    struct Case {
        const char* name;
        // Empty: no restart. Both times count from power-up, so the row with 10000 and 11999 sends
        // the reset 1999 ms after the restart.
        std::optional<std::uint64_t> restartAtMs;
        std::uint64_t sendAtMs;
        bool taken;
        // clang-format off
    } cases[] = {
        {"at power-up", {}, 0, true},
        {"1.5 s after power-up", {}, 1500, true},
        {"2.000 s after power-up", {}, 2000, true},
        {"2.001 s after power-up", {}, 2001, false},
        {"a minute after power-up", {}, 60000, false},
        {"1.999 s after a restart at 10 s", 10000, 11999, true},
        {"2.5 s after a restart at 10 s", 10000, 12500, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts far from zero, so the window holds only if the model counts from its own
        // power-up.
        VirtualClock clock(123456);
        ModuleConfig config = steady();
        // Each of these four settings differs from its reset value, so a reset shows in all of
        // them.
        config.station = 9;
        config.baudCode = 7;
        config.parityCode = 1;
        config.stopBitsCode = 2;
        Mv48tModel m(clock, config);
        const LineSettings before = m.lineSettings();
        // A restart opens the window again, which the 10 s rows rely on: 1999 ms later the reset
        // is taken, 2500 ms later it is refused.
        if (c.restartAtMs) {
            clock.advance(*c.restartAtMs);
            ASSERT_EQ(hex(m.handleRequest(withCodecCrc("09 06 00 25 55 AA"))), hex(withCodecCrc("09 06 00 25 55 AA")));
        }
        clock.advance(c.sendAtMs - c.restartAtMs.value_or(0));

        const ByteArray reset = withCodecCrc("09 06 01 09 AA 55");
        // The reply carries station 9 even when the reset has just moved the module to station 1.
        EXPECT_EQ(hex(m.handleRequest(reset)), c.taken ? hex(reset) : hex(withCodecCrc("09 86 03")));
        EXPECT_EQ(m.lineSettings(), c.taken ? (LineSettings{9600, 8, Parity::None, 1}) : before);
        // Unlike written parameters, the defaults are in use at once, with no restart between, and
        // the registers show them too.
        EXPECT_EQ(m.station(), c.taken ? 1 : 9);
        EXPECT_EQ(m.readRegister(Reg::Baud), c.taken ? 5 : 7);
        EXPECT_EQ(m.readRegister(Reg::Station), c.taken ? 1 : 9);
    }
}

TEST(SimModel, RelayFollowsItsSource)
{
    constexpr std::int32_t Open = INT_MIN;
    struct Step {
        std::int32_t hundredths; // of CH3; Open: an open sensor
        std::uint16_t manual;
        bool on;
    };
    struct Case {
        const char* name;
        // Source 0 is the manual switch, 1 to 4 a channel: source 3 is CH3, index 2. With a
        // channel as source the manual switch has no effect.
        std::uint16_t mode, source;
        std::int16_t lowerTenths, upperTenths;
        // Steps run in order on one model, and in temperature control the order counts: 25.00 is
        // off at first, on after 19.99 and off again after 30.01, since inside the band the relay
        // keeps its state. The limits themselves belong to the band, so 30.00 raises no alarm and
        // 30.01 does; as 30.01 rounds to 300 tenths, the comparison has to be made in hundredths.
        // An open sensor puts the alarm on and the heating off.
        std::vector<Step> steps;
        // clang-format off
    } cases[] = {
        {"remote control follows the manual switch", Mv48tModel::AlarmMode, 0, 200, 300,
         {{2500, 1, true}, {2500, 0, false}, {9000, 1, true}, {Open, 0, false}}},
        {"alarm outside the band", Mv48tModel::AlarmMode, 3, 200, 300,
         {{2500, 0, false},
          {3001, 0, true},
          {3000, 0, false},
          {1999, 0, true},
          {2000, 0, false},
          {2500, 1, false},
          {Open, 0, true}}},
        {"temperature control heats below the lower limit", Mv48tModel::ControlMode, 3, 200, 300,
         {{2500, 0, false},
          {1999, 0, true},
          {2500, 0, true},
          {3000, 0, true},
          {3001, 0, false},
          {2500, 1, false},
          {1000, 0, true},
          {Open, 0, false}}},
        {"another channel as source", Mv48tModel::AlarmMode, 1, 200, 300, {{9000, 0, false}, {-5000, 0, false}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        Mv48tModel m(clock, steady()); // CH1 reads 23.50
        const std::uint16_t ry2 = 1;
        ASSERT_EQ(m.writeRegister(Reg::RelayMode + ry2, c.mode), ModbusStatus::Ok);
        ASSERT_EQ(m.writeRegister(Reg::RelaySource + ry2, c.source), ModbusStatus::Ok);
        ASSERT_EQ(m.writeRegister(Reg::RelayLower + ry2, static_cast<std::uint16_t>(c.lowerTenths)), ModbusStatus::Ok);
        ASSERT_EQ(m.writeRegister(Reg::RelayUpper + ry2, static_cast<std::uint16_t>(c.upperTenths)), ModbusStatus::Ok);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            m.setSensorOpen(2, s.hundredths == Open);
            m.setChannelTemperature(2, s.hundredths == Open ? 2500 : s.hundredths);
            ASSERT_EQ(m.writeRegister(Reg::RelayManual + ry2, s.manual), ModbusStatus::Ok);
            EXPECT_EQ(m.relayOn(ry2), s.on) << "step " << i;
            // RY1 was never set up; if it came on, a write would have landed on the wrong relay.
            EXPECT_FALSE(m.relayOn(0)) << "step " << i;
        }
    }
}

TEST(SimModel, TemperaturesDriftSlowlyAroundTheirValue)
{
    VirtualClock clock;
    Mv48tModel m(clock); // CH2 at 24.10, the module at 31.00
    std::vector<std::int32_t> ch2, module;
    for (int s = 0; s < 3600; ++s) {
        ch2.push_back(m.channelHundredths(1));
        module.push_back(m.moduleTenths());
        clock.advance(1000);
    }
    const auto [ch2Min, ch2Max] = std::minmax_element(ch2.begin(), ch2.end());
    // At most 0.50 degrees off 24.10 to either side, yet a spread of at least 0.20, so a constant
    // reading fails as well.
    EXPECT_GE(*ch2Min, 2410 - 50);
    EXPECT_LE(*ch2Max, 2410 + 50);
    EXPECT_GE(*ch2Max - *ch2Min, 20) << "it does not drift";
    // Samples lie one second apart, so this limits the drift to 0.02 degrees a second; the ASSERT
    // stops at the first jump instead of reporting each one.
    for (std::size_t i = 1; i < ch2.size(); ++i)
        ASSERT_LE(std::abs(ch2[i] - ch2[i - 1]), 2) << "a jump at " << i << " s";
    const auto [moduleMin, moduleMax] = std::minmax_element(module.begin(), module.end());
    EXPECT_GE(*moduleMin, 305);
    EXPECT_LE(*moduleMax, 315);
    EXPECT_GT(*moduleMax, *moduleMin);

    m.setDrift(false);
    // Back to the exact value at once: drift is laid over the set temperature and must not have
    // altered it.
    EXPECT_EQ(m.channelHundredths(1), 2410);
    clock.advance(77777);
    EXPECT_EQ(m.channelHundredths(1), 2410);
    EXPECT_EQ(m.moduleTenths(), 310);
}
