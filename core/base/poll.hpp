// Long polls that hold no thread while they wait. A waiting call is a record (when it is
// ready, what to answer) on a list; a change to what it waits for, its deadline or the
// program quitting answers it, on whichever thread did that. Every deadline of the process
// is kept by one timer thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/service.hpp"

namespace hvcore::poll {

// Runs once: the answer of a waiting call.
using Answer = std::function<void()>;

// The one timer thread. Started on first use; stopping it (at quit) runs every pending
// action at once, and from then on an action asked for is run at once by the caller.
class Timers final : public Service {
public:
    // The process's timers; tests may make their own.
    static Timers& get();
    Timers();
    // Runs `fire` at `when` on the timer thread (or at once, as said above).
    void at(Deadline when, Answer fire);
    std::string_view name() const override { return "poll timers"; }
    Status start() override;
    Status stop(Deadline deadline) override;
    // Actions waiting for their time.
    std::size_t pending() const;

    ~Timers() override;
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Calls that wait for one piece of state to change (an updater's record, a link's inbox).
class Waiters {
public:
    explicit Waiters(Timers& timers = Timers::get()) : timers_(timers) {}

    // Answers at once when `ready()` holds; otherwise at the first notify() after which it
    // holds, at `deadline`, or when the program quits, whichever comes first, exactly once.
    // `ready` is called without any lock of this list held.
    void wait(std::function<bool()> ready, Deadline deadline, Answer answer);
    // The state changed: every waiting call that is now ready is answered.
    void notify();
    std::size_t waiting() const;

private:
    struct Entry;
    Timers& timers_;
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace hvcore::poll
