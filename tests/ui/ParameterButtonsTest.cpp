#include "device/ReplyKinds.h"
#include "tests/ui/ParameterControls.h"
#include "tests/ui/WindowFixture.h"
#include "ui/AppInfo.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include <functional>
#include <optional>

// The rows name only the control values they set, with designated initializers; GCC 12 takes the
// members left to their default initializers for missing ones.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using Device::ControlValues;
using U = Device::ControlUpdate;

namespace {

const QString PleaseSelect = QStringLiteral("请先选择\r\n");
const QString PleaseSelectChannel = QStringLiteral("请先选择通道");
const QString PleaseSelectType = QStringLiteral("请先选择类型\r\n");
const QString OutOfRange = QStringLiteral("输入超范围");
const QString InvalidStation = QStringLiteral("站地址无效，请输入0~255之间的整数");
const QString InvalidNewStation = QStringLiteral("站地址设置值无效，请输入0~65535之间的整数");
const QString NotANumber = QStringLiteral("输入无效，请输入数值");
const QString PleaseSelectRelay = QStringLiteral("请先选择继电器通道");
const QString PortClosed = QStringLiteral("串口未打开!");

// A kind that no button sets: whatever a press leaves in ReplyKind shows against it.
constexpr std::int32_t EarlierKind = 99;

// One press of a button whose request goes out: the controls as the user set them, the frame on
// the line with its CRC (from an independent CRC-16/MODBUS), the kind the window then waits for and
// the targets the press empties. Station 17 travels as 11.
struct Wiring {
    const char* button;
    ControlValues values;
    const char* frame;
    std::int32_t replyKind;
    std::vector<U> emptied = {};
};

std::vector<Wiring> communicationAndIdentity()
{
    using namespace Device;
    // clang-format off
    return {
        {"Command20", {.Slaveaddr = "17"}, "11 03 00 1E 00 01 E6 9C", rkStationAddr, {U::setText("fhGPRSaddr", " ")}},
        {"Command21", {.Slaveaddr = "17", .fhGPRSaddr = "300"}, "11 06 00 1E 01 2C EB 11", rkNone},
        {"Command7", {.Slaveaddr = "17"}, "11 03 00 1F 00 01 B7 5C", rkBaud, {U::noSelection("bt")}},
        {"Command6", {.Slaveaddr = "17", .bt = 6}, "11 06 00 1F 00 06 3A 9E", rkNone},
        {"Command65", {.Slaveaddr = "17"}, "11 03 00 08 00 01 07 58", rkStopBits, {U::noSelection("usart_stop")}},
        {"Command64", {.Slaveaddr = "17", .usart_stop = 2}, "11 06 00 08 00 02 8B 59", rkNone},
        {"Command55", {.Slaveaddr = "17"}, "11 03 00 09 00 01 56 98", rkParity, {U::noSelection("usart_PS")}},
        {"Command60", {.Slaveaddr = "17", .usart_PS = 1}, "11 06 00 09 00 01 9A 98", rkNone},
        {"Command29", {.Slaveaddr = "17"}, "11 03 00 21 00 01 D6 90", rkHardwareId, {U::setText("random_ID", " ")}},
        // The module's codes come from the settings at the moment of the press.
        {"Command38", {.Slaveaddr = "17", .restartCode = 0x1234}, "11 06 00 25 12 34 97 E6", rkNone},
        {"Command12", {.Slaveaddr = "17", .resetCode = 0xA5C3}, "11 06 01 09 A5 C3 61 A5", rkResetComm},
    };
    // clang-format on
}

std::vector<Wiring> temperatures()
{
    using namespace Device;
    const auto blank = [](const char* box) { return U::setText(box, " "); };
    // clang-format off
    return {
        {"Command41", {.Slaveaddr = "17", .temp_High = true}, "11 03 02 A8 00 02 46 C3", rkTempCh1, {blank("PT_T1")}},
        {"Command43", {.Slaveaddr = "17"}, "11 03 00 29 00 01 57 52", rkTempCh2, {blank("PT_T2")}},
        {"Command2", {.Slaveaddr = "17", .temp_High = true}, "11 03 02 AC 00 02 07 02", rkTempCh3, {blank("PT_T3")}},
        {"Command3", {.Slaveaddr = "17"}, "11 03 00 2B 00 01 F6 92", rkTempCh4, {blank("PT_T4")}},
        {"Command45", {.Slaveaddr = "17", .temp_High = true}, "11 03 02 A8 00 08 C6 C4", rkTempAll,
         {blank("PT_T1"), blank("PT_T2"), blank("PT_T3"), blank("PT_T4")}},
        {"Command45", {.Slaveaddr = "17"}, "11 03 00 28 00 04 C6 91", rkTempAll,
         {blank("PT_T1"), blank("PT_T2"), blank("PT_T3"), blank("PT_T4")}},
        {"Command37", {.Slaveaddr = "17", .temp_High = true}, "11 03 00 20 00 01 87 50", rkDeviceTemp,
         {blank("device_Temp")}},
    };
    // clang-format on
}

// CH3 chosen.
std::vector<Wiring> channelConfiguration()
{
    using namespace Device;
    // clang-format off
    return {
        {"Command11", {.Slaveaddr = "17", .CHx = 2}, "11 03 02 FA 00 01 A7 13", rkOffset,
         {U::setText("TM_User_revise", "")}},
        // Always station 00; 0.35 is 3.5 tenths exactly and goes to the even 4.
        {"Command10", {.Slaveaddr = "17", .CHx = 2, .TM_User_revise = "0.35"}, "00 06 02 FA 00 04 A8 51", rkNone},
        {"Command13", {.Slaveaddr = "17", .CHx = 2, .TM_User_revise = "-1.5"},
         "11 10 01 F4 00 04 08 00 F1 00 F1 00 F1 00 F1 1B 54", rkNone},
        {"Command30", {.Slaveaddr = "17", .CHx = 2}, "11 03 00 DE 00 01 E6 A0", rkInputType, {U::noSelection("IN_Type")}},
        {"Command31", {.Slaveaddr = "17", .CHx = 2, .IN_Type = 13}, "11 06 00 DE 00 12 6B 6D", rkNone},
        {"Command17", {.Slaveaddr = "17", .CHx = 2, .IN_Type = 12},
         "11 10 00 DC 00 04 08 00 11 00 11 00 11 00 11 19 D3", rkNone},
        {"Command15", {.Slaveaddr = "17", .CHx = 2}, "11 03 02 5A 00 01 A7 31", rkChannelEnable,
         {U::noSelection("CH_EN")}},
        {"Command16", {.Slaveaddr = "17", .CHx = 2, .CH_EN = 1}, "11 06 02 5A 00 01 6B 31", rkNone},
        {"Command14", {.Slaveaddr = "17", .CHx = 2, .CH_EN = 0},
         "11 10 02 58 00 04 08 00 00 00 00 00 00 00 00 80 2B", rkNone},
    };
    // clang-format on
}

// RY3 chosen; both limit boxes hold a value, so that each write shows it reads its own.
std::vector<Wiring> relays()
{
    using namespace Device;
    // clang-format off
    return {
        {"Command27", {.Slaveaddr = "17", .DACch = 2}, "11 06 03 D6 00 01 AB 26", rkNone},
        {"Command28", {.Slaveaddr = "17", .DACch = 2}, "11 06 03 D6 00 00 6A E6", rkNone},
        {"Command9", {.Slaveaddr = "17", .DACch = 2}, "11 03 03 86 00 01 67 37", rkRelayMode,
         {U::noSelection("relay_mode")}},
        {"Command8", {.Slaveaddr = "17", .DACch = 2, .relay_mode = 1}, "11 06 03 86 00 01 AB 37", rkNone},
        {"Command46", {.Slaveaddr = "17", .DACch = 2}, "11 03 03 9A 00 01 A6 F1", rkRelaySource,
         {U::noSelection("DACOUT_Type1")}},
        {"Command47", {.Slaveaddr = "17", .DACch = 2, .DACOUT_Type1 = 3}, "11 06 03 9A 00 03 EB 30", rkNone},
        {"Command50", {.Slaveaddr = "17", .DACch = 2}, "11 03 03 AE 00 01 E7 3F", rkRelayHigh, {U::setText("ADCOUT1_H", " ")}},
        {"Command51", {.Slaveaddr = "17", .DACch = 2, .ADCOUT1_H = "100.5", .ADCOUT1_L = "-20"},
         "11 06 03 AE 03 ED 2A 42", rkNone},
        {"Command52", {.Slaveaddr = "17", .DACch = 2}, "11 03 03 C2 00 01 27 22", rkRelayLow, {U::setText("ADCOUT1_L", " ")}},
        {"Command53", {.Slaveaddr = "17", .DACch = 2, .ADCOUT1_H = "100.5", .ADCOUT1_L = "-20"},
         "11 06 03 C2 FF 38 6A C0", rkNone},
    };
    // clang-format on
}

std::vector<Wiring> everyButton()
{
    std::vector<Wiring> all;
    for (const auto& group : {communicationAndIdentity(), temperatures(), channelConfiguration(), relays()})
        all.insert(all.end(), group.begin(), group.end());
    return all;
}

// A press that is refused: its message, the kind it leaves (none: the one before) and the targets
// it has emptied all the same.
struct Refusal {
    const char* button;
    ControlValues values;
    QString message;
    std::optional<std::int32_t> replyKind = std::nullopt;
    std::vector<U> emptied = {};
};

// The parameter buttons, clicked on the main window with COM1 open on a scripted line.
class ParameterButtons : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        loadWindow();
        openPort();
    }

    QStringList framesOnTheLine() const
    {
        QStringList frames;
        for (const ByteArray& frame : sio.writes)
            frames << QString::fromStdString(GetHEXString(frame));
        return frames;
    }

    // Sets the controls, fills the targets and clicks; what the press then changed is checked by
    // the caller against the states returned, which are those from just before the click.
    QMap<QString, QString> press(const char* name, const ControlValues& values, const std::vector<U>& targets)
    {
        sio.writes.clear();
        notifier.messages.clear();
        window->ReplyKind = EarlierKind;
        SetControls(*window, settings(), values);
        FillTargets(*window, targets);
        const QMap<QString, QString> before = ControlStates(*window);
        button(name).click();
        return before;
    }

    // Every row sends its frame, sets its kind and empties its targets, and changes nothing else.
    void checkWiring(const std::vector<Wiring>& rows)
    {
        for (const Wiring& row : rows) {
            SCOPED_TRACE(std::string(row.button) + " " + row.frame);
            const auto before = press(row.button, row.values, row.emptied);
            EXPECT_EQ(framesOnTheLine(), QStringList{QString::fromLatin1(row.frame)});
            EXPECT_EQ(window->ReplyKind, row.replyKind);
            EXPECT_EQ(ControlStates(*window), WithEmptied(before, row.emptied));
            EXPECT_EQ(notifier.texts(), QStringList{});
        }
    }

    // Every row shows its message and sends nothing; it changes ReplyKind and empties targets only
    // where the row says so.
    void checkRefusals(const std::vector<Refusal>& rows)
    {
        for (const Refusal& row : rows) {
            SCOPED_TRACE(std::string(row.button) + " " + row.message.toStdString());
            const auto before = press(row.button, row.values, row.emptied);
            EXPECT_EQ(notifier.texts(), QStringList{row.message});
            for (const auto& message : notifier.messages) {
                EXPECT_EQ(message.title, AppInfo::ApplicationTitle());
                EXPECT_EQ(message.icon, Notifier::Icon::None);
            }
            EXPECT_EQ(framesOnTheLine(), QStringList{});
            EXPECT_EQ(window->ReplyKind, row.replyKind.value_or(EarlierKind));
            EXPECT_EQ(ControlStates(*window), WithEmptied(before, row.emptied));
        }
    }
};

} // namespace

