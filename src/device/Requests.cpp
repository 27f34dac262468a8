#include "Requests.h"

#include "DeviceLists.h"
#include "NumberText.h"
#include "ReplyKinds.h"

namespace Device {

namespace {

// Refusals, shown in a message box with an OK button.
const std::string PleaseSelect = "请先选择\r\n";
const std::string PleaseSelectChannel = "请先选择通道";
const std::string PleaseSelectType = "请先选择类型\r\n";
const std::string OutOfRange = "输入超范围";
const std::string InvalidStation = "站地址无效，请输入非负整数";
const std::string InvalidNewStation = "站地址设置值无效，请输入0~65535之间的整数";
const std::string NotANumber = "输入无效，请输入数值";
const std::string PleaseSelectRelay = "请先选择继电器通道";

// Offsets written to all channels at once travel as one byte: -12.8 .. 12.7.
constexpr int AllChannelsOffsetLow = -128;
constexpr int AllChannelsOffsetHigh = 127;

std::string hex2(unsigned byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4 & 0x0F], digits[byte & 0x0F]};
}

// A 16-bit value as its two bytes, high first: "HH LL".
std::string hexWord(std::uint16_t value) { return hex2(value >> 8) + " " + hex2(value & 0xFF); }

// The selected position of a list with `count` entries; nothing for no selection.
std::optional<unsigned> selected(int position, std::size_t count)
{
    if (position < 0 || static_cast<std::size_t>(position) >= count)
        return std::nullopt;
    return static_cast<unsigned>(position);
}

ControlUpdate blank(const char* box) { return ControlUpdate::Text(box, " "); }

ButtonAction refuse(std::string message) { return {std::nullopt, {}, {}, std::move(message)}; }

ButtonAction send(std::int32_t replyKind, std::vector<ControlUpdate> cleared, std::string request)
{
    return {replyKind, std::move(cleared), std::move(request), {}};
}

// A press whose only test is the station address: its effects, then the station and the template.
ButtonAction stationRequest(const ControlValues& v, std::int32_t replyKind, std::vector<ControlUpdate> cleared,
                            std::string_view tail)
{
    const auto station = StationPrefix(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    return send(replyKind, std::move(cleared), *station + std::string(tail));
}

// Writes the selected position of a list as 00 code to a register of the module's serial interface.
ButtonAction serialSettingWrite(const ControlValues& v, int position, std::size_t count, std::string_view reg)
{
    const auto code = selected(position, count);
    if (!code)
        return refuse(PleaseSelect);
    return stationRequest(v, rkNone, {}, " 06 00 " + std::string(reg) + " 00 " + hex2(*code));
}

ButtonAction channelTemperature(const ControlValues& v, std::int32_t replyKind, const char* box,
                                std::string_view hundredths, std::string_view tenths)
{
    return stationRequest(v, replyKind, {blank(box)}, v.temp_High ? hundredths : tenths);
}

// The request text up to the register of the relay selected in DACch ("01 06 03 D5"), or the
// refusal when the station address or the relay is missing.
struct RelayHead {
    std::string text;
    std::string refusal;
};

RelayHead relayHead(const ControlValues& v, std::string_view function, unsigned base)
{
    const auto station = StationPrefix(v.Slaveaddr);
    if (!station)
        return {{}, InvalidStation};
    const auto relay = selected(v.DACch, DACch.size());
    if (!relay)
        return {{}, PleaseSelectRelay};
    return {*station + " " + std::string(function) + " 03 " + hex2(base + *relay), {}};
}

ButtonAction relayRequest(const ControlValues& v, std::int32_t replyKind, std::vector<ControlUpdate> cleared,
                          std::string_view function, unsigned base, std::string_view tail)
{
    const RelayHead head = relayHead(v, function, base);
    if (!head.refusal.empty())
        return refuse(head.refusal);
    return send(replyKind, std::move(cleared), head.text + std::string(tail));
}

ButtonAction relayListWrite(const ControlValues& v, int position, std::size_t count, unsigned base)
{
    const auto code = selected(position, count);
    if (!code)
        return refuse(PleaseSelect);
    return relayRequest(v, rkNone, {}, "06", base, " 00 " + hex2(*code));
}

ButtonAction relayLimitWrite(const ControlValues& v, const std::string& text, unsigned base)
{
    const RelayHead head = relayHead(v, "06", base);
    if (!head.refusal.empty())
        return refuse(head.refusal);
    const Tenths limit = TenthsFromText(text);
    if (limit.error == TenthsError::NotANumber)
        return refuse(NotANumber);
    if (limit.error == TenthsError::OutOfRange)
        return refuse(OutOfRange);
    return send(rkNone, {}, head.text + " " + hexWord(static_cast<std::uint16_t>(limit.value)));
}

// The same code byte for all four channels of a write of four registers: 00 TT 00 TT 00 TT 00 TT.
std::string fourTimes(const std::string& code)
{
    std::string registers;
    for (int i = 0; i < 4; ++i)
        registers += (i == 0 ? "00 " : " 00 ") + code;
    return registers;
}

} // namespace

