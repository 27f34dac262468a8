#pragma once

#include "core/ByteArray.h"
#include "device/ControlUpdate.h"
#include "device/ModuleCodes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The request of every parameter button, built through the register map from the values of the
// controls it reads. Each builder is named after its button and returns what the press does; the
// window applies it.
namespace Device {

// The prefix of every request: the station address in Slaveaddr, a whole number without sign from
// 0 to 255, as two upper-case hex digits ("17" -> "11"). nullopt for any other text, 256 and above
// included; the press is then refused.
std::optional<std::string> StationPrefix(std::string_view slaveaddrText);
// The same station as a byte.
std::optional<std::uint8_t> StationOf(std::string_view slaveaddrText);

// What the buttons read: list positions (-1 for no selection) and box texts (UTF-8), under the
// objectNames of their controls, and the two command codes of the module.
struct ControlValues {
    std::string Slaveaddr = "0";
    int CHx = -1;
    int DACch = -1;
    int bt = -1;
    int usart_stop = -1;
    int usart_PS = -1;
    int IN_Type = -1;
    int CH_EN = -1;
    int relay_mode = -1;
    int DACOUT_Type1 = -1;
    bool temp_High = false;
    std::string fhGPRSaddr;
    std::string TM_User_revise;
    std::string ADCOUT1_H;
    std::string ADCOUT1_L;
    std::uint16_t restartCode = DefaultRestartCode;
    std::uint16_t resetCode = DefaultResetCode;
};

// What one press does, in this order: ReplyKind takes replyKind when it has one; the updates empty
// the press's targets (a box gets " " or "", a list loses its selection); then either the request
// frame (without CRC) goes to the exchange, or, when refusal is not empty, a message box shows it
// and nothing is sent. A refusal can follow a ReplyKind change and emptied targets: some buttons
// do both before they look at their selection.
struct ButtonAction {
    std::optional<std::int32_t> replyKind;
    std::vector<ControlUpdate> updates;
    ByteArray request;
    std::string refusal;

    bool operator==(const ButtonAction&) const = default;
};

// Module serial interface and identity.
ButtonAction Command20(const ControlValues& values); // read station address
ButtonAction Command21(const ControlValues& values); // write station address from fhGPRSaddr
ButtonAction Command7(const ControlValues& values);  // read baud rate
ButtonAction Command6(const ControlValues& values);  // write baud rate
ButtonAction Command65(const ControlValues& values); // read stop bits
ButtonAction Command64(const ControlValues& values); // write stop bits
ButtonAction Command55(const ControlValues& values); // read parity
ButtonAction Command60(const ControlValues& values); // write parity
ButtonAction Command29(const ControlValues& values); // read hardware id
ButtonAction Command38(const ControlValues& values); // restart the module
ButtonAction Command12(const ControlValues& values); // reset its communication parameters

// Temperatures; the channel requests read temp_High for their resolution.
ButtonAction Command41(const ControlValues& values); // CH1
ButtonAction Command43(const ControlValues& values); // CH2
ButtonAction Command2(const ControlValues& values);  // CH3
ButtonAction Command3(const ControlValues& values);  // CH4
ButtonAction Command45(const ControlValues& values); // all four channels
ButtonAction Command37(const ControlValues& values); // module temperature

// Channel configuration of the channel selected in CHx, or of all channels.
ButtonAction Command11(const ControlValues& values); // read offset
ButtonAction Command10(const ControlValues& values); // write offset, always to station 00
ButtonAction Command13(const ControlValues& values); // write offset to all channels
ButtonAction Command30(const ControlValues& values); // read input type
ButtonAction Command31(const ControlValues& values); // write input type
ButtonAction Command17(const ControlValues& values); // write input type to all channels
ButtonAction Command15(const ControlValues& values); // read enable
ButtonAction Command16(const ControlValues& values); // write enable
ButtonAction Command14(const ControlValues& values); // write enable to all channels

// Relay selected in DACch.
ButtonAction Command27(const ControlValues& values); // switch on
ButtonAction Command28(const ControlValues& values); // switch off
ButtonAction Command9(const ControlValues& values);  // read mode
ButtonAction Command8(const ControlValues& values);  // write mode
ButtonAction Command46(const ControlValues& values); // read input source
ButtonAction Command47(const ControlValues& values); // write input source
ButtonAction Command50(const ControlValues& values); // read upper limit
ButtonAction Command51(const ControlValues& values); // write upper limit
ButtonAction Command52(const ControlValues& values); // read lower limit
ButtonAction Command53(const ControlValues& values); // write lower limit

struct RequestButton {
    std::string_view name; // the button's objectName
    ButtonAction (*press)(const ControlValues&);
};

// Every button above with its builder, for wiring the window's buttons by objectName.
std::span<const RequestButton> RequestButtons();

} // namespace Device