TEST_F(ParameterButtons, CommunicationAndIdentitySendTheirRequests) { checkWiring(communicationAndIdentity()); }

TEST_F(ParameterButtons, TemperaturesSendTheirRequests) { checkWiring(temperatures()); }

TEST_F(ParameterButtons, ChannelConfigurationSendsItsRequests) { checkWiring(channelConfiguration()); }

TEST_F(ParameterButtons, RelaysSendTheirRequests) { checkWiring(relays()); }

// Each refusal path of each button once, through the window; which texts each rule refuses is
// tested by the device tables.
TEST_F(ParameterButtons, CommunicationAndIdentityRefusals)
{
    checkRefusals({
        {"Command21", {.Slaveaddr = "17", .fhGPRSaddr = "65536"}, InvalidNewStation},
        {"Command6", {.Slaveaddr = "17"}, PleaseSelect},
        {"Command64", {.Slaveaddr = "17"}, PleaseSelect},
        {"Command60", {.Slaveaddr = "17"}, PleaseSelect},
    });
}

TEST_F(ParameterButtons, ChannelConfigurationRefusals)
{
    using namespace Device;
    checkRefusals({
        // The offset and input-type reads set their kind and empty their target before they look
        // at the channel; the enable read looks first.
        {"Command11", {.Slaveaddr = "17"}, PleaseSelectChannel, rkOffset, {U::setText("TM_User_revise", "")}},
        {"Command30", {.Slaveaddr = "17"}, PleaseSelectChannel, rkInputType, {U::noSelection("IN_Type")}},
        {"Command15", {.Slaveaddr = "17", .CH_EN = 1}, PleaseSelectChannel},

        {"Command10", {.Slaveaddr = "17", .TM_User_revise = "1"}, PleaseSelectChannel},
        {"Command10", {.Slaveaddr = "17", .CHx = 1, .TM_User_revise = "abc"}, NotANumber},
        {"Command10", {.Slaveaddr = "17", .CHx = 1, .TM_User_revise = "3276.8"}, OutOfRange},
        {"Command13", {.Slaveaddr = "17", .TM_User_revise = "12.8"}, OutOfRange},
        {"Command13", {.Slaveaddr = "17", .TM_User_revise = "1,5"}, NotANumber},

        {"Command31", {.Slaveaddr = "17", .IN_Type = 3}, PleaseSelectChannel},
        {"Command31", {.Slaveaddr = "17", .CHx = 1}, PleaseSelect},
        {"Command17", {.Slaveaddr = "17", .CHx = 1}, PleaseSelectType, rkNone},
        {"Command16", {.Slaveaddr = "17", .CH_EN = 1}, PleaseSelectChannel, rkNone},
        {"Command16", {.Slaveaddr = "17", .CHx = 1}, PleaseSelectType, rkNone},
        {"Command14", {.Slaveaddr = "17", .CHx = 1}, PleaseSelectType, rkNone},
    });
}

