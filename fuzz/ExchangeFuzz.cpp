// The exchange with a module that answers at random: requests, chunks of bytes (random ones,
// the fitting answer, an exception) arriving on a scripted serial line, the port closed and
// reopened, writes that fail, all on a virtual clock. Every answer handed to a request fits it
// and is bytes that came on the line; a request fails at most once; each settling of the exchange
// follows an answer or a failure of the request it settles, once per request; and when the line
// falls quiet, the last request settles within its timeout and the reply delays.

#include "modbus/Exchange.h"
#include "modbus/FrameCodec.h"
#include "fuzz/FuzzCheck.h"
#include "modbus/ReplyMatch.h"
#include "tests/support/ScriptedSio.h"
#include "core/VirtualTime.h"
#include "serial/cComm.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

ByteArray withCrc(ByteArray frame)
{
    AppendCRC(frame);
    return frame;
}

const ByteArray Requests[] = {
    withCrc({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01}),
    withCrc({0x01, 0x03, 0x00, 0x28, 0x00, 0x04}),
    withCrc({0x01, 0x03, 0x02, 0xA8, 0x00, 0x08}),
    withCrc({0x00, 0x03, 0x00, 0x1F, 0x00, 0x01}),
    withCrc({0x01, 0x06, 0x02, 0xFA, 0xFF, 0xF1}),
    withCrc({0x01, 0x10, 0x00, 0xDC, 0x00, 0x04, 0x08, 0x00, 0x17, 0x00, 0x17, 0x00, 0x17, 0x00, 0x17}),
    withCrc({0x01, 0x04, 0x00, 0x00, 0x00, 0x01}),
};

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
    return withCrc(reply);
}

struct Outcome {
    int answers = 0;
    int failures = 0;
    int settles = 0;
    bool sent = false;
    bool replacedWhileBusy = false;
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
    Exchange exchange{comm, replyTimer, timeoutTimer, [] { return true; }};

    std::vector<Outcome> outcomes;
    ByteArray line; // every byte that came on the line, in order
    int current = -1; // the request the exchange holds
    int sentTraffic = 0;
    bool justAnsweredOrFailed = false;
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(exchange.Settled.subscribe([&] {
        FUZZ_CHECK(current >= 0);
        FUZZ_CHECK(justAnsweredOrFailed);
        justAnsweredOrFailed = false;
        FUZZ_CHECK(++outcomes[static_cast<std::size_t>(current)].settles == 1);
    }));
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
            const auto index = static_cast<int>(outcomes.size());
            outcomes.push_back({});
            const bool wasBusy = exchange.Busy();
            const int before = current;
            Exchange::Request r{request, 1, (op & 8) != 0,
                                [&, index, request](const ByteArray& reply) {
                                    FUZZ_CHECK(Modbus::MatchReply(request, reply) == Modbus::Fit::Answer);
                                    FUZZ_CHECK(std::search(line.begin(), line.end(), reply.begin(), reply.end()) != line.end());
                                    ++outcomes[static_cast<std::size_t>(index)].answers;
                                    justAnsweredOrFailed = true;
                                },
                                [&, index](const Exchange::Problem&) {
                                    FUZZ_CHECK(++outcomes[static_cast<std::size_t>(index)].failures == 1);
                                    justAnsweredOrFailed = true;
                                }};
            const auto result = exchange.Send(std::move(r));
            FUZZ_CHECK((result == Exchange::SendResult::NotOpen) == !comm.PortOpen());
            if (result == Exchange::SendResult::Sent) {
                if (before >= 0 && wasBusy && exchange.Busy() && outcomes[static_cast<std::size_t>(before)].settles == 0)
                    outcomes[static_cast<std::size_t>(before)].replacedWhileBusy = true;
                outcomes[static_cast<std::size_t>(index)].sent = true;
                current = index;
                FUZZ_CHECK(exchange.Busy());
            } else {
                FUZZ_CHECK(outcomes[static_cast<std::size_t>(index)].answers == 0);
                FUZZ_CHECK(outcomes[static_cast<std::size_t>(index)].failures == (result == Exchange::SendResult::NotWritten));
                justAnsweredOrFailed = false;
            }
            break;
        }
        case 2:
        case 3: { // random bytes
            const std::size_t n = in.next() % 64;
            ByteArray chunk;
            for (std::size_t i = 0; i < n && !in.empty(); ++i)
                chunk.push_back(in.next());
            if (op & 8)
                AppendCRC(chunk);
            line.insert(line.end(), chunk.begin(), chunk.end());
            sio.feed(chunk);
            break;
        }
        case 4: { // the answer to the current request, or an exception, whole or in part
            const std::uint8_t how = in.next();
            if (current < 0)
                break;
            ByteArray reply = (how & 1) ? withCrc({0x01, static_cast<std::uint8_t>(0x83), static_cast<std::uint8_t>(how >> 1)})
                                        : answerTo(Requests[in.next() % std::size(Requests)], how);
            if (how & 2)
                reply.resize(reply.size() / 2);
            line.insert(line.end(), reply.begin(), reply.end());
            sio.feed(reply);
            break;
        }
        case 5:
        case 6: clock.advance(static_cast<std::uint64_t>(in.next()) * 4); break;
        case 7:
            switch (in.next() % 3) {
            case 0:
                comm.CloseComm();
                break;
            case 1: comm.OpenComm(1, 9600, 0, 0); break;
            case 2: sio.failingCall = sio.failingCall.empty() ? "write" : ""; break;
            }
            break;
        }
    }
    FUZZ_CHECK(sentTraffic == static_cast<int>(std::count_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.sent; })));

    // The line falls quiet: the last request settles within the frame gap, the reply delay and
    // the reply timeout, each a few polls long at most.
    clock.advance(static_cast<std::uint64_t>(exchange.ReplyTimeout()) + 200 + Exchange::ReplyDelayMs + 200);
    FUZZ_CHECK(!exchange.Busy());
    for (const Outcome& o : outcomes) {
        FUZZ_CHECK(o.failures <= 1 && o.settles <= 1);
        if (o.sent)
            FUZZ_CHECK(o.settles == 1 || o.replacedWhileBusy);
    }
    return 0;
}
