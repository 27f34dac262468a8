/*
 * Brings a port from closed to ready in a fixed order: look up the codes, open, apply the
 * settings, then work out and set the write timeout. The codes come first so that an impossible
 * setting never reaches the library. The timeout comes after the settings because one rule asks
 * the port for the rate now in force.
 */
#include "serial/OpenLine.h"

#include "serial/Sio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace {

constexpr int NoFlowControl = 0;
constexpr int Raised = 1;
constexpr long LongestRequestCharacters = 260;
constexpr long WriteRoomMs = 100;

bool applySettings(Sio& sio, int port, const LineCodes& codes)
{
    // The chain stops at the first call that does not answer 0, so later lines stay untouched.
    return sio.sio_ioctl(port, codes.baudCode, codes.mode) == 0 && sio.sio_flowctrl(port, NoFlowControl) == 0
        && sio.sio_DTR(port, Raised) == 0 && sio.sio_RTS(port, Raised) == 0;
}

// The standing write timeout by the rule; nullopt when the port cannot tell the rate it needs.
std::optional<long> writeTimeoutMs(Sio& sio, int port, const LineSettings& settings, WriteTimeoutRule rule)
{
    switch (rule) {
    case WriteTimeoutRule::ThreeBitTimes: {
        const int rate = sio.sio_getbaud(port);
        if (rate <= 0)
            return std::nullopt;
        // One bit time rounded to whole milliseconds (halves to even), at least 1, times three.
        const long d = std::max(std::lrint(1000.0 / rate), 1L) * 3;
        // At 9600 bit/s this is 3 against 100, so 100 wins; only a rate below 30 exceeds it.
        return std::max(d, WriteRoomMs);
    }
    case WriteTimeoutRule::LongestRequest:
        // 8N1 at 9600 bit/s: 1042 * 260 / 1000 = 270, plus 100 gives 370 ms.
        return CharacterTime(settings).count() * LongestRequestCharacters / 1000 + WriteRoomMs;
    }
    return std::nullopt;
}

} // namespace

OpenLineResult OpenLine(Sio& sio, int port, const LineSettings& settings, WriteTimeoutRule rule)
{
    const std::optional<LineCodes> codes = CodesOf(settings);
    if (!codes)
        return OpenLineResult::NoCode;
    if (sio.sio_open(port) != 0) {
        sio.sio_close(port);
        return OpenLineResult::NotOpened;
    }
    const std::optional<long> timeoutMs = applySettings(sio, port, *codes) ? writeTimeoutMs(sio, port, settings, rule)
                                                                           : std::nullopt;
    if (!timeoutMs) {
        sio.sio_close(port);
        return OpenLineResult::SettingFailed;
    }
    sio.sio_SetWriteTimeouts(port, static_cast<std::uint32_t>(*timeoutMs));
    return OpenLineResult::Opened;
}
