// The configuration steps against the module model: what they ask, and what they make of a module
// that refuses, falls silent or answers otherwise.

#include "cli/ReadPlan.h"
#include "cli/Values.h"
#include "config/ApplyProfile.h"
#include "config/ProductionLine.h"
#include "config/ReadAll.h"
#include "core/VirtualTime.h"
#include "modbus/FrameCodec.h"
#include "sim/Mv48tModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using Config::Outcome;
using Device::Family;
using Device::Param;

Outcome noReply() { return {Outcome::Kind::Failed, {}, Modbus::Error{Modbus::Error::Kind::NoReply, {}, 0, {}}}; }

// What the module answers to a request (no CRC): its reply, or no reply when it keeps silent.
Outcome askModule(Mv48tModel& module, const ByteArray& request)
{
    ByteArray frame = request;
    appendCrc(frame);
    const ByteArray reply = module.handleRequest(frame);
    return reply.empty() ? noReply() : Outcome{Outcome::Kind::Answer, reply, std::nullopt};
}

// Runs the step to its end, each request answered by `answer`; the requests asked.
std::vector<ByteArray> drive(Config::Step& step, const std::function<Outcome(const ByteArray&)>& answer)
{
    std::vector<ByteArray> asked;
    while (const auto request = step.next()) {
        asked.push_back(*request);
        step.take(answer(*request));
        EXPECT_LT(asked.size(), 500u);
        if (asked.size() >= 500)
            break;
    }
    return asked;
}

std::uint16_t firstRegister(const ByteArray& request)
{
    return static_cast<std::uint16_t>(request[2] << 8 | request[3]);
}
std::uint16_t registerCount(const ByteArray& request)
{
    return static_cast<std::uint16_t>(request[4] << 8 | request[5]);
}

class Steps : public ::testing::Test {
public:
    Outcome fromModule(const ByteArray& request) { return askModule(module, request); }

    VirtualClock clock;
    Mv48tModel module{clock, [] {
                          ModuleConfig config;
                          config.drift = false;
                          return config;
                      }()};
};

TEST_F(Steps, ReadAllAsksARefusedBlockAgainRowByRow)
{
    // A module that takes no read across rows.
    const auto refusesBlocks = [&](const ByteArray& request) {
        if (registerCount(request) > 1)
            return Outcome{Outcome::Kind::Answer,
                           [&] {
                               ByteArray reply{request[0], 0x83, 0x02};
                               appendCrc(reply);
                               return reply;
                           }(),
                           std::nullopt};
        return fromModule(request);
    };
    const std::vector<Device::Parameter> all = Cli::Expand("all");
    Config::ReadAll read(all, 1, Device::ChannelResolution::Tenths);
    const std::vector<ByteArray> asked = drive(read, refusesBlocks);

    EXPECT_TRUE(read.complete());
    // Each block once, and each row of a block of several once more on its own.
    std::size_t expected = 0;
    for (const Cli::ReadBlock& block : Cli::PlanReads(all, 1, Device::ChannelResolution::Tenths))
        expected += 1 + (block.parameters.size() > 1 ? block.parameters.size() : 0);
    EXPECT_EQ(asked.size(), expected);
    const auto& results = read.results();
    const auto type = std::find_if(results.begin(), results.end(), [](const Config::ReadResult& r) {
        return r.parameter == Param("offset", Family::Channel, 2);
    });
    ASSERT_NE(type, results.end());
    EXPECT_EQ(Cli::ValueText(type->value), "0.0");
    EXPECT_EQ(read.progress().done, asked.size());
    EXPECT_EQ(read.progress().planned, asked.size());
}

TEST_F(Steps, ReadAllStopsAtAModuleThatNeverAnswersAndGoesOnPastOneSilentBlock)
{
    const std::vector<Device::Parameter> all = Cli::Expand("all");
    Config::ReadAll silent(all, 1, Device::ChannelResolution::Tenths);
    EXPECT_EQ(drive(silent, [](const ByteArray&) { return noReply(); }).size(), 1u);
    EXPECT_FALSE(silent.moduleAnswered());
    for (const Config::ReadResult& r : silent.results())
        EXPECT_EQ(r.state, Config::ReadResult::State::NoReply) << r.parameter.name();

    // The relays' limits go unanswered; everything else is read.
    Config::ReadAll partly(all, 1, Device::ChannelResolution::Tenths);
    drive(partly, [&](const ByteArray& request) {
        return firstRegister(request) == Reg::RelayUpper ? noReply() : fromModule(request);
    });
    for (const Config::ReadResult& r : partly.results())
        EXPECT_EQ(r.state, r.parameter.row->field == "high" ? Config::ReadResult::State::NoReply
                                                            : Config::ReadResult::State::Read)
            << r.parameter.name();
}

