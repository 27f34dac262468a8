#include "ReplyDecoder.h"

#include "DeviceLists.h"
#include "NumberText.h"
#include "ReplyKinds.h"

#include <cstdio>
#include <span>

namespace Device {

namespace {

constexpr std::size_t CrcSize = 2;
constexpr std::size_t FunctionPos = 1;
constexpr std::size_t ExceptionCodePos = 2;
constexpr std::size_t DataPos = 3;
constexpr std::size_t CodePos = 4; // the low byte of the first register
constexpr std::size_t ExceptionReplySize = 5;
constexpr std::uint8_t ExceptionFlag = 0x80;

constexpr std::int32_t SensorErrorTenths = -2048;
constexpr std::int32_t SensorErrorHundredths = -20480;
const std::string SensorErrorText = "错误";

// The bytes of a reply before its CRC; every value must lie within them.
class ReplyData {
public:
    explicit ReplyData(const ByteArray& frame)
        : m_bytes(frame.data(), frame.size() > CrcSize ? frame.size() - CrcSize : 0)
    {
    }

    bool holds(std::size_t pos, std::size_t count) const { return pos + count <= m_bytes.size(); }
    std::optional<std::uint8_t> byteAt(std::size_t pos) const
    {
        return holds(pos, 1) ? std::optional(m_bytes[pos]) : std::nullopt;
    }
    std::optional<std::uint16_t> unsigned16(std::size_t pos) const
    {
        if (!holds(pos, 2))
            return std::nullopt;
        return static_cast<std::uint16_t>(m_bytes[pos] << 8 | m_bytes[pos + 1]);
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

// The value inside an optional, passed through f; nothing when there is no value.
template <class T, class F>
auto mapped(const std::optional<T>& value, F f) -> std::optional<decltype(f(*value))>
{
    if (!value)
        return std::nullopt;
    return f(*value);
}

std::string decimal(unsigned value) { return std::to_string(value); }

std::optional<std::string> temperature(const ReplyData& data, std::size_t pos, ChannelResolution resolution)
{
    if (resolution == ChannelResolution::Hundredths)
        return mapped(data.signed32(pos), [](std::int32_t value) {
            return value == SensorErrorHundredths ? SensorErrorText : FormatHundredths(value);
        });
    return mapped(data.signed16(pos), [](std::int16_t value) {
        return value == SensorErrorTenths ? SensorErrorText : FormatTenths(value);
    });
}

bool hasExceptionFlag(const ByteArray& frame)
{
    return frame.size() > FunctionPos && (frame[FunctionPos] & ExceptionFlag) != 0;
}

} // namespace

std::vector<ControlUpdate> DecodeReply(std::int32_t replyKind, const ByteArray& RxFrame,
                                       ChannelResolution channelResolution, std::uint16_t resetCode)
{
    if (hasExceptionFlag(RxFrame))
        return {};

    const ReplyData data(RxFrame);
    std::vector<ControlUpdate> updates;
    const auto setText = [&](const char* box, const std::optional<std::string>& text) {
        if (text)
            updates.push_back(ControlUpdate::Text(box, *text));
    };
    // A code beyond the list's entries leaves the list as it is.
    const auto select = [&](const char* list, std::optional<int> listPosition) {
        if (listPosition && static_cast<std::size_t>(*listPosition) < ListEntries(list).size())
            updates.push_back(ControlUpdate::Select(list, *listPosition));
    };
    const auto code = data.byteAt(CodePos);

    switch (replyKind) {
    case rkResetComm:
        if (data.unsigned16(CodePos) == resetCode)
            updates.push_back(ControlUpdate::Message("复位成功"));
        break;
    case rkInputType:
        select("IN_Type", mapped(code, type_to_ListIndex));
        break;
    case rkHardwareId:
        setText("random_ID", mapped(data.unsigned16(DataPos), decimal));
        break;
    case rkOffset:
        setText("TM_User_revise", mapped(data.signed16(DataPos), FormatShortestTenths));
        break;
    case rkBaud:
        select("bt", mapped(code, ApplyBaudListRule));
        break;
    case rkStationAddr:
        setText("fhGPRSaddr", mapped(code, decimal));
        break;
    case rkDeviceTemp:
        setText("device_Temp", temperature(data, DataPos, ChannelResolution::Tenths));
        break;
    case rkChannelEnable:
        select("CH_EN", mapped(code, type_to_ListIndex));
        break;
    case rkTempCh1:
        setText("PT_T1", temperature(data, DataPos, channelResolution));
        break;
    case rkTempCh2:
        setText("PT_T2", temperature(data, DataPos, channelResolution));
        break;
    case rkTempCh3:
        setText("PT_T3", temperature(data, DataPos, channelResolution));
        break;
    case rkTempCh4:
        setText("PT_T4", temperature(data, DataPos, channelResolution));
        break;
    case rkTempAll: {
        // Four values in a row, each judged by itself against the length of the reply.
        const std::size_t step = channelResolution == ChannelResolution::Hundredths ? 4 : 2;
        const char* boxes[] = {"PT_T1", "PT_T2", "PT_T3", "PT_T4"};
        for (std::size_t i = 0; i < std::size(boxes); ++i)
            setText(boxes[i], temperature(data, DataPos + i * step, channelResolution));
        break;
    }
    case rkRelaySource:
        select("DACOUT_Type1", code);
        break;
    case rkRelayMode:
        select("relay_mode", code);
        break;
    case rkRelayHigh: // limits have no sensor-error value
        setText("ADCOUT1_H", mapped(data.signed16(DataPos), FormatTenths));
        break;
    case rkRelayLow:
        setText("ADCOUT1_L", mapped(data.signed16(DataPos), FormatTenths));
        break;
    case rkStopBits:
        select("usart_stop", code);
        break;
    case rkParity:
        select("usart_PS", code);
        break;
    default:
        break;
    }
    return updates;
}

std::optional<ModbusException> ExceptionReply(const ByteArray& RxFrame)
{
    if (RxFrame.size() != ExceptionReplySize || !hasExceptionFlag(RxFrame))
        return std::nullopt;
    return ModbusException{static_cast<std::uint8_t>(RxFrame[FunctionPos] & ~ExceptionFlag),
                           RxFrame[ExceptionCodePos]};
}

std::optional<std::string> ExceptionReplyText(const ByteArray& RxFrame)
{
    const auto exception = ExceptionReply(RxFrame);
    if (!exception)
        return std::nullopt;
    const char* meaning = "未知异常";
    switch (exception->code) {
    case 0x01: meaning = "非法功能"; break;
    case 0x02: meaning = "非法数据地址"; break;
    case 0x03: meaning = "非法数据值"; break;
    case 0x04: meaning = "从站设备故障"; break;
    default: break;
    }
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "功能码 %02X, 异常码 %02X", exception->function, exception->code);
    return std::string("异常应答: ") + numbers + " (" + meaning + ")";
}

} // namespace Device
