/*
 * Plays ReplyTable in order through a SimulatedLine on virtual time and through the separate
 * program in real time, with one module per test keeping its state from row to row.
 */
#include "core/VirtualTime.h"
#include "sim/SimulatedLine.h"
#include "tests/sim/ReplyTable.h"
#include "tests/sim/SimProgram.h"
#include "tests/sim/SimTestHelpers.h"

#include <gtest/gtest.h>

// The in-process line and the program on a pseudo-terminal run the same model: the same
// requests must bring the same replies through both.

namespace {

} // namespace

TEST(SimSameReplies, ThroughTheSimulatedLine)
{
    VirtualClock clock;
    SimulatedLine line(clock);
    TableModule::prepare(line.attachModule(1, TableModule::config()));
    ASSERT_EQ(line.sio_open(1), 0);
    ASSERT_EQ(line.sio_ioctl(1, 12, 3), 0); // 9600 baud, 8 N 1
    for (const ReplyCase& c : ReplyTable) {
        const ByteArray request = requestOf(c);
        ASSERT_EQ(line.sio_write(1, request.data(), static_cast<int>(request.size())),
                  static_cast<int>(request.size()));
        // Virtual time for the reply to arrive; sio_read then takes what is there, which for a
        // silent row must be 0 bytes.
        clock.advance(500);
        std::uint8_t buf[256];
        const int n = line.sio_read(1, buf, sizeof buf);
        ASSERT_GE(n, 0);
        EXPECT_EQ(hex(ByteArray(buf, buf + n)), hex(replyOf(c))) << c.name;
    }
}

TEST(SimSameReplies, ThroughTheProgramOnAPseudoTerminal)
{
    SimProgram sim(TableModule::programArguments());
    ASSERT_FALSE(sim.slavePath.empty());
    ASSERT_TRUE(sim.connect());
    for (const ReplyCase& c : ReplyTable) {
        const ByteArray expected = replyOf(c);
        // Silence shows only by waiting it out, so those rows get a short 150 ms.
        EXPECT_EQ(hex(sim.exchange(requestOf(c), expected.empty() ? 150 : 2000)), hex(expected)) << c.name;
    }
    EXPECT_EQ(sim.stop(), 0);
}
