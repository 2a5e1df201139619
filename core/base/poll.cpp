/*
 * Answers waiting calls exactly once, from whichever of three events comes first: a change of
 * state, a deadline or shutdown. A waiting call sits in its list and, unless ready at once, also
 * in the timer queue; both share one entry whose atomic flag picks the winner. Answers run with no
 * lock of this code held, so they may call back in.
 */
#include "core/base/poll.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

namespace hvcore::poll {

struct Timers::Impl {
    mutable std::mutex mu;
    std::condition_variable wake;
    std::multimap<Deadline, Answer> due;
    std::thread thread;
    bool stopped = false;

    void run() {
        std::unique_lock lk(mu);
        while (!stopped) {
            if (due.empty()) {
                wake.wait(lk);
                continue;
            }
            // Looked up again after every wake, since an earlier deadline may have been added: a
            // sleep until second 10 is cut short by an action due at second 3.
            auto first = due.begin();
            if (Clock::now() < first->first) {
                wake.wait_until(lk, first->first);
                continue;
            }
            // Taken out of the queue before unlocking, so stop() cannot run the same action again.
            Answer fire = std::move(first->second);
            due.erase(first);
            lk.unlock();
            fire();
            lk.lock();
        }
    }
};

Timers& Timers::get() {
    // Never destroyed: answers may still run while the program's statics go away.
    static Timers& t = *new Timers;
    return t;
}

Timers::Timers() : impl_(std::make_unique<Impl>()) {}

Timers::~Timers() { (void)stop(Clock::now()); }

Status Timers::start() {
    auto& i = *impl_;
    std::lock_guard lk(i.mu);
    if (i.thread.joinable() || i.stopped) return {};
    try {
        i.thread = std::thread([&i] { i.run(); });
    } catch (const std::system_error& e) {
        return Error(std::string("cannot start the poll timers: ") + e.what());
    }
    return {};
}

void Timers::at(Deadline when, Answer fire) {
    auto& i = *impl_;
    {
        std::unique_lock lk(i.mu);
        if (!i.stopped) {
            if (!i.thread.joinable()) {
                // start() takes the same non-recursive mutex. stop() may get in while it is
                // released, hence the second look at `stopped`.
                lk.unlock();
                // Without the thread the deadline is answered at once: early, never never.
                if (!start()) {
                    fire();
                    return;
                }
                lk.lock();
            }
            if (!i.stopped) {
                i.due.emplace(when, std::move(fire));
                i.wake.notify_one();
                return;
            }
        }
    }
    fire();
}

Status Timers::stop(Deadline) {
    auto& i = *impl_;
    std::multimap<Deadline, Answer> left;
    {
        std::lock_guard lk(i.mu);
        i.stopped = true;
        left.swap(i.due);
        i.wake.notify_one();
    }
    // With `stopped` set, start() makes no new thread. An action on the timer thread must not call
    // stop(), as a thread cannot join itself.
    if (i.thread.joinable()) i.thread.join();
    // Quitting answers every waiting call now, in deadline order.
    for (auto& [when, fire] : left) fire();
    return {};
}

std::size_t Timers::pending() const {
    auto& i = *impl_;
    std::lock_guard lk(i.mu);
    return i.due.size();
}

struct Waiters::Entry {
    std::function<bool()> ready;
    Answer answer;
    std::atomic<bool> done{false};
    // The one answer, whoever gets here first.
    void finish() {
        if (!done.exchange(true)) {
            // Moved to a local so that what the answer captured is released after the call, even
            // while the timer queue still holds this entry.
            Answer a = std::move(answer);
            a();
        }
    }
};

void Waiters::wait(std::function<bool()> ready, Deadline deadline, Answer answer) {
    auto e = std::make_shared<Entry>();
    e->ready = std::move(ready);
    e->answer = std::move(answer);
    {
        std::lock_guard lk(mu_);
        entries_.push_back(e);
    }
    // Checked after joining the list: a change between the check and the join is not missed.
    if (e->ready()) {
        e->finish();
    } else {
        // The timer shares ownership of the entry and does not touch the list. An entry answered
        // early stays in the queue, and in pending(), until its deadline or stop().
        timers_.at(deadline, [e] { e->finish(); });
    }
    std::lock_guard lk(mu_);
    std::erase_if(entries_, [](const auto& x) { return x->done.load(); });
}

void Waiters::notify() {
    std::vector<std::shared_ptr<Entry>> now;
    {
        std::lock_guard lk(mu_);
        std::erase_if(entries_, [](const auto& x) { return x->done.load(); });
        // A copy, so that `ready` and the answers run unlocked; an answer may call wait() on this
        // same list.
        now = entries_;
    }
    for (auto& e : now)
        if (!e->done && e->ready()) e->finish();
    std::lock_guard lk(mu_);
    std::erase_if(entries_, [](const auto& x) { return x->done.load(); });
}

std::size_t Waiters::waiting() const {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    // Entries answered by their deadline stay listed until the next wait() or notify(), so they
    // are left out of the count.
    for (const auto& e : entries_) n += !e->done;
    return n;
}

}  // namespace hvcore::poll