TEST_F(Steps, ApplyWritesWhatDiffersReadsEachBackAndGoesOnPastARefusal)
{
    const std::vector<Cli::Assignment> profile = {
        {Param("type", Family::Channel, 0), 0x10},    // differs
        {Param("enable", Family::Channel, 1), 1},     // held already
        {Param("high", Family::Relay, 0), 900},       // refused by this module
        {Param("offset", Family::Channel, 3), 0xFFF6} // differs: -1.0
    };
    const auto refusesLimits = [&](const ByteArray& request) {
        if (request[1] == 0x06 && firstRegister(request) == Reg::RelayUpper) {
            ByteArray reply{request[0], 0x86, 0x03};
            appendCrc(reply);
            return Outcome{Outcome::Kind::Answer, reply, std::nullopt};
        }
        return fromModule(request);
    };
    Config::ApplyProfile apply(profile, 1, Device::ChannelResolution::Tenths, false);
    const std::vector<ByteArray> asked = drive(apply, refusesLimits);

    using State = Config::WriteResult::State;
    const auto& results = apply.results();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].state, State::Verified);
    EXPECT_EQ(results[1].state, State::Unchanged);
    EXPECT_EQ(results[2].state, State::Refused);
    EXPECT_EQ(results[2].exceptionCode, 3);
    EXPECT_EQ(results[3].state, State::Verified);
    EXPECT_FALSE(apply.succeeded());
    EXPECT_EQ(apply.written(), 2u);
    EXPECT_EQ(module.readRegister(Reg::InputType), 0x10);
    EXPECT_EQ(module.readRegister(Reg::Offset + 3), 0xFFF6);
    // The reads of the four, then a write and its read back for each but the one held.
    std::size_t writes = 0;
    for (const ByteArray& r : asked)
        writes += r[1] == 0x06 ? 1 : 0;
    EXPECT_EQ(writes, 3u);
    EXPECT_EQ(apply.progress().done, asked.size());
}

// A profile's code outside the register map (a dump's null value) goes only to a module that holds
// it already: to any other, the window and the production line write nothing of the profile, as
// mv48t apply does without --force; a baud code the module could not be reached at never goes.
TEST_F(Steps, ApplyWritesNoCodeOutsideTheMapThatTheModuleDoesNotHold)
{
    using State = Config::WriteResult::State;
    const struct {
        const char* name;
        Cli::Assignment outside;
        // clang-format off
    } cases[] = {
        {"a baud code beyond its list", {Param("baud"), 99}},
        {"a relay mode beyond its list", {Param("mode", Family::Relay, 0), 7}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Cli::Assignment> profile = {{Param("type", Family::Channel, 0), 0x10}, c.outside};
        Config::ApplyProfile apply(profile, 1, Device::ChannelResolution::Tenths, false);
        const std::vector<ByteArray> asked = drive(apply, [&](const ByteArray& r) { return fromModule(r); });
        EXPECT_TRUE(std::none_of(asked.begin(), asked.end(), [](const ByteArray& r) { return r[1] == 0x06; }));
        EXPECT_EQ(apply.results()[1].state, State::OutsideMap);
        EXPECT_FALSE(apply.succeeded());
        EXPECT_EQ(module.readRegister(Reg::InputType), 0x00) << "nothing of the profile written";
    }
}

TEST_F(Steps, ApplyTellsAValueThatReadsBackOtherwiseAndStopsWhereTheModuleFallsSilent)
{
    const std::vector<Cli::Assignment> profile = {{Param("low", Family::Relay, 1), 50},
                                                  {Param("low", Family::Relay, 2), 60}};
    // The write is echoed but not stored.
    const auto forgets = [&](const ByteArray& request) {
        if (request[1] == 0x06) {
            ByteArray echo = request;
            appendCrc(echo);
            return Outcome{Outcome::Kind::Answer, echo, std::nullopt};
        }
        return fromModule(request);
    };
    Config::ApplyProfile forgetful(profile, 1, Device::ChannelResolution::Tenths, false);
    drive(forgetful, forgets);
    EXPECT_EQ(forgetful.results()[0].state, Config::WriteResult::State::Differs);
    ASSERT_TRUE(forgetful.results()[0].readBack);
    EXPECT_EQ(Cli::ValueText(*forgetful.results()[0].readBack), "0.0");

    bool wrote = false;
    Config::ApplyProfile gone(profile, 1, Device::ChannelResolution::Tenths, false);
    drive(gone, [&](const ByteArray& request) {
        if (request[1] == 0x06)
            wrote = true;
        return wrote ? noReply() : fromModule(request);
    });
    EXPECT_EQ(gone.results()[0].state, Config::WriteResult::State::NoReply);
    EXPECT_EQ(gone.results()[1].state, Config::WriteResult::State::Pending);
}

// The production line, its actions carried out against the module: requests answered by the module
// when the PC's line settings are its own, waits on the clock.
class Production : public Steps {
protected:
    using Action = Config::ProductionLine::Action;

    static Config::ProductionLine::Plan plan()
    {
        Config::ProductionLine::Plan p;
        p.profile = {{Param("baud"), 6}, {Param("type", Family::Channel, 0), 0x10}};
        p.firstStation = 5;
        p.restartCode = FactoryCode::Restart;
        return p;
    }
    // Carries out actions until the line holds; the line settings it asked for, in order.
    std::vector<LineSettings> run(Config::ProductionLine& line, const std::function<Outcome(const ByteArray&)>& answer)
    {
        std::vector<LineSettings> used;
        for (int i = 0; i < 1000; ++i) {
            const Action a = line.next();
            switch (a.kind) {
            case Action::Kind::Send: line.take(pcLine == module.lineSettings() ? answer(a.request) : noReply()); break;
            case Action::Kind::Wait: clock.advance(static_cast<std::uint64_t>(a.waitMs)); break;
            case Action::Kind::UseLine:
                pcLine = a.line;
                used.push_back(a.line);
                break;
            case Action::Kind::Log: rows.push_back(a.row); break;
            case Action::Kind::Hold: return used;
            }
            if (stopWhen && stopWhen())
                return used;
        }
        ADD_FAILURE() << "the line never held";
        return used;
    }

    LineSettings pcLine;
    std::vector<Config::ProductionLine::LogRow> rows;
    std::function<bool()> stopWhen;
};

TEST_F(Production, AModuleIsConfiguredConfirmedAtItsNewSettingsAndTheLineSetBack)
{
    auto p = plan();
    p.count = 1;
    Config::ProductionLine line(p, {});
    const std::vector<LineSettings> used = run(line, [&](const ByteArray& r) { return fromModule(r); });
    EXPECT_EQ(line.state(), Config::ProductionLine::State::Finished);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].hardwareId, 0x3A7C);
    EXPECT_EQ(rows[0].station, 5);
    EXPECT_FALSE(rows[0].fault);
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].baudRate, 19200);
    EXPECT_EQ(used[1], LineSettings{});
    EXPECT_EQ(module.station(), 5);
    EXPECT_EQ(module.lineSettings().baudRate, 19200);
}

