#include "device/RestartNotes.h"

#include "device/RegisterMap.h"

#include <array>
#include <utility>

namespace Device {

namespace {

// The line settings, named as the window's groups name them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> LineSettingNames{{
    {"station", "站地址"},
    {"baud", "波特率"},
    {"stop-bits", "停止位"},
    {"parity", "校验"},
}};

std::optional<std::string_view> lineSettingName(std::string_view field)
{
    for (const auto& [name, shown] : LineSettingNames)
        if (name == field)
            return shown;
    return std::nullopt;
}

// The entry of a list setting's code, "?" for a code beyond the list.
std::string entry(std::string_view field, int code)
{
    const Register& row = Row(field, Family::Module);
    return code >= 0 && static_cast<std::size_t>(code) < row.values.size()
             ? std::string(row.values[static_cast<std::size_t>(code)])
             : std::string("?");
}

} // namespace

std::optional<std::string> RestartNotes::echoed(std::span<const std::uint8_t> request, const PcLine& pc)
{
    if (request.size() < 6 || request[1] != 0x06)
        return std::nullopt;
    const auto parameter = ParameterAt(WordAt(request, 2));
    if (!parameter || parameter->row->family != Family::Module)
        return std::nullopt;
    const std::string_view field = parameter->row->field;
    const std::uint16_t value = WordAt(request, 4);

    if (const auto name = lineSettingName(field)) {
        m_written[field] = value;
        const std::string shown = field == "station" ? std::to_string(value) : entry(field, value);
        return std::string(*name) + " " + shown + " 已写入: 模块在 \"重启模块\" 后使用";
    }
    if (field != "restart")
        return std::nullopt;

    const auto written = [this](std::string_view name) -> std::optional<int> {
        const auto it = m_written.find(name);
        return it == m_written.end() ? std::nullopt : std::optional<int>(it->second);
    };
    const std::string station = written("station") ? std::to_string(*written("station")) : pc.station;
    const std::string baud = entry("baud", written("baud").value_or(pc.baudCode));
    const std::string parity = entry("parity", written("parity").value_or(pc.parityCode)).substr(0, 1);
    std::string stopBits = entry("stop-bits", written("stop-bits").value_or(pc.stopBitsCode));
    if (stopBits.ends_with(".0"))
        stopBits.resize(stopBits.size() - 2);

    std::string text = "模块现在使用: 站地址 " + station + ", " + baud + " bit/s, 8" + parity + stopBits;
    if (written("baud") || written("parity") || written("stop-bits"))
        text += ": 请关闭串口, 选择新波特率后重新打开";
    else if (written("station"))
        text += ": 请把站地址改为 " + station;
    m_written.clear();
    return text;
}

} // namespace Device
