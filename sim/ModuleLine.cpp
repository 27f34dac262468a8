#include "sim/ModuleLine.h"

#include "modbus/FrameCodec.h"
#include "modbus/Mbap.h"
#include "modbus/ReplyMatch.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// clang-format off
constexpr std::pair<std::string_view, LineFault> FaultNames[] = {
    {"none", LineFault::None},        {"silent", LineFault::Silent}, {"bad-crc", LineFault::BadCrc},
    {"split", LineFault::SplitReply}, {"noise", LineFault::Noise},   {"stream", LineFault::EndlessStream},
    {"flood", LineFault::Flood},      {"drop", LineFault::Drop},
};
// clang-format on

} // namespace

std::optional<LineFault> LineFaultFromName(std::string_view name)
{
    for (const auto& [n, fault] : FaultNames) {
        if (n == name)
            return fault;
    }
    return std::nullopt;
}

std::string_view LineFaultName(LineFault fault)
{
    for (const auto& [n, f] : FaultNames) {
        if (f == fault)
            return n;
    }
    return {};
}

bool TransmitsWithoutEnd(LineFault fault) { return fault == LineFault::EndlessStream || fault == LineFault::Flood; }

double CharTimeUs(const LineSettings& s)
{
    const int bits = 1 + s.dataBits + (s.parity == Parity::None ? 0 : 1) + s.stopBits;
    return bits * 1e6 / s.baudRate;
}

std::uint64_t ModuleLine::frameGapUs() const
{
    const auto gap = static_cast<std::uint64_t>(std::ceil(3.5 * CharTimeUs(m_model.lineSettings())));
    return std::max(gap, MinFrameGapUs);
}

Transmission ModuleLine::answer(const ByteArray& frame, std::uint64_t lastByteUs, bool heardClearly)
{
    // The reply goes out at the settings in effect when the request came, even when the
    // request restarts the module or resets its parameters.
    Transmission t{m_model.lineSettings(), {}};
    const std::uint64_t start = lastByteUs + frameGapUs() + std::uint64_t{m_behaviour.processingDelayMs} * 1000;
    if (!heardClearly)
        return t;
    ByteArray reply = m_model.handleRequest(frame);
    const LineFault fault = m_behaviour.fault;
    if (reply.empty() || fault == LineFault::Silent || TransmitsWithoutEnd(fault))
        return t;
    if (fault == LineFault::BadCrc)
        reply.back() ^= 0xFF;

    const double charUs = CharTimeUs(t.settings);
    // Sends bytes back to back from startUs on; answers when the last one has arrived.
    const auto send = [&](auto first, auto last, std::uint64_t startUs) {
        std::uint64_t at = startUs;
        for (auto it = first; it != last; ++it) {
            at = startUs + static_cast<std::uint64_t>(std::llround(static_cast<double>(it - first + 1) * charUs));
            t.bytes.push_back({at, *it});
        }
        return at;
    };
    if (fault == LineFault::SplitReply) {
        const auto middle = reply.begin() + static_cast<std::ptrdiff_t>(reply.size() / 2);
        const std::uint64_t firstEnd = send(reply.begin(), middle, start);
        send(middle, reply.end(), firstEnd + SplitPauseUs);
        return t;
    }
    const std::uint64_t end = send(reply.begin(), reply.end(), start);
    if (fault == LineFault::Noise)
        send(std::begin(NoiseBytes), std::end(NoiseBytes), end + NoisePauseUs);
    return t;
}

Transmission ModuleLine::answerModbusTcp(const ByteArray& adu, std::uint64_t lastByteUs)
{
    // The gateway's request on the serial line goes out once the ADU has come.
    const Transmission serial = answer(Modbus::RtuOfAdu(adu), lastByteUs, true);
    Transmission t{serial.settings, {}};
    const LineFault fault = m_behaviour.fault;
    const std::size_t noise = fault == LineFault::Noise && !serial.bytes.empty() ? std::size(NoiseBytes) : 0;
    const std::size_t replySize = serial.bytes.size() - noise;
    if (replySize == 0)
        return t;

    ByteArray reply;
    for (std::size_t i = 0; i < replySize; ++i)
        reply.push_back(serial.bytes[i].value);
    if (!Modbus::CrcHolds(reply)) {
        reply = {reply[0], static_cast<std::uint8_t>(reply[1] | Modbus::ExceptionFlag), GatewayTargetFailed};
        AppendCRC(reply);
    }
    const ByteArray out = Modbus::AduOfRtu(reply, Modbus::TransactionOf(adu)).value();
    // The gateway forwards what it has of the reply when its serial line falls silent.
    const std::size_t firstPart = fault == LineFault::SplitReply ? out.size() / 2 : out.size();
    const std::uint64_t firstAt = serial.bytes[fault == LineFault::SplitReply ? replySize / 2 - 1 : replySize - 1].atUs;
    for (std::size_t i = 0; i < out.size(); ++i)
        t.bytes.push_back({i < firstPart ? firstAt : serial.bytes[replySize - 1].atUs, out[i]});
    for (std::size_t i = replySize; i < serial.bytes.size(); ++i)
        t.bytes.push_back(serial.bytes[i]);
    return t;
}
