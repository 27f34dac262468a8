/*
 * Checks what each request button does with the state of the window's controls. A row names a
 * button, the control values and the action expected: the reply kind to wait for, the controls
 * cleared beforehand, and either a request or a refusal text. checkPresses() finds the button by
 * name, presses it and compares the whole action, so a missing clear or a wrong reply kind fails
 * as surely as a wrong byte. Requests carry no CRC; the last test appends it and compares complete
 * frames.
 */
#include "device/Requests.h"
#include "device/ReplyKinds.h"
#include "modbus/FrameCodec.h"
#include "tests/device/DevicePrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

// The rows name only the control values they set, with designated initializers; GCC 12 takes the
// members left to their default initializers for missing ones.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace Device;

namespace {

using U = ControlUpdate;

// One press and its outcome. Controls that a row does not name keep their defaults, and for the
// selection lists the default means that nothing is selected. That is why a row without CHx or
// DACch expects the refusal that asks for a channel.
struct Press {
    const char* button;
    ControlValues values;
    // Built by sends(), refused() or refusedAfter(), so a row has either a request or a refusal
    // text and leaves the other one empty.
    ButtonAction expected;
};

// The request as the bytes of its text: the case of the hex digits does not reach the line.
ButtonAction sends(std::int32_t replyKind, std::string_view request, std::vector<ControlUpdate> cleared = {})
{
    // The members are filled by position: reply kind, cleared controls, request, refusal. value()
    // throws on text that does not parse, so a typing error in a row cannot pass as an empty
    // request.
    return {replyKind, std::move(cleared), GetByteArrForHexString(request).value(), {}};
}

// Refused before the press changed anything.
ButtonAction refused(std::string message) { return {std::nullopt, {}, {}, std::move(message)}; }

// Refused after the press had set ReplyKind and emptied its targets.
ButtonAction refusedAfter(std::int32_t replyKind, std::vector<ControlUpdate> cleared, std::string message)
{
    // Differs from refused() in the reply kind, which is set here and nullopt there. Even with
    // rkNone and nothing cleared the two are not equal: Command16 without a channel has already
    // set the kind, while Command15 without one has set nothing. Moving a check before or after
    // that step in a button therefore fails its row.
    return {replyKind, std::move(cleared), {}, std::move(message)};
}

ButtonAction press(std::string_view button, const ControlValues& values)
{
    // Held in a variable so that begin and end belong to the same range.
    const auto buttons = RequestButtons();
    const auto found = std::find_if(buttons.begin(), buttons.end(),
                                    [&](const RequestButton& b) { return b.name == button; });
    // found must not be dereferenced at the end of the range. An unknown button is recorded as a
    // failure and yields an empty action, so the remaining rows still run.
    if (found == buttons.end()) {
        ADD_FAILURE() << "no builder for " << button;
        return {};
    }
    return found->press(values);
}

void checkPresses(const std::vector<Press>& presses)
{
    for (const auto& p : presses) {
        const ButtonAction action = press(p.button, p.values);
        // Prints the expected request or the expected refusal after the button name, since one
        // button has many rows and the name alone would not tell which one failed.
        EXPECT_EQ(action, p.expected) << p.button << " \"" << GetHEXString(p.expected.request) << p.expected.refusal
                                      << '"';
    }
}

// Refusals are compared character by character, line ends included. This text and PleaseSelectType
// end in a line break and the others do not, so the constants are not interchangeable.
const std::string PleaseSelect = "请先选择\r\n";
const std::string PleaseSelectChannel = "请先选择通道";
const std::string PleaseSelectType = "请先选择类型\r\n";
const std::string OutOfRange = "输入超范围";
const std::string InvalidStation = "站地址无效，请输入0~255之间的整数";
// Separate from InvalidStation because the two fields have different ranges: the station addressed
// fits one byte, while the new address is written as a whole register, up to 65535.
const std::string InvalidNewStation = "站地址设置值无效，请输入0~65535之间的整数";
const std::string NotANumber = "输入无效，请输入数值";
const std::string PleaseSelectRelay = "请先选择继电器通道";

} // namespace

