/*
 * Joins a sampler, an exchange, a port object and a simulated module so that tests can read what
 * happened from plain vectors. The sampler's requests reach the exchange through the sender, a
 * button's come straight from press, and both go out over the same port. SetUp opens the port and
 * subscribes handlers that note sent frames, samples and skips. The four timers share one clock,
 * so a test advances that clock to make polls, timeouts and periods happen.
 */
#pragma once

#include "core/VirtualTime.h"
#include "modbus/Exchange.h"
#include "modbus/FrameCodec.h"
#include "recorder/BackgroundSender.h"
#include "recorder/Sampler.h"
#include "serial/cComm.h"
#include "sim/SimulatedLine.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The recorder's sampler on a simulated module at COM1 (station 1, 9600 8 N 1, no drift), through
// an exchange as the window has it, on virtual time.
class SamplingLine : public ::testing::Test {
public: // for the set-ups of the test tables

    static constexpr int Port = 1;

    void SetUp() override
    {
        ModuleConfig config;
        config.drift = false;
        module = &line.attachModule(Port, config);
        comm.InitObject(pollTimer);
        // The poll timer must be bound before this, since opening the port starts it. A failed
        // assertion here ends SetUp, and the test body is then not run.
        ASSERT_EQ(comm.OpenComm(Port, 9600, 0, 0), cComm::OpenOk);
        // The count of requests on the line already includes the frame being reported, so 1 means
        // alone and 2 means another is still waiting.
        subscriptions.push_back(exchange.TrafficSeen.subscribe([this](const Exchange::Traffic& t) {
            if (t.kind == Exchange::Traffic::Kind::Sent)
                sent.push_back({clock.elapsed(), t.bytes, exchange.requestsOnLine() == 1});
        }));
        subscriptions.push_back(
            sampler.SampleTaken.subscribe([this](const Recorder::Sample& s) { samples.push_back(s); }));
        subscriptions.push_back(
            sampler.SampleSkipped.subscribe([this](Recorder::Sampler::Skip s) { skips.push_back(s); }));
    }

    // A button's request as the window sends it: monitored, its answer recorded.
    void press(std::string_view hexWithoutCrc)
    {
        // The checksum is appended here, so callers pass the frame's hex digits without it.
        Exchange::Request request{WithCrc(hexWithoutCrc), 1};
        request.done = [this](const Exchange::Outcome& outcome) {
            if (outcome.kind == Exchange::Outcome::Kind::Answer)
                buttonAnswers.push_back(outcome.reply);
            else
                buttonFailures.push_back(outcome);
        };
        exchange.send(std::move(request));
    }

    struct Sent {
        std::uint64_t atMs;
        ByteArray frame;
        bool aloneOnLine; // no other request waited for its reply
    };

    // Members are built in this order and destroyed in reverse: the clock comes first because the
    // line, the timers, the port and the exchange hold on to it.
    VirtualClock clock;
    SimulatedLine line{clock};
    Mv48tModel* module = nullptr;
    VirtualTimer pollTimer{clock};
    VirtualTimer replyTimer{clock};
    VirtualTimer timeoutTimer{clock};
    VirtualTimer periodTimer{clock};
    cComm comm{line, clock};
    Exchange exchange{comm, clock, replyTimer, timeoutTimer};

    // The sampler gets this through a function, so a test can change it, or empty it for no
    // station, after the fixture is built.
    std::optional<std::uint8_t> station = 1;
    Device::ChannelResolution resolution = Device::ChannelResolution::Tenths;
    BackgroundSender sender{[this] { return &exchange; }};
    Recorder::Sampler sampler{sender,
                              [this] { return comm.PortOpen(); },
                              periodTimer,
                              {[this] { return station; }, [this] { return resolution; },
                               [this] { return static_cast<std::int64_t>(clock.elapsed()); }}};

    std::vector<Subscription> subscriptions;
    std::vector<Sent> sent;
    std::vector<Recorder::Sample> samples;
    std::vector<Recorder::Sampler::Skip> skips;
    std::vector<ByteArray> buttonAnswers;
    std::vector<Exchange::Outcome> buttonFailures;
};
