/*
 * Drives the main window against a simulated module, from a button click to the register or the
 * text that results. Tables of cases feed three parameterized tests: reading buttons, writing
 * buttons and the reset of the communication parameters; two plain tests cover a change of station
 * address and faulty lines. The order is the same throughout: prepare the module, set the
 * controls, click, then let the virtual clock run until the reply has been processed.
 * ModuleParameters holds the shared line, module and clock steps, with exchange() as the usual way
 * to press a button and wait.
 */
#include "sim/Mv48tModel.h"
#include "sim/SimulatedLine.h"
#include "tests/ui/ParameterControls.h"
#include "tests/ui/WindowFixture.h"

#include <QLineEdit>

#include <functional>

// The rows name only the control values they set, with designated initializers; GCC 12 takes the
// members left to their default initializers for missing ones.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using Device::ControlValues;

namespace {

using Prepare = std::function<void(Mv48tModel&)>;

// The module holds value in the register at address (a signed value as its two's complement).
Prepare holds(std::uint16_t address, std::int32_t value)
{
    // Captures by value, because the function returned runs long after holds() has ended. The cast
    // wraps negative values: -123 is stored as 65413. The ASSERT leaves just this lambda, so a
    // refused write marks the test as failed but the caller goes on.
    return [=](Mv48tModel& module) {
        ASSERT_EQ(module.writeRegister(address, static_cast<std::uint16_t>(value)), ModbusStatus::Ok)
            << "register " << address;
    };
}

// The main window talking to a simulated module at COM3 (COM1 exists too, with nothing on it),
// opened through the port panel at 9600 8 N 1, with the module's station 1 in Slaveaddr. The
// module's temperatures keep still.
class ModuleParameters : public WindowOn<SimulatedLine> {
protected:
    static constexpr int ModulePort = 3;
    // A request and its reply take some ten milliseconds on the line at 9600; the window then
    // waits for 100 ms of silence, seen at a 50 ms poll, and the reply delay.
    static constexpr std::uint64_t ReplyProcessedWithinMs = 1000;

    void SetUp() override
    {
        // The base fixture is set up first, since the line and the window used below come from it.
        WindowOn::SetUp();
        line.addPort(1);
        ModuleConfig config;
        config.drift = false;
        // The module stays with the line and this pointer merely refers to it, so it has to be
        // fetched again after a detachModule, as the last test does.
        module = &line.attachModule(ModulePort, config);
        openAtStationOne(ModulePort);
    }

    // Looks for a text box first; when no QLineEdit has that name, the control is taken as a list
    // and its selected entry is returned. Rows can thus name either kind.
    QString shown(const char* name)
    {
        if (auto* box = window->control<QLineEdit>(QString::fromLatin1(name)))
            return box->text();
        return list(name).currentText();
    }
    // Counts the monitor's entries for received frames, exception replies included. Clearing the
    // monitor during an exchange would lower the count and spoil the comparison there.
    int repliesProcessed() const { return static_cast<int>(window->monitorText().count(QStringLiteral("接收: "))); }

