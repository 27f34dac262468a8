#include "recorder/BoundedSeries.h"
#include "recorder/SampleStats.h"
#include "tests/recorder/SamplingLine.h"

#include <functional>

using Recorder::PointStatus;
using Recorder::Sample;

namespace {

constexpr PointStatus V = PointStatus::Value;
constexpr PointStatus E = PointStatus::SensorError;
constexpr PointStatus T = PointStatus::NoReply;

std::vector<PointStatus> statuses(const Sample& sample)
{
    std::vector<PointStatus> all;
    for (const auto& point : sample.points)
        all.push_back(point.status);
    return all;
}

// Each sample starts one period after the one before, and reads the channels, then the module.
class SamplerPeriod : public SamplingLine, public ::testing::WithParamInterface<int> {};

TEST_P(SamplerPeriod, SamplesStartOnePeriodApart)
{
    const int period = GetParam();
    sampler.setPeriodMs(period);
    sampler.start();
    // A sample takes two requests of 500 ms each at 9600 baud (poll, silence, reply delay).
    clock.advance(5 * static_cast<std::uint64_t>(period) + 1000);

    ASSERT_EQ(samples.size(), 6u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i].timeMs, static_cast<std::int64_t>(i) * period);
        EXPECT_EQ(statuses(samples[i]), (std::vector{V, V, V, V, V}));
        EXPECT_DOUBLE_EQ(samples[i].points[0].value, 23.5);
        EXPECT_DOUBLE_EQ(samples[i].points[Recorder::ModuleLine].value, 31.0);
    }
    ASSERT_GE(sent.size(), 12u); // at 1 s the seventh sample has just begun
    for (std::size_t i = 0; i < 12; i += 2) {
        EXPECT_EQ(sent[i].frame, WithCrc("01 03 00 28 00 04"));
        EXPECT_EQ(sent[i + 1].frame, WithCrc("01 03 00 20 00 01"));
    }
    EXPECT_TRUE(skips.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryPeriod, SamplerPeriod, ::testing::ValuesIn(Recorder::Sampler::PeriodsMs),
                         [](const auto& row) { return std::to_string(row.param) + "ms"; });

TEST_F(SamplingLine, TheSamplesAreReadAtTheResolutionAskedForAtTheirStart)
{
    resolution = Device::ChannelResolution::Hundredths;
    sampler.start();
    ASSERT_TRUE(clock.advanceUntil([&] { return samples.size() == 1; }, 2000));
    resolution = Device::ChannelResolution::Tenths;
    ASSERT_TRUE(clock.advanceUntil([&] { return samples.size() == 2; }, 3000));

    EXPECT_EQ(sent[0].frame, WithCrc("01 03 02 A8 00 08"));
    EXPECT_DOUBLE_EQ(samples[0].points[1].value, 24.10);
    EXPECT_EQ(samples[0].resolution, Device::ChannelResolution::Hundredths);
    EXPECT_EQ(sent[2].frame, WithCrc("01 03 00 28 00 04"));
    EXPECT_EQ(samples[1].resolution, Device::ChannelResolution::Tenths);
}

TEST_F(SamplingLine, StoppedItSendsNothingMoreAndAStartBeginsAtOnce)
{
    sampler.start();
    clock.advance(300); // the channels request waits for its reply
    sampler.stop();
    clock.advance(10000);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(sent.size(), 1u);

    sampler.start();
    EXPECT_EQ(sent.size(), 2u);
    clock.advance(1500);
    EXPECT_EQ(samples.size(), 1u);
}

// A button pressed at any moment of a sample's cycle goes out at once; the sample's requests
// wait until the exchange is free, and the button's answer is its own.
struct PressCase {
    const char* name;
    std::uint64_t atMs; // since the start, the first sample at 0 and the next at 2000
};

class ButtonPress : public SamplingLine, public ::testing::WithParamInterface<PressCase> {};

TEST_P(ButtonPress, GoesFirstAndTheSampleFollows)
{
    sampler.start();
    clock.advance(GetParam().atMs);
    const std::size_t sentBefore = sent.size();
    press("01 03 00 1E 00 01");
    ASSERT_EQ(sent.size(), sentBefore + 1);
    const ByteArray button = sent.back().frame;
    clock.advance(6000 - GetParam().atMs);

    ASSERT_EQ(buttonAnswers.size(), 1u);
    EXPECT_EQ(buttonAnswers[0], WithCrc("01 03 02 00 01"));
    EXPECT_TRUE(buttonFailures.empty());
    // Every request of the sampler went out with the line free; the button's as it was pressed.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i != sentBefore) {
            EXPECT_TRUE(sent[i].aloneOnLine) << "request " << i << " overlapped the one before it";
        }
    }
    // The first sampler request after the press waited for the button's answer.
    ASSERT_GT(sent.size(), sentBefore + 1);
    EXPECT_NE(sent[sentBefore + 1].frame, button);
    EXPECT_GT(sent[sentBefore + 1].atMs, GetParam().atMs + 300);
    // Every sample is whole: nothing was lost to the button.
    ASSERT_EQ(samples.size(), 3u);
    for (const Sample& sample : samples)
        EXPECT_EQ(statuses(sample), (std::vector{V, V, V, V, V}));
}

