#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The entries of the drop-down lists whose positions the module stores: a list setting travels as
// the position of its entry (the input type through its code table). Texts are UTF-8; each array is
// named after the list control it fills.
namespace Device {

// Module baud rate. 43000 and 56000 are kept for their codes 8 and 9, which the list never keeps
// selected (ApplyBaudListRule).
inline constexpr std::array<std::string_view, 12> bt = {
    "300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200",
};
inline constexpr std::array<std::string_view, 3> usart_stop = {"1.0", "1.5", "2.0"};
inline constexpr std::array<std::string_view, 3> usart_PS = {"NONE", "ODD", "EVEN"};
// clang-format off
inline constexpr std::array<std::string_view, 19> IN_Type = {
    "PT100", "PT1000", "PT10", "PT500", "PT800", "CU10", "CU50", "CU100", "BA1", "BA2",
    "G53",   "K",      "J",    "R",     "S",     "T",    "E",    "B",     "N",
};
// clang-format on
inline constexpr std::array<std::string_view, 2> CH_EN = {"关闭", "开启"};
inline constexpr std::array<std::string_view, 2> relay_mode = {"报警模式", "温控模式"};
inline constexpr std::array<std::string_view, 5> DACOUT_Type1 = {"远程控制", "CH1温度", "CH2温度", "CH3温度",
                                                                 "CH4温度"};
// Channel and relay selectors: the position is added to the base of the register address.
inline constexpr std::array<std::string_view, 4> CHx = {"CH1", "CH2", "CH3", "CH4"};
inline constexpr std::array<std::string_view, 4> DACch = {"RY1", "RY2", "RY3", "RY4"};

// The entries of the list with that objectName; empty for a name that is none of the above.
std::span<const std::string_view> ListEntries(std::string_view listName);

// Position in IN_Type of an input-type code; a code without an entry gives position 0.
std::uint8_t type_to_ListIndex(std::uint8_t intype);
// Input-type code of a position in IN_Type; a position beyond the list gives the code of position 0.
std::uint8_t ListIndex_to_type(std::uint8_t intype);

// The position bt shows once its selection has become `position`: the PC cannot use 43000 and 56000,
// so they fall back to 9600 and are never written to the module. Apply it on every change of the
// selection, whoever makes it, and when the list is about to lose the focus.
int ApplyBaudListRule(int position);

} // namespace Device
