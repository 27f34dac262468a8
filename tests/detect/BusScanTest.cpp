#include "detect/BusScan.h"
#include "core/VirtualTime.h"
#include "detect/BlockingBusScan.h"
#include "detect/PolledBusScan.h"
#include "serial/cComm.h"
#include "sim/SimulatedLine.h"
#include "tests/support/CaseName.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Micros = BusScan::Micros;

// What the master of the command line sees of virtual time: it moves a millisecond at each wait.
class VirtualLineTime final : public Modbus::LineTime {
public:
    explicit VirtualLineTime(VirtualClock& clock) : m_clock(clock) {}
    Micros now() const override { return Micros(m_clock.elapsed() * 1000); }
    void waitReadable(int, Micros) override { m_clock.advance(1); }
    bool interrupted() const override { return false; }

private:
    VirtualClock& m_clock;
};

std::string lineText(const LineSettings& line)
{
    const char parity = line.parity == Parity::Even ? 'E' : line.parity == Parity::Odd ? 'O' : 'N';
    return std::to_string(line.baudRate) + " 8" + parity + std::to_string(line.stopBits);
}

// "7 at 19200 8N1", as the rows name what a scan finds.
std::vector<std::string> found(const BusScan& scan)
{
    std::vector<std::string> all;
    for (const BusScan::Module& m : scan.modules())
        all.push_back(std::to_string(m.station) + " at " + lineText(m.line));
    return all;
}

std::vector<std::string> collisions(const BusScan& scan)
{
    std::vector<std::string> all;
    for (const BusScan::Collision& c : scan.collisions())
        all.push_back(std::to_string(c.station) + " at " + lineText(c.line));
    return all;
}

// The reply of a lone module at a station to the read at station 00 or at its own: station,
// baud code 5, module temperature 31.0 and the hardware id.
ByteArray answer(std::uint8_t asked, std::uint8_t station, std::uint16_t id)
{
    ByteArray reply{asked,
                    0x03,
                    0x08,
                    0x00,
                    station,
                    0x00,
                    0x05,
                    0x01,
                    0x36,
                    static_cast<std::uint8_t>(id >> 8),
                    static_cast<std::uint8_t>(id & 0xFF)};
    appendCrc(reply);
    return reply;
}

const Micros Char9600{1042}; // 10 bits at 9600 bit/s, rounded up
const Micros ReplyBegins9600 = Char9600 * 9 / 2;

BusScan::Plan at9600()
{
    BusScan::Plan plan;
    plan.rates = {9600};
    return plan;
}

// Bursts heard, each one character after another from its first byte on.
BusScan::Heard heard(const std::vector<std::pair<ByteArray, Micros>>& bursts)
{
    BusScan::Heard h;
    for (const auto& [bytes, first] : bursts)
        h.add(bytes, first + Char9600 * static_cast<long>(bytes.size() - 1), Char9600);
    return h;
}

BusScan::Heard heard(const ByteArray& bytes, Micros first) { return heard({{bytes, first}}); }

} // namespace