TEST_F(Production, WhatGoesWrongAfterTheRestartIsTold)
{
    using Kind = Config::ProductionLine::Fault::Kind;
    struct Case {
        const char* name;
        std::function<Outcome(Steps&, const ByteArray&)> answer;
        Kind fault;
    };
    const Case cases[] = {
        {"silent at the new station",
         [](Steps& s, const ByteArray& r) { return r[0] == 5 ? noReply() : s.fromModule(r); }, Kind::NotAtNewStation},
        {"another module there",
         [](Steps& s, const ByteArray& r) {
             Outcome o = s.fromModule(r);
             if (r[0] == 5 && o.kind == Outcome::Kind::Answer && firstRegister(r) == Reg::HardwareId) {
                 o.reply = {5, 0x03, 0x02, 0x12, 0x34};
                 appendCrc(o.reply);
             }
             return o;
         },
         Kind::OtherModule},
        {"the restart refused",
         [](Steps& s, const ByteArray& r) {
             if (r[1] == 0x06 && firstRegister(r) == Reg::Restart) {
                 ByteArray reply{r[0], 0x86, 0x03};
                 appendCrc(reply);
                 return Outcome{Outcome::Kind::Answer, reply, std::nullopt};
             }
             return s.fromModule(r);
         },
         Kind::RestartRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module.replaceBy({});
        pcLine = {};
        Config::ProductionLine line(plan(), {});
        const std::vector<LineSettings> used = run(line, [&](const ByteArray& r) { return c.answer(*this, r); });
        ASSERT_EQ(line.state(), Config::ProductionLine::State::Failed);
        ASSERT_TRUE(line.fault());
        EXPECT_EQ(line.fault()->kind, c.fault);
        // Whatever happened, the PC is back at the factory settings for the retry.
        EXPECT_EQ(pcLine, LineSettings{});
    }
}

TEST_F(Production, TheSameModuleIsNeverTakenTwiceAndALoggedOneIsLeftAlone)
{
    auto p = plan();
    p.profile = {{Param("type", Family::Channel, 0), 0x10}};
    p.firstStation = 1; // the module keeps answering at the factory station
    Config::ProductionLine line(p, {0x3A7D});
    stopWhen = [&] { return clock.elapsed() > 60000; };
    run(line, [&](const ByteArray& r) { return fromModule(r); });
    ASSERT_EQ(rows.size(), 1u) << "configured once, however long it stays";
    EXPECT_EQ(line.state(), Config::ProductionLine::State::WaitingForRemoval);

    // The next module is one the log holds: reported, and nothing written to it.
    module.replaceBy([] {
        ModuleConfig c;
        c.hardwareId = 0x3A7D;
        return c;
    }());
    int writes = 0;
    stopWhen = [&] { return clock.elapsed() > 120000; };
    run(line, [&](const ByteArray& r) {
        writes += r[1] == 0x06 ? 1 : 0;
        return fromModule(r);
    });
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(line.alreadyLogged(), 0x3A7D);
    EXPECT_EQ(rows.size(), 1u);
}

} // namespace
