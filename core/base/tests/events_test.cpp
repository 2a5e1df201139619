// The event bus: what every subscriber hears, the shared bytes of a frame, and a subscription
// that ends while events are being published.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/base/events.hpp"

using hvcore::Bytes;
using hvcore::Json;
using hvcore::SharedBytes;
namespace events = hvcore::events;

TEST(EventBus, EverySubscriberHearsTheSameBytesAndAnEndedOneNothing) {
    // Publishing with nobody subscribed reports false, so this holds only while no other
    // subscription is alive in the process.
    EXPECT_FALSE(events::publish({"", "hv-live", nullptr, {}}));

    std::vector<events::Event> a, b;
    auto sa = events::subscribe([&](const events::Event& e) { a.push_back(e); });
    auto sb = events::subscribe([&](const events::Event& e) { b.push_back(e); });
    const SharedBytes frame(Bytes{0xff, 0xd8, 7, 0xff, 0xd9});
    EXPECT_TRUE(events::publish({"main", "hv-live", Json{{"seq", 1}}, frame}));
    // Ending b between the two publishes is why b holds one event below and a holds two.
    sb.reset();
    EXPECT_TRUE(events::publish({"", "hv-state", Json{{"on", false}}, {}}));
    // Assigning an empty subscription over a live one ends it just as reset() does, so the last
    // publish finds nobody.
    sa = events::Subscription();
    EXPECT_FALSE(events::publish({"", "hv-state", nullptr, {}}));

    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].window, "main");
    EXPECT_EQ(a[0].payload, Json({{"seq", 1}}));
    // No copy per frame: each subscriber holds the publisher's very bytes.
    EXPECT_EQ(a[0].frame.data(), frame.data());
    EXPECT_EQ(b[0].frame.data(), frame.data());
    EXPECT_TRUE(a[1].frame.empty());
    EXPECT_EQ(a[1].name, "hv-state");
}

TEST(EventBus, AnEndedSubscriptionWaitsForADeliveryUnderWayAndIsNeverCalledAfter) {
    // The callback runs on another thread than this test body, so the flags they share are atomic.
    std::atomic<bool> inside{false}, ended{false}, late{false};
    std::atomic<int> calls{0};
    auto sub = events::subscribe([&](const events::Event&) {
        inside = true;
        // The sleep holds a delivery open so that reset() arrives in the middle of it. A reset()
        // that did not wait would let `ended` be set before the next line reads it, and `late`
        // would record that.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ended) late = true;
        ++calls;
    });
    std::thread publisher([] {
        for (int i = 0; i < 20; ++i) (void)events::publish({"", "hv-live", nullptr, {}});
    });
    while (!inside) std::this_thread::yield();
    sub.reset();
    // Set only after reset() has returned; any callback that still sees it true ran too long or
    // started too late.
    ended = true;
    publisher.join();
    EXPECT_FALSE(late);
    // The wait on `inside` guarantees one delivery; how many more get in before reset() depends on
    // timing.
    EXPECT_GE(calls.load(), 1);
}
