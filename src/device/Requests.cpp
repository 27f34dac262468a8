/*
 * Turns a press of a window button into a ButtonAction: the reply kind to wait for, the updates
 * that empty a target control, and the request bytes without CRC, or a refusal text. The command
 * functions send nothing themselves; directly or through a helper they test station, selection and
 * value, then let the register map encode the bytes. DecodeReply later uses the chosen reply kind
 * to find the row and control again. The order of the tests differs between commands and decides
 * which refusal is shown and whether the reply kind and the clearing survive it.
 */
#include "device/Requests.h"

#include "device/DeviceLists.h"
#include "device/NumberText.h"
#include "device/RegisterMap.h"
#include "device/ReplyKinds.h"

namespace Device {

namespace {

// Refusals, shown in a message box with an OK button.
const std::string PleaseSelect = "请先选择\r\n";
const std::string PleaseSelectChannel = "请先选择通道";
const std::string PleaseSelectType = "请先选择类型\r\n";
const std::string OutOfRange = "输入超范围";
// The limits in this text and the next are the ones StationOf and Command21 enforce: one byte for
// the station addressed, one register for the new address.
const std::string InvalidStation = "站地址无效，请输入0~255之间的整数";
const std::string InvalidNewStation = "站地址设置值无效，请输入0~65535之间的整数";
const std::string NotANumber = "输入无效，请输入数值";
const std::string PleaseSelectRelay = "请先选择继电器通道";

// Offsets written to all channels at once travel as one byte: -12.8 .. 12.7.
constexpr int AllChannelsOffsetLow = -128;
constexpr int AllChannelsOffsetHigh = 127;

// The masks give two digits whatever the argument holds: 5 becomes 05 and 0x2D becomes 2D, while
// bits above the low byte are dropped.
std::string hex2(unsigned byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4 & 0x0F], digits[byte & 0x0F]};
}

// The selected position of a list with `count` entries; nothing for no selection.
std::optional<unsigned> selected(int position, std::size_t count)
{
    // A negative position counts as no selection, and so does one past the end: with four entries,
    // 0 to 3 pass. Callers use the result as a channel or relay number without a further test.
    if (position < 0 || static_cast<std::size_t>(position) >= count)
        return std::nullopt;
    return static_cast<unsigned>(position);
}

ControlUpdate blank(const char* box) { return ControlUpdate::setText(box, " "); }

// A refusal built here carries its message and no effects; commands that keep their effects on a
// refusal fill in the ButtonAction themselves.
ButtonAction refuse(std::string message) { return {std::nullopt, {}, {}, std::move(message)}; }

ButtonAction send(std::int32_t replyKind, std::vector<ControlUpdate> cleared, ByteArray request)
{
    return {replyKind, std::move(cleared), std::move(request), {}};
}

ChannelResolution resolutionOf(const ControlValues& v)
{
    // The flag also fixes the layout of the reply: DecodeReply steps 2 bytes per channel for
    // tenths and 4 for hundredths by the resolution it is given, so request and decode have to
    // agree on it.
    return v.temp_High ? ChannelResolution::Hundredths : ChannelResolution::Tenths;
}

