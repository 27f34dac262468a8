#pragma once

#include "recorder/BackgroundSender.h"
#include "modbus/Exchange.h"
#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"
#include "recorder/Sampler.h"
#include "sim/SimulatedLine.h"
#include "core/VirtualTime.h"
#include "serial/cComm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The recorder's sampler on a simulated module at COM1 (station 1, 9600 8 N 1, no drift), through
// an exchange as the window has it, on virtual time. What the exchange reports is kept.
class SamplingLine : public ::testing::Test {
public: // for the set-ups of the test tables

    static constexpr int Port = 1;

    void SetUp() override
    {
        ModuleConfig config;
        config.drift = false;
        module = &line.attachModule(Port, config);
        comm.InitObject(pollTimer);
        ASSERT_EQ(comm.OpenComm(Port, 9600, 0, 0), cComm::OpenOk);
        subscriptions.push_back(exchange.MonitorEntry.subscribe([this](const std::string& e) { monitor.push_back(e); }));
        subscriptions.push_back(exchange.TrafficSeen.subscribe([this](const Exchange::Traffic& t) {
            if (t.kind == Exchange::Traffic::Kind::Sent)
                sent.push_back({clock.elapsed(), t.bytes, std::exchange(exchangeFree, false)});
        }));
        subscriptions.push_back(exchange.Settled.subscribe([this] {
            settledAt.push_back(clock.elapsed());
            exchangeFree = true;
        }));
        subscriptions.push_back(sampler.SampleTaken.subscribe([this](const Recorder::Sample& s) { samples.push_back(s); }));
        subscriptions.push_back(sampler.SampleSkipped.subscribe([this](Recorder::Sampler::Skip s) { skips.push_back(s); }));
    }

    // A button's request as the window sends it: monitored, its answer recorded.
    void press(std::string_view hexWithoutCrc)
    {
        exchange.Send({WithCrc(hexWithoutCrc), 1, true, [this](const ByteArray& reply) { buttonAnswers.push_back(reply); },
                       [this](const Exchange::Problem& p) { buttonProblems.push_back(p.kind); }});
    }

    struct Sent {
        std::uint64_t atMs;
        ByteArray frame;
        bool exchangeWasFree; // every request before it had settled
    };

    VirtualClock clock;
    SimulatedLine line{clock};
    Mv48tModel* module = nullptr;
    VirtualTimer pollTimer{clock};
    VirtualTimer replyTimer{clock};
    VirtualTimer timeoutTimer{clock};
    VirtualTimer kickTimer{clock};
    VirtualTimer periodTimer{clock};
    cComm comm{line, clock};
    Exchange exchange{comm, replyTimer, timeoutTimer, [] { return true; }};

    std::optional<std::uint8_t> station = 1;
    Device::ChannelResolution resolution = Device::ChannelResolution::Tenths;
    BackgroundSender sender{[this] { return &exchange; }, [this] { return comm.PortOpen(); }, kickTimer};
    Recorder::Sampler sampler{sender, [this] { return comm.PortOpen(); }, periodTimer,
                              {[this] { return station; }, [this] { return resolution; },
                               [this] { return static_cast<std::int64_t>(clock.elapsed()); }}};

    std::vector<Subscription> subscriptions;
    std::vector<std::string> monitor;
    std::vector<Sent> sent;
    std::vector<std::uint64_t> settledAt;
    bool exchangeFree = true;
    std::vector<Recorder::Sample> samples;
    std::vector<Recorder::Sampler::Skip> skips;
    std::vector<ByteArray> buttonAnswers;
    std::vector<Exchange::Problem::Kind> buttonProblems;
};
