// The exchange with a module that answers at random: presses and background requests, chunks of
// bytes (random ones, a fitting answer, an exception) arriving on a scripted serial line, the port
// closed and reopened, writes that fail, a port scan suspending the exchange, all on a virtual
// clock. Every answer handed to a request fits it and is bytes that came on the line; every
// request ends exactly once (later calls are answers only: a late or a repeated reply); and when
// the line falls quiet, every request ends within its timeouts and the reply delays.

#include "core/VirtualTime.h"
#include "fuzz/FuzzCheck.h"
#include "modbus/Exchange.h"
#include "modbus/FrameCodec.h"
#include "modbus/ReplyMatch.h"
#include "serial/cComm.h"
#include "tests/support/Frames.h"
#include "tests/support/ScriptedSio.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// clang-format off
const ByteArray Requests[] = {
    WithCrc("01 03 00 1E 00 01"),
    WithCrc("01 03 00 28 00 04"),
    WithCrc("01 03 02 A8 00 08"),
    WithCrc("00 03 00 1F 00 01"),
    WithCrc("01 06 02 FA FF F1"),
    WithCrc("01 10 00 DC 00 04 08 00 17 00 17 00 17 00 17"),
    WithCrc("01 04 00 00 00 01"),
};
// clang-format on

// The answer a module gives to the request (its CRC included), with data bytes from `fill`.
ByteArray answerTo(const ByteArray& request, std::uint8_t fill)
{
    const std::uint8_t station = request[0] == 0 ? 1 : request[0];
    ByteArray reply{station, request[1]};
    if (request[1] == 0x03) {
        const std::size_t count = static_cast<std::size_t>(request[4] << 8 | request[5]);
        reply.push_back(static_cast<std::uint8_t>(2 * count));
        for (std::size_t i = 0; i < 2 * count; ++i)
            reply.push_back(static_cast<std::uint8_t>(fill + i));
    } else {
        reply.insert(reply.end(), request.begin() + 2, request.begin() + 6);
    }
    appendCrc(reply);
    return reply;
}

struct Outcome {
    int ends = 0; // first calls of the request's handler
    int answers = 0;
    bool sent = false;
    bool accepted = false; // sent, queued or failed to write: it must end
};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    std::uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 2048)
        return 0;
    VirtualClock clock;
    ScriptedSio sio;
    VirtualTimer pollTimer{clock}, replyTimer{clock}, timeoutTimer{clock};
    cComm comm{sio, clock};
    comm.InitObject(pollTimer);
    FUZZ_CHECK(comm.OpenComm(1, 9600, 0, 0) == cComm::OpenOk);
    Exchange exchange{comm, clock, replyTimer, timeoutTimer};

    std::vector<Outcome> outcomes;
    ByteArray line; // every byte that came on the line, in order
    int sentTraffic = 0;
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(exchange.TrafficSeen.subscribe([&](const Exchange::Traffic& t) {
        if (t.kind == Exchange::Traffic::Kind::Sent)
            ++sentTraffic;
    }));

    Input in(data, size);
    while (!in.empty()) {
        const std::uint8_t op = in.next();
        switch (op % 8) {
        case 0:
        case 1: {
            const ByteArray& request = Requests[in.next() % std::size(Requests)];
            const auto index = static_cast<std::size_t>(outcomes.size());
            outcomes.push_back({});
            const auto priority = (op & 16) != 0 ? Exchange::Priority::Background : Exchange::Priority::Press;
            Exchange::Request r{request, 1, (op & 8) != 0, priority};
            r.done = [&, index, request](const Exchange::Outcome& outcome) {
                Outcome& o = outcomes[index];
                if (outcome.kind == Exchange::Outcome::Kind::Answer) {
                    FUZZ_CHECK(Modbus::matchReply(request, outcome.reply) == Modbus::Fit::Answer);
                    FUZZ_CHECK(std::search(line.begin(), line.end(), outcome.reply.begin(), outcome.reply.end())
                               != line.end());
                    ++o.answers;
                } else {
                    FUZZ_CHECK(o.ends == 0);
                    FUZZ_CHECK(outcome.kind == Exchange::Outcome::Kind::Abandoned || outcome.error.has_value());
                }
                if (o.ends == 0)
                    ++o.ends;
            };
            r.sent = [&, index] { outcomes[index].sent = true; };
            const auto result = exchange.send(std::move(r));
            FUZZ_CHECK((result == Exchange::SendResult::NotOpen)
                       == (!comm.PortOpen() || exchange.state() == Exchange::State::Suspended));
            FUZZ_CHECK((result == Exchange::SendResult::Queued) <= (priority == Exchange::Priority::Background));
            if (result == Exchange::SendResult::Sent)
                FUZZ_CHECK(outcomes[index].sent && exchange.isBusy());
            outcomes[index].accepted = result != Exchange::SendResult::NotOpen;
            if (result == Exchange::SendResult::NotOpen)
                FUZZ_CHECK(outcomes[index].ends == 0);
            else if (result == Exchange::SendResult::NotWritten)
                FUZZ_CHECK(outcomes[index].ends == 1 && outcomes[index].answers == 0);
            break;
        }
        case 2:
        case 3: { // random bytes
            const std::size_t n = in.next() % 64;
            ByteArray chunk;
            for (std::size_t i = 0; i < n && !in.empty(); ++i)
                chunk.push_back(in.next());
            if (op & 8)
                appendCrc(chunk);
            line.insert(line.end(), chunk.begin(), chunk.end());
            sio.feed(chunk);
            break;
        }
        case 4: { // the answer to a request, or an exception, whole or in part
            const std::uint8_t how = in.next();
            ByteArray reply = (how & 1) ? ByteArray{0x01, 0x83, static_cast<std::uint8_t>(how >> 1)}
                                        : answerTo(Requests[in.next() % std::size(Requests)], how);
            if (how & 1)
                appendCrc(reply);
            if (how & 2)
                reply.resize(reply.size() / 2);
            line.insert(line.end(), reply.begin(), reply.end());
            sio.feed(reply);
            break;
        }
        case 5:
        case 6: clock.advance(static_cast<std::uint64_t>(in.next()) * 4); break;
        case 7:
            switch (in.next() % 5) {
            case 0: comm.CloseComm(); break;
            case 1: comm.OpenComm(1, 9600, 0, 0); break;
            case 2: sio.failingCall = sio.failingCall.empty() ? "write" : ""; break;
            case 3: exchange.suspend(); break;
            case 4: exchange.resume(); break;
            }
            break;
        }
    }
    FUZZ_CHECK(sentTraffic == static_cast<int>(std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) {
                   return o.sent;
               })));

    // The line falls quiet: every request ends within the frame gap, the reply delay and the
    // reply timeout of each request before it, each a few polls long at most.
    exchange.resume();
    for (std::size_t i = 0; i <= outcomes.size() && exchange.isBusy(); ++i)
        clock.advance(static_cast<std::uint64_t>(exchange.replyTimeout()) + 200 + Exchange::ReplyDelayMs + 200);
    FUZZ_CHECK(!exchange.isBusy());
    FUZZ_CHECK(exchange.state() == Exchange::State::Idle || exchange.state() == Exchange::State::Receiving);
    for (const Outcome& o : outcomes)
        FUZZ_CHECK(o.ends == (o.accepted ? 1 : 0));
    return 0;
}
