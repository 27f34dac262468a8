// The reply decoder over every reply kind and both channel resolutions: a list gets only a
// position it has, a box only a number the tool itself reads back as the value at its place (or
// the sensor-error text), a message only for the reset; nothing depends on the two CRC bytes, and
// an exception reply decodes to nothing.

#include "device/DeviceLists.h"
#include "device/ModuleCodes.h"
#include "device/NumberText.h"
#include "device/ReplyDecoder.h"
#include "device/ReplyKinds.h"
#include "fuzz/FuzzCheck.h"
#include "modbus/ReplyMatch.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Device;

// clang-format off
constexpr std::int32_t Kinds[] = {
    rkDetecting,  rkNone,       rkResetComm, rkInputType, rkHardwareId, rkOffset,     rkBaud,
    rkStationAddr, rkDeviceTemp, rkChannelEnable, rkTempCh1, rkTempCh2, rkTempCh3, rkTempCh4,
    rkTempAll,    rkRelaySource, rkRelayMode, rkRelayHigh, rkRelayLow, rkStopBits, rkParity,
    1, 27, INT32_MIN, INT32_MAX, // codes without a decode of their own
};
// clang-format on

const std::string SensorError = "错误";

bool isDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// A decimal number with `decimals` digits after the point (none: no point), optionally negative.
bool isNumber(std::string_view s, int decimals)
{
    if (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    if (decimals == 0)
        return isDigits(s);
    const auto point = s.find('.');
    return point != std::string_view::npos && isDigits(s.substr(0, point))
        && s.size() - point - 1 == static_cast<std::size_t>(decimals) && isDigits(s.substr(point + 1));
}

std::int16_t signed16At(const ByteArray& frame, std::size_t pos)
{
    return static_cast<std::int16_t>(frame[pos] << 8 | frame[pos + 1]);
}

// The place of a box's value in the reply, for the boxes shown in tenths: the first data byte,
// or one value after the other when all four channels come at once.
std::size_t tenthsPosition(std::int32_t kind, std::string_view box)
{
    if (kind == rkTempAll)
        return 3 + 2 * static_cast<std::size_t>(box.back() - '1');
    return 3;
}

void checkUpdates(std::int32_t kind, const ByteArray& frame, ChannelResolution resolution, std::uint16_t resetCode,
                  const std::vector<ControlUpdate>& updates)
{
    const bool exception = frame.size() > 1 && (frame[1] & 0x80);
    if (exception)
        FUZZ_CHECK(updates.empty());
    FUZZ_CHECK(updates.size() <= (kind == rkTempAll ? 4u : 1u));
    for (const ControlUpdate& u : updates) {
        switch (u.action) {
        case ControlUpdate::Action::Select: {
            const auto entries = ListEntries(u.control);
            FUZZ_CHECK(!entries.empty());
            FUZZ_CHECK(u.position >= 0 && static_cast<std::size_t>(u.position) < entries.size());
            // The list rule of bt: 43000 and 56000 are never selected.
            if (u.control == "bt")
                FUZZ_CHECK(ApplyBaudListRule(u.position) == u.position);
            break;
        }
        case ControlUpdate::Action::SetText: {
            const std::string& box = u.control;
            const std::string& text = u.text;
            if (box == "fhGPRSaddr" || box == "random_ID") {
                FUZZ_CHECK(isDigits(text));
                break;
            }
            const bool channel = box.rfind("PT_T", 0) == 0;
            const bool limit = box == "ADCOUT1_H" || box == "ADCOUT1_L";
            FUZZ_CHECK(channel || limit || box == "device_Temp" || box == "TM_User_revise");
            if (text == SensorError) {
                FUZZ_CHECK(!limit && box != "TM_User_revise");
                break;
            }
            if (channel && resolution == ChannelResolution::Hundredths) {
                FUZZ_CHECK(isNumber(text, 2));
                break;
            }
            FUZZ_CHECK(box == "TM_User_revise" ? isNumber(text, 0) || isNumber(text, 1) : isNumber(text, 1));
            // What the box shows reads back, with the tool's own reader, as the value at its place.
            const Tenths read = TenthsFromText(text);
            FUZZ_CHECK(read.error == TenthsError::None);
            const std::size_t pos = tenthsPosition(kind, box);
            FUZZ_CHECK(pos + 2 + 2 <= frame.size());
            FUZZ_CHECK(read.value == signed16At(frame, pos));
            break;
        }
        case ControlUpdate::Action::ShowMessage:
            FUZZ_CHECK(kind == rkResetComm && u.control.empty());
            FUZZ_CHECK(frame.size() >= 8 && (frame[4] << 8 | frame[5]) == resetCode);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteArray frame(data, data + size);
    // The same reply with other CRC bytes: nothing may be read from them.
    ByteArray otherCrc = frame;
    if (otherCrc.size() >= 2) {
        otherCrc[otherCrc.size() - 2] ^= 0xA5;
        otherCrc[otherCrc.size() - 1] ^= 0x5A;
    }
    for (const std::int32_t kind : Kinds) {
        // The default reset code and, for the reset, also the one the reply carries, so that it can succeed.
        std::vector<std::uint16_t> resetCodes{DefaultResetCode};
        if (kind == rkResetComm && size >= 6)
            resetCodes.push_back(static_cast<std::uint16_t>(frame[4] << 8 | frame[5]));
        for (const auto resolution : {ChannelResolution::Tenths, ChannelResolution::Hundredths}) {
            for (const std::uint16_t resetCode : resetCodes) {
                const auto updates = DecodeReply(kind, frame, resolution, resetCode);
                checkUpdates(kind, frame, resolution, resetCode, updates);
                FUZZ_CHECK(DecodeReply(kind, otherCrc, resolution, resetCode) == updates);
            }
        }
    }

    const auto exception = Modbus::exceptionOf(frame);
    FUZZ_CHECK(exception.has_value() == (size == 5 && (frame[1] & 0x80)));
    if (exception)
        FUZZ_CHECK(exception->function == (frame[1] & 0x7F) && exception->code == frame[2]);
    return 0;
}
