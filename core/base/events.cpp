#include "core/base/events.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace hvcore::events {

namespace {

// Deliveries hold the lock shared, so they run side by side; ending a subscription holds it
// exclusively, so it waits for a delivery under way and no sink runs after it is dropped.
struct Bus {
    std::shared_mutex mu;
    std::vector<std::shared_ptr<const Sink>> sinks;
};

Bus& bus() {
    static Bus b;
    return b;
}

}  // namespace

Subscription subscribe(Sink sink) {
    auto s = std::make_shared<const Sink>(std::move(sink));
    auto& b = bus();
    std::unique_lock lk(b.mu);
    b.sinks.push_back(s);
    return Subscription(std::move(s));
}

void Subscription::reset() {
    if (!sink_) return;
    auto& b = bus();
    std::unique_lock lk(b.mu);
    std::erase(b.sinks, sink_);
    sink_.reset();
}

Subscription& Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        reset();
        sink_ = std::move(o.sink_);
    }
    return *this;
}

Subscription::~Subscription() { reset(); }

bool publish(const Event& event) {
    auto& b = bus();
    std::shared_lock lk(b.mu);
    for (const auto& s : b.sinks) (*s)(event);
    return !b.sinks.empty();
}

}  // namespace hvcore::events
