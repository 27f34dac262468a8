/*
 * Checks what a raise delivers while subscriptions come and go. Each handler lives as long as the
 * Subscription that subscribe returns, so the tests keep these in locals and reset them to end
 * delivery. Handlers run in the order they subscribed, and the later tests change that set from
 * inside a running handler or end the event first.
 */
#include "core/Event.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

TEST(Event, EverySubscriberReceivesEachRaiseInOrder)
{
    Event<int, bool&> event;
    std::vector<std::string> seen;
    auto a = event.subscribe([&](int v, bool&) { seen.push_back("a" + std::to_string(v)); });
    auto b = event.subscribe([&](int v, bool& answer) {
        seen.push_back("b" + std::to_string(v));
        answer = true;
    });
    bool answer = false;
    event.raise(1, answer);
    event.raise(2, answer);
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
    EXPECT_TRUE(answer) << "a reference argument carries the subscriber's answer back";
}

TEST(Event, ADroppedSubscriptionReceivesNothing)
{
    Event<> event;
    int calls = 0;
    auto s = event.subscribe([&] { ++calls; });
    s.reset();
    event.raise();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(event.subscriberCount(), 0u);
}

TEST(Event, HandlersMayDropSubscriptionsWhileTheEventIsRaised)
{
    Event<> event;
    std::vector<std::string> seen;
    std::optional<Subscription> later;
    std::unique_ptr<Subscription> self;
    self = std::make_unique<Subscription>(event.subscribe([&] {
        seen.emplace_back("self");
        // The handler still reads its captured references after this reset, so the event must keep
        // it alive until it returns.
        self.reset(); // a handler ending its own subscription, as a released object does
        // This one is due later in the same raise and must be skipped there already.
        later.reset();
    }));
    later.emplace(event.subscribe([&] { seen.emplace_back("later"); }));
    event.raise();
    event.raise();
    EXPECT_EQ(seen, (std::vector<std::string>{"self"}));
}

TEST(Event, HandlersAddedDuringARaiseWaitForTheNext)
{
    Event<> event;
    int added = 0;
    std::vector<Subscription> subs;
    // The first raise adds one inner handler, which first runs in the second raise. That raise
    // adds another, which does not run yet, so added is 1.
    subs.push_back(event.subscribe([&] { subs.push_back(event.subscribe([&] { ++added; })); }));
    event.raise();
    EXPECT_EQ(added, 0);
    event.raise();
    EXPECT_EQ(added, 1);
}

TEST(Event, ASubscriptionMayOutliveItsEvent)
{
    Subscription s;
    {
        Event<> event;
        s = event.subscribe([] {});
    }
    s.reset(); // must not touch the ended event
    SUCCEED();
}
