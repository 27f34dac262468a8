/*
 * Groups the registers of the wanted parameters into as few read requests as adjacent addresses
 * allow, each with the parameters it covers. Spans are sorted by address, then each joins the open
 * block or starts the next.
 */
#include "cli/ReadPlan.h"

#include "modbus/ReplyMatch.h"

#include <algorithm>

namespace Cli {

namespace {


} // namespace

std::vector<ReadBlock> PlanReads(const std::vector<Device::Parameter>& parameters, std::uint8_t station,
                                 Device::ChannelResolution resolution)
{
    struct Span {
        int first;
        int count;
        Device::Parameter p;
    };
    std::vector<Span> spans;
    for (const Device::Parameter& p : parameters) {
        // The single read is encoded only to learn its address and count, the words at bytes 2 and
        // 4.
        const ByteArray one = Device::EncodeRead(p, station, resolution);
        spans.push_back({WordAt(one, 2), WordAt(one, 4), p});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });

    std::vector<ReadBlock> blocks;
    int first = 0;
    int end = 0;
    // Fills in the last block's request once its end is known, so it must run before first and end
    // move on.
    const auto close = [&] {
        if (blocks.empty())
            return;
        const int count = end - first;
        blocks.back().request = {station,
                                 Modbus::ReadHoldingRegisters,
                                 static_cast<std::uint8_t>(first >> 8),
                                 static_cast<std::uint8_t>(first & 0xFF),
                                 static_cast<std::uint8_t>(count >> 8),
                                 static_cast<std::uint8_t>(count & 0xFF)};
    };
    for (const Span& s : spans) {
        if (!blocks.empty() && s.first >= first && s.first + s.count <= end) {
            blocks.back().parameters.push_back(s.p); // already inside
            continue;
        }
        // A block over 10 and 11 (end 12) takes a span of 2 at 12 and then counts 4; a gap starts
        // a new block.
        if (!blocks.empty() && s.first == end && s.first + s.count - first <= Modbus::MaxReadRegisters) {
            end = s.first + s.count;
            blocks.back().parameters.push_back(s.p);
            continue;
        }
        close();
        blocks.push_back({{}, {s.p}});
        first = s.first;
        end = s.first + s.count;
    }
    close();
    return blocks;
}

} // namespace Cli