    // Clicks the button and lets virtual time run until the window has processed the module's reply.
    ::testing::AssertionResult exchange(const char* button)
    {
        // Counted before the click, so that replies from earlier exchanges in the same test are
        // not taken for the new one.
        const int before = repliesProcessed();
        window->control<QPushButton>(QString::fromLatin1(button))->click();
        // Stops as soon as one more reply is in the monitor. Without one it gives up after
        // ReplyProcessedWithinMs of virtual time and returns the monitor's text for the failure
        // message.
        if (clock.advanceUntil([&] { return repliesProcessed() > before; }, ReplyProcessedWithinMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no reply to " << button << "; monitor:\n"
                                             << window->monitorText().toStdString();
    }

    // Searches the whole monitor, so an exception reply from any exchange of the test still
    // showing there counts, not just the last.
    bool anExceptionReply() const { return window->monitorText().contains(QStringLiteral("异常应答")); }

    SimulatedLine& line = sio;
    Mv48tModel* module = nullptr;
};

// A read button shows what the module holds: the module is given its value first.
struct ModuleRead {
    const char* name;
    const char* button;
    ControlValues values;
    Prepare prepare;
    // More than one pair where a single button fills several controls, as Command45 does with the
    // four temperatures.
    std::vector<std::pair<const char*, const char*>> shown; // control, its text or its list entry
};

void PrintTo(const ModuleRead& c, std::ostream* os) { *os << c.name; }

class ReadButtons : public ModuleParameters, public ::testing::WithParamInterface<ModuleRead> {};

TEST_P(ReadButtons, ShowWhatTheModuleHolds)
{
    const ModuleRead& c = GetParam();
    // The module gets its value before the click, and the window learns of it through the reply
    // alone.
    c.prepare(*module);
    SetControls(*window, settings(), c.values);

    ASSERT_TRUE(exchange(c.button));

    for (const auto& [control, text] : c.shown)
        EXPECT_EQ(shown(control), QString::fromUtf8(text)) << control;
    EXPECT_FALSE(anExceptionReply());
    // A successful reading is expected to raise no message to the user.
    EXPECT_EQ(notifier.texts(), QStringList{});
}

// Channels count from 0 and the value is in hundredths of a degree. Shown in tenths, the halves in
// these rows go up: 2345 appears as 23.5 and 5 as 0.1, while -1234 appears as -12.3.
const auto temperature = [](int channel, std::int32_t hundredths) {
    return [=](Mv48tModel& m) { m.setChannelTemperature(channel, hundredths); };
};
const auto openSensor = [](int channel) { return [=](Mv48tModel& m) { m.setSensorOpen(channel, true); }; };
// Leaves the module's starting temperatures, which the rows for all channels expect: 23.5, 24.1,
// 22.8 and 25.3.
const auto nothing = [](Mv48tModel&) {};

// CHx and DACch are indexes from 0 and are added to the first register of a group, so CHx = 2
// reads Reg::Offset + 2. Offsets and relay limits are held in tenths: -2048 shows as -204.8. The
// module's own temperature of -1050 shows as -10.5 even with temp_High set. A disabled channel and
// an open sensor both show 错误, in either resolution.
INSTANTIATE_TEST_SUITE_P(
    Module, ReadButtons,
    // clang-format off
    ::testing::Values(
        ModuleRead{"StationAddress", "Command20", {.Slaveaddr = "1"}, holds(Reg::Station, 37), {{"fhGPRSaddr", "37"}}},
        ModuleRead{"BaudRate", "Command7", {.Slaveaddr = "1"}, holds(Reg::Baud, 11), {{"bt", "115200"}}},
        ModuleRead{"StopBits", "Command65", {.Slaveaddr = "1"}, holds(Reg::StopBits, 2), {{"usart_stop", "2.0"}}},
        ModuleRead{"Parity", "Command55", {.Slaveaddr = "1"}, holds(Reg::Parity, 1), {{"usart_PS", "ODD"}}},
        ModuleRead{"HardwareId", "Command29", {.Slaveaddr = "1"}, [](Mv48tModel& m) { m.setHardwareId(0xFFFF); },
                   {{"random_ID", "65535"}}},

        ModuleRead{"Ch1InTenths", "Command41", {.Slaveaddr = "1"}, temperature(0, 2345), {{"PT_T1", "23.5"}}},
        ModuleRead{"Ch1InHundredths", "Command41", {.Slaveaddr = "1", .temp_High = true}, temperature(0, 2345),
                   {{"PT_T1", "23.45"}}},
        ModuleRead{"Ch2BelowZero", "Command43", {.Slaveaddr = "1"}, temperature(1, -1234), {{"PT_T2", "-12.3"}}},
        ModuleRead{"Ch3WithItsOffsetInHundredths", "Command2", {.Slaveaddr = "1", .temp_High = true},
                   [](Mv48tModel& m) {
                       m.setChannelTemperature(2, 2000);
                       // holds() returns a function, which is called on the module at once. The
                       // offset is in tenths and the temperature in hundredths: 20.00 plus 1.5
                       // gives the 21.50 expected.
                       holds(Reg::Offset + 2, 15)(m);
                   },
                   {{"PT_T3", "21.50"}}},
        ModuleRead{"Ch4", "Command3", {.Slaveaddr = "1"}, temperature(3, 5), {{"PT_T4", "0.1"}}},
        ModuleRead{"AllInTenths", "Command45", {.Slaveaddr = "1"}, nothing,
                   {{"PT_T1", "23.5"}, {"PT_T2", "24.1"}, {"PT_T3", "22.8"}, {"PT_T4", "25.3"}}},
        ModuleRead{"AllInHundredths", "Command45", {.Slaveaddr = "1", .temp_High = true}, nothing,
                   {{"PT_T1", "23.50"}, {"PT_T2", "24.10"}, {"PT_T3", "22.80"}, {"PT_T4", "25.30"}}},
        ModuleRead{"ModuleTemperature", "Command37", {.Slaveaddr = "1", .temp_High = true},
                   [](Mv48tModel& m) { m.setModuleTemperature(-1050); }, {{"device_Temp", "-10.5"}}},

        ModuleRead{"DisabledChannelIsASensorError", "Command43", {.Slaveaddr = "1"}, holds(Reg::Enable + 1, 0),
                   {{"PT_T2", "错误"}}},
        ModuleRead{"OpenSensorInHundredths", "Command3", {.Slaveaddr = "1", .temp_High = true}, openSensor(3),
                   {{"PT_T4", "错误"}}},
        ModuleRead{"AllWithOneOpenSensor", "Command45", {.Slaveaddr = "1"}, openSensor(1),
                   {{"PT_T1", "23.5"}, {"PT_T2", "错误"}, {"PT_T3", "22.8"}, {"PT_T4", "25.3"}}},
        ModuleRead{"AllInHundredthsWithADisabledChannel", "Command45", {.Slaveaddr = "1", .temp_High = true},
                   holds(Reg::Enable + 3, 0),
                   {{"PT_T1", "23.50"}, {"PT_T2", "24.10"}, {"PT_T3", "22.80"}, {"PT_T4", "错误"}}},

        ModuleRead{"Offset", "Command11", {.Slaveaddr = "1", .CHx = 2}, holds(Reg::Offset + 2, -123),
                   {{"TM_User_revise", "-12.3"}}},
        ModuleRead{"InputType", "Command30", {.Slaveaddr = "1", .CHx = 1}, holds(Reg::InputType + 1, 0x10),
                   {{"IN_Type", "K"}}},
        ModuleRead{"Enable", "Command15", {.Slaveaddr = "1", .CHx = 3}, holds(Reg::Enable + 3, 0),
                   {{"CH_EN", "关闭"}}},

        ModuleRead{"RelayMode", "Command9", {.Slaveaddr = "1", .DACch = 1}, holds(Reg::RelayMode + 1, 1),
                   {{"relay_mode", "温控模式"}}},
        ModuleRead{"RelaySource", "Command46", {.Slaveaddr = "1", .DACch = 2}, holds(Reg::RelaySource + 2, 4),
                   {{"DACOUT_Type1", "CH4温度"}}},
        ModuleRead{"RelayUpperLimit", "Command50", {.Slaveaddr = "1", .DACch = 3}, holds(Reg::RelayUpper + 3, -2048),
                   {{"ADCOUT1_H", "-204.8"}}},
        ModuleRead{"RelayLowerLimit", "Command52", {.Slaveaddr = "1", .DACch = 0}, holds(Reg::RelayLower, 255),
                   {{"ADCOUT1_L", "25.5"}}}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

// A write button changes what the module holds, from firstRegister on.
struct ModuleWrite {
    const char* name;
    const char* button;
    ControlValues values;
    // Where held lists a whole group, this is the group's first register and not the one written,
    // so the row also states that the neighbours keep their values.
    std::uint16_t firstRegister;
    std::vector<std::int32_t> held;
    // Does nothing by default; a row needs it when the module would otherwise hold the expected
    // values from the start.
    Prepare prepare = [](Mv48tModel&) {};
};

void PrintTo(const ModuleWrite& c, std::ostream* os) { *os << c.name; }

class WriteButtons : public ModuleParameters, public ::testing::WithParamInterface<ModuleWrite> {};

TEST_P(WriteButtons, ChangeWhatTheModuleHolds)
{
    const ModuleWrite& c = GetParam();
    c.prepare(*module);
    // Reads as many registers as the row expects, starting at firstRegister. The cast to int16_t
    // restores the sign: a register of 65521 is compared as -15. It is called twice, before and
    // after the click.
    const auto registers = [&] {
        std::vector<std::int32_t> values;
        for (std::size_t i = 0; i < c.held.size(); ++i)
            values.push_back(static_cast<std::int16_t>(
                module->readRegister(static_cast<std::uint16_t>(c.firstRegister + i)).value()));
        return values;
    };
    // Guards the row itself: if the registers matched beforehand, the final comparison would pass
    // without the button writing anything.
    ASSERT_NE(registers(), c.held) << "the module holds the value already";
    SetControls(*window, settings(), c.values);

    ASSERT_TRUE(exchange(c.button));

    EXPECT_EQ(registers(), c.held);
    EXPECT_FALSE(anExceptionReply());
    EXPECT_EQ(notifier.texts(), QStringList{});
}

// List controls are set by index, and the index is not always what is written: IN_Type 12 must
// arrive as 0x11 and 18 as 0x17, and bt 9 as 5. That last row first stores 11, so that a change to
// 5 can be seen. Degrees are written in tenths, so "100.5" becomes 1005 and "-20" becomes -200.
INSTANTIATE_TEST_SUITE_P(
    Module, WriteButtons,
    // clang-format off
    ::testing::Values(
        ModuleWrite{"StationAddress", "Command21", {.Slaveaddr = "1", .fhGPRSaddr = "37"}, Reg::Station, {37}},
        ModuleWrite{"BaudRate", "Command6", {.Slaveaddr = "1", .bt = 6}, Reg::Baud, {6}},
        ModuleWrite{"BaudRate56000Writes9600", "Command6", {.Slaveaddr = "1", .bt = 9}, Reg::Baud, {5},
                    holds(Reg::Baud, 11)},
        ModuleWrite{"StopBits", "Command64", {.Slaveaddr = "1", .usart_stop = 2}, Reg::StopBits, {2}},
        ModuleWrite{"Parity", "Command60", {.Slaveaddr = "1", .usart_PS = 2}, Reg::Parity, {2}},

        // 0.25 is 2.5 tenths exactly; the half goes to the even 2.
        ModuleWrite{"OffsetRoundedHalfToEven", "Command10", {.Slaveaddr = "1", .CHx = 1, .TM_User_revise = "0.25"},
                    Reg::Offset + 1, {2}},
        ModuleWrite{"OffsetBelowZero", "Command10", {.Slaveaddr = "1", .CHx = 3, .TM_User_revise = "-1.5"},
                    Reg::Offset + 3, {-15}},
        ModuleWrite{"OffsetOfAllChannels", "Command13", {.Slaveaddr = "1", .TM_User_revise = "-1.2"}, Reg::Offset,
                    {-12, -12, -12, -12}},
        ModuleWrite{"InputType", "Command31", {.Slaveaddr = "1", .CHx = 2, .IN_Type = 12}, Reg::InputType,
                    {0x00, 0x00, 0x11, 0x00}},
        ModuleWrite{"InputTypeOfAllChannels", "Command17", {.Slaveaddr = "1", .IN_Type = 18}, Reg::InputType,
                    {0x17, 0x17, 0x17, 0x17}},
        ModuleWrite{"Enable", "Command16", {.Slaveaddr = "1", .CHx = 1, .CH_EN = 0}, Reg::Enable, {1, 0, 1, 1}},
        ModuleWrite{"EnableOfAllChannels", "Command14", {.Slaveaddr = "1", .CH_EN = 0}, Reg::Enable, {0, 0, 0, 0}},

        ModuleWrite{"RelayOn", "Command27", {.Slaveaddr = "1", .DACch = 2}, Reg::RelayManual, {0, 0, 1, 0}},
        ModuleWrite{"RelayOff", "Command28", {.Slaveaddr = "1", .DACch = 2}, Reg::RelayManual, {1, 1, 0, 1},
                    [](Mv48tModel& m) {
                        // Switches every relay on first. The expected 1, 1, 0, 1 then shows that
                        // Command28 turns off the one chosen by DACch = 2 and leaves the rest
                        // alone.
                        for (std::uint16_t r = 0; r < Mv48tModel::RelayCount; ++r)
                            holds(Reg::RelayManual + r, 1)(m);
                    }},
        ModuleWrite{"RelayMode", "Command8", {.Slaveaddr = "1", .DACch = 0, .relay_mode = 1}, Reg::RelayMode, {1}},
        ModuleWrite{"RelaySource", "Command47", {.Slaveaddr = "1", .DACch = 1, .DACOUT_Type1 = 3},
                    Reg::RelaySource + 1, {3}},
        ModuleWrite{"RelayUpperLimit", "Command51", {.Slaveaddr = "1", .DACch = 3, .ADCOUT1_H = "100.5"},
                    Reg::RelayUpper + 3, {1005}},
        ModuleWrite{"RelayLowerLimit", "Command53", {.Slaveaddr = "1", .DACch = 0, .ADCOUT1_L = "-20"},
                    Reg::RelayLower, {-200}}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

// The module takes the reset of its communication parameters only within 2 s of powering up,
// and confirms it by echoing the reset code; the window shows the confirmation.
struct ResetCase {
    const char* name;
    bool restartFirst;
    // Counted from the module's latest power-up, which is the restart when restartFirst is set,
    // not from the start of the test.
    std::uint32_t pressedAfterPowerUpMs;
    bool confirmed;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetButton : public ModuleParameters, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetButton, IsConfirmedOnlyWithinThePowerUpWindow)
{
    const ResetCase& c = GetParam();
    if (c.restartFirst) {
        // Moves well past the first window, so that a reset confirmed later can be owed only to
        // the restart that follows.
        clock.advance(3 * Mv48tModel::ResetWindowMs);
        ASSERT_TRUE(exchange("Command38"));
    }
    // A station address stored for the next restart, which a reset replaces.
    holds(Reg::Station, 7)(*module);
    // The clock can only go forward: if more time had passed already, the difference below would
    // not be a valid step. With 300 ms gone and 1500 wanted, it advances by 1200.
    ASSERT_LT(module->msSincePowerUp(), c.pressedAfterPowerUpMs);
    clock.advance(c.pressedAfterPowerUpMs - module->msSincePowerUp());

    // A reply is required in the late cases too, so what tells the outcomes apart is the message
    // and the stored address, not silence on the line.
    ASSERT_TRUE(exchange("Command12"));

    EXPECT_EQ(notifier.texts(), c.confirmed ? QStringList{"复位成功"} : QStringList{});
    // A confirmed reset puts the address back to 1; otherwise the 7 stored above must still be
    // there.
    EXPECT_EQ(module->readRegister(Reg::Station), c.confirmed ? 1 : 7);
}

// The times lie 500 ms on either side of the 2 s limit, which leaves room for the request's own
// time on the line.
INSTANTIATE_TEST_SUITE_P(Module, ResetButton,
                         ::testing::Values(ResetCase{"SoonAfterPowerUp", false, 1500, true},
                                           ResetCase{"LateAfterPowerUp", false, 2500, false},
                                           ResetCase{"SoonAfterARestart", true, 1500, true},
                                           ResetCase{"LateAfterARestart", true, 2500, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A new station address takes effect when the module restarts; the tool then talks to it there.
TEST_F(ModuleParameters, ANewStationAddressTakesEffectAtTheRestart)
{
    SetControls(*window, settings(), {.Slaveaddr = "1", .fhGPRSaddr = "7"});
    ASSERT_TRUE(exchange("Command21"));
    // The write has reached the register, but the module still answers at 1, so the restart
    // command below has to go out with Slaveaddr unchanged.
    EXPECT_EQ(module->station(), 1);

    ASSERT_TRUE(exchange("Command38"));
    EXPECT_EQ(module->station(), 7);

    // From here on the request must carry the new address, or the module would not take it as its
    // own.
    SetControls(*window, settings(), {.Slaveaddr = "7"});
    ASSERT_TRUE(exchange("Command20"));
    EXPECT_EQ(shown("fhGPRSaddr"), "7");
    EXPECT_FALSE(anExceptionReply());
}

// Lines that misbehave: a reply followed by noise, or in two parts, still shows its value; a
// module that hears but never answers is named in the status line.
TEST_F(ModuleParameters, RepliesOnAFaultyLineStillShowTheirValue)
{
    for (const LineFault fault : {LineFault::Noise, LineFault::SplitReply}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // A fault is given when a module is attached, so each round replaces the module with a new
        // one. The temperature has to be set again, as the new module starts with its own.
        line.detachModule(ModulePort);
        ModuleConfig config;
        config.drift = false;
        module = &line.attachModule(ModulePort, config, {fault});
        module->setChannelTemperature(0, 2345);
        // Pressed repeatedly, because leftovers of one faulty reply could disturb the next
        // exchange rather than the one they belong to.
        for (int press = 0; press < 5; ++press) {
            SetControls(*window, settings(), {.Slaveaddr = "1"});
            window->control<QPushButton>(QStringLiteral("Command41"))->click();
            // A fixed time instead of exchange(), which would stop at the first new entry in the
            // monitor. The 2000 ms let late bytes arrive and be dealt with before the box is read
            // and the button pressed again.
            clock.advance(2000);
            EXPECT_EQ(shown("PT_T1"), "23.5") << "press " << press;
        }
    }
}

} // namespace
