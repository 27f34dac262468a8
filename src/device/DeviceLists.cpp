/*
 * Looks up drop-down texts by list name, and converts input-type codes to list positions and back
 * through one shared table, so both directions agree. Nothing here reports failure: an unknown
 * name gives an empty span, and a code or position without an entry falls back to the first one.
 */
#include "device/DeviceLists.h"

#include <algorithm>
#include <utility>

namespace Device {

namespace {

// Device code of each IN_Type position: resistance thermometers 0x00..0x0A, thermocouples 0x10..0x17.
// clang-format off
constexpr std::array<std::uint8_t, IN_Type.size()> InputTypeCodes = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0A, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
};
// clang-format on

constexpr int Baud9600 = 5;
// Like Baud9600, this is a position in bt, not a rate, so inserting an entry before it means
// renumbering.
constexpr int Baud43000 = 8;
constexpr int Baud56000 = 9;

} // namespace

std::span<const std::string_view> ListEntries(std::string_view listName)
{
    // clang-format off
    static constexpr std::pair<std::string_view, std::span<const std::string_view>> lists[] = {
        {"bt", bt},           {"usart_stop", usart_stop}, {"usart_PS", usart_PS},
        {"IN_Type", IN_Type}, {"CH_EN", CH_EN},           {"relay_mode", relay_mode},
        {"DACOUT_Type1", DACOUT_Type1}, {"CHx", CHx},     {"DACch", DACch},
    };
    // clang-format on
    for (const auto& [name, entries] : lists)
        if (name == listName)
            return entries;
    return {};
}

std::uint8_t type_to_ListIndex(std::uint8_t intype)
{
    // Code 0x10 is found at index 11, K. Code 0x0B is not found and gives 0, the answer for code
    // 0x00 too, so a caller that cares must tell them apart.
    const auto index = std::find(InputTypeCodes.begin(), InputTypeCodes.end(), intype) - InputTypeCodes.begin();
    return index == std::ssize(InputTypeCodes) ? 0 : static_cast<std::uint8_t>(index);
}

std::uint8_t ListIndex_to_type(std::uint8_t intype)
{
    return intype < InputTypeCodes.size() ? InputTypeCodes[intype] : InputTypeCodes[0];
}

int ApplyBaudListRule(int position) { return position == Baud43000 || position == Baud56000 ? Baud9600 : position; }

} // namespace Device