// Reads clear their target before sending, so that an old value cannot be taken for the answer;
// writes clear nothing. The new address is sent as a 16-bit number: 300 goes out as 01 2C, and
// 65536 is refused rather than wrapped to 0. For the baud rate the list position is the code,
// except that position 9 sends 05. Positions -1 and 12 lie outside the list and are refused. The
// restart and reset codes come from the control values, and only the reset waits for a reply kind
// of its own.
TEST(Requests, CommunicationAndIdentityButtons)
{
    checkPresses({
        {"Command20", {.Slaveaddr = "1"}, sends(rkStationAddr, "01 03 00 1E 00 01", {U::setText("fhGPRSaddr", " ")})},
        {"Command20", {.Slaveaddr = "255"}, sends(rkStationAddr, "FF 03 00 1E 00 01", {U::setText("fhGPRSaddr", " ")})},
        {"Command20", {.Slaveaddr = " "}, refused(InvalidStation)},
        {"Command20", {.Slaveaddr = "1.5"}, refused(InvalidStation)},

        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = "1"}, sends(rkNone, "01 06 00 1E 00 01")},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = "300"}, sends(rkNone, "01 06 00 1E 01 2C")},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = "0"}, sends(rkNone, "01 06 00 1E 00 00")},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = "65535"}, sends(rkNone, "01 06 00 1E FF FF")},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = " 0300 "}, sends(rkNone, "01 06 00 1E 01 2C")},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = "65536"}, refused(InvalidNewStation)},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = "99999999999999999999"}, refused(InvalidNewStation)},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = " "}, refused(InvalidNewStation)},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = ""}, refused(InvalidNewStation)},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = "-1"}, refused(InvalidNewStation)},
        {"Command21", {.Slaveaddr = "1", .fhGPRSaddr = "2.5"}, refused(InvalidNewStation)},
        {"Command21", {.Slaveaddr = "x", .fhGPRSaddr = "2"}, refused(InvalidStation)},

        {"Command7", {.Slaveaddr = "1"}, sends(rkBaud, "01 03 00 1F 00 01", {U::noSelection("bt")})},
        {"Command6", {.Slaveaddr = "1", .bt = 5}, sends(rkNone, "01 06 00 1F 00 05")},
        {"Command6", {.Slaveaddr = "1", .bt = 11}, sends(rkNone, "01 06 00 1F 00 0B")},
        {"Command6", {.Slaveaddr = "1", .bt = 0}, sends(rkNone, "01 06 00 1F 00 00")},
        {"Command6", {.Slaveaddr = "1", .bt = 9}, sends(rkNone, "01 06 00 1F 00 05")},
        {"Command6", {.Slaveaddr = "1", .bt = -1}, refused(PleaseSelect)},
        {"Command6", {.Slaveaddr = "1", .bt = 12}, refused(PleaseSelect)},
        {"Command6", {.Slaveaddr = "", .bt = 5}, refused(InvalidStation)},

        {"Command65", {.Slaveaddr = "1"}, sends(rkStopBits, "01 03 00 08 00 01", {U::noSelection("usart_stop")})},
        {"Command64", {.Slaveaddr = "1", .usart_stop = 2}, sends(rkNone, "01 06 00 08 00 02")},
        {"Command64", {.Slaveaddr = "1", .usart_stop = -1}, refused(PleaseSelect)},
        {"Command64", {.Slaveaddr = "1", .usart_stop = 3}, refused(PleaseSelect)},
        {"Command55", {.Slaveaddr = "1"}, sends(rkParity, "01 03 00 09 00 01", {U::noSelection("usart_PS")})},
        {"Command60", {.Slaveaddr = "1", .usart_PS = 2}, sends(rkNone, "01 06 00 09 00 02")},
        {"Command60", {.Slaveaddr = "1", .usart_PS = -1}, refused(PleaseSelect)},

        {"Command29", {.Slaveaddr = "1"}, sends(rkHardwareId, "01 03 00 21 00 01", {U::setText("random_ID", " ")})},
        {"Command38", {.Slaveaddr = "1"}, sends(rkNone, "01 06 00 25 55 AA")},
        {"Command38", {.Slaveaddr = "1", .restartCode = 0x1234}, sends(rkNone, "01 06 00 25 12 34")},
        {"Command12", {.Slaveaddr = "1"}, sends(rkResetComm, "01 06 01 09 AA 55")},
        {"Command12", {.Slaveaddr = "1", .resetCode = 0x0102}, sends(rkResetComm, "01 06 01 09 01 02")},
        {"Command12", {.Slaveaddr = "-1"}, refused(InvalidStation)},
    });
}