INSTANTIATE_TEST_SUITE_P(AtEveryStep, ButtonPress,
                         ::testing::Values(PressCase{"WhileTheChannelsRequestWaitsForItsReply", 100},
                                           PressCase{"WhileTheChannelsReplyWaitsToBeTaken", 350},
                                           PressCase{"WhileTheModuleRequestIsOnTheLine", 700},
                                           PressCase{"BetweenSamples", 1500},
                                           PressCase{"JustBeforeASampleIsDue", 1990}),
                         [](const auto& row) { return std::string(row.param.name); });

// Readings without a value are gaps with their reason, and counted: sensor errors by channel,
// timeouts and failures by request (one for the channels, one for the module).
struct GapCase {
    const char* name;
    std::function<void(SamplingLine&)> prepare;
    std::vector<PointStatus> expected;
    int sensorErrorsPerSample;
    int noRepliesPerSample;
};

class Gaps : public SamplingLine, public ::testing::WithParamInterface<GapCase> {};

TEST_P(Gaps, BecomeGapsWithTheirReasonAndAreCounted)
{
    GetParam().prepare(*this);
    Recorder::SampleStats stats;
    Recorder::TrendLines lines(3600000);
    const Subscription feed = sampler.SampleTaken.subscribe([&](const Sample& s) {
        stats.add(s);
        lines.add(s);
    });
    sampler.start();
    ASSERT_TRUE(clock.advanceUntil([&] { return samples.size() == 3; }, 20000));

    for (const Sample& sample : samples)
        EXPECT_EQ(statuses(sample), GetParam().expected);
    EXPECT_EQ(stats.samples(), 3);
    EXPECT_EQ(stats.sensorErrors(), 3 * GetParam().sensorErrorsPerSample);
    EXPECT_EQ(stats.noReplies(), 3 * GetParam().noRepliesPerSample);
    for (int chartLine = 0; chartLine < Recorder::LineCount; ++chartLine) {
        SCOPED_TRACE(chartLine);
        const bool gap = GetParam().expected[static_cast<std::size_t>(chartLine)] != V;
        EXPECT_EQ(stats.line(chartLine).gaps(), gap ? 3 : 0);
        EXPECT_EQ(stats.line(chartLine).mean().has_value(), !gap);
        // A line with nothing but gaps holds one gap and no value; no zero stands in for one.
        for (const auto& point : lines.line(chartLine).points())
            EXPECT_EQ(point.gap, gap);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OfEveryKind, Gaps,
    // clang-format off
    ::testing::Values(
        GapCase{"AnOpenSensor", [](SamplingLine& f) { f.module->setSensorOpen(1, true); }, {V, E, V, V, V}, 1, 0},
        GapCase{"AnOpenSensorInHundredths",
                [](SamplingLine& f) {
                    f.module->setSensorOpen(3, true);
                    f.resolution = Device::ChannelResolution::Hundredths;
                },
                {V, V, V, E, V}, 1, 0},
        GapCase{"EverySensorOpen",
                [](SamplingLine& f) {
                    for (int ch = 0; ch < 4; ++ch)
                        f.module->setSensorOpen(ch, true);
                },
                {E, E, E, E, V}, 4, 0},
        GapCase{"AStationThatDoesNotAnswer", [](SamplingLine& f) { f.station = 9; }, {T, T, T, T, T}, 0, 2},
        GapCase{"NoModuleOnTheLine", [](SamplingLine& f) { f.line.detachModule(SamplingLine::Port); },
                {T, T, T, T, T}, 0, 2}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SamplingLine, AGapBetweenValuesSplitsTheLineAndTheValuesResume)
{
    Recorder::TrendLines lines(3600000);
    const Subscription feed = sampler.SampleTaken.subscribe([&](const Sample& s) { lines.add(s); });
    sampler.start();
    ASSERT_TRUE(clock.advanceUntil([&] { return samples.size() == 2; }, 5000));
    module->setSensorOpen(0, true);
    ASSERT_TRUE(clock.advanceUntil([&] { return samples.size() == 4; }, 5000));
    module->setSensorOpen(0, false);
    ASSERT_TRUE(clock.advanceUntil([&] { return samples.size() == 6; }, 5000));

    std::vector<bool> gaps;
    for (const auto& point : lines.line(0).points())
        gaps.push_back(point.gap);
    // Two samples' gaps collapse into one point between the values.
    EXPECT_EQ(gaps, (std::vector<bool>{false, false, true, false, false}));
    for (const auto& point : lines.line(1).points())
        EXPECT_FALSE(point.gap);
}

TEST_F(SamplingLine, WithoutAPortOrAStationAPeriodPassesWithoutASample)
{
    station.reset();
    sampler.start();
    clock.advance(2500);
    station = 1;
    comm.CloseComm();
    clock.advance(2000);
    EXPECT_EQ(skips, (std::vector{Recorder::Sampler::Skip::NoStation, Recorder::Sampler::Skip::NoStation,
                                  Recorder::Sampler::Skip::NoPort}));
    EXPECT_TRUE(samples.empty());
    EXPECT_TRUE(sent.empty());
}

} // namespace
