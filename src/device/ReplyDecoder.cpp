#include "device/ReplyDecoder.h"

#include "device/DeviceLists.h"
#include "device/NumberText.h"
#include "device/ReplyKinds.h"
#include "modbus/ReplyMatch.h"

#include <span>

namespace Device {

namespace {

constexpr std::size_t CrcSize = 2;
constexpr std::size_t FunctionPos = 1;
constexpr std::size_t DataPos = 3;
constexpr std::size_t CodePos = 4; // the low byte of the first register

constexpr std::int32_t SensorErrorTenths = -2048;
constexpr std::int32_t SensorErrorHundredths = -20480;
const std::string SensorErrorText = "错误";

// Where the window shows each row that it reads.
struct WindowTarget {
    std::string_view field;
    Family family;
    std::string_view controls[InstanceCount];
};

// clang-format off
constexpr WindowTarget Targets[] = {
    {"station", Family::Module, {"fhGPRSaddr"}},
    {"baud", Family::Module, {"bt"}},
    {"stop-bits", Family::Module, {"usart_stop"}},
    {"parity", Family::Module, {"usart_PS"}},
    {"hardware-id", Family::Module, {"random_ID"}},
    {"module-temperature", Family::Module, {"device_Temp"}},
    {"temperature", Family::Channel, {"PT_T1", "PT_T2", "PT_T3", "PT_T4"}},
    // The channel and relay settings share one control for the channel or relay selected.
    {"type", Family::Channel, {"IN_Type", "IN_Type", "IN_Type", "IN_Type"}},
    {"offset", Family::Channel, {"TM_User_revise", "TM_User_revise", "TM_User_revise", "TM_User_revise"}},
    {"enable", Family::Channel, {"CH_EN", "CH_EN", "CH_EN", "CH_EN"}},
    {"mode", Family::Relay, {"relay_mode", "relay_mode", "relay_mode", "relay_mode"}},
    {"source", Family::Relay, {"DACOUT_Type1", "DACOUT_Type1", "DACOUT_Type1", "DACOUT_Type1"}},
    {"high", Family::Relay, {"ADCOUT1_H", "ADCOUT1_H", "ADCOUT1_H", "ADCOUT1_H"}},
    {"low", Family::Relay, {"ADCOUT1_L", "ADCOUT1_L", "ADCOUT1_L", "ADCOUT1_L"}},
};
// clang-format on

// The bytes of a reply before its CRC; every value must lie within them.
class ReplyData {
public:
    explicit ReplyData(const ByteArray& frame)
        : m_bytes(frame.data(), frame.size() > CrcSize ? frame.size() - CrcSize : 0)
    {
    }