// A press whose only test is the station address: its effects, then the request for the station.
template <typename Build>
ButtonAction stationRequest(const ControlValues& v, std::int32_t replyKind, std::vector<ControlUpdate> cleared,
                            Build build)
{
    const auto station = StationOf(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    // build runs before this function returns, so the callers' lambdas may capture their locals by
    // reference. A refused station drops the cleared updates, and the controls keep their
    // contents.
    return send(replyKind, std::move(cleared), build(*station));
}

ButtonAction moduleRead(const ControlValues& v, std::string_view field, std::vector<ControlUpdate> cleared)
{
    const Parameter p = Param(field);
    return stationRequest(v, p.row->replyKind, std::move(cleared),
                          [&](std::uint8_t station) { return EncodeRead(p, station); });
}

// Writes wait for no value: only a command's row names the reply its write gets (the reset's echo).
ButtonAction moduleWrite(const ControlValues& v, std::string_view field, std::uint16_t value)
{
    const Parameter p = Param(field);
    // The reply kind of a readable row belongs to its read. If a write of the baud rate stored
    // rkBaud, the write's echo, which holds address and value where a read's reply holds byte
    // count and data, would be decoded as a setting.
    const std::int32_t replyKind = p.row->readable ? rkNone : p.row->replyKind;
    return stationRequest(v, replyKind, {}, [&](std::uint8_t station) { return EncodeWrite(p, station, value); });
}

// Writes the selected position of a list to a register of the module's serial interface.
ButtonAction serialSettingWrite(const ControlValues& v, int position, std::string_view field)
{
    // The list is tested before the station, so with both missing the user is asked to select an
    // entry first.
    const auto code = CodeOfPosition(Row(field, Family::Module), position);
    if (!code)
        return refuse(PleaseSelect);
    return moduleWrite(v, field, *code);
}

ButtonAction channelTemperature(const ControlValues& v, int channel, const char* box)
{
    const Parameter p = Param("temperature", Family::Channel, channel);
    // The four kinds are consecutive: channel 2 gives 22 + 2 = 24, which is rkTempCh3, and the
    // decoder subtracts rkTempCh1 to get the channel back. Renumbering them apart would break both
    // directions.
    return stationRequest(v, rkTempCh1 + channel, {blank(box)},
                          [&](std::uint8_t station) { return EncodeRead(p, station, resolutionOf(v)); });
}

// The request to the relay selected in DACch, or the refusal when the station address or the
// relay is missing.
template <typename Build>
ButtonAction relayRequest(const ControlValues& v, std::int32_t replyKind, std::vector<ControlUpdate> cleared,
                          std::string_view field, Build build)
{
    const auto station = StationOf(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    const auto relay = selected(v.DACch, DACch.size());
    if (!relay)
        return refuse(PleaseSelectRelay);
    // The updates are handed on only after both tests, so a refused read leaves the shown value in
    // place.
    return send(replyKind, std::move(cleared), build(Param(field, Family::Relay, static_cast<int>(*relay)), *station));
}

ButtonAction relayRead(const ControlValues& v, std::string_view field, ControlUpdate cleared)
{
    // The four relays share one reply kind and one control; which relay was asked shows only in
    // the register address of the request.
    return relayRequest(v, Row(field, Family::Relay).replyKind, {std::move(cleared)}, field,
                        [](const Parameter& p, std::uint8_t station) { return EncodeRead(p, station); });
}

ButtonAction relayWrite(const ControlValues& v, std::string_view field, std::uint16_t value)
{
    return relayRequest(v, rkNone, {}, field,
                        [value](const Parameter& p, std::uint8_t station) { return EncodeWrite(p, station, value); });
}

ButtonAction relayListWrite(const ControlValues& v, int position, std::string_view field)
{
    const auto code = CodeOfPosition(Row(field, Family::Relay), position);
    if (!code)
        return refuse(PleaseSelect);
    return relayWrite(v, field, *code);
}

ButtonAction relayLimitWrite(const ControlValues& v, const std::string& text, std::string_view field)
{
    // The station and the relay are looked at before the value.
    const ButtonAction target = relayRequest(v, rkNone, {}, field,
                                             [](const Parameter&, std::uint8_t) { return ByteArray{}; });
    // The trial run builds an empty request, so the empty refusal is what tells success.
    // relayWrite repeats the same tests on the same values, and they pass again.
    if (!target.refusal.empty())
        return target;
    const Tenths limit = TenthsFromText(text);
    if (limit.error == TenthsError::NotANumber)
        return refuse(NotANumber);
    if (limit.error == TenthsError::OutOfRange)
        return refuse(OutOfRange);
    // A negative limit travels as two's complement: -5.0 is -50 tenths and goes out as 0xFFCE,
    // which the decoder reads back as a signed word.
    return relayWrite(v, field, static_cast<std::uint16_t>(limit.value));
}

// A read of the channel selected in CHx that sets ReplyKind and empties its target before it
// looks at the selection.
ButtonAction channelReadAfterEffects(const ControlValues& v, std::string_view field, ControlUpdate cleared)
{
    const auto station = StationOf(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    const Register& row = Row(field, Family::Channel);
    // Without a channel the action holds a reply kind, an update and a refusal together, with an
    // empty request. Whoever applies it must not take a refusal to mean that nothing else changes.
    ButtonAction action{row.replyKind, {std::move(cleared)}, {}, {}};
    if (const auto channel = selected(v.CHx, CHx.size()))
        action.request = EncodeRead({&row, static_cast<int>(*channel)}, *station);
    else
        action.refusal = PleaseSelectChannel;
    return action;
}

// A write of one value to all four channels that sets ReplyKind before it looks at the selection.
ButtonAction allChannelsListWrite(const ControlValues& v, std::string_view field, int position)
{
    const auto station = StationOf(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    const Register& row = Row(field, Family::Channel);
    // Once the station is valid, rkNone replaces the kind of an earlier read even if the list has
    // no selection. The channel selected in CHx plays no part here.
    ButtonAction action{rkNone, {}, {}, {}};
    if (const auto entry = selected(position, row.values.size()))
        // Both lists travel through the input-type code table here, which keeps 关闭 and 开启 as 0 and 1.
        action.request = EncodeWriteAll(row, *station, ListIndex_to_type(static_cast<std::uint8_t>(*entry)));
    else
        action.refusal = PleaseSelectType;
    return action;
}

} // namespace

std::optional<std::uint8_t> StationOf(std::string_view slaveaddrText)
{
    const auto digits = WholeNumberDigits(slaveaddrText);
    if (!digits)
        return std::nullopt;
    // The test inside the loop also bounds the sum: at most 255 is carried into the next digit, so
    // it cannot pass 2559 and a long run of digits cannot overflow. Station 0 is accepted.
    unsigned station = 0;
    for (char digit : *digits) {
        station = station * 10 + static_cast<unsigned>(digit - '0');
        // A station beyond a byte would wrap to another module's (301 to 45, 256 to every module).
        if (station > 0xFF)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(station);
}

std::optional<std::string> StationPrefix(std::string_view slaveaddrText)
{
    // The prefix follows the same rule as the requests: 17 gives 11 in hexadecimal, and an address
    // that StationOf refuses has no prefix.
    const auto station = StationOf(slaveaddrText);
    return station ? std::optional(hex2(*station)) : std::nullopt;
}

ButtonAction Command20(const ControlValues& v) { return moduleRead(v, "station", {blank("fhGPRSaddr")}); }

ButtonAction Command21(const ControlValues& v)
{
    // The station to write to is tested before the new address, so its refusal comes first;
    // moduleWrite parses it again for the request.
    if (!StationOf(v.Slaveaddr))
        return refuse(InvalidStation);
    const auto digits = WholeNumberDigits(v.fhGPRSaddr);
    if (!digits)
        return refuse(InvalidNewStation);
    unsigned address = 0;
    for (char digit : *digits) {
        address = address * 10 + static_cast<unsigned>(digit - '0');
        // Testing after each digit keeps the sum from overflowing: 65535 passes, and 70000 is
        // refused at its fifth digit.
        if (address > 0xFFFF)
            return refuse(InvalidNewStation);
    }
    return moduleWrite(v, "station", static_cast<std::uint16_t>(address));
}

ButtonAction Command7(const ControlValues& v) { return moduleRead(v, "baud", {ControlUpdate::noSelection("bt")}); }

// The list never holds 43000 or 56000; the rule keeps those codes off the module all the same.
ButtonAction Command6(const ControlValues& v) { return serialSettingWrite(v, ApplyBaudListRule(v.bt), "baud"); }

ButtonAction Command65(const ControlValues& v)
{
    return moduleRead(v, "stop-bits", {ControlUpdate::noSelection("usart_stop")});
}

ButtonAction Command64(const ControlValues& v) { return serialSettingWrite(v, v.usart_stop, "stop-bits"); }

ButtonAction Command55(const ControlValues& v)
{
    return moduleRead(v, "parity", {ControlUpdate::noSelection("usart_PS")});
}

ButtonAction Command60(const ControlValues& v) { return serialSettingWrite(v, v.usart_PS, "parity"); }

ButtonAction Command29(const ControlValues& v) { return moduleRead(v, "hardware-id", {blank("random_ID")}); }

ButtonAction Command38(const ControlValues& v) { return moduleWrite(v, "restart", v.restartCode); }

// DecodeReply confirms the reset only when the echo holds the reset code it is given, so that code
// has to be the one sent here.
ButtonAction Command12(const ControlValues& v) { return moduleWrite(v, "reset-comm", v.resetCode); }

ButtonAction Command41(const ControlValues& v) { return channelTemperature(v, 0, "PT_T1"); }

ButtonAction Command43(const ControlValues& v) { return channelTemperature(v, 1, "PT_T2"); }

ButtonAction Command2(const ControlValues& v) { return channelTemperature(v, 2, "PT_T3"); }

ButtonAction Command3(const ControlValues& v) { return channelTemperature(v, 3, "PT_T4"); }

ButtonAction Command45(const ControlValues& v)
{
    // One request and one reply kind cover the four channels. Their boxes are blanked together, so
    // a channel missing from a short reply stays blank instead of showing an old temperature.
    return stationRequest(v, rkTempAll, {blank("PT_T1"), blank("PT_T2"), blank("PT_T3"), blank("PT_T4")},
                          [&](std::uint8_t station) {
                              return EncodeReadAll(Row("temperature", Family::Channel), station, resolutionOf(v));
                          });
}

ButtonAction Command37(const ControlValues& v) { return moduleRead(v, "module-temperature", {blank("device_Temp")}); }

ButtonAction Command11(const ControlValues& v)
{
    return channelReadAfterEffects(v, "offset", ControlUpdate::setText("TM_User_revise", ""));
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
    const Parameter p = Param("offset", Family::Channel, static_cast<int>(*channel));
    // With no station to test, this calls send directly, and an invalid Slaveaddr does not stop
    // the press. An offset of -1.5 is -15 tenths and travels as 0xFFF1.
    return send(rkNone, {}, EncodeWrite(p, 0x00, static_cast<std::uint16_t>(offset.value)));
}

ButtonAction Command13(const ControlValues& v)
{
    const Tenths offset = TenthsFromText(v.TM_User_revise);
    if (offset.error == TenthsError::NotANumber)
        return refuse(NotANumber);
    // The range is tested on the typed text and is narrower than a 16-bit register, so the
    // OutOfRange result of the conversion needs no branch of its own. 12.8 is 128 tenths and is
    // refused; -12.8 is -128, whose low byte 80 goes into the four registers.
    if (!DecimalWithinTenths(v.TM_User_revise, AllChannelsOffsetLow, AllChannelsOffsetHigh))
        return refuse(OutOfRange);
    return stationRequest(v, rkNone, {}, [&](std::uint8_t station) {
        return EncodeWriteAll(Row("channels.offset", Family::Module), station,
                              static_cast<std::uint16_t>(offset.value));
    });
}

ButtonAction Command30(const ControlValues& v)
{
    return channelReadAfterEffects(v, "type", ControlUpdate::noSelection("IN_Type"));
}

ButtonAction Command31(const ControlValues& v)
{
    // Channel, list entry and station are tested in that order, and a failure at one of them
    // leaves the reply kind alone, unlike Command17, which writes the same setting to the four
    // channels.
    const auto channel = selected(v.CHx, CHx.size());
    if (!channel)
        return refuse(PleaseSelectChannel);
    const Register& row = Row("type", Family::Channel);
    const auto code = CodeOfPosition(row, v.IN_Type);
    if (!code)
        return refuse(PleaseSelect);
    return stationRequest(v, rkNone, {}, [&](std::uint8_t station) {
        return EncodeWrite({&row, static_cast<int>(*channel)}, station, *code);
    });
}

ButtonAction Command17(const ControlValues& v) { return allChannelsListWrite(v, "type", v.IN_Type); }

ButtonAction Command15(const ControlValues& v)
{
    const auto channel = selected(v.CHx, CHx.size());
    if (!channel)
        return refuse(PleaseSelectChannel);
    const Parameter p = Param("enable", Family::Channel, static_cast<int>(*channel));
    // The channel was tested first, so CH_EN loses its selection only when a request goes out,
    // unlike the reads that go through channelReadAfterEffects.
    return stationRequest(v, p.row->replyKind, {ControlUpdate::noSelection("CH_EN")},
                          [&](std::uint8_t station) { return EncodeRead(p, station); });
}

ButtonAction Command16(const ControlValues& v)
{
    const auto station = StationOf(v.Slaveaddr);
    if (!station)
        return refuse(InvalidStation);
    // Past the station test, both refusals below still carry rkNone. With channel and entry both
    // missing, the channel is the one asked for.
    ButtonAction action{rkNone, {}, {}, {}};
    const auto channel = selected(v.CHx, CHx.size());
    const Register& row = Row("enable", Family::Channel);
    const auto enable = CodeOfPosition(row, v.CH_EN);
    if (!channel)
        action.refusal = PleaseSelectChannel;
    else if (!enable)
        action.refusal = PleaseSelectType;
    else
        action.request = EncodeWrite({&row, static_cast<int>(*channel)}, *station, *enable);
    return action;
}

ButtonAction Command14(const ControlValues& v) { return allChannelsListWrite(v, "enable", v.CH_EN); }

// This and Command28 differ only in the word written, 1 or 0; the relay is the one selected in
// DACch.
ButtonAction Command27(const ControlValues& v) { return relayWrite(v, "output", 1); }

ButtonAction Command28(const ControlValues& v) { return relayWrite(v, "output", 0); }

ButtonAction Command9(const ControlValues& v) { return relayRead(v, "mode", ControlUpdate::noSelection("relay_mode")); }

ButtonAction Command8(const ControlValues& v) { return relayListWrite(v, v.relay_mode, "mode"); }

ButtonAction Command46(const ControlValues& v)
{
    return relayRead(v, "source", ControlUpdate::noSelection("DACOUT_Type1"));
}

ButtonAction Command47(const ControlValues& v) { return relayListWrite(v, v.DACOUT_Type1, "source"); }

ButtonAction Command50(const ControlValues& v) { return relayRead(v, "high", blank("ADCOUT1_H")); }

ButtonAction Command51(const ControlValues& v) { return relayLimitWrite(v, v.ADCOUT1_H, "high"); }

ButtonAction Command52(const ControlValues& v) { return relayRead(v, "low", blank("ADCOUT1_L")); }

ButtonAction Command53(const ControlValues& v) { return relayLimitWrite(v, v.ADCOUT1_L, "low"); }

// The span refers to a static array, so it stays valid after the return. A command without a row
// in the table cannot be reached through this list.
std::span<const RequestButton> RequestButtons()
{
    // clang-format off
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
    // clang-format on
    return buttons;
}

} // namespace Device
