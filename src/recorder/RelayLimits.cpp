/*
 * Queues two reads, the high limit and then the low one, and collects both results in one shared
 * object. The caller's callback runs from the low read's outcome, whether or not the reads
 * succeeded.
 */
#include "recorder/RelayLimits.h"

#include "device/ReplyKinds.h"
#include "recorder/Sampler.h"

#include <memory>

namespace Recorder {

void ReadRelayLimits(BackgroundSender& sender, std::uint8_t station, int relay,
                     std::function<void(const RelayLimits&)> done)
{
    // Shared by both callbacks, because this function returns without waiting for the outcomes.
    auto limits = std::make_shared<RelayLimits>();
    limits->relay = relay;
    const Device::Parameter high = Device::Param("high", Device::Family::Relay, relay);
    const Device::Parameter low = Device::Param("low", Device::Family::Relay, relay);
    const ByteArray highRequest = Device::EncodeRead(high, station);
    const ByteArray lowRequest = Device::EncodeRead(low, station);

    const auto take = [limits](std::optional<double>& limit, const Device::Parameter& p, const ByteArray& request,
                               const BackgroundSender::Outcome& outcome) {
        const Point point = PointOf(p, request, outcome, Device::ChannelResolution::Tenths);
        if (point.status == PointStatus::Value)
            limit = point.value;
        else if (limits->failure == PointStatus::Value)
            limits->failure = point.status;
    };
    sender.enqueue({highRequest,
                    Device::rkRelayHigh,
                    {},
                    [limits, take, high, highRequest](const BackgroundSender::Outcome& outcome) {
                        take(limits->high, high, highRequest, outcome);
                    }});
    // Queued second because its callback reports the result: the high limit must have been taken
    // by then.
    sender.enqueue({lowRequest,
                    Device::rkRelayLow,
                    {},
                    [limits, take, low, lowRequest, done = std::move(done)](const BackgroundSender::Outcome& outcome) {
                        take(limits->low, low, lowRequest, outcome);
                        if (done)
                            done(*limits);
                    }});
}

} // namespace Recorder