    std::optional<std::uint8_t> byteAt(std::size_t pos) const
    {
        return pos < m_bytes.size() ? std::optional(m_bytes[pos]) : std::nullopt;
    }
    std::optional<std::uint16_t> unsigned16(std::size_t pos) const
    {
        if (pos + 2 > m_bytes.size())
            return std::nullopt;
        return WordAt(m_bytes, pos);
    }
    std::optional<std::int16_t> signed16(std::size_t pos) const
    {
        const auto value = unsigned16(pos);
        return value ? std::optional(static_cast<std::int16_t>(*value)) : std::nullopt;
    }
    std::optional<std::int32_t> signed32(std::size_t pos) const
    {
        const auto high = unsigned16(pos);
        const auto low = unsigned16(pos + 2);
        if (!high || !low)
            return std::nullopt;
        return static_cast<std::int32_t>(std::uint32_t{*high} << 16 | *low);
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

std::optional<std::string> temperature(const ReplyData& data, std::size_t pos, bool hundredths)
{
    if (hundredths) {
        const auto value = data.signed32(pos);
        if (!value)
            return std::nullopt;
        return *value == SensorErrorHundredths ? SensorErrorText : FormatHundredths(*value);
    }
    const auto value = data.signed16(pos);
    if (!value)
        return std::nullopt;
    return *value == SensorErrorTenths ? SensorErrorText : FormatTenths(*value);
}

// The parameter that a read's reply kind stands for; nullopt for writes and commands.
std::optional<Parameter> parameterOfKind(std::int32_t replyKind)
{
    if (replyKind >= rkTempCh1 && replyKind <= rkTempCh4)
        return Param("temperature", Family::Channel, replyKind - rkTempCh1);
    for (const Register& row : Registers())
        if (row.readable && row.replyKind == replyKind)
            return Parameter{&row, 0};
    return std::nullopt;
}

// The update for one value of a row, read at `pos`, into `control`.
std::optional<ControlUpdate> decodeValue(const Register& row, const ReplyData& data, std::size_t pos,
                                         std::string_view control, ChannelResolution resolution)
{
    const std::string box(control);
    const auto text = [&](std::optional<std::string> value) -> std::optional<ControlUpdate> {
        if (!value)
            return std::nullopt;
        return ControlUpdate::setText(box, *value);
    };
    // A code beyond the list's entries leaves the list as it is.
    const auto select = [&](std::optional<int> position) -> std::optional<ControlUpdate> {
        if (!position || *position < 0 || static_cast<std::size_t>(*position) >= row.values.size())
            return std::nullopt;
        return ControlUpdate::select(box, *position);
    };
    // A code is the low byte of its register, whatever the reply's first value position.
    const auto code = data.byteAt(pos + 1);

    switch (row.encoding) {
    case Encoding::ListCode:
        if (!code)
            return std::nullopt;
        if (row.values.data() == bt.data())
            return select(ApplyBaudListRule(*code));
        // The channel enable travels through the input-type table: an unknown code reads as 关闭.
        if (row.values.data() == CH_EN.data())
            return select(type_to_ListIndex(*code));
        return select(*code);
    case Encoding::InputTypeCode: return code ? select(type_to_ListIndex(*code)) : std::nullopt;
    case Encoding::StationAddress: return code ? text(std::to_string(*code)) : std::nullopt;
    case Encoding::UnsignedWord: {
        const auto word = data.unsigned16(pos);
        return word ? text(std::to_string(*word)) : std::nullopt;
    }
    case Encoding::SignedTenths: {
        // An offset shows in its shortest form, a relay limit with one decimal; neither has a
        // sensor-error value.
        const auto tenths = data.signed16(pos);
        if (!tenths)
            return std::nullopt;
        return text(row.family == Family::Channel ? FormatShortestTenths(*tenths) : FormatTenths(*tenths));
    }
    case Encoding::Temperature:
        return text(temperature(data, pos, row.hundredthsAddress != 0 && resolution == ChannelResolution::Hundredths));
    case Encoding::AllChannelsOffset:
    case Encoding::CommandCode: break;
    }
    return std::nullopt;
}

} // namespace

std::string_view ControlOf(const Parameter& p)
{
    for (const WindowTarget& target : Targets)
        if (target.field == p.row->field && target.family == p.row->family)
            return target.controls[p.instance];
    return {};
}

std::vector<ControlUpdate> DecodeReply(std::int32_t replyKind, const ByteArray& RxFrame,
                                       ChannelResolution channelResolution, std::uint16_t resetCode)
{
    if (RxFrame.size() > FunctionPos && (RxFrame[FunctionPos] & Modbus::ExceptionFlag) != 0)
        return {};
    const ReplyData data(RxFrame);
    std::vector<ControlUpdate> updates;

    // The reset is confirmed by the echo of its code.
    if (replyKind == rkResetComm) {
        if (data.unsigned16(CodePos) == resetCode)
            updates.push_back(ControlUpdate::message("复位成功"));
        return updates;
    }
    // All four channel temperatures in a row, each judged by itself against the reply's length.
    if (replyKind == rkTempAll) {
        const bool hundredths = channelResolution == ChannelResolution::Hundredths;
        for (int channel = 0; channel < InstanceCount; ++channel) {
            const Parameter p = Param("temperature", Family::Channel, channel);
            const std::size_t pos = DataPos + static_cast<std::size_t>(channel) * (hundredths ? 4 : 2);
            if (auto update = decodeValue(*p.row, data, pos, ControlOf(p), channelResolution))
                updates.push_back(std::move(*update));
        }
        return updates;
    }
    const auto p = parameterOfKind(replyKind);
    if (!p)
        return updates;
    // The module temperature has tenths only.
    if (auto update = decodeValue(*p->row, data, DataPos, ControlOf(*p), channelResolution))
        updates.push_back(std::move(*update));
    return updates;
}

} // namespace Device
