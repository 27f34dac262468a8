/*
 * Works through a queue of planned read blocks and files what became of each under its parameters.
 * next shows the front block's request, take removes that block and settles its rows, and the task
 * ends when the queue is empty. Along the way take may lengthen the queue, after a refusal, or
 * empty it early.
 */
#include "config/ReadAll.h"

#include <algorithm>

namespace Config {

ReadAll::ReadAll(const std::vector<Device::Parameter>& parameters, std::uint8_t station,
                 Device::ChannelResolution resolution)
    : m_station(station), m_resolution(resolution)
{
    for (const Device::Parameter& p : parameters)
        m_results.push_back({p, ReadResult::State::Unread, {p, {}, resolution}, 0});
    const std::vector<Cli::ReadBlock> blocks = Cli::PlanReads(parameters, station, resolution);
    m_blocks.assign(blocks.begin(), blocks.end());
}

std::optional<ByteArray> ReadAll::next()
{
    if (m_blocks.empty())
        return std::nullopt;
    m_asking = true;
    // The block stays in the queue until take, so asking again before then gives the same request.
    return m_blocks.front().request;
}

void ReadAll::take(const Outcome& outcome)
{
    // An outcome that arrives after stop, or without a request, changes nothing.
    if (!m_asking || m_blocks.empty())
        return;
    m_asking = false;
    // Copied, since pop_front destroys the block that the rest of this method still reads.
    const Cli::ReadBlock block = m_blocks.front();
    m_blocks.pop_front();
    ++m_done;
    const Answer answer = AnswerOf(block.request, outcome);
    switch (answer.kind) {
    case Answer::Kind::Answered:
        m_answered = true;
        for (const Device::Parameter& p : block.parameters) {
            if (ReadResult* r = resultOf(p)) {
                r->state = ReadResult::State::Read;
                r->value.reading = Device::DecodeRead(p, block.request, answer.reply, m_resolution);
            }
        }
        return;
    case Answer::Kind::Refused:
        m_answered = true;
        if (block.parameters.size() > 1) {
            // A module that refuses a read across rows still answers each row on its own.
            for (const Device::Parameter& p : block.parameters) {
                // The single reads go behind the blocks still waiting, and the rows stay Unread
                // until their turn. With three blocks planned, a refused first one of four rows,
                // each planned as one read, moves progress from 0 of 3 to 1 of 7.
                const std::vector<Cli::ReadBlock> single = Cli::PlanReads({p}, m_station, m_resolution);
                m_blocks.insert(m_blocks.end(), single.begin(), single.end());
            }
            return;
        }
        settle(block, ReadResult::State::Refused, answer.exceptionCode);
        return;
    case Answer::Kind::NoReply:
        settle(block, ReadResult::State::NoReply);
        // Silence ends the task only while no request has been answered or refused. A garbled
        // reply does not count as an answer, so silence after one still marks every waiting row
        // NoReply.
        if (!m_answered) {
            for (const Cli::ReadBlock& left : m_blocks)
                settle(left, ReadResult::State::NoReply);
            m_blocks.clear();
        }
        return;
    case Answer::Kind::Garbled: settle(block, ReadResult::State::Garbled); return;
    // The rows of this block and of those waiting keep the state they had.
    case Answer::Kind::Abandoned: m_blocks.clear(); return;
    }
}

void ReadAll::stop()
{
    m_blocks.clear();
    m_asking = false;
}

bool ReadAll::complete() const
{
    return std::all_of(m_results.begin(), m_results.end(),
                       [](const ReadResult& r) { return r.state == ReadResult::State::Read; });
}

void ReadAll::settle(const Cli::ReadBlock& block, ReadResult::State state, std::uint8_t exceptionCode)
{
    for (const Device::Parameter& p : block.parameters) {
        if (ReadResult* r = resultOf(p)) {
            r->state = state;
            r->exceptionCode = exceptionCode;
        }
    }
}

ReadResult* ReadAll::resultOf(const Device::Parameter& p)
{
    const auto it = std::find_if(m_results.begin(), m_results.end(),
                                 [&](const ReadResult& r) { return r.parameter == p; });
    return it == m_results.end() ? nullptr : &*it;
}

} // namespace Config
