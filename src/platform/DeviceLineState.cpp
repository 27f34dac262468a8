/*
 * Compares the line settings a device reports with those wanted and puts the first difference into
 * words; rate, data bits, parity and stop bits are checked in that order.
 */
#include "platform/DeviceLineState.h"

#include <cstdlib>

namespace {

// A driver's nearest divisor may miss a rate by this much; a UART still receives it.
constexpr int RateTolerancePercent = 2;

} // namespace

std::string ParityName(Parity parity)
{
    switch (parity) {
    case Parity::None: return "no parity";
    case Parity::Odd: return "odd parity";
    case Parity::Even: return "even parity";
    case Parity::Mark: return "mark parity";
    case Parity::Space: return "space parity";
    }
    return {};
}

std::string BitsPerSecond(int rate) { return std::to_string(rate) + " bit/s"; }

std::string LineSettingsMismatch(const LineSettings& wanted, const DeviceLineState& actual, bool withParity)
{
    // For 9600 a difference of 192 still passes (19200 is not above 19200), 193 does not. Computed
    // in long long, so that a high rate times 100 does not overflow.
    if (std::abs(static_cast<long long>(actual.outputRate) - wanted.baudRate) * 100
        > static_cast<long long>(wanted.baudRate) * RateTolerancePercent)
        return BitsPerSecond(wanted.baudRate);
    if (actual.dataBits != wanted.dataBits)
        return std::to_string(wanted.dataBits) + " data bits";
    if (withParity && actual.parity != wanted.parity)
        return ParityName(wanted.parity);
    if (actual.stopBits != wanted.stopBits)
        return std::to_string(wanted.stopBits) + " stop bits";
    return {};
}