std::optional<std::string> StationPrefix(std::string_view slaveaddrText)
{
    const auto digits = WholeNumberDigits(slaveaddrText);
    if (!digits)
        return std::nullopt;
    unsigned lowByte = 0;
    for (char digit : *digits)
        lowByte = (lowByte * 10 + static_cast<unsigned>(digit - '0')) % 256;
    return hex2(lowByte);
}

ButtonAction Command20(const ControlValues& v)
{
    return stationRequest(v, rkStationAddr, {blank("fhGPRSaddr")}, " 03 00 1E 00 01");
}

ButtonAction Command21(const ControlValues& v)
{
    const auto station = StationPrefix(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    const auto digits = WholeNumberDigits(v.fhGPRSaddr);
    if (!digits)
        return refuse(InvalidNewStation);
    unsigned address = 0;
    for (char digit : *digits) {
        address = address * 10 + static_cast<unsigned>(digit - '0');
        if (address > 0xFFFF)
            return refuse(InvalidNewStation);
    }
    return send(rkNone, {}, *station + " 06 00 1E " + hexWord(static_cast<std::uint16_t>(address)));
}

ButtonAction Command7(const ControlValues& v)
{
    return stationRequest(v, rkBaud, {ControlUpdate::NoSelection("bt")}, " 03 00 1F 00 01");
}

ButtonAction Command6(const ControlValues& v)
{
    // The list never holds 43000 or 56000; the rule keeps those codes off the module all the same.
    return serialSettingWrite(v, ApplyBaudListRule(v.bt), bt.size(), "1F");
}

ButtonAction Command65(const ControlValues& v)
{
    return stationRequest(v, rkStopBits, {ControlUpdate::NoSelection("usart_stop")}, " 03 00 08 00 01");
}

ButtonAction Command64(const ControlValues& v) { return serialSettingWrite(v, v.usart_stop, usart_stop.size(), "08"); }

ButtonAction Command55(const ControlValues& v)
{
    return stationRequest(v, rkParity, {ControlUpdate::NoSelection("usart_PS")}, " 03 00 09 00 01");
}

ButtonAction Command60(const ControlValues& v) { return serialSettingWrite(v, v.usart_PS, usart_PS.size(), "09"); }

ButtonAction Command29(const ControlValues& v)
{
    return stationRequest(v, rkHardwareId, {blank("random_ID")}, " 03 00 21 00 01");
}

ButtonAction Command38(const ControlValues& v)
{
    return stationRequest(v, rkNone, {}, " 06 00 25 " + hexWord(v.restartCode));
}

ButtonAction Command12(const ControlValues& v)
{
    return stationRequest(v, rkResetComm, {}, " 06 01 09 " + hexWord(v.resetCode));
}

ButtonAction Command41(const ControlValues& v)
{
    return channelTemperature(v, rkTempCh1, "PT_T1", " 03 02 a8 00 02", " 03 00 28 00 01");
}

ButtonAction Command43(const ControlValues& v)
{
    return channelTemperature(v, rkTempCh2, "PT_T2", " 03 02 aa 00 02", " 03 00 29 00 01");
}

ButtonAction Command2(const ControlValues& v)
{
    return channelTemperature(v, rkTempCh3, "PT_T3", " 03 02 ac 00 02", " 03 00 2A 00 01");
}

ButtonAction Command3(const ControlValues& v)
{
    return channelTemperature(v, rkTempCh4, "PT_T4", " 03 02 ae 00 02", " 03 00 2B 00 01");
}

ButtonAction Command45(const ControlValues& v)
{
    return stationRequest(v, rkTempAll, {blank("PT_T1"), blank("PT_T2"), blank("PT_T3"), blank("PT_T4")},
                          v.temp_High ? " 03 02 a8 00 08" : " 03 00 28 00 04");
}

ButtonAction Command37(const ControlValues& v)
{
    return stationRequest(v, rkDeviceTemp, {blank("device_Temp")}, " 03 00 20 00 01");
}

ButtonAction Command11(const ControlValues& v)
{
    const auto station = StationPrefix(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    ButtonAction action{rkOffset, {ControlUpdate::Text("TM_User_revise", "")}, {}, {}};
    const auto channel = selected(v.CHx, CHx.size());
    if (!channel)
        action.refusal = PleaseSelectChannel;
    else
        action.request = *station + " 03 02 " + hex2(0xF8 + *channel) + " 00 01";
    return action;
}

ButtonAction Command10(const ControlValues& v)
{
    const auto channel = selected(v.CHx, CHx.size());
    if (!channel)
        return refuse(PleaseSelectChannel);
    const Tenths offset = TenthsFromText(v.TM_User_revise);
    if (offset.error == TenthsError::NotANumber)
        return refuse(NotANumber);
    if (offset.error == TenthsError::OutOfRange)
        return refuse(OutOfRange);
    // This write goes to station 00 whatever Slaveaddr holds.
    const std::string value = hexWord(static_cast<std::uint16_t>(offset.value));
    return send(rkNone, {}, "00 06 02 " + hex2(0xF8 + *channel) + " " + value);
}

ButtonAction Command13(const ControlValues& v)
{
    const Tenths offset = TenthsFromText(v.TM_User_revise);
    if (offset.error == TenthsError::NotANumber)
        return refuse(NotANumber);
    if (!DecimalWithinTenths(v.TM_User_revise, AllChannelsOffsetLow, AllChannelsOffsetHigh))
        return refuse(OutOfRange);
    // Only the low byte of each offset is sent, as 00 LL.
    const std::string low = hex2(static_cast<std::uint16_t>(offset.value) & 0xFF);
    return stationRequest(v, rkNone, {}, " 10 01 f4 00 04 08 " + fourTimes(low));
}

ButtonAction Command30(const ControlValues& v)
{
    const auto station = StationPrefix(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    ButtonAction action{rkInputType, {ControlUpdate::NoSelection("IN_Type")}, {}, {}};
    const auto channel = selected(v.CHx, CHx.size());
    if (!channel)
        action.refusal = PleaseSelectChannel;
    else
        action.request = *station + " 03 00 " + hex2(0xDC + *channel) + " 00 01";
    return action;
}

ButtonAction Command31(const ControlValues& v)
{
    const auto channel = selected(v.CHx, CHx.size());
    if (!channel)
        return refuse(PleaseSelectChannel);
    const auto type = selected(v.IN_Type, IN_Type.size());
    if (!type)
        return refuse(PleaseSelect);
    const std::string code = hex2(ListIndex_to_type(static_cast<std::uint8_t>(*type)));
    return stationRequest(v, rkNone, {}, " 06 00 " + hex2(0xDC + *channel) + " 00 " + code);
}

ButtonAction Command17(const ControlValues& v)
{
    const auto station = StationPrefix(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    ButtonAction action{rkNone, {}, {}, {}};
    const auto type = selected(v.IN_Type, IN_Type.size());
    if (!type)
        action.refusal = PleaseSelectType;
    else
        action.request = *station + " 10 00 dc 00 04 08 "
                         + fourTimes(hex2(ListIndex_to_type(static_cast<std::uint8_t>(*type))));
    return action;
}

ButtonAction Command15(const ControlValues& v)
{
    const auto channel = selected(v.CHx, CHx.size());
    if (!channel)
        return refuse(PleaseSelectChannel);
    return stationRequest(v, rkChannelEnable, {ControlUpdate::NoSelection("CH_EN")},
                          " 03 02 " + hex2(0x58 + *channel) + " 00 01");
}

ButtonAction Command16(const ControlValues& v)
{
    const auto station = StationPrefix(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    ButtonAction action{rkNone, {}, {}, {}};
    const auto channel = selected(v.CHx, CHx.size());
    const auto enable = selected(v.CH_EN, CH_EN.size());
    if (!channel)
        action.refusal = PleaseSelectChannel;
    else if (!enable)
        action.refusal = PleaseSelectType;
    else
        action.request = *station + " 06 02 " + hex2(0x58 + *channel) + " 00 " + hex2(*enable);
    return action;
}

ButtonAction Command14(const ControlValues& v)
{
    const auto station = StationPrefix(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    ButtonAction action{rkNone, {}, {}, {}};
    const auto enable = selected(v.CH_EN, CH_EN.size());
    if (!enable)
        action.refusal = PleaseSelectType;
    else
        action.request = *station + " 10 02 58 00 04 08 "
                         + fourTimes(hex2(ListIndex_to_type(static_cast<std::uint8_t>(*enable))));
    return action;
}

ButtonAction Command27(const ControlValues& v) { return relayRequest(v, rkNone, {}, "06", 0xD4, " 00 01"); }

ButtonAction Command28(const ControlValues& v) { return relayRequest(v, rkNone, {}, "06", 0xD4, " 00 00"); }

ButtonAction Command9(const ControlValues& v)
{
    return relayRequest(v, rkRelayMode, {ControlUpdate::NoSelection("relay_mode")}, "03", 0x84, " 00 01");
}

ButtonAction Command8(const ControlValues& v) { return relayListWrite(v, v.relay_mode, relay_mode.size(), 0x84); }

ButtonAction Command46(const ControlValues& v)
{
    return relayRequest(v, rkRelaySource, {ControlUpdate::NoSelection("DACOUT_Type1")}, "03", 0x98, " 00 01");
}

ButtonAction Command47(const ControlValues& v)
{
    return relayListWrite(v, v.DACOUT_Type1, DACOUT_Type1.size(), 0x98);
}

ButtonAction Command50(const ControlValues& v)
{
    return relayRequest(v, rkRelayHigh, {blank("ADCOUT1_H")}, "03", 0xAC, " 00 01");
}

ButtonAction Command51(const ControlValues& v) { return relayLimitWrite(v, v.ADCOUT1_H, 0xAC); }

ButtonAction Command52(const ControlValues& v)
{
    return relayRequest(v, rkRelayLow, {blank("ADCOUT1_L")}, "03", 0xC0, " 00 01");
}

ButtonAction Command53(const ControlValues& v) { return relayLimitWrite(v, v.ADCOUT1_L, 0xC0); }

std::span<const RequestButton> RequestButtons()
{
    static constexpr RequestButton buttons[] = {
        {"Command20", Command20}, {"Command21", Command21}, {"Command7", Command7},   {"Command6", Command6},
        {"Command65", Command65}, {"Command64", Command64}, {"Command55", Command55}, {"Command60", Command60},
        {"Command29", Command29}, {"Command38", Command38}, {"Command12", Command12}, {"Command41", Command41},
        {"Command43", Command43}, {"Command2", Command2},   {"Command3", Command3},   {"Command45", Command45},
        {"Command37", Command37}, {"Command11", Command11}, {"Command10", Command10}, {"Command13", Command13},
        {"Command30", Command30}, {"Command31", Command31}, {"Command17", Command17}, {"Command15", Command15},
        {"Command16", Command16}, {"Command14", Command14}, {"Command27", Command27}, {"Command28", Command28},
        {"Command9", Command9},   {"Command8", Command8},   {"Command46", Command46}, {"Command47", Command47},
        {"Command50", Command50}, {"Command51", Command51}, {"Command52", Command52}, {"Command53", Command53},
    };
    return buttons;
}

} // namespace Device
