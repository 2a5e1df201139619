// The link queue: one thread running a GLib main context, on which every piece of link state
// lives. Jobs, sockets and timers are its sources; each runs to completion before the next.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <glib.h>

namespace hvlink {

// An attached source (a timer or a socket watch). Destroying it, or reset(), detaches the
// source: its callback will not run again.
class Source {
public:
    Source() = default;
    explicit Source(GSource* attached) : s_(attached) {}
    Source(Source&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Source& operator=(Source&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = o.s_;
            o.s_ = nullptr;
        }
        return *this;
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { reset(); }

    void reset();
    explicit operator bool() const { return s_ != nullptr; }

private:
    GSource* s_ = nullptr;
};

class LinkQueue {
public:
    LinkQueue();
    ~LinkQueue();
    LinkQueue(const LinkQueue&) = delete;
    LinkQueue& operator=(const LinkQueue&) = delete;

    // Runs `job` on the queue after everything posted before it.
    void post(std::function<void()> job);
    // Runs `job` on the queue and waits for it; runs it at once when called on the queue.
    void run(const std::function<void()>& job);
    bool on_queue() const;
    // The queue's main context, for libraries that attach their own sources to it.
    GMainContext* context() const;

    // Runs `job` once, on the queue, after `delay`.
    Source after(std::chrono::milliseconds delay, std::function<void()> job);
    // Calls `fn` on the queue whenever `fd` meets `condition`, for as long as it answers true.
    Source watch(int fd, GIOCondition condition, std::function<bool(GIOCondition)> fn);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process's link queue, made on first use.
LinkQueue& link_queue();

}  // namespace hvlink