// In tenths a channel is one register, 00 28 plus its index from 0. With temp_High it is two
// registers from 02 A8 plus twice the index, so channel 3 is read at 02 A8 + 4 = 02 AC. Reading
// all four asks for 4 or 8 registers in one request and blanks the four boxes in order. The module
// temperature ignores temp_High and sends the same request either way.
TEST(Requests, TemperatureButtons)
{
    // Builds the updates in the order of the names given, which matters because the cleared lists
    // are compared in order. The boxes get a single space, not an empty text.
    const auto blanks = [](std::initializer_list<const char*> boxes) {
        std::vector<ControlUpdate> cleared;
        for (const char* box : boxes)
            cleared.push_back(U::setText(box, " "));
        return cleared;
    };
    checkPresses({
        {"Command41", {.Slaveaddr = "1"}, sends(rkTempCh1, "01 03 00 28 00 01", blanks({"PT_T1"}))},
        {"Command41", {.Slaveaddr = "1", .temp_High = true}, sends(rkTempCh1, "01 03 02 a8 00 02", blanks({"PT_T1"}))},
        {"Command43", {.Slaveaddr = "1"}, sends(rkTempCh2, "01 03 00 29 00 01", blanks({"PT_T2"}))},
        {"Command43", {.Slaveaddr = "1", .temp_High = true}, sends(rkTempCh2, "01 03 02 aa 00 02", blanks({"PT_T2"}))},
        {"Command2", {.Slaveaddr = "1"}, sends(rkTempCh3, "01 03 00 2A 00 01", blanks({"PT_T3"}))},
        {"Command2", {.Slaveaddr = "1", .temp_High = true}, sends(rkTempCh3, "01 03 02 ac 00 02", blanks({"PT_T3"}))},
        {"Command3", {.Slaveaddr = "1"}, sends(rkTempCh4, "01 03 00 2B 00 01", blanks({"PT_T4"}))},
        {"Command3", {.Slaveaddr = "1", .temp_High = true}, sends(rkTempCh4, "01 03 02 ae 00 02", blanks({"PT_T4"}))},
        {"Command3", {.Slaveaddr = "255"}, sends(rkTempCh4, "FF 03 00 2B 00 01", blanks({"PT_T4"}))},
        {"Command45",
         {.Slaveaddr = "1"},
         sends(rkTempAll, "01 03 00 28 00 04", blanks({"PT_T1", "PT_T2", "PT_T3", "PT_T4"}))},
        {"Command45",
         {.Slaveaddr = "1", .temp_High = true},
         sends(rkTempAll, "01 03 02 a8 00 08", blanks({"PT_T1", "PT_T2", "PT_T3", "PT_T4"}))},
        {"Command45", {.Slaveaddr = "abc"}, refused(InvalidStation)},
        {"Command37", {.Slaveaddr = "1"}, sends(rkDeviceTemp, "01 03 00 20 00 01", blanks({"device_Temp"}))},
        {"Command37",
         {.Slaveaddr = "1", .temp_High = true},
         sends(rkDeviceTemp, "01 03 00 20 00 01", blanks({"device_Temp"}))},
    });
}

