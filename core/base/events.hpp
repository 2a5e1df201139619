// Events for the page that do not answer a call: a name, a JSON payload and, for a stream such
// as live view, a frame of bytes. Modules publish; each host subscribes once and hands what it
// receives to its pages through its emit channel. A frame is shared bytes: every subscriber and
// every page socket get the same bytes, never a copy made per frame.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/json.hpp"

namespace hvcore::events {

struct Event {
    std::string window;  // "main", "viewer", or empty for every window
    std::string name;    // what the page listens for ("hv-live")
    Json payload;
    SharedBytes frame;   // empty for an event without bytes
};

// Called on the publisher's thread, so it only queues: a host posts to its own loop.
// A sink never subscribes or ends a subscription from inside itself.
using Sink = std::function<void(const Event&)>;

// Ends its subscription when it goes away; once that returns, its sink is not running and is
// never called again.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& o) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();
    void reset();

private:
    friend Subscription subscribe(Sink sink);
    explicit Subscription(std::shared_ptr<const Sink> sink) : sink_(std::move(sink)) {}
    std::shared_ptr<const Sink> sink_;
};

[[nodiscard]] Subscription subscribe(Sink sink);

// Hands the event to every subscriber; false when nobody subscribes (no host runs yet).
bool publish(const Event& event);

}  // namespace hvcore::events
