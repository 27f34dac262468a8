/*
 * Checks how a reply from the module turns into changes of the window's controls. The single table
 * gives, for each row, the kind of reply expected, the bytes received and the resolution in force,
 * and lists the control updates that must come out. reply() adds the CRC first, because
 * DecodeReply receives whole frames and has to leave those last two bytes out of the values. An
 * empty list of updates is a result too: it means that the controls stay as they are.
 */
#include "device/ReplyDecoder.h"
#include "device/ModuleCodes.h"
#include "device/ReplyKinds.h"
#include "modbus/FrameCodec.h"
#include "tests/device/DevicePrinters.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Device;

namespace {

// The reply with its CRC appended, as it passes the CRC test before decoding.
ByteArray reply(const char* hexWithoutCrc)
{
    ByteArray frame = GetByteArrForHexString(hexWithoutCrc).value();
    // The CRC matters most for replies that are cut short. In 01 03 02 00 the low byte of the
    // value is missing and the first CRC byte stands in its place; without the CRC here, a decoder
    // that read it as data would go unnoticed.
    appendCrc(frame);
    return frame;
}

using U = ControlUpdate;
constexpr auto Tenths = ChannelResolution::Tenths;
constexpr auto Hundredths = ChannelResolution::Hundredths;

} // namespace

