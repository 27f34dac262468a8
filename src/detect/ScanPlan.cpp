/*
 * Builds the ports and rates a scan tries and works out how long each attempt waits for its
 * answer.
 */
#include "detect/ScanPlan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace {

constexpr int FirstPort = 1;
constexpr int LastPort = 16;
constexpr std::string_view BaudListText = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";

std::vector<int> parseBaudList(std::string_view text)
{
    std::vector<int> list;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto piece = text.substr(0, comma);
        int rate = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), rate);
        list.push_back(rate);
        // After the last piece npos + 1 would wrap to 0, so going on would remove nothing and loop
        // forever.
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return list;
}

} // namespace

ScanPlan ScanPlan::standard(std::size_t probeBytes)
{
    ScanPlan plan;
    for (int port = FirstPort; port <= LastPort; ++port)
        plan.ports.push_back(port);
    plan.rates = parseBaudList(BaudListText);
    plan.probeBytes = probeBytes;
    return plan;
}

int ScanPlan::replyWaitMs(std::size_t probeBytes, int rate)
{
    const double bitTimes = static_cast<double>(probeBytes * 10);
    // A rate of 0 or less skips the division and ends at the minimum wait.
    double wait = rate > 0 ? bitTimes / rate * 4.5 * 1000 : 0;
    // A wait beyond what a timer can hold is capped; the 8-byte probe needs 1200 ms at 300 bit/s.
    wait = std::min(wait, static_cast<double>(std::numeric_limits<int>::max() - AnswerAllowanceMs));
    // The cap leaves room for the allowance, so the sum below cannot overflow int.
    const int rounded = static_cast<int>(std::nearbyint(wait));
    // 8 bytes at 9600 bit/s give 37.5 ms, rounded to 38 and raised to 100 before the allowance.
    return std::max(rounded, MinReplyWaitMs) + AnswerAllowanceMs;
}