TEST_F(ParameterButtons, RelayRefusals)
{
    checkRefusals({
        {"Command8", {.Slaveaddr = "17", .DACch = 1}, PleaseSelect},
        {"Command47", {.Slaveaddr = "17", .DACch = 1}, PleaseSelect},
        {"Command51", {.Slaveaddr = "17", .DACch = 1, .ADCOUT1_H = " ", .ADCOUT1_L = "1"}, NotANumber},
        {"Command51", {.Slaveaddr = "17", .DACch = 1, .ADCOUT1_H = "3276.8"}, OutOfRange},
        {"Command53", {.Slaveaddr = "17", .DACch = 1, .ADCOUT1_H = "1", .ADCOUT1_L = "abc"}, NotANumber},
        {"Command53", {.Slaveaddr = "17", .DACch = 1, .ADCOUT1_L = "-3276.9"}, OutOfRange},
    });
}

// Every relay request names one of the four relays: without a relay chosen, each button refuses.
TEST_F(ParameterButtons, EveryRelayButtonRefusesWithoutARelay)
{
    std::vector<Refusal> rows;
    for (Wiring row : relays()) {
        row.values.DACch = -1;
        rows.push_back({row.button, row.values, PleaseSelectRelay});
    }
    checkRefusals(rows);
}