TEST(BusScan, ReadsTheStationsRegistersUpToTheHardwareIdAtStationZeroFirst)
{
    BusScan scan(at9600());
    ASSERT_TRUE(scan.current());
    EXPECT_EQ(scan.current()->station, 0);
    EXPECT_EQ(GetHEXString(scan.current()->request), "00 03 00 1E 00 04");
    EXPECT_EQ(lineText(scan.current()->line), "9600 8N1");
    EXPECT_EQ(GetHEXString(BusScan::stationRead(7)), "07 03 00 1E 00 04");
    EXPECT_EQ(BusScan::moduleRates(),
              (std::vector<int>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
}

// The station register may hold a station not yet in effect: one read there confirms the find,
// and where nobody answers there the sweep finds the station that answers.
TEST(BusScan, ALoneModuleIsConfirmedAtTheStationThatAnswers)
{
    const struct {
        const char* name;
        std::uint8_t answering; // the station in effect; the register holds 5
        std::vector<int> steps;
        int station;
    } cases[] = {
        {"the register's station answers", 5, {0, 5}, 5},
        {"a station written but not yet in effect", 3, {0, 5, 1, 2, 3, 4}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusScan::Plan plan = at9600();
        plan.lastStation = 4;
        BusScan scan(plan);
        std::vector<int> steps;
        while (scan.current()) {
            const int asked = scan.current()->station;
            steps.push_back(asked);
            EXPECT_EQ(scan.current()->confirm, steps.size() == 2);
            const bool answers = asked == 0 || asked == c.answering;
            scan.record(answers ? heard(answer(static_cast<std::uint8_t>(asked), 5, 0x3A7C), 10ms) : BusScan::Heard{});
        }
        EXPECT_EQ(steps, c.steps);
        ASSERT_EQ(scan.modules().size(), 1u);
        const BusScan::Module& m = scan.modules().front();
        EXPECT_EQ(m.station, c.station);
        EXPECT_EQ(m.stationRegister, 5);
        EXPECT_EQ(m.hardwareId, 0x3A7C);
        ASSERT_TRUE(m.moduleTemperature);
        EXPECT_EQ(m.moduleTemperature->value, 310);
        EXPECT_EQ(m.answerTime, 10ms);
    }
}

// What comes back, named by the step and the bytes, and what the scan makes of it.
TEST(BusScan, WhatComesBackDecidesBetweenAFindACollisionAndTheSweep)
{
    const ByteArray clean = answer(0, 7, 0x3A7C);
    ByteArray twice = clean;
    twice.insert(twice.end(), clean.begin(), clean.end());
    ByteArray garbled = clean;
    garbled[9] ^= 0x40;
    const ByteArray noise{0x00, 0xFF, 0x3C};
    const ByteArray refusal = WithCrc("00 83 02");
    struct Case {
        const char* name;
        int station; // where the bytes come: 0, or in the sweep
        BusScan::Heard heard;
        const char* found;     // "" for none
        const char* collision; // "" for none
        int next;              // the next step's station; -1 for none
    } cases[] = {
        {"silence at station 0", 0, {}, "", "", -1},
        {"an answer at station 0, to be confirmed", 0, heard(clean, 10ms), "", "", 7},
        {"an answer and noise at station 0", 0, heard({{clean, 10ms}, {noise, 250ms}}), "", "", 7},
        {"noise alone at station 0", 0, heard(noise, 10ms), "", "", -1},
        {"an answer and garbled replies at station 0", 0, heard({{clean, 10ms}, {garbled, 40ms}}), "", "", 5},
        {"the gateway's exception 0B at station 0", 0, heard(WithCrc("00 83 0B"), 10ms), "", "", -1},
        // The sweep finds them one by one.
        {"two answers at station 0", 0, heard(twice, 10ms), "", "", 5},
        {"bytes that fail their CRC at station 0", 0, heard(garbled, 10ms), "", "", 5},
        {"a refusal at station 0", 0, heard(refusal, 10ms), "", "", 5},
        {"silence at station 5", 5, {}, "", "", 6},
        {"an answer at station 5", 5, heard(answer(5, 5, 0x1234), 10ms), "5 at 9600 8N1", "", 6},
        {"a refusal at station 5", 5, heard(WithCrc("05 83 02"), 10ms), "5 at 9600 8N1", "", 6},
        {"bytes that fail their CRC at station 5", 5, heard(garbled, 10ms), "", "5 at 9600 8N1", 6},
        {"two answers at station 5", 5, heard(twice, 10ms), "", "5 at 9600 8N1", 6},
        {"the answer of station 4 at station 5", 5, heard(answer(4, 4, 0x1234), 10ms), "", "5 at 9600 8N1", 6},
        // A clean frame followed by bytes that form none: confirmed by one more read.
        {"an answer and noise at station 5", 5, heard({{answer(5, 5, 0x1234), 10ms}, {noise, 30ms}}), "", "", 5},
        {"noise alone at station 5", 5, heard(noise, 10ms), "", "", 6},
        {"the gateway's exception 0A at station 5", 5, heard(WithCrc("05 83 0A"), 10ms), "", "", 6},
        {"the gateway's exception 0B at station 5", 5, heard(WithCrc("05 83 0B"), 10ms), "", "", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusScan::Plan plan = at9600();
        plan.firstStation = 5;
        plan.lastStation = 6;
        BusScan scan(plan);
        if (c.station != 0)
            scan.record(heard(garbled, 10ms)); // into the sweep
        scan.record(c.heard);
        EXPECT_EQ(found(scan), *c.found ? std::vector<std::string>{c.found} : std::vector<std::string>{});
        EXPECT_EQ(collisions(scan), *c.collision ? std::vector<std::string>{c.collision} : std::vector<std::string>{});
        EXPECT_EQ(scan.current() ? scan.current()->station : -1, c.next);
    }
}

// In the sweep at 4 to 6, after station 4 heard `before`: what station 5 hears, and what is found.
TEST(BusScan, AFrameThatAnswersTheStationBeforeIsItsLateReply)
{
    const ByteArray noise{0x00, 0xFF, 0x3C};
    ByteArray garbled = answer(5, 5, 0x1005);
    garbled[9] ^= 0x40;
    const struct {
        const char* name;
        BusScan::Heard before;
        BusScan::Heard atFive;
        std::vector<std::string> found;
        std::vector<std::string> collisions;
    } cases[] = {
        {"the late reply alone", {}, heard(answer(4, 4, 0x1004), 3ms), {"4 at 9600 8N1"}, {}},
        {"the late reply and the answer",
         {},
         heard({{answer(4, 4, 0x1004), 3ms}, {answer(5, 5, 0x1005), 20ms}}),
         {"4 at 9600 8N1", "5 at 9600 8N1"},
         {}},
        {"the late reply and noise", {}, heard({{answer(4, 4, 0x1004), 3ms}, {noise, 40ms}}), {"4 at 9600 8N1"}, {}},
        // Where station 5's reply would be: its modules garbled each other.
        {"the late reply and garbled bytes",
         {},
         heard({{answer(4, 4, 0x1004), 3ms}, {garbled, 30ms}}),
         {"4 at 9600 8N1"},
         {"5 at 9600 8N1"}},
        // Two answers to one request.
        {"a second reply to station 4",
         heard(answer(4, 4, 0x1004), 10ms),
         heard(answer(4, 4, 0x1104), 3ms),
         {"4 at 9600 8N1"},
         {"4 at 9600 8N1"}},
        {"the gateway's late 0B", {}, heard(WithCrc("04 83 0B"), 3ms), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusScan::Plan plan = at9600();
        plan.firstStation = 4;
        plan.lastStation = 6;
        BusScan scan(plan);
        ByteArray garbledAtZero = answer(0, 7, 1);
        garbledAtZero[9] ^= 0x40;
        scan.record(heard(garbledAtZero, 10ms)); // into the sweep
        scan.record(c.before);
        BusScan::Heard atFive = c.atFive;
        atFive.sincePrevious = 20ms;
        scan.record(atFive);
        EXPECT_EQ(found(scan), c.found);
        EXPECT_EQ(collisions(scan), c.collisions);
        ASSERT_TRUE(scan.current());
        EXPECT_EQ(scan.current()->station, 6);
        if (!c.found.empty() && c.before.bytes.empty()) {
            EXPECT_EQ(scan.modules().front().answerTime, 23ms) << "from station 4's request";
        }
    }
}

// Bytes after a find's reply that form no frame: one more read at its station decides.
TEST(BusScan, AFindThatNoiseFollowsIsConfirmedByOneMoreRead)
{
    const ByteArray reply = answer(5, 5, 0x1005);
    ByteArray twice = reply;
    twice.insert(twice.end(), reply.begin(), reply.end());
    const struct {
        const char* name;
        BusScan::Heard confirm;
        std::vector<std::string> found;
        std::vector<std::string> collisions;
    } cases[] = {
        {"the reply again", heard(reply, 10ms), {"5 at 9600 8N1"}, {}},
        {"the reply again with noise", heard({{reply, 10ms}, {{0x00, 0xFF, 0x3C}, 40ms}}), {"5 at 9600 8N1"}, {}},
        {"silence: the first reply stands", {}, {"5 at 9600 8N1"}, {}},
        {"two replies", heard(twice, 10ms), {}, {"5 at 9600 8N1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BusScan::Plan plan = at9600();
        plan.firstStation = 5;
        plan.lastStation = 6;
        BusScan scan(plan);
        ByteArray garbled = answer(0, 7, 1);
        garbled[9] ^= 0x40;
        scan.record(heard(garbled, 10ms)); // into the sweep
        scan.record(heard({{reply, 10ms}, {{0x00, 0xFF, 0x3C}, 40ms}}));
        ASSERT_TRUE(scan.current());
        EXPECT_TRUE(scan.current()->confirm);
        EXPECT_EQ(scan.current()->station, 5);
        scan.record(c.confirm);
        EXPECT_EQ(found(scan), c.found);
        EXPECT_EQ(collisions(scan), c.collisions);
        ASSERT_TRUE(scan.current());
        EXPECT_EQ(scan.current()->station, 6);
    }
}

// The sweep's wait, named by what was heard at station 00 at 9600: the 3.5 characters and the
// first one, the slowest module's turnaround beyond them, a quarter of it and 2 ms.
TEST(BusScan, TheSweepWaitsAsLongAsTheSlowestModuleHeardAtStationZero)
{
    ByteArray garbled = answer(0, 7, 0x3A7C);
    garbled[9] ^= 0x40;
    const Micros turnaround = 10ms - ReplyBegins9600;
    const Micros slowTurnaround = 320ms - ReplyBegins9600;
    struct Case {
        const char* name;
        BusScan::Heard atStationZero;
        std::optional<Micros> given;
        Micros wait;
    } cases[] = {
        {"one garbled reply 10 ms after the request",
         heard(garbled, 10ms),
         {},
         ReplyBegins9600 + turnaround + turnaround / 4 + 2ms},
        {"garbled replies at 10 ms and at 320 ms",
         heard({{garbled, 10ms}, {garbled, 320ms}}),
         {},
         ReplyBegins9600 + slowTurnaround + slowTurnaround / 4 + 2ms},
        // A pseudo-terminal takes no line time for the request: the reply may come sooner.
        {"a reply sooner than the silence before it", heard(garbled, 1ms), {}, ReplyBegins9600 + 2ms},
        {"a wait given", heard(garbled, 10ms), 20ms, 20ms},
        // No reply can begin within the silence before it and its first character.
        {"a wait given shorter than the silence before a reply", heard(garbled, 10ms), 1ms, ReplyBegins9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusScan::Plan plan = at9600();
        plan.wait = c.given;
        BusScan scan(plan);
        if (c.given) {
            EXPECT_EQ(scan.current()->wait, c.wait);
        } else {
            EXPECT_EQ(scan.current()->wait, ReplyBegins9600 + BusScan::UnknownTurnaround);
        }
        scan.record(c.atStationZero);
        ASSERT_TRUE(scan.current());
        EXPECT_EQ(scan.current()->station, 1);
        EXPECT_EQ(scan.current()->wait, c.wait);
        EXPECT_EQ(scan.current()->listen, c.wait + Char9600 * 13) << "a reply that begins at the end of the wait";
    }
}

// Every module answers station 00: where nobody did, the sweep looks for other devices, with a
// wait of their own unless one is given. Where a module answered, by the module.
TEST(BusScan, WhereNobodyAnsweredStationZeroTheSweepLooksForOtherDevicesWithAShortWait)
{
    BusScan::Plan plan;
    plan.rates = {9600, 19200};
    plan.sweepEverywhere = true;
    plan.lastStation = 1;
    BusScan scan(plan);
    scan.record(heard(answer(0, 1, 1), 10ms)); // 9600, station 0
    scan.record(heard(answer(1, 1, 1), 10ms)); // its confirmation; the sweep follows all the same
    const Micros turnaround = 10ms - ReplyBegins9600;
    EXPECT_EQ(scan.current()->wait, ReplyBegins9600 + turnaround + turnaround / 4 + 2ms);
    EXPECT_FALSE(scan.currentProgress().otherDevices);
    scan.record({}); // station 1
    scan.record({}); // 19200, station 0
    ASSERT_TRUE(scan.current());
    EXPECT_EQ(lineText(scan.current()->line), "19200 8N1");
    const Micros replyBegins19200 = Micros(521) * 9 / 2;
    EXPECT_EQ(scan.current()->wait, replyBegins19200 + BusScan::OtherDeviceTurnaround);
    EXPECT_TRUE(scan.currentProgress().otherDevices);

    // At 9600 a silent station costs at most 60 ms in all; a wait given holds.
    plan.rates = {9600};
    plan.lastStation = BusScan::LastStation;
    BusScan alone(plan);
    alone.record({});
    EXPECT_LE(Char9600 * 8 + alone.current()->wait, 60ms);
    EXPECT_LE(alone.currentProgress().left, 247 * 60ms);
    plan.wait = 200ms;
    BusScan given(plan);
    given.record({});
    EXPECT_EQ(given.current()->wait, 200ms);
    EXPECT_FALSE(given.currentProgress().otherDevices);
}

TEST(BusScan, EveryRateAtEveryParityIsTriedInOrder)
{
    BusScan::Plan plan;
    plan.rates = {9600, 19200};
    plan.parities = BusScan::allParities();
    plan.stopBits = 2;
    BusScan scan(plan);
    std::vector<std::string> lines;
    while (scan.current()) {
        lines.push_back(lineText(scan.current()->line));
        scan.record({});
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"9600 8N2", "9600 8E2", "9600 8O2", "19200 8N2", "19200 8E2", "19200 8O2"}));
}

// A network line's stations are read once, whatever rates and parities the plan holds: at
// station 00, and in the sweep where modules collide or the plan asks for it.
TEST(BusScan, ANetworkLineIsScannedOnceWithoutItsRatesAndParities)
{
    BusScan::Plan plan;
    plan.rates = {300, 9600, 115200};
    plan.parities = BusScan::allParities();
    plan.stopBits = 2;
    plan.lastStation = 3;
    plan.networkLine = true;
    ByteArray garbled = answer(0, 7, 0x3A7C);
    garbled[9] ^= 0x40;
    const struct {
        const char* name;
        bool sweepEverywhere;
        std::vector<BusScan::Heard> replies; // to the steps in turn; silence after them
        std::vector<int> stations;           // the steps
    } cases[] = {
        {"ALoneModule", false, {heard(answer(0, 7, 0x3A7C), 10ms), heard(answer(7, 7, 0x3A7C), 10ms)}, {0, 7}},
        {"Nobody", false, {}, {0}},
        {"ACollision", false, {heard(garbled, 10ms)}, {0, 1, 2, 3}},
        {"TheSweepAsked", true, {}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        plan.sweepEverywhere = c.sweepEverywhere;
        BusScan scan(plan);
        std::vector<int> stations;
        for (std::size_t i = 0; scan.current(); ++i) {
            EXPECT_EQ(scan.current()->line, BusScan::NetworkLine) << c.name;
            stations.push_back(scan.current()->station);
            scan.record(i < c.replies.size() ? c.replies[i] : BusScan::Heard{});
        }
        EXPECT_EQ(stations, c.stations) << c.name;
        EXPECT_EQ(scan.currentProgress().lineCount, 1u) << c.name;
    }
}

// On a line without parity (a pseudo-terminal) a module answers at every parity: it is one module.
TEST(BusScan, AModuleThatAnswersAtEveryParityIsListedOnce)
{
    BusScan::Plan plan = at9600();
    plan.parities = BusScan::allParities();
    BusScan scan(plan);
    while (scan.current())
        scan.record(heard(answer(static_cast<std::uint8_t>(scan.current()->station), 7, 0x3A7C), 10ms));
    EXPECT_EQ(found(scan), std::vector<std::string>{"7 at 9600 8N1"});
}

TEST(BusScan, ALineThePortRefusesIsSkippedAndNamed)
{
    BusScan::Plan plan;
    plan.rates = {9600, 19200};
    BusScan scan(plan);
    scan.skipLine();
    ASSERT_TRUE(scan.current());
    EXPECT_EQ(lineText(scan.current()->line), "19200 8N1");
    ASSERT_EQ(scan.refusedLines().size(), 1u);
    EXPECT_EQ(lineText(scan.refusedLines().front()), "9600 8N1");
}

TEST(BusScan, AStopKeepsWhatWasFound)
{
    BusScan::Plan plan = at9600();
    BusScan scan(plan);
    ByteArray garbled = answer(0, 7, 1);
    garbled[9] ^= 0x40;
    scan.record(heard(garbled, 10ms)); // into the sweep
    scan.record(heard(answer(1, 1, 1), 10ms));
    scan.stop();
    EXPECT_FALSE(scan.current());
    EXPECT_TRUE(scan.stopped());
    EXPECT_EQ(found(scan), std::vector<std::string>{"1 at 9600 8N1"});
}

// The time left counts the steps known now at their waits; what is done counts those done.
TEST(BusScan, ProgressCountsTheStepsDoneAndThoseToCome)
{
    BusScan::Plan plan;
    plan.rates = {9600, 19200};
    plan.lastStation = 10;
    BusScan scan(plan);
    // The request, the wait and a reply's length of listening after it.
    const auto stationZero = [](Micros character) {
        return character * 8 + character * 9 / 2 + BusScan::UnknownTurnaround + character * 13;
    };
    const Micros char19200{521};
    BusScan::Progress p = scan.currentProgress();
    EXPECT_EQ(p.lineNumber, 1u);
    EXPECT_EQ(p.lineCount, 2u);
    EXPECT_EQ(p.done, 0us);
    EXPECT_EQ(p.left, stationZero(Char9600) + stationZero(char19200));

    ByteArray garbled = answer(0, 7, 1);
    garbled[9] ^= 0x40;
    scan.record(heard(garbled, 10ms));
    p = scan.currentProgress();
    EXPECT_EQ(p.done, stationZero(Char9600));
    const Micros wait = scan.current()->wait;
    EXPECT_EQ(p.station, 1);
    EXPECT_EQ(p.left, (Char9600 * 8 + wait) * 10 + stationZero(char19200));

    scan.record(heard(answer(1, 1, 1), 10ms));
    scan.record({});
    p = scan.currentProgress();
    EXPECT_EQ(p.found, 1u);
    EXPECT_EQ(p.station, 3);
    EXPECT_EQ(p.done, stationZero(Char9600) + Char9600 * 8 + scan.current()->listen + Char9600 * 8 + wait);
    EXPECT_EQ(p.left, (Char9600 * 8 + wait) * 8 + stationZero(char19200));
}

namespace {

constexpr int Port = 3;

// A module on the line: its station, rate and parity, and how long it takes to answer.
struct Placed {
    std::uint16_t station;
    int rate;
    Parity parity = Parity::None;
    std::vector<std::uint32_t> delaysMs{5}; // one reply after another, in turn
};

struct LineUp {
    const char* name;
    std::vector<Placed> modules;
    std::vector<int> rates; // scanned; empty for every rate of the module
    bool allParities = false;
    int lastStation = BusScan::LastStation;
    std::vector<std::string> found;
    std::vector<std::string> collisions;
    // The requests at each line setting where there were more than the read at station 00: a lone
    // module's confirmation, a sweep.
    std::map<std::string, int> requests;
};

void PrintTo(const LineUp& l, std::ostream* os) { *os << l.name; }

// clang-format off
const LineUp LineUps[] = {
    {"Station7At19200", {{7, 19200}}, {}, false, BusScan::LastStation, {"7 at 19200 8N1"}, {}, {{"19200 8N1", 2}}},
    {"Stations1_7_7_12At9600", {{1, 9600}, {7, 9600}, {7, 9600}, {12, 9600}}, {9600}, false, BusScan::LastStation,
     {"1 at 9600 8N1", "12 at 9600 8N1"}, {"7 at 9600 8N1"}, {{"9600 8N1", 1 + 247}}},
    {"Station5At9600And19200", {{5, 9600}, {5, 19200}}, {9600, 19200}, false, BusScan::LastStation,
     {"5 at 9600 8N1", "5 at 19200 8N1"}, {}, {{"9600 8N1", 2}, {"19200 8N1", 2}}},
    {"Slow80_150_300msAtOneRate", {{3, 9600, Parity::None, {80}}, {5, 9600, Parity::None, {150}},
                                   {9, 9600, Parity::None, {300}}}, {9600}, false, 12,
     {"3 at 9600 8N1", "5 at 9600 8N1", "9 at 9600 8N1"}, {}, {{"9600 8N1", 1 + 12}}},
    {"Slow80_150_300msEachAtItsRate", {{4, 1200, Parity::None, {80}}, {20, 19200, Parity::None, {150}},
                                       {200, 115200, Parity::None, {300}}}, {}, false, BusScan::LastStation,
     {"4 at 1200 8N1", "20 at 19200 8N1", "200 at 115200 8N1"}, {},
     {{"1200 8N1", 2}, {"19200 8N1", 2}, {"115200 8N1", 2}}},
    {"EvenAndOddParity", {{5, 9600, Parity::Even}, {6, 9600, Parity::Odd}}, {9600}, true, BusScan::LastStation,
     {"5 at 9600 8E1", "6 at 9600 8O1"}, {}, {{"9600 8E1", 2}, {"9600 8O1", 2}}},
    {"NobodyAtTheRatesScanned", {{5, 4800}}, {9600, 19200}, false, BusScan::LastStation, {}, {}, {}},
    // Answer times that alternate: each module's reply to its own station comes after the wait the
    // read at station 00 set, in the next station's; it is that station's late reply.
    {"Stations3And7Answering5And25msInTurn", {{3, 9600, Parity::None, {5, 25}}, {7, 9600, Parity::None, {5, 25}}},
     {9600}, false, 12, {"3 at 9600 8N1", "7 at 9600 8N1"}, {}, {{"9600 8N1", 1 + 12}}},
    // A lone module whose confirming read is answered only in the sweep that its silence started:
    // that reply is the confirmation, however many stations later it comes, never a collision.
    {"Station7ConfirmedLate", {{7, 9600, Parity::None, {5, 60}}}, {9600}, false, 12, {"7 at 9600 8N1"}, {},
     {{"9600 8N1", 1 + 1 + 12}}},
    // One module 25 ms behind the other at station 00: every silent station waits by the slower one.
    {"Stations3And7_25msApart", {{3, 9600, Parity::None, {5}}, {7, 9600, Parity::None, {25}}}, {9600}, false, 12,
     {"3 at 9600 8N1", "7 at 9600 8N1"}, {}, {{"9600 8N1", 1 + 12}}},
};
// clang-format on

enum class Driver { Polled, Blocking };

std::string driverName(Driver d) { return d == Driver::Polled ? "Polled" : "Blocking"; }

std::uint16_t parityCode(Parity p) { return p == Parity::Odd ? 1 : p == Parity::Even ? 2 : 0; }

// The simulated line with the modules placed on it, and a scan of it by either driver.
class ScanOnLine {
public:
    explicit ScanOnLine(const std::vector<Placed>& modules)
    {
        line.addPort(Port);
        for (std::size_t i = 0; i < modules.size(); ++i) {
            ModuleConfig config;
            config.station = modules[i].station;
            config.baudCode = Mv48tModel::baudCodeOfRate(modules[i].rate).value();
            config.parityCode = parityCode(modules[i].parity);
            config.hardwareId = static_cast<std::uint16_t>(0x1000 + i);
            config.drift = false;
            line.addModule(Port, config, {LineFault::None, modules[i].delaysMs});
        }
    }

    // Runs the scan to its end; stopWhen, after each step, may end it early.
    std::unique_ptr<BusScan> run(Driver driver, const BusScan::Plan& plan,
                                 const std::function<bool(const BusScan&)>& stopWhen = {})
    {
        if (driver == Driver::Blocking) {
            auto scan = std::make_unique<BusScan>(plan);
            VirtualLineTime time(clock);
            BlockingBusScan blocking(line, Port, time);
            EXPECT_EQ(blocking.run(*scan,
                                   [&](const BusScan& s) {
                                       if (stopWhen && stopWhen(s))
                                           scan->stop();
                                   }),
                      BlockingBusScan::End::Done);
            return scan;
        }
        VirtualTimer pollTimer(clock);
        cComm comm(line, clock);
        comm.InitObject(pollTimer);
        PolledBusScan polled(comm, pollTimer, clock, Port, plan);
        const Subscription stepped = polled.Stepped.subscribe([&] {
            if (stopWhen && stopWhen(polled.scan()))
                polled.stop();
        });
        polled.start();
        EXPECT_TRUE(clock.advanceUntil([&] { return !polled.running(); }, 60 * 60 * 1000));
        EXPECT_FALSE(comm.PortOpen()) << "the scan leaves the port closed";
        return std::make_unique<BusScan>(polled.scan());
    }

    // The requests written at each line setting.
    std::map<std::string, int> requestsPerLine() const
    {
        std::map<std::string, int> count;
        for (const SimulatedLine::Written& w : line.written(Port))
            ++count[lineText(w.settings)];
        return count;
    }

    VirtualClock clock;
    SimulatedLine line{clock};
};

class BusScanOnLine : public ::testing::TestWithParam<std::tuple<Driver, LineUp>> {};

} // namespace

TEST_P(BusScanOnLine, FindsTheModulesOfTheLineUp)
{
    const auto& [driver, lineUp] = GetParam();
    ScanOnLine onLine(lineUp.modules);
    BusScan::Plan plan;
    plan.rates = lineUp.rates.empty() ? BusScan::moduleRates() : lineUp.rates;
    if (lineUp.allParities)
        plan.parities = BusScan::allParities();
    plan.lastStation = lineUp.lastStation;
    const std::unique_ptr<BusScan> scan = onLine.run(driver, plan);

    EXPECT_EQ(found(*scan), lineUp.found);
    EXPECT_EQ(collisions(*scan), lineUp.collisions);
    for (const BusScan::Module& m : scan->modules()) {
        const auto placed = std::find_if(lineUp.modules.begin(), lineUp.modules.end(), [&](const Placed& p) {
            return p.station == m.station && p.rate == m.line.baudRate;
        });
        ASSERT_NE(placed, lineUp.modules.end());
        EXPECT_EQ(m.hardwareId, 0x1000 + (placed - lineUp.modules.begin())) << m.station;
        const std::uint32_t quickest = *std::min_element(placed->delaysMs.begin(), placed->delaysMs.end());
        EXPECT_GE(m.answerTime, std::chrono::milliseconds(quickest)) << m.station;
    }
    for (const auto& [line, count] : onLine.requestsPerLine()) {
        const auto more = lineUp.requests.find(line);
        EXPECT_EQ(count, more == lineUp.requests.end() ? 1 : more->second) << line;
    }
    EXPECT_EQ(onLine.requestsPerLine().size(), plan.rates.size() * plan.parities.size());
}

INSTANTIATE_TEST_SUITE_P(LineUps, BusScanOnLine,
                         ::testing::Combine(::testing::Values(Driver::Polled, Driver::Blocking),
                                            ::testing::ValuesIn(LineUps)),
                         [](const auto& row) {
                             return driverName(std::get<0>(row.param)) + "_" + std::get<1>(row.param).name;
                         });

class BusScanOnLineByDriver : public ::testing::TestWithParam<Driver> {};

// The sweep's wait is set by the slowest module at station 00, timed by the arrival of its reply:
// every silent station waits that long, whether a module answers late at its own station or not.
TEST_P(BusScanOnLineByDriver, EverySilentStationWaitsByTheSlowestModuleAtStationZero)
{
    const struct {
        const char* name;
        std::vector<Placed> modules;
        Micros slowestAtStationZero; // the module's delay beyond the silence before its reply
    } cases[] = {
        {"one 25 ms behind the other", {{3, 9600, Parity::None, {5}}, {7, 9600, Parity::None, {25}}}, 25ms},
        {"answering 5 and 25 ms in turn", {{3, 9600, Parity::None, {5, 25}}, {7, 9600, Parity::None, {5, 25}}}, 5ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanOnLine onLine(c.modules);
        BusScan::Plan plan = at9600();
        plan.lastStation = 12;
        std::vector<Micros> waits; // of the sweep's steps
        const std::unique_ptr<BusScan> scan = onLine.run(GetParam(), plan, [&](const BusScan& s) {
            if (s.current() && s.current()->station != 0)
                waits.push_back(s.current()->wait);
            return false;
        });
        EXPECT_EQ(found(*scan), (std::vector<std::string>{"3 at 9600 8N1", "7 at 9600 8N1"}));
        EXPECT_EQ(collisions(*scan), std::vector<std::string>{});
        // The reply's first byte comes after the module's 3.5 characters, its delay and the byte.
        const Micros turnaround = c.slowestAtStationZero + Char9600 * 7 / 2 + Char9600 - ReplyBegins9600;
        const Micros rule = ReplyBegins9600 + turnaround + turnaround / 4 + 2ms;
        // The port object's polls tell only that a byte came by then: a reply may seem up to a
        // poll later.
        const Micros pollLate = std::chrono::milliseconds(cComm::PollIntervalMs) * 5 / 4;
        ASSERT_EQ(waits.size(), 12u);
        for (const Micros wait : waits) {
            EXPECT_GE(wait, rule - 2ms);
            EXPECT_LE(wait, rule + (GetParam() == Driver::Polled ? pollLate : 2ms));
        }
        if (GetParam() == Driver::Blocking) {
            // A silent station takes its request's line time, its wait and the silence before the
            // next request, to the millisecond of virtual time.
            const std::vector<SimulatedLine::Written>& written = onLine.line.written(Port);
            for (std::size_t i = 1; i + 1 < written.size(); ++i) {
                const int station = written[i].bytes[0];
                if (station == 3 || station == 4 || station == 7 || station == 8)
                    continue; // a reply, or a late one
                const auto took = std::chrono::milliseconds(written[i + 1].atMs - written[i].atMs);
                EXPECT_LE(took, Char9600 * 8 + waits.front() + Char9600 * 7 / 2 + 3ms) << station;
            }
        }
    }
}

// A station written to the station register takes effect at the module's restart: the scan names
// the station that answers, and what the register holds.
TEST_P(BusScanOnLineByDriver, NamesTheStationThatAnswersAndWhatTheRegisterHolds)
{
    ScanOnLine onLine({{3, 9600}});
    ASSERT_EQ(onLine.line.module(Port)->writeRegister(0x001E, 5), ModbusStatus::Ok);
    BusScan::Plan plan = at9600();
    plan.lastStation = 8;
    const std::unique_ptr<BusScan> scan = onLine.run(GetParam(), plan);
    EXPECT_EQ(found(*scan), std::vector<std::string>{"3 at 9600 8N1"});
    ASSERT_EQ(scan->modules().size(), 1u);
    EXPECT_EQ(scan->modules().front().stationRegister, 5);
}

INSTANTIATE_TEST_SUITE_P(Drivers, BusScanOnLineByDriver, ::testing::Values(Driver::Polled, Driver::Blocking),
                         [](const auto& row) { return driverName(row.param); });

class BusScanStop : public ::testing::TestWithParam<Driver> {};

TEST_P(BusScanStop, InTheMiddleOfTheSweepKeepsWhatWasFound)
{
    ScanOnLine onLine({{1, 9600}, {2, 9600}, {200, 9600}});
    BusScan::Plan plan = at9600();
    const std::unique_ptr<BusScan> scan =
        onLine.run(GetParam(), plan, [](const BusScan& s) { return s.currentProgress().station == 100; });
    EXPECT_TRUE(scan->stopped());
    EXPECT_EQ(found(*scan), (std::vector<std::string>{"1 at 9600 8N1", "2 at 9600 8N1"}));
    EXPECT_EQ(onLine.requestsPerLine()["9600 8N1"], 1 + 99);
}

INSTANTIATE_TEST_SUITE_P(Drivers, BusScanStop, ::testing::Values(Driver::Polled, Driver::Blocking),
                         [](const auto& row) { return driverName(row.param); });

namespace {

// The simulated line with a serial driver that takes the low-latency flag, counting the asks.
class LowLatencyLine final : public Sio {
public:
    explicit LowLatencyLine(SimulatedLine& line) : m_line(line) {}
    int asked = 0;

    int sio_lowlatency(int, int mode) override { return asked += mode, 0; }
    int sio_open(int port) override { return m_line.sio_open(port); }
    int sio_close(int port) override { return m_line.sio_close(port); }
    int sio_ioctl(int port, int baud, int mode) override { return m_line.sio_ioctl(port, baud, mode); }
    int sio_flowctrl(int port, int mode) override { return m_line.sio_flowctrl(port, mode); }
    int sio_DTR(int port, int mode) override { return m_line.sio_DTR(port, mode); }
    int sio_RTS(int port, int mode) override { return m_line.sio_RTS(port, mode); }
    int sio_getbaud(int port) override { return m_line.sio_getbaud(port); }
    int sio_SetWriteTimeouts(int port, std::uint32_t ms) override { return m_line.sio_SetWriteTimeouts(port, ms); }
    int sio_GetWriteTimeouts(int port, std::uint32_t& ms) override { return m_line.sio_GetWriteTimeouts(port, ms); }
    int sio_read(int port, std::uint8_t* buf, int len) override { return m_line.sio_read(port, buf, len); }
    int sio_write(int port, const std::uint8_t* buf, int len) override { return m_line.sio_write(port, buf, len); }

private:
    SimulatedLine& m_line;
};

} // namespace

TEST(BlockingBusScan, AsksForLowLatencyAtEachLineSettingWhereTheDriverHasIt)
{
    ScanOnLine onLine({{7, 19200}});
    VirtualLineTime time(onLine.clock);
    {
        BusScan::Plan plan;
        plan.rates = {9600, 19200};
        BusScan scan(plan);
        LowLatencyLine withFlag(onLine.line);
        BlockingBusScan blocking(withFlag, Port, time);
        EXPECT_EQ(blocking.run(scan), BlockingBusScan::End::Done);
        EXPECT_EQ(withFlag.asked, 2);
        EXPECT_TRUE(blocking.lowLatency());
        EXPECT_EQ(found(scan), std::vector<std::string>{"7 at 19200 8N1"});
    }
    BusScan scan(at9600());
    BlockingBusScan blocking(onLine.line, Port, time);
    EXPECT_EQ(blocking.run(scan), BlockingBusScan::End::Done);
    EXPECT_FALSE(blocking.lowLatency()) << "the simulated line has no such flag";
}

namespace {

// A loaded machine's serial driver: of the bytes after each request the first six are read at
// once and the rest 30 ms later, a gap that no UART leaves within a frame.
class LoadedLine final : public Sio {
public:
    LoadedLine(SimulatedLine& line, VirtualClock& clock) : m_line(line), m_clock(clock) {}

    int sio_open(int port) override { return m_line.sio_open(port); }
    int sio_close(int port) override { return m_line.sio_close(port); }
    int sio_ioctl(int port, int baud, int mode) override { return m_line.sio_ioctl(port, baud, mode); }
    int sio_flowctrl(int port, int mode) override { return m_line.sio_flowctrl(port, mode); }
    int sio_DTR(int port, int mode) override { return m_line.sio_DTR(port, mode); }
    int sio_RTS(int port, int mode) override { return m_line.sio_RTS(port, mode); }
    int sio_getbaud(int port) override { return m_line.sio_getbaud(port); }
    int sio_SetWriteTimeouts(int port, std::uint32_t ms) override { return m_line.sio_SetWriteTimeouts(port, ms); }
    int sio_GetWriteTimeouts(int port, std::uint32_t& ms) override { return m_line.sio_GetWriteTimeouts(port, ms); }
    int sio_write(int port, const std::uint8_t* buf, int len) override
    {
        m_readSinceWrite = 0;
        return m_line.sio_write(port, buf, len);
    }
    int sio_read(int port, std::uint8_t* buf, int len) override
    {
        std::uint8_t chunk[256];
        for (int n; (n = m_line.sio_read(port, chunk, static_cast<int>(sizeof chunk))) != 0;) {
            if (n < 0)
                return n;
            m_held.insert(m_held.end(), chunk, chunk + n);
        }
        if (m_clock.elapsed() < m_heldUntil)
            return 0;
        std::size_t count = std::min(m_held.size(), static_cast<std::size_t>(len));
        if (m_readSinceWrite < FirstPart)
            count = std::min(count, FirstPart - m_readSinceWrite);
        std::copy_n(m_held.begin(), count, buf);
        m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(count));
        if (m_readSinceWrite < FirstPart && (m_readSinceWrite += count) == FirstPart)
            m_heldUntil = m_clock.elapsed() + 30;
        return static_cast<int>(count);
    }

private:
    static constexpr std::size_t FirstPart = 6;
    SimulatedLine& m_line;
    VirtualClock& m_clock;
    ByteArray m_held;
    std::size_t m_readSinceWrite = 0;
    std::uint64_t m_heldUntil = 0;
};

} // namespace

// A reply that a loaded machine's driver hands on in two parts is one module's, not a collision:
// its rest is waited for even after the step would have stopped listening.
TEST(BlockingBusScan, AReplyHandedOnInTwoPartsIsAFind)
{
    ScanOnLine onLine({{7, 9600}});
    VirtualLineTime time(onLine.clock);
    LoadedLine loaded(onLine.line, onLine.clock);
    BusScan scan(at9600());
    BlockingBusScan blocking(loaded, Port, time);
    EXPECT_EQ(blocking.run(scan), BlockingBusScan::End::Done);
    EXPECT_EQ(found(scan), std::vector<std::string>{"7 at 9600 8N1"});
    EXPECT_EQ(collisions(scan), std::vector<std::string>{});
    EXPECT_EQ(onLine.requestsPerLine(), (std::map<std::string, int>{{"9600 8N1", 2}})) << "no sweep";
}

TEST(BlockingBusScan, APortThatDoesNotOpenEndsTheScan)
{
    VirtualClock clock;
    SimulatedLine line(clock);
    VirtualLineTime time(clock);
    BusScan scan(at9600());
    BlockingBusScan blocking(line, Port, time);
    EXPECT_EQ(blocking.run(scan), BlockingBusScan::End::PortFailed);
    EXPECT_TRUE(scan.stopped());
}

// The window's scan goes at the pace of the port object's polls; the time left says so.
TEST(PolledBusScan, TheTimeLeftAtTheStartOfTheSweepIsTheTimeItTakes)
{
    ScanOnLine onLine({{1, 9600}, {2, 9600}});
    BusScan::Plan plan = at9600();
    plan.lastStation = 50;
    std::optional<std::uint64_t> sweepStart;
    Micros leftThen{0};
    VirtualTimer pollTimer(onLine.clock);
    cComm comm(onLine.line, onLine.clock);
    comm.InitObject(pollTimer);
    PolledBusScan polled(comm, pollTimer, onLine.clock, Port, plan);
    const Subscription stepped = polled.Stepped.subscribe([&] {
        if (!sweepStart && polled.scan().currentProgress().station == 1) {
            sweepStart = onLine.clock.elapsed();
            leftThen = polled.scan().currentProgress().left;
        }
    });
    polled.start();
    ASSERT_TRUE(onLine.clock.advanceUntil([&] { return !polled.running(); }, 60 * 1000));
    ASSERT_TRUE(sweepStart);
    const auto took = std::chrono::milliseconds(onLine.clock.elapsed() - *sweepStart);
    // The two stations that answer take a poll or two more than a silent one.
    EXPECT_GE(took, leftThen);
    EXPECT_LE(took, leftThen + 4 * std::chrono::milliseconds(cComm::PollIntervalMs));
    EXPECT_EQ(found(polled.scan()), (std::vector<std::string>{"1 at 9600 8N1", "2 at 9600 8N1"}));
}
