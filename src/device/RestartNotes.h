#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Device {

// The module keeps answering at its old station and line settings until it restarts. Fed with
// every write the module echoed, this says what was written and, at the restart's echo, what the
// module now answers at: what this session wrote, the PC's own settings for the rest. Texts are the
// window's (UTF-8).
class RestartNotes {
public:
    // The PC's side as the window holds it: the station box's text, and the codes the module would
    // store for the PC's rate, parity and stop bits (the positions of its own lists).
    struct PcLine {
        std::string station;
        int baudCode = 0;
        int parityCode = 0;
        int stopBitsCode = 0;
    };

    // The note for the echo of a write request (without or with its CRC); nullopt for a request
    // that is no write to a line setting or to the restart register.
    std::optional<std::string> echoed(std::span<const std::uint8_t> request, const PcLine& pc);

private:
    std::map<std::string_view, std::uint16_t> m_written; // by field, since the last restart
};

} // namespace Device
