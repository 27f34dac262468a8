#pragma once

#include "cli/ReadPlan.h"
#include "cli/Values.h"
#include "config/Step.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace Config {

// What a read found of one parameter.
struct ReadResult {
    enum class State {
        Unread,  // not asked yet, or the task stopped before it
        Read,    // value holds the reading
        Refused, // the module refused the read: exceptionCode
        NoReply, // no answer came
        Garbled, // what came answers nothing
    };
    Device::Parameter parameter;
    State state = State::Unread;
    Cli::ReadValue value;
    std::uint8_t exceptionCode = 0;
};

// Reads the parameters in the fewest requests the module accepts: registers that follow each other
// go in one read, as the command line plans them; a block the module refuses is asked again row
// by row. When the first request gets no answer, no module is there and nothing more is asked.
class ReadAll final : public Step {
public:
    ReadAll(const std::vector<Device::Parameter>& parameters, std::uint8_t station,
            Device::ChannelResolution resolution);

    std::optional<ByteArray> next() override;
    void take(const Outcome& outcome) override;
    void stop() override;

    // In the order the parameters were given.
    const std::vector<ReadResult>& results() const { return m_results; }
    Progress progress() const override { return {m_done, m_done + m_blocks.size()}; }
    // Whether any request was answered, with a value or a refusal: a module is there.
    bool moduleAnswered() const { return m_answered; }
    bool complete() const;

private:
    void settle(const Cli::ReadBlock& block, ReadResult::State state, std::uint8_t exceptionCode = 0);
    ReadResult* resultOf(const Device::Parameter& p);

    std::uint8_t m_station;
    Device::ChannelResolution m_resolution;
    std::vector<ReadResult> m_results;
    std::deque<Cli::ReadBlock> m_blocks; // the front one is on the line once handed out
    bool m_asking = false;
    std::size_t m_done = 0;
    bool m_answered = false;
};

} // namespace Config
