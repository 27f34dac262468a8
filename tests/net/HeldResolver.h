#pragma once

#include "net/TcpConnection.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// A name server the test holds: each lookup waits until the test releases it (at the latest
// MaxHoldSeconds), then answers as the test said. It stands for a resolver that takes its time.
class HeldResolver {
public:
    static constexpr int MaxHoldSeconds = 5;

    explicit HeldResolver(TcpConnection::Resolved answer) { m_state->answer = std::move(answer); }
    ~HeldResolver() { release(INT_MAX / 2); }
    HeldResolver(const HeldResolver&) = delete;
    HeldResolver& operator=(const HeldResolver&) = delete;

    // Lets `count` more lookups answer, the earliest first.
    void release(int count = 1)
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->released += count;
        m_state->changed.notify_all();
    }
    TcpConnection::Resolver resolver() const
    {
        return [state = m_state](const std::string&, std::uint16_t) {
            std::unique_lock lock(state->mutex);
            const int ticket = state->asked++;
            state->changed.wait_for(lock, std::chrono::seconds(MaxHoldSeconds),
                                    [&] { return state->released > ticket; });
            return state->answer;
        };
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        TcpConnection::Resolved answer;
        int asked = 0;
        int released = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