// Every request begins with the station address, except the single-channel offset write, which
// always goes to station 00. A text that is no station from 0 to 255, a typo such as 301 among
// them, reaches no module: not 301's low byte 45, not 256's 00, which every module takes.
TEST_F(ParameterButtons, EveryButtonRefusesAStationAddressThatIsNoStation)
{
    for (const char* station : {"1.5", "301", "256", "-1"}) {
        SCOPED_TRACE(station);
        std::vector<Refusal> refused;
        std::vector<Wiring> sent;
        for (Wiring row : everyButton()) {
            row.values.Slaveaddr = station;
            if (std::string_view(row.button) == "Command10")
                sent.push_back(row);
            else
                refused.push_back({row.button, row.values, InvalidStation});
        }
        checkRefusals(refused);
        checkWiring(sent);
    }
}

// Every station from 0 to 255 keeps its frame: the station byte first, the CRC over it.
TEST_F(ParameterButtons, EveryStationFrom0To255GoesOutAsItsByte)
{
    for (int station = 0; station <= 255; ++station) {
        const QString hex = QStringLiteral("%1").arg(station, 2, 16, QLatin1Char('0')).toUpper();
        SCOPED_TRACE(station);
        press("Command29", {.Slaveaddr = QString::number(station).toStdString()}, {});
        const ByteArray frame = WithCrc((hex + QStringLiteral(" 03 00 21 00 01")).toStdString());
        EXPECT_EQ(framesOnTheLine(), QStringList{QString::fromStdString(GetHEXString(frame))});
        EXPECT_EQ(notifier.texts(), QStringList{});
        clock.advance(1000);
    }
}

