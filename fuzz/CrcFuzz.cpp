// The CRC: the codec agrees with the simulated module's own CRC, a frame with its CRC appended
// passes the check, and any one byte changed fails it (CRC-16 finds every error burst up to 16
// bits long).

#include "fuzz/FuzzCheck.h"
#include "modbus/FrameCodec.h"
#include "sim/Mv48tModel.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Lengths travel as 16-bit counts; frames are far shorter.
    if (size > 30000)
        return 0;
    const ByteArray bytes(data, data + size);
    const auto count = static_cast<std::int16_t>(size);

    std::uint8_t crcL = 0, crcH = 0;
    GetCRC(bytes, count, crcL, crcH);
    FUZZ_CHECK((crcL | crcH << 8) == ModuleCrc(bytes.data(), bytes.size()));

    // Any frame passes exactly when its last two bytes are the CRC of the rest.
    const bool endsWithCrc = size >= 3 && ModuleCrc(bytes.data(), size - 2) == (bytes[size - 2] | bytes[size - 1] << 8);
    FUZZ_CHECK(CheckCRC(bytes, count) == endsWithCrc);

    ByteArray frame = bytes;
    appendCrc(frame);
    FUZZ_CHECK(frame.size() == size + 2);
    const auto frameCount = static_cast<std::int16_t>(frame.size());
    FUZZ_CHECK(CheckCRC(frame, frameCount) == (size >= 1));
    FUZZ_CHECK(!CheckCRC(frame, static_cast<std::int16_t>(frameCount + 1)));
    FUZZ_CHECK(!CheckCRC(frame, 2));
    if (size == 0)
        return 0;

    // Three positions and changes chosen by the input.
    for (std::size_t k = 0; k < 3; ++k) {
        ByteArray changed = frame;
        const std::size_t at = (bytes[k % size] * 131u + k * 7919u) % changed.size();
        changed[at] ^= static_cast<std::uint8_t>(bytes[(k + 1) % size] | 1u);
        FUZZ_CHECK(!CheckCRC(changed, frameCount));
    }
    return 0;
}
