#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A named notification that every subscriber receives, synchronously, in subscription order.
//
// Subscribing returns a Subscription; the handler stays connected while the Subscription lives.
// Either side may go first: a Subscription outliving its Event is harmless, and a handler may
// drop any subscription (its own included) or subscribe new ones while the event is being raised.
// Handlers dropped during a raise are not called afterwards; handlers added during it wait for
// the next raise.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> disconnect) : m_disconnect(std::move(disconnect)) {}
    Subscription(Subscription&& other) noexcept : m_disconnect(std::exchange(other.m_disconnect, {})) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_disconnect = std::exchange(other.m_disconnect, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (auto disconnect = std::exchange(m_disconnect, {}))
            disconnect();
    }

private:
    std::function<void()> m_disconnect;
};

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event()
    {
        for (auto& slot : m_slots->list)
            slot->connected = false;
    }

    [[nodiscard]] Subscription subscribe(Handler handler)
    {
        auto slot = std::make_shared<Slot>(Slot{std::move(handler), true});
        m_slots->list.push_back(slot);
        std::weak_ptr<Slots> registry = m_slots;
        std::weak_ptr<Slot> weakSlot = slot;
        return Subscription([registry, weakSlot] {
            auto s = weakSlot.lock();
            if (!s)
                return;
            s->connected = false;
            if (auto all = registry.lock())
                std::erase(all->list, s);
        });
    }

    // Calls every handler connected when the raise began and still connected when its turn comes.
    void raise(Args... args) const
    {
        const auto snapshot = m_slots->list;
        for (const auto& slot : snapshot) {
            if (slot->connected)
                slot->handler(args...);
        }
    }

    std::size_t subscriberCount() const { return m_slots->list.size(); }

private:
    struct Slot {
        Handler handler;
        bool connected;
    };
    struct Slots {
        std::vector<std::shared_ptr<Slot>> list;
    };
    std::shared_ptr<Slots> m_slots = std::make_shared<Slots>();
};
