/*
 * Turns a job into an exchange request: the CRC is appended and the job's callback is wrapped, so
 * that it runs at most once and not after this object is destroyed. The exchange is looked up
 * afresh on each call, as it may come and go in between.
 */
#include "recorder/BackgroundSender.h"

#include "modbus/FrameCodec.h"

#include <utility>

BackgroundSender::BackgroundSender(ExchangeAccess exchange) : m_exchange(std::move(exchange)) {}

BackgroundSender::~BackgroundSender()
{
    // Nothing the exchange still holds may reach the requests' senders from now on.
    m_self.reset();
    if (Exchange* exchange = m_exchange ? m_exchange() : nullptr)
        exchange->cancelBackground();
}

void BackgroundSender::enqueue(Job job)
{
    Exchange* exchange = m_exchange ? m_exchange() : nullptr;
    if (!exchange) {
        if (job.done)
            job.done({});
        return;
    }
    ByteArray frame = std::move(job.request);
    appendCrc(frame);
    // The exchange calls a request's handler again for a late or repeated reply: the job hears once.
    const std::weak_ptr<BackgroundSender*> self = m_self;
    auto done = std::make_shared<std::function<void(const Outcome&)>>(std::move(job.done));
    Exchange::Request request{std::move(frame),
                              job.replyKind,
                              m_monitored,
                              Exchange::Priority::Background,
                              [self, done](const Outcome& outcome) {
                                  if (self.expired() || !*done)
                                      return;
                                  // The callback is emptied before it runs, so a repeated reply
                                  // finds nothing to call, even one that comes while it runs.
                                  const auto handler = std::exchange(*done, {});
                                  handler(outcome);
                              },
                              std::move(job.sent)};
    // Copied before the move takes it away. Both copies share one callback, so the job still hears
    // once at most.
    const auto handlerOf = request.done;
    if (exchange->send(std::move(request)) == Exchange::SendResult::NotOpen)
        handlerOf({});
}

void BackgroundSender::cancel()
{
    if (Exchange* exchange = m_exchange ? m_exchange() : nullptr)
        exchange->cancelBackground();
}
