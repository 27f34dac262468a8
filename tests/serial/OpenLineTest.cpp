/*
 * Checks the opening of a serial line against a scripted library that records the calls made to
 * it. OpenLine turns the settings into codes, opens the port, sets mode, flow control, DTR and
 * RTS, and last sets a write timeout by the rule it is given. The tests compare the recorded calls
 * in order, then make single steps fail to see that the port is closed again. The last two tests
 * cover the arithmetic beneath: settings to codes and back, and the time one character takes.
 */
#include "serial/OpenLine.h"
#include "tests/support/ScriptedSio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const LineSettings Line8N1{9600, 8, Parity::None, 1};

// The steps both timeout rules share, in the order the library must see them: flow control is set
// to 0, DTR and RTS are raised.
std::vector<std::string> settingCalls(int baudCode, int mode)
{
    return {"open 1", "ioctl 1 " + std::to_string(baudCode) + " " + std::to_string(mode), "flowctrl 1 0", "DTR 1 1",
            "RTS 1 1"};
}

} // namespace

TEST(OpenLine, SetsTheLineThenTheWriteTimeoutOfItsRule)
{
    struct Case {
        const char* name;
        LineSettings settings;
        WriteTimeoutRule rule;
        int baudCode, mode;
        // The three-bit-times rule works from the rate the port reports, so it makes a getbaud
        // call; the longest-request rule does without one.
        bool asksTheRate;
        // The character time is rounded up to whole microseconds and the sum is cut to whole
        // milliseconds. At 300 8O1 a character is 36667 us, 260 of them 9533 ms, and 100 more make
        // 9633. At 115200 8N1, 260 times 87 us is 22.62 ms, which gives 122.
        std::uint32_t writeTimeoutMs;
        // clang-format off
    } cases[] = {
        // Three bit times, at least 100 ms: 100 ms at every rate of the table.
        {"PortObjectAt9600", Line8N1, WriteTimeoutRule::ThreeBitTimes, 12, 3, true, 100},
        {"PortObjectAt50", {50, 8, Parity::Even, 2}, WriteTimeoutRule::ThreeBitTimes, 0, 0x18 | 3 | 4, true, 100},
        // 260 characters and 100 ms: 1042 us a character at 9600 8N1, 1250 us at 9600 8E2.
        {"MasterAt9600", Line8N1, WriteTimeoutRule::LongestRequest, 12, 3, false, 370},
        {"MasterAt9600EvenTwoStopBits", {9600, 8, Parity::Even, 2}, WriteTimeoutRule::LongestRequest, 12, 31, false,
         425},
        {"MasterAt300Odd", {300, 8, Parity::Odd, 1}, WriteTimeoutRule::LongestRequest, 5, 0x08 | 3, false, 9633},
        {"MasterAt115200", {115200, 8, Parity::None, 1}, WriteTimeoutRule::LongestRequest, 16, 3, false, 122},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScriptedSio sio;
        EXPECT_EQ(OpenLine(sio, 1, c.settings, c.rule), OpenLineResult::Opened) << c.name;
        std::vector<std::string> expected = settingCalls(c.baudCode, c.mode);
        if (c.asksTheRate)
            expected.emplace_back("getbaud 1");
        expected.push_back("SetWriteTimeouts 1 " + std::to_string(c.writeTimeoutMs));
        // Comparing the whole list also proves that no close follows a successful open.
        EXPECT_EQ(sio.calls, expected) << c.name;
        EXPECT_TRUE(sio.openPorts.contains(1)) << c.name;
    }
}

