// The simulated module's request handler, for a request as it comes and with its CRC appended:
// it answers exactly the requests with a right CRC for its station or station 0, every answer
// carries a right CRC (by the tool's codec too), the request's station and function, and has the
// form of its function; what a write took reads back. Its line sends that answer, changed only as
// each fault says, after the frame gap and the processing delay.

#include "fuzz/FuzzCheck.h"
#include "modbus/FrameCodec.h"
#include "sim/ModuleLine.h"
#include "sim/Mv48tModel.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

class FixedTicks final : public TickSource {
public:
    std::uint32_t now() const override { return 0; }
};

constexpr std::uint8_t Station = 1;

std::uint16_t word(const ByteArray& frame, std::size_t at)
{
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// By the tool's codec, independent of the module's CRC.
bool crcRight(const ByteArray& frame) { return CheckCRC(frame, static_cast<std::int16_t>(frame.size())); }

// The value of register `address` as the module answers it at station 0, or nothing.
std::optional<std::uint16_t> readBack(Mv48tModel& model, std::uint16_t address)
{
    ByteArray request{0x00, 0x03, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                      0x00, 0x01};
    appendCrc(request);
    const ByteArray reply = model.handleRequest(request);
    if (reply.size() != 7 || reply[1] != 0x03)
        return std::nullopt;
    return word(reply, 3);
}

bool isCommand(std::uint16_t address) { return address == Reg::Restart || address == Reg::ResetComm; }

void checkReply(Mv48tModel& model, const ByteArray& request, const ByteArray& reply)
{
    const bool addressed = request.size() >= 4 && crcRight(request) && (request[0] == 0 || request[0] == Station);
    FUZZ_CHECK(reply.empty() != addressed);
    if (reply.empty())
        return;
    FUZZ_CHECK(reply.size() >= 5 && crcRight(reply));
    FUZZ_CHECK(reply[0] == request[0]);
    const std::uint8_t function = request[1];
    if (reply[1] == (function | 0x80)) {
        FUZZ_CHECK(reply.size() == 5 && reply[2] >= 1 && reply[2] <= 3);
        FUZZ_CHECK((reply[2] == 1) == (function != 0x03 && function != 0x06 && function != 0x10));
        return;
    }
    FUZZ_CHECK(reply[1] == function);
    switch (function) {
    case 0x03: {
        const std::uint16_t count = word(request, 4);
        FUZZ_CHECK(request.size() == 8 && count >= 1 && count <= 125);
        FUZZ_CHECK(reply[2] == 2 * count && reply.size() == 5u + 2u * count);
        break;
    }
    case 0x06: {
        FUZZ_CHECK(reply == request);
        const std::uint16_t address = word(request, 2);
        if (!isCommand(address))
            FUZZ_CHECK(readBack(model, address) == word(request, 4));
        break;
    }
    case 0x10: {
        FUZZ_CHECK(reply.size() == 8 && std::equal(reply.begin(), reply.begin() + 6, request.begin()));
        const std::uint16_t first = word(request, 2), count = word(request, 4);
        FUZZ_CHECK(request.size() == 9u + 2u * count);
        // A restart among the writes changes nothing that a read at station 0 depends on.
        for (std::uint16_t i = 0; i < count; ++i) {
            const auto address = static_cast<std::uint16_t>(first + i);
            if (!isCommand(address))
                FUZZ_CHECK(readBack(model, address) == word(request, 7 + 2u * i));
        }
        break;
    }
    default: FUZZ_CHECK(false);
    }
}

// The line's transmission of the reply under each fault.
void checkLine(const ByteArray& request, const ByteArray& reply)
{
    constexpr std::uint64_t LastByteUs = 1'000'000;
    constexpr std::uint32_t DelayMs = 5;
    for (const LineFault fault : {LineFault::None, LineFault::Silent, LineFault::BadCrc, LineFault::SplitReply,
                                  LineFault::Noise, LineFault::EndlessStream, LineFault::Flood}) {
        const FixedTicks ticks;
        ModuleConfig config;
        config.station = Station;
        config.drift = false;
        Mv48tModel model(ticks, config);
        ModuleLine line(model, {fault, {DelayMs}});
        const Transmission t = line.answer(request, LastByteUs, true);
        ByteArray sent;
        for (std::size_t i = 0; i < t.bytes.size(); ++i) {
            sent.push_back(t.bytes[i].value);
            FUZZ_CHECK(t.bytes[i].atUs
                       > (i == 0 ? LastByteUs + line.frameGapUs() + DelayMs * 1000 : t.bytes[i - 1].atUs));
        }
        ByteArray expected;
        if (!reply.empty()) {
            switch (fault) {
            case LineFault::None:
            case LineFault::SplitReply: expected = reply; break;
            case LineFault::BadCrc:
                expected = reply;
                expected.back() ^= 0xFF;
                break;
            case LineFault::Noise:
                expected = reply;
                expected.insert(expected.end(), std::begin(ModuleLine::NoiseBytes), std::end(ModuleLine::NoiseBytes));
                break;
            default: break;
            }
        }
        FUZZ_CHECK(sent == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 30000)
        return 0;
    ByteArray asItComes(data, data + size);
    ByteArray withCrc = asItComes;
    appendCrc(withCrc);
    for (const ByteArray& request : {asItComes, withCrc}) {
        const FixedTicks ticks;
        ModuleConfig config;
        config.station = Station;
        config.drift = false;
        Mv48tModel model(ticks, config);
        const ByteArray reply = model.handleRequest(request);
        checkReply(model, request, reply);
        FUZZ_CHECK(model.station() >= 1 && model.station() <= Mv48tModel::MaxStation);
        checkLine(request, reply);
    }
    return 0;
}