// The kind says what was asked, since a read reply does not name its register. The same data
// therefore decodes differently: 00 02 selects entry 2 for rkParity but changes nothing for
// rkRelayMode, which has no such entry.
TEST(DecodeReply, EveryReplyKind)
{
    const struct {
        // Input types go through a code table: 0x0A is entry 10, 0x10 is entry 11, 0x17 is entry
        // 18, and the unlisted 0x0B falls to entry 0. The enable state uses the same table and
        // then drops an entry its own list lacks. So 0x0B selects 0 there, while 0x10, which is
        // entry 11, changes nothing.
        std::int32_t kind;
        // Counted from 0, the bytes are station, function, data length, and data from byte 3 on.
        // An exception reply has the high bit of the function set, as in 83 for 03. The row 01 83
        // 02 00 05 is long enough to hold a value in bytes 3 and 4 and must still give none.
        const char* frame; // without its CRC
        // Sets the width of a channel temperature: 2 bytes in tenths, 4 in hundredths, whatever
        // the reply holds. So 00 00 09 C4 is 25.00 in hundredths but 0.0 in tenths, where only the
        // first two bytes count. The sensor-error value changes with it: F8 00 in tenths, FF FF B0
        // 00 in hundredths, while FF FF F8 00 in hundredths is a plain -20.48.
        ChannelResolution resolution;
        // Compared in order, so rkTempAll has to update channel 1 first. A short reply fills only
        // the channels it holds whole: 5 data bytes in tenths give PT_T1 and PT_T2, and the odd
        // byte is dropped. 8 data bytes read in hundredths make two values; 00 FA FF 9C is
        // 16449436 and shows as 164494.36.
        std::vector<ControlUpdate> updates;
        // Rows that do not name a code use the default. The confirmation is compared with the code
        // in force, not with a fixed one: 12 34 confirms when the code is 0x1234, and AA 55 does
        // not when it is 0x55AA.
        std::uint16_t resetCode = DefaultResetCode;
        // clang-format off
    } cases[] = {
        // Writes and commands decode nothing; nor does a kind without a decode.
        {rkNone, "01 03 02 00 01", Tenths, {}},
        {rkNone, "01 06 00 1E 00 05", Tenths, {}},
        {99, "01 03 02 00 01", Tenths, {}},
        {rkDetecting, "01 03 02 00 01", Tenths, {}},

        // The reset confirmation is the echo of the reset code in bytes 4 and 5.
        {rkResetComm, "01 06 01 09 AA 55", Tenths, {U::message("复位成功")}},
        {rkResetComm, "01 06 01 09 12 34", Tenths, {U::message("复位成功")}, 0x1234},
        {rkResetComm, "01 06 01 09 AA 55", Tenths, {}, 0x55AA},
        {rkResetComm, "01 06 01 09 55 AA", Tenths, {}},
        {rkResetComm, "01 06 01 09 AA 56", Tenths, {}},
        {rkResetComm, "01 06 01 09 AA", Tenths, {}},

        // Input type and enable go through the input-type code table.
        {rkInputType, "01 03 02 00 10", Tenths, {U::select("IN_Type", 11)}},
        {rkInputType, "01 03 02 00 17", Tenths, {U::select("IN_Type", 18)}},
        {rkInputType, "01 03 02 00 0A", Tenths, {U::select("IN_Type", 10)}},
        {rkInputType, "01 03 02 00 0B", Tenths, {U::select("IN_Type", 0)}},
        {rkInputType, "01 03 02 12 10", Tenths, {U::select("IN_Type", 11)}}, // byte 3 is not used
        {rkChannelEnable, "01 03 02 00 01", Tenths, {U::select("CH_EN", 1)}},
        {rkChannelEnable, "01 03 02 00 00", Tenths, {U::select("CH_EN", 0)}},
        {rkChannelEnable, "01 03 02 00 0B", Tenths, {U::select("CH_EN", 0)}},
        {rkChannelEnable, "01 03 02 00 02", Tenths, {}},
        {rkChannelEnable, "01 03 02 00 10", Tenths, {}},

        {rkHardwareId, "01 03 02 FF FF", Tenths, {U::setText("random_ID", "65535")}},
        {rkHardwareId, "01 03 02 12 34", Tenths, {U::setText("random_ID", "4660")}},
        {rkHardwareId, "01 03 02 00 00", Tenths, {U::setText("random_ID", "0")}},

        // Offsets in the shortest form; they have no sensor-error value.
        {rkOffset, "01 03 02 FF 85", Tenths, {U::setText("TM_User_revise", "-12.3")}},
        {rkOffset, "01 03 02 00 00", Tenths, {U::setText("TM_User_revise", "0")}},
        {rkOffset, "01 03 02 00 7F", Tenths, {U::setText("TM_User_revise", "12.7")}},
        {rkOffset, "01 03 02 FF E2", Tenths, {U::setText("TM_User_revise", "-3")}},
        {rkOffset, "01 03 02 FF FF", Tenths, {U::setText("TM_User_revise", "-0.1")}},
        {rkOffset, "01 03 02 80 00", Tenths, {U::setText("TM_User_revise", "-3276.8")}},
        {rkOffset, "01 03 02 F8 00", Tenths, {U::setText("TM_User_revise", "-204.8")}},

        // Baud rate: 43000 and 56000 end at 9600; a code beyond the list changes nothing.
        {rkBaud, "01 03 02 00 0B", Tenths, {U::select("bt", 11)}},
        {rkBaud, "01 03 02 00 05", Tenths, {U::select("bt", 5)}},
        {rkBaud, "01 03 02 00 07", Tenths, {U::select("bt", 7)}},
        {rkBaud, "01 03 02 00 08", Tenths, {U::select("bt", 5)}},
        {rkBaud, "01 03 02 00 09", Tenths, {U::select("bt", 5)}},
        {rkBaud, "01 03 02 00 0A", Tenths, {U::select("bt", 10)}},
        {rkBaud, "01 03 02 00 0C", Tenths, {}},
        {rkBaud, "01 03 02 00 FF", Tenths, {}},

        // The station address is the register's low byte.
        {rkStationAddr, "01 03 02 01 02", Tenths, {U::setText("fhGPRSaddr", "2")}},
        {rkStationAddr, "01 03 02 00 FF", Tenths, {U::setText("fhGPRSaddr", "255")}},
        {rkStationAddr, "05 03 02 00 00", Tenths, {U::setText("fhGPRSaddr", "0")}},

        // The module temperature is always in tenths.
        {rkDeviceTemp, "01 03 02 F8 00", Tenths, {U::setText("device_Temp", "错误")}},
        {rkDeviceTemp, "01 03 02 00 FA", Tenths, {U::setText("device_Temp", "25.0")}},
        {rkDeviceTemp, "01 03 02 FF 9C", Tenths, {U::setText("device_Temp", "-10.0")}},
        {rkDeviceTemp, "01 03 02 FF FF", Tenths, {U::setText("device_Temp", "-0.1")}},
        {rkDeviceTemp, "01 03 02 00 FA", Hundredths, {U::setText("device_Temp", "25.0")}},

        // Channel temperatures at the resolution of decode time.
        {rkTempCh1, "01 03 04 FF FF B0 00", Hundredths, {U::setText("PT_T1", "错误")}},
        {rkTempCh1, "01 03 04 00 00 09 C4", Hundredths, {U::setText("PT_T1", "25.00")}},
        {rkTempCh1, "01 03 04 FF FF FF FB", Hundredths, {U::setText("PT_T1", "-0.05")}},
        {rkTempCh1, "01 03 04 FF FF FC 18", Hundredths, {U::setText("PT_T1", "-10.00")}},
        {rkTempCh1, "01 03 04 FF FF F8 00", Hundredths, {U::setText("PT_T1", "-20.48")}},
        {rkTempCh1, "01 03 04 00 01 86 A0", Hundredths, {U::setText("PT_T1", "1000.00")}},
        {rkTempCh1, "01 03 04 FF FF B0 00", Tenths, {U::setText("PT_T1", "-0.1")}},
        {rkTempCh1, "01 03 04 00 00 09 C4", Tenths, {U::setText("PT_T1", "0.0")}},
        {rkTempCh1, "01 03 02 F8 00", Tenths, {U::setText("PT_T1", "错误")}},
        {rkTempCh1, "01 03 02 09 C4", Hundredths, {}},
        {rkTempCh2, "01 03 02 00 FA", Tenths, {U::setText("PT_T2", "25.0")}},
        {rkTempCh3, "01 03 02 FF 9C", Tenths, {U::setText("PT_T3", "-10.0")}},
        {rkTempCh4, "01 03 04 00 00 09 C4", Hundredths, {U::setText("PT_T4", "25.00")}},

        // All four channels, each value judged by itself against the length of the reply.
        {rkTempAll, "01 03 08 00 FA FF 9C F8 00 00 00", Tenths,
         {U::setText("PT_T1", "25.0"), U::setText("PT_T2", "-10.0"), U::setText("PT_T3", "错误"), U::setText("PT_T4", "0.0")}},
        {rkTempAll, "01 03 04 00 FA FF 9C", Tenths, {U::setText("PT_T1", "25.0"), U::setText("PT_T2", "-10.0")}},
        {rkTempAll, "01 03 05 00 FA FF 9C 01", Tenths, {U::setText("PT_T1", "25.0"), U::setText("PT_T2", "-10.0")}},
        {rkTempAll, "01 03 10 00 00 09 C4 FF FF B0 00 FF FF FF FB 00 01 86 A0", Hundredths,
         {U::setText("PT_T1", "25.00"), U::setText("PT_T2", "错误"), U::setText("PT_T3", "-0.05"), U::setText("PT_T4", "1000.00")}},
        {rkTempAll, "01 03 10 00 00 09 C4 FF FF B0 00 FF FF FF FB 00 01 86 A0", Tenths,
         {U::setText("PT_T1", "0.0"), U::setText("PT_T2", "250.0"), U::setText("PT_T3", "-0.1"), U::setText("PT_T4", "-2048.0")}},
        {rkTempAll, "01 03 08 00 00 09 C4 FF FF B0 00", Hundredths, {U::setText("PT_T1", "25.00"), U::setText("PT_T2", "错误")}},
        {rkTempAll, "01 03 08 00 FA FF 9C F8 00 00 00", Hundredths,
         {U::setText("PT_T1", "164494.36"), U::setText("PT_T2", "-1342177.28")}},

        {rkRelaySource, "01 03 02 00 04", Tenths, {U::select("DACOUT_Type1", 4)}},
        {rkRelaySource, "01 03 02 00 00", Tenths, {U::select("DACOUT_Type1", 0)}},
        {rkRelaySource, "01 03 02 00 05", Tenths, {}},
        {rkRelayMode, "01 03 02 00 01", Tenths, {U::select("relay_mode", 1)}},
        {rkRelayMode, "01 03 02 00 02", Tenths, {}},

        // Relay limits in format 0.0; -204.8 is a limit, not a sensor error.
        {rkRelayHigh, "01 03 02 F8 00", Tenths, {U::setText("ADCOUT1_H", "-204.8")}},
        {rkRelayHigh, "01 03 02 03 ED", Tenths, {U::setText("ADCOUT1_H", "100.5")}},
        {rkRelayHigh, "01 03 02 00 00", Hundredths, {U::setText("ADCOUT1_H", "0.0")}},
        {rkRelayLow, "01 03 02 FF 38", Tenths, {U::setText("ADCOUT1_L", "-20.0")}},

        {rkStopBits, "01 03 02 00 02", Tenths, {U::select("usart_stop", 2)}},
        {rkStopBits, "01 03 02 00 03", Tenths, {}},
        {rkParity, "01 03 02 00 02", Tenths, {U::select("usart_PS", 2)}},
        {rkParity, "01 03 02 00 03", Tenths, {}},

        // Values reach no further than the data: the CRC bytes are never read as a value.
        {rkStationAddr, "01", Tenths, {}},
        {rkStationAddr, "01 03 02 00", Tenths, {}},
        {rkHardwareId, "01 03 02 12", Tenths, {}},
        {rkInputType, "01 03 02 00", Tenths, {}},
        {rkOffset, "01 03 02 00", Tenths, {}},
        {rkRelayHigh, "01 03 02 03", Tenths, {}},
        {rkDeviceTemp, "01 03 02 00", Tenths, {}},

        // Exception replies are never decoded as a value.
        {rkStationAddr, "01 83 02", Tenths, {}},
        {rkBaud, "01 83 02", Tenths, {}},
        {rkOffset, "01 83 02", Tenths, {}},
        {rkHardwareId, "01 83 02", Tenths, {}},
        {rkTempCh1, "01 83 02", Tenths, {}},
        {rkTempAll, "01 83 02", Hundredths, {}},
        {rkResetComm, "01 86 02", Tenths, {}},
        {rkStationAddr, "01 83 02 00 05", Tenths, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const ByteArray frame = reply(c.frame);
        // The message prints the frame with its CRC, which is what the decoder was given.
        EXPECT_EQ(DecodeReply(c.kind, frame, c.resolution, c.resetCode), c.updates)
            << "kind " << c.kind << ", reply " << GetHEXString(frame);
    }
}
