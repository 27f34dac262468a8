#pragma once

#include "core/Event.h"
#include "core/WindowTimer.h"
#include "device/RegisterMap.h"
#include "recorder/BackgroundSender.h"
#include "recorder/Sample.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace Recorder {

// Takes a sample every period while it runs: one read of the four channel temperatures, then one
// of the module's temperature, through the background sender. The first sample is taken at the
// start. A period that ends while a sample is still on its way (a button went first, a reply timed
// out) has the next sample follow it at once; periods are never stacked up.
class Sampler {
public:
    static constexpr std::array<int, 6> PeriodsMs = {1000, 2000, 5000, 10000, 30000, 60000};
    static constexpr int DefaultPeriodMs = 2000;

    // What a sample is built from, asked for at the moment it starts.
    struct Source {
        std::function<std::optional<std::uint8_t>()> station; // nullopt: no usable station address
        std::function<Device::ChannelResolution()> resolution;
        std::function<std::int64_t()> nowMs; // local wall clock
    };

    // Why a period passed without a sample.
    enum class Skip { NoPort, NoStation };

    Sampler(BackgroundSender& sender, std::function<bool()> maySend, WindowTimer& periodTimer, Source source);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    void start();
    // A sample on its way is dropped.
    void stop();
    bool running() const { return m_running; }

    // Takes effect at once: the next sample is one new period from now.
    void setPeriodMs(int ms);
    int periodMs() const { return m_periodMs; }

    Event<const Sample&> SampleTaken;
    Event<Skip> SampleSkipped;

private:
    void onPeriod();
    void begin();
    void channelsDone(std::uint64_t run, const BackgroundSender::Outcome& outcome);
    void moduleDone(std::uint64_t run, const BackgroundSender::Outcome& outcome);
    void finish();

    BackgroundSender& m_sender;
    std::function<bool()> m_maySend;
    WindowTimer& m_timer;
    Source m_source;
    Subscription m_tick;

    int m_periodMs = DefaultPeriodMs;
    bool m_running = false;
    std::uint64_t m_run = 0; // a new number per sample and per stop: late outcomes of older ones are ignored
    bool m_inProgress = false;
    bool m_overdue = false;
    Sample m_sample;
    ByteArray m_channelsRequest;
    ByteArray m_moduleRequest;
};

// A reading of a read reply as a sample's point: the value in degrees, or why it has none.
Point PointOf(const Device::Parameter& parameter, const ByteArray& request, const BackgroundSender::Outcome& outcome,
              Device::ChannelResolution resolution);

} // namespace Recorder
