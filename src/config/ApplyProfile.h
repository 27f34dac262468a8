#pragma once

#include "cli/Values.h"
#include "config/ReadAll.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Config {

// What became of one value of a profile on the module.
struct WriteResult {
    enum class State {
        Pending,    // not reached yet, or the task stopped before it
        Unchanged,  // the module held it already: not written
        Verified,   // written, and read back the same
        Differs,    // written, but read back otherwise: readBack
        Refused,    // the module refused the write, or the read back: exceptionCode
        NoReply,    // the write or its read back got no answer
        Garbled,    // what came answers nothing
        Unreadable, // written; the parameter cannot be read back
        OutsideMap, // a code outside the register map that the module does not hold: nothing written
    };
    Cli::Assignment assignment;
    State state = State::Pending;
    std::optional<Cli::ReadValue> before; // what the module held, when it was read
    std::optional<Cli::ReadValue> readBack;
    std::uint8_t exceptionCode = 0;
};

// Puts a profile's values on the module at one station, as `mv48t apply --verify` does: first the
// module's values are read, then only those that differ are written (all of them with
// `writeAll`), each read back at once and compared. A write the module refuses or that reads
// back otherwise does not stop the others; a module that stops answering does. A profile's code
// outside the register map goes only to a module that holds it already: for any other, nothing is
// written. The assignments are written in their order: the caller puts the line settings last.
class ApplyProfile final : public Step {
public:
    ApplyProfile(const std::vector<Cli::Assignment>& assignments, std::uint8_t station,
                 Device::ChannelResolution resolution, bool writeAll);

    std::optional<ByteArray> next() override;
    void take(const Outcome& outcome) override;
    void stop() override;
    // The reads, then a write and its read back for each value not known to be held already.
    Progress progress() const override;

    const std::vector<WriteResult>& results() const { return m_results; }
    const ReadAll& reading() const { return m_read; }
    // Ended with every value on the module.
    bool succeeded() const;
    // No module answered the first read.
    bool noModule() const { return m_ended && !m_read.moduleAnswered(); }
    bool ended() const { return m_ended; }
    std::size_t written() const;

private:
    enum class Phase { Reading, Writing, ReadingBack };
    void startWrites();
    // The next result to write from `from` on, or the end.
    void advance(std::size_t from);
    void settle(WriteResult::State state, std::uint8_t exceptionCode = 0);

    std::uint8_t m_station;
    Device::ChannelResolution m_resolution;
    bool m_writeAll;
    ReadAll m_read;
    std::vector<WriteResult> m_results;
    Phase m_phase = Phase::Reading;
    std::size_t m_current = 0;
    std::optional<ByteArray> m_asked;
    std::size_t m_writeRequests = 0; // writes and reads back answered or failed
    bool m_ended = false;
};

// The value a module holding the assignment reads back, as its read would decode it.
Cli::ReadValue HeldValue(const Cli::Assignment& a, Device::ChannelResolution resolution);

} // namespace Config