// CHx counts from 0 and is added to the first register: the offset of CHx 2 is 02 F8 + 2 = 02 FA.
// The single write rounds to tenths, so 0.25 sends 00 02, and uses the whole 16-bit range. The
// write to all channels has one byte for the offset and takes -12.8 to 12.7 without rounding:
// 12.74 is refused, although it would round to 12.7. Command10 looks at the channel before the
// number, so with both missing it asks for the channel.
TEST(Requests, ChannelConfigurationButtons)
{
    // The offset box is emptied completely, unlike the other boxes, which get a space. The updates
    // compare as different, so the two cannot be swapped.
    const std::vector<ControlUpdate> offsetEmptied = {U::setText("TM_User_revise", "")};
    const std::vector<ControlUpdate> typeCleared = {U::noSelection("IN_Type")};
    // Input types are sent as codes, not list positions: position 10 is 0A, position 11 is 10 and
    // position 18 is 17, the reverse of what the reply decoder does. Where a press needs both a
    // channel and a choice, separate rows leave out one at a time, so that each refusal text is
    // tied to its own missing control.
    checkPresses({
        {"Command11", {.Slaveaddr = "1", .CHx = 1}, sends(rkOffset, "01 03 02 F9 00 01", offsetEmptied)},
        {"Command11", {.Slaveaddr = "1", .CHx = 3}, sends(rkOffset, "01 03 02 FB 00 01", offsetEmptied)},
        {"Command11", {.Slaveaddr = "1"}, refusedAfter(rkOffset, offsetEmptied, PleaseSelectChannel)},
        {"Command11", {.Slaveaddr = "1", .CHx = 4}, refusedAfter(rkOffset, offsetEmptied, PleaseSelectChannel)},
        {"Command11", {.Slaveaddr = " ", .CHx = 1}, refused(InvalidStation)},

        // The single-channel offset write always goes to station 00.
        {"Command10", {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = "-1.5"}, sends(rkNone, "00 06 02 FA FF F1")},
        {"Command10", {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = "0.25"}, sends(rkNone, "00 06 02 FA 00 02")},
        {"Command10", {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = "12.7"}, sends(rkNone, "00 06 02 FA 00 7F")},
        {"Command10", {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = "20"}, sends(rkNone, "00 06 02 FA 00 C8")},
        {"Command10", {.Slaveaddr = "7", .CHx = 0, .TM_User_revise = "3276.7"}, sends(rkNone, "00 06 02 F8 7F FF")},
        {"Command10", {.Slaveaddr = "x", .CHx = 3, .TM_User_revise = "-3276.8"}, sends(rkNone, "00 06 02 FB 80 00")},
        {"Command10", {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = "3276.8"}, refused(OutOfRange)},
        {"Command10", {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = ""}, refused(NotANumber)},
        {"Command10", {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = "abc"}, refused(NotANumber)},
        {"Command10", {.Slaveaddr = "1", .TM_User_revise = "1"}, refused(PleaseSelectChannel)},
        {"Command10", {.Slaveaddr = "1", .TM_User_revise = ""}, refused(PleaseSelectChannel)},

        // All channels: the offset's low byte only, each register 00 LL; CHx is not looked at.
        {"Command13",
         {.Slaveaddr = "1", .TM_User_revise = "1.2"},
         sends(rkNone, "01 10 01 f4 00 04 08 00 0C 00 0C 00 0C 00 0C")},
        {"Command13",
         {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = "-12.8"},
         sends(rkNone, "01 10 01 f4 00 04 08 00 80 00 80 00 80 00 80")},
        {"Command13",
         {.Slaveaddr = "1", .TM_User_revise = "12.7"},
         sends(rkNone, "01 10 01 f4 00 04 08 00 7F 00 7F 00 7F 00 7F")},
        {"Command13",
         {.Slaveaddr = "1", .TM_User_revise = "-0.1"},
         sends(rkNone, "01 10 01 f4 00 04 08 00 FF 00 FF 00 FF 00 FF")},
        {"Command13",
         {.Slaveaddr = "1", .TM_User_revise = "0.05"},
         sends(rkNone, "01 10 01 f4 00 04 08 00 00 00 00 00 00 00 00")},
        {"Command13", {.Slaveaddr = "1", .TM_User_revise = "12.8"}, refused(OutOfRange)},
        {"Command13", {.Slaveaddr = "1", .TM_User_revise = "-12.9"}, refused(OutOfRange)},
        {"Command13", {.Slaveaddr = "1", .TM_User_revise = "12.74"}, refused(OutOfRange)},
        {"Command13", {.Slaveaddr = "1", .TM_User_revise = "-12.85"}, refused(OutOfRange)},
        {"Command13", {.Slaveaddr = "1", .TM_User_revise = "99999"}, refused(OutOfRange)},
        {"Command13", {.Slaveaddr = "1", .TM_User_revise = " "}, refused(NotANumber)},
        {"Command13", {.Slaveaddr = "", .TM_User_revise = "1"}, refused(InvalidStation)},

        {"Command30", {.Slaveaddr = "1", .CHx = 0}, sends(rkInputType, "01 03 00 DC 00 01", typeCleared)},
        {"Command30", {.Slaveaddr = "1"}, refusedAfter(rkInputType, typeCleared, PleaseSelectChannel)},
        {"Command31", {.Slaveaddr = "1", .CHx = 3, .IN_Type = 11}, sends(rkNone, "01 06 00 DF 00 10")},
        {"Command31", {.Slaveaddr = "1", .CHx = 0, .IN_Type = 10}, sends(rkNone, "01 06 00 DC 00 0A")},
        {"Command31", {.Slaveaddr = "1", .CHx = 1}, refused(PleaseSelect)},
        {"Command31", {.Slaveaddr = "1", .IN_Type = 3}, refused(PleaseSelectChannel)},
        {"Command17", {.Slaveaddr = "1", .IN_Type = 18}, sends(rkNone, "01 10 00 dc 00 04 08 00 17 00 17 00 17 00 17")},
        {"Command17", {.Slaveaddr = "1", .IN_Type = 12}, sends(rkNone, "01 10 00 dc 00 04 08 00 11 00 11 00 11 00 11")},
        {"Command17", {.Slaveaddr = "1"}, refusedAfter(rkNone, {}, PleaseSelectType)},

        {"Command15",
         {.Slaveaddr = "1", .CHx = 2},
         sends(rkChannelEnable, "01 03 02 5A 00 01", {U::noSelection("CH_EN")})},
        {"Command15", {.Slaveaddr = "1"}, refused(PleaseSelectChannel)},
        {"Command16", {.Slaveaddr = "1", .CHx = 0, .CH_EN = 1}, sends(rkNone, "01 06 02 58 00 01")},
        {"Command16", {.Slaveaddr = "1", .CHx = 3, .CH_EN = 0}, sends(rkNone, "01 06 02 5B 00 00")},
        {"Command16", {.Slaveaddr = "1", .CH_EN = 1}, refusedAfter(rkNone, {}, PleaseSelectChannel)},
        {"Command16", {.Slaveaddr = "1", .CHx = 1}, refusedAfter(rkNone, {}, PleaseSelectType)},
        {"Command14", {.Slaveaddr = "1", .CH_EN = 0}, sends(rkNone, "01 10 02 58 00 04 08 00 00 00 00 00 00 00 00")},
        {"Command14", {.Slaveaddr = "1", .CH_EN = 1}, sends(rkNone, "01 10 02 58 00 04 08 00 01 00 01 00 01 00 01")},
        {"Command14", {.Slaveaddr = "1"}, refusedAfter(rkNone, {}, PleaseSelectType)},
    });
}