TEST(OpenLine, AFailingStepEndsTheOpenAndClosesThePort)
{
    struct Case {
        const char* failing;
        OpenLineResult result;
        // Counts the failing call itself; the close is the one call that may follow it. Even a
        // refused open is followed by a close.
        std::size_t callsBeforeClose;
        // clang-format off
    } cases[] = {
        {"open", OpenLineResult::NotOpened, 1},  {"ioctl", OpenLineResult::SettingFailed, 2},
        {"flowctrl", OpenLineResult::SettingFailed, 3}, {"DTR", OpenLineResult::SettingFailed, 4},
        {"RTS", OpenLineResult::SettingFailed, 5},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScriptedSio sio;
        if (std::string(c.failing) == "open")
            sio.openablePorts = {};
        else
            sio.failingCall = c.failing;
        EXPECT_EQ(OpenLine(sio, 1, Line8N1, WriteTimeoutRule::LongestRequest), c.result) << c.failing;
        ASSERT_EQ(sio.calls.size(), c.callsBeforeClose + 1) << c.failing;
        EXPECT_EQ(sio.calls.back(), "close 1") << c.failing;
        EXPECT_TRUE(sio.openPorts.empty()) << c.failing;
    }
}

TEST(OpenLine, APortThatCannotTellItsRateFailsOnlyTheRuleThatNeedsIt)
{
    ScriptedSio sio;
    // A rate of 0 gives no bit time to compute with, so this rule must give up and close the port.
    sio.reportedBaud = 0;
    EXPECT_EQ(OpenLine(sio, 1, Line8N1, WriteTimeoutRule::ThreeBitTimes), OpenLineResult::SettingFailed);
    EXPECT_EQ(sio.calls.back(), "close 1");
    EXPECT_EQ(sio.callCount("SetWriteTimeouts"), 0);
    // Forgets the first attempt, so that the getbaud count below belongs to the second open alone.
    sio.calls.clear();
    EXPECT_EQ(OpenLine(sio, 1, Line8N1, WriteTimeoutRule::LongestRequest), OpenLineResult::Opened);
    EXPECT_EQ(sio.callCount("getbaud"), 0);
}

TEST(OpenLine, SettingsWithoutACodeTouchNoPort)
{
    // One unusable value per entry: a rate outside the table, nine data bits, three stop bits. The
    // codes are worked out before the library is called, hence the empty call list.
    for (const LineSettings& s : {LineSettings{56000, 8, Parity::None, 1}, LineSettings{9600, 9, Parity::None, 1},
                                  LineSettings{9600, 8, Parity::None, 3}}) {
        ScriptedSio sio;
        EXPECT_EQ(OpenLine(sio, 1, s, WriteTimeoutRule::ThreeBitTimes), OpenLineResult::NoCode) << s.baudRate;
        EXPECT_TRUE(sio.calls.empty()) << s.baudRate;
    }
}

TEST(CodesOf, IsTheInverseOfLineSettingsFromCodes)
{
    for (int baudCode = 0; baudCode < 20; ++baudCode) {
        // The five parity codes with the eight values of the low three bits give 40 modes, tried
        // at each of the 20 rates.
        for (int parity : {0x00, 0x08, 0x18, 0x28, 0x38}) {
            for (int bitsAndStop = 0; bitsAndStop < 8; ++bitsAndStop) {
                const int mode = parity | bitsAndStop;
                const auto settings = LineSettingsFromCodes(baudCode, mode);
                ASSERT_TRUE(settings);
                EXPECT_EQ(CodesOf(*settings), (LineCodes{baudCode, mode})) << baudCode << " " << mode;
            }
        }
    }
}

TEST(CharacterTime, CountsEveryBitRoundedUp)
{
    // A character is a start bit, the data bits, a parity bit if there is one, and the stop bits.
    // Ten bits at 9600 last 1041.67 us and are rounded up to 1042, so the result is not shorter
    // than the real time.
    EXPECT_EQ(CharacterTime({9600, 8, Parity::None, 1}), 1042us);  // 10 bits
    EXPECT_EQ(CharacterTime({9600, 8, Parity::Odd, 1}), 1146us);   // 11 bits
    EXPECT_EQ(CharacterTime({19200, 8, Parity::None, 2}), 573us);  // 11 bits
    EXPECT_EQ(CharacterTime({300, 7, Parity::Space, 2}), 36667us); // 11 bits
}
