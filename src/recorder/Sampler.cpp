/*
 * Runs a sample as a chain of steps driven by the period timer and the sender's callbacks: the
 * channels' request, then the module's, then the event with the finished sample. One sample is
 * built at a time in shared members, and its run number ties the callbacks to it. A tick during a
 * sample just sets a flag, which starts the next one when the current one ends.
 */
#include "recorder/Sampler.h"

#include "device/ReplyKinds.h"

#include <utility>

namespace Recorder {

Point PointOf(const Device::Parameter& parameter, const ByteArray& request, const BackgroundSender::Outcome& outcome,
              Device::ChannelResolution resolution)
{
    using Kind = BackgroundSender::Outcome::Kind;
    if (outcome.kind == Kind::Failed && outcome.error && outcome.error->kind == Modbus::Error::Kind::NoReply)
        return {PointStatus::NoReply, 0};
    // Every other outcome without an answer, whatever its cause, counts as failed.
    if (outcome.kind != Kind::Answer)
        return {PointStatus::Failed, 0};
    const Device::Reading reading = Device::DecodeRead(parameter, request, outcome.reply, resolution);
    switch (reading.status) {
    case Device::Reading::Status::Value: {
        // The raw reading is an integer scale: 2534 in hundredths is 25.34 degrees, 253 in tenths
        // is 25.3. A parameter without a hundredths address is divided by 10 whatever resolution
        // is asked for.
        const bool hundredths = parameter.row->hundredthsAddress != 0
                             && resolution == Device::ChannelResolution::Hundredths;
        return {PointStatus::Value, reading.value / (hundredths ? 100.0 : 10.0)};
    }
    case Device::Reading::Status::SensorError: return {PointStatus::SensorError, 0};
    case Device::Reading::Status::Exception:
    case Device::Reading::Status::Mismatch: break;
    }
    return {PointStatus::Failed, 0};
}

Sampler::Sampler(BackgroundSender& sender, std::function<bool()> maySend, WindowTimer& periodTimer, Source source)
    : m_sender(sender), m_maySend(std::move(maySend)), m_timer(periodTimer), m_source(std::move(source))
{
    m_timer.stop();
    m_timer.setInterval(m_periodMs);
    m_tick = m_timer.Tick.subscribe([this] { onPeriod(); });
}

Sampler::~Sampler() { m_timer.stop(); }

void Sampler::start()
{
    if (m_running)
        return;
    m_running = true;
    m_timer.setInterval(m_periodMs);
    m_timer.start();
    begin();
}

void Sampler::stop()
{
    m_running = false;
    m_timer.stop();
    // Changed before the cancel, so an outcome delivered during or after it no longer matches and
    // is dropped.
    ++m_run;
    m_inProgress = false;
    m_overdue = false;
    m_sender.cancel();
}

void Sampler::setPeriodMs(int ms)
{
    m_periodMs = ms;
    // A running timer restarts its count.
    m_timer.setInterval(ms);
}

void Sampler::onPeriod()
{
    if (!m_running)
        return;
    if (m_inProgress) {
        // A flag and not a count: three ticks missed during one slow sample lead to one follow-up.
        m_overdue = true;
        return;
    }
    begin();
}

void Sampler::begin()
{
    m_overdue = false;
    // Both skips return before a sample is marked in progress, so the next tick simply tries
    // again.
    if (!m_maySend()) {
        SampleSkipped.raise(Skip::NoPort);
        return;
    }
    const std::optional<std::uint8_t> station = m_source.station();
    if (!station) {
        SampleSkipped.raise(Skip::NoStation);
        return;
    }
    m_inProgress = true;
    const std::uint64_t run = ++m_run;
    m_sample = {};
    // Fixed for the whole sample, so the reply is decoded at the same resolution the request was
    // encoded with.
    m_sample.resolution = m_source.resolution();
    m_sample.timeMs = m_source.nowMs();
    m_channelsRequest = Device::EncodeReadAll(Device::Row("temperature", Device::Family::Channel), *station,
                                              m_sample.resolution);
    m_moduleRequest = Device::EncodeRead(Device::Param("module-temperature"), *station);
    m_sender.enqueue({m_channelsRequest, Device::rkTempAll,
                      // Stamped when the request goes out (again, after a button went first).
                      [this, run] {
                          if (run == m_run)
                              m_sample.timeMs = m_source.nowMs();
                      },
                      [this, run](const BackgroundSender::Outcome& outcome) { channelsDone(run, outcome); }});
}

void Sampler::channelsDone(std::uint64_t run, const BackgroundSender::Outcome& outcome)
{
    // The sample and request members may already belong to a newer run, so a late outcome must not
    // touch them.
    if (run != m_run)
        return;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        m_sample.points[static_cast<std::size_t>(channel)] =
            PointOf(Device::Param("temperature", Device::Family::Channel, channel), m_channelsRequest, outcome,
                    m_sample.resolution);
    }
    // Sent even when the channels failed, so the module still gets its own point and the sample is
    // always finished.
    m_sender.enqueue({m_moduleRequest, Device::rkDeviceTemp, {}, [this, run](const BackgroundSender::Outcome& o) {
                          moduleDone(run, o);
                      }});
}

void Sampler::moduleDone(std::uint64_t run, const BackgroundSender::Outcome& outcome)
{
    if (run != m_run)
        return;
    m_sample.points[ModuleLine] = PointOf(Device::Param("module-temperature"), m_moduleRequest, outcome,
                                          Device::ChannelResolution::Tenths);
    finish();
}

void Sampler::finish()
{
    m_inProgress = false;
    // Handlers get a copy, as one that stops and restarts the sampler resets the member while the
    // event is still being raised.
    const Sample sample = m_sample;
    SampleTaken.raise(sample);
    // Checked after the event, since a handler may have stopped the sampler; a restart there has
    // already cleared the overdue flag.
    if (m_running && m_overdue)
        begin();
}

} // namespace Recorder