// DACch counts from 0 and is added to the first register of each setting, so the output of DACch 1
// is 03 D4 + 1 = 03 D5; Command27 writes 1 there and Command28 writes 0. Limits are signed tenths:
// 100.5 is 1005, or 03 ED, and -20 is -200, or FF 38. Some rows fill both limit boxes with
// different numbers to show that Command51 takes only the high one and Command53 only the low one.
TEST(Requests, RelayButtons)
{
    checkPresses({
        {"Command27", {.Slaveaddr = "1", .DACch = 1}, sends(rkNone, "01 06 03 D5 00 01")},
        {"Command28", {.Slaveaddr = "1", .DACch = 1}, sends(rkNone, "01 06 03 D5 00 00")},
        {"Command27", {.Slaveaddr = "1", .DACch = 3}, sends(rkNone, "01 06 03 D7 00 01")},
        {"Command27", {.Slaveaddr = "1"}, refused(PleaseSelectRelay)},
        {"Command28", {.Slaveaddr = "1", .DACch = 4}, refused(PleaseSelectRelay)},

        {"Command9",
         {.Slaveaddr = "1", .DACch = 0},
         sends(rkRelayMode, "01 03 03 84 00 01", {U::noSelection("relay_mode")})},
        {"Command9", {.Slaveaddr = "1"}, refused(PleaseSelectRelay)},
        {"Command8", {.Slaveaddr = "1", .DACch = 2, .relay_mode = 1}, sends(rkNone, "01 06 03 86 00 01")},
        {"Command8", {.Slaveaddr = "1", .DACch = 2}, refused(PleaseSelect)},
        {"Command8", {.Slaveaddr = "1", .relay_mode = 1}, refused(PleaseSelectRelay)},

        {"Command46",
         {.Slaveaddr = "1", .DACch = 3},
         sends(rkRelaySource, "01 03 03 9B 00 01", {U::noSelection("DACOUT_Type1")})},
        {"Command46", {.Slaveaddr = "1"}, refused(PleaseSelectRelay)},
        {"Command47", {.Slaveaddr = "1", .DACch = 3, .DACOUT_Type1 = 2}, sends(rkNone, "01 06 03 9B 00 02")},
        {"Command47", {.Slaveaddr = "1", .DACch = 0, .DACOUT_Type1 = 4}, sends(rkNone, "01 06 03 98 00 04")},
        {"Command47", {.Slaveaddr = "1", .DACch = 3}, refused(PleaseSelect)},
        {"Command47", {.Slaveaddr = "1", .DACOUT_Type1 = 2}, refused(PleaseSelectRelay)},

        {"Command50",
         {.Slaveaddr = "1", .DACch = 0},
         sends(rkRelayHigh, "01 03 03 AC 00 01", {U::setText("ADCOUT1_H", " ")})},
        {"Command50", {.Slaveaddr = "1"}, refused(PleaseSelectRelay)},
        {"Command52",
         {.Slaveaddr = "1", .DACch = 1},
         sends(rkRelayLow, "01 03 03 C1 00 01", {U::setText("ADCOUT1_L", " ")})},
        {"Command52", {.Slaveaddr = "1"}, refused(PleaseSelectRelay)},

        {"Command51",
         {.Slaveaddr = "1", .DACch = 0, .ADCOUT1_H = "100.5", .ADCOUT1_L = "1"},
         sends(rkNone, "01 06 03 AC 03 ED")},
        {"Command51", {.Slaveaddr = "1", .DACch = 0, .ADCOUT1_H = "0.05"}, sends(rkNone, "01 06 03 AC 00 00")},
        {"Command51", {.Slaveaddr = "1", .DACch = 0, .ADCOUT1_H = "0.15"}, sends(rkNone, "01 06 03 AC 00 02")},
        {"Command51", {.Slaveaddr = "1", .DACch = 0, .ADCOUT1_H = "-3276.8"}, sends(rkNone, "01 06 03 AC 80 00")},
        {"Command51", {.Slaveaddr = "1", .DACch = 0, .ADCOUT1_H = "3276.8"}, refused(OutOfRange)},
        {"Command51", {.Slaveaddr = "1", .DACch = 0, .ADCOUT1_H = " "}, refused(NotANumber)},
        {"Command51", {.Slaveaddr = "1", .ADCOUT1_H = "1"}, refused(PleaseSelectRelay)},
        {"Command53",
         {.Slaveaddr = "1", .DACch = 1, .ADCOUT1_H = "5", .ADCOUT1_L = "-20"},
         sends(rkNone, "01 06 03 C1 FF 38")},
        {"Command53", {.Slaveaddr = "1", .DACch = 1, .ADCOUT1_H = "5", .ADCOUT1_L = ""}, refused(NotANumber)},
        {"Command53", {.Slaveaddr = "1", .DACch = 1, .ADCOUT1_L = "-3276.9"}, refused(OutOfRange)},
        {"Command53", {.Slaveaddr = "-3", .DACch = 1, .ADCOUT1_L = "1"}, refused(InvalidStation)},
    });
}