// With the port closed every press has its effects, then the port's message and nothing on the line.
TEST_F(ParameterButtons, EveryButtonOnAClosedPortSetsItsKindEmptiesItsTargetsAndWarns)
{
    button("cmdClosePort").click();
    for (const Wiring& row : everyButton()) {
        SCOPED_TRACE(std::string(row.button) + " " + row.frame);
        const auto before = press(row.button, row.values, row.emptied);
        EXPECT_EQ(framesOnTheLine(), QStringList{});
        EXPECT_EQ(window->ReplyKind, row.replyKind);
        EXPECT_EQ(ControlStates(*window), WithEmptied(before, row.emptied));
        EXPECT_EQ(notifier.texts(), QStringList{PortClosed});
    }
}

// A read that got no answer leaves its box empty; the set button beside it then has no value to send.
TEST_F(ParameterButtons, ASetButtonAfterAnUnansweredReadRefusesTheEmptiedBox)
{
    const ControlValues values{.Slaveaddr = "17",
                               .CHx = 0,
                               .DACch = 0,
                               .fhGPRSaddr = "5",
                               .TM_User_revise = "1",
                               .ADCOUT1_H = "1",
                               .ADCOUT1_L = "1"};
    const struct {
        const char* read;
        const char* set;
        QString message;
        // clang-format off
    } cases[] = {
        {"Command20", "Command21", InvalidNewStation},
        {"Command11", "Command10", NotANumber},
        {"Command11", "Command13", NotANumber},
        {"Command50", "Command51", NotANumber},
        {"Command52", "Command53", NotANumber},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.read) + " then " + c.set);
        press(c.read, values, {});
        ASSERT_EQ(sio.writes.size(), 1u);
        clock.advance(1000);

        button(c.set).click();
        EXPECT_EQ(notifier.texts(), QStringList{c.message});
        EXPECT_EQ(sio.writes.size(), 1u) << "only the read went out";
    }
}

// However the module's baud list comes to 43000 or 56000, it shows 9600, and "设置" writes code 05.
TEST_F(ParameterButtons, TheBaudListFallsBackTo9600AndNeverWritesCode8Or9)
{
    QComboBox& bt = list("bt");
    const auto key = [&](Qt::Key k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(&bt, &press);
    };
    const auto reply = [&](const char* hex) {
        button("Command7").click();
        sio.feed(WithCrc(hex));
        clock.advance(1000);
    };
    const struct {
        const char* name;
        std::function<void()> pick;
        // clang-format off
    } ways[] = {
        {"43000 selected", [&] { bt.setCurrentIndex(8); }},
        {"56000 selected", [&] { bt.setCurrentIndex(9); }},
        {"arrow down from 38400",
         [&] {
             bt.setCurrentIndex(7);
             key(Qt::Key_Down);
         }},
        {"arrow up from 57600",
         [&] {
             bt.setCurrentIndex(10);
             key(Qt::Key_Up);
         }},
        {"reply with code 8", [&] { reply("11 03 02 00 08"); }},
        {"reply with code 9", [&] { reply("11 03 02 00 09"); }},
        {"arrow down from 38400, then the focus leaves",
         [&] {
             bt.setCurrentIndex(7);
             key(Qt::Key_Down);
             QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
             QApplication::sendEvent(&bt, &focusOut);
         }},
    };
    // clang-format on
    control<QLineEdit>("Slaveaddr")->setText("17");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        bt.setCurrentIndex(0);
        way.pick();
        EXPECT_EQ(bt.currentText(), "9600");

        sio.writes.clear();
        button("Command6").click();
        EXPECT_EQ(framesOnTheLine(), QStringList{"11 06 00 1F 00 05 7A 9F"});
    }
    EXPECT_EQ(notifier.texts(), QStringList{});
}