// The other tests compare requests before the CRC is added, so this one ties the buttons to the
// final bytes. The rows mix reads, single writes and a write of several registers, to check the
// CRC over frames of different lengths.
TEST(Requests, FramesOnTheLine)
{
    // Whole frames with their CRC, low byte first, as an independent CRC-16/MODBUS gives them.
    const struct {
        const char* button;
        ControlValues values;
        const char* frame;
        // clang-format off
    } cases[] = {
        {"Command20", {.Slaveaddr = "1"}, "01 03 00 1E 00 01 E4 0C"},
        {"Command41", {.Slaveaddr = "1", .temp_High = true}, "01 03 02 A8 00 02 44 53"},
        {"Command3", {.Slaveaddr = "255"}, "FF 03 00 2B 00 01 E1 DC"},
        {"Command10", {.Slaveaddr = "1", .CHx = 2, .TM_User_revise = "-1.5"}, "00 06 02 FA FF F1 29 E6"},
        {"Command13", {.Slaveaddr = "1", .TM_User_revise = "1.2"}, "01 10 01 F4 00 04 08 00 0C 00 0C 00 0C 00 0C 1A 32"},
        {"Command51", {.Slaveaddr = "1", .DACch = 0, .ADCOUT1_H = "100.5"}, "01 06 03 AC 03 ED 89 12"},
        {"Command12", {.Slaveaddr = "1"}, "01 06 01 09 AA 55 E6 AB"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Only the request is used here. A press that was refused would leave it empty, and the
        // frame could then not match its row.
        ByteArray frame = press(c.button, c.values).request;
        appendCrc(frame);
        // Compared as text, so the expected frames need upper-case digits and single spaces, as
        // GetHEXString writes them.
        EXPECT_EQ(GetHEXString(frame), c.frame) << c.button;
    }
}
