// Everything the page may know about the updater: one record behind one lock, announced
// through one condition variable, and the two waits the updater thread performs on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/bytes.hpp"
#include "core/base/json.hpp"
#include "core/base/poll.hpp"

namespace hvcore::update {

// The state goes to the page with its keys in a fixed order, not sorted.
using OrderedJson = nlohmann::ordered_json;

struct State {
    std::uint64_t seq = 0;
    std::string phase = "off";
    std::uint64_t build = 0;
    std::uint64_t target = 0;
    std::string version;
    std::string notes;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string error;
    bool blocking = false;
    std::string detail;
};

// {seq, phase, build, target, version, notes, done, total, error, blocking, detail}, in that order.
OrderedJson to_json(const State& s);

// Compact JSON bytes in the record's own key order; text that is not UTF-8 becomes U+FFFD.
Bytes reply_bytes(const OrderedJson& j);

// True for the phases during which the page covers itself.
bool blocking_phase(std::string_view phase);

// The record with its lock, its flags and the quit hook. The program has one (`slot()`);
// tests make their own.
class Slot {
public:
    explicit Slot(std::uint64_t build);
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Changes the record under the lock, recomputes `blocking`, counts the change and wakes every waiter.
    void change(const std::function<void(State&)>& edit);
    void phase(std::string_view name);

    State snapshot() const;
    // The state when its seq differs from `after`, else none; never waits.
    std::optional<State> changed_since(std::uint64_t after) const;
    // Long poll: the state once its seq differs from `after`, or when `limit` has passed.
    State wait(std::uint64_t after, std::chrono::milliseconds limit) const;
    // The same holding no thread: `answer` gets the state once its seq differs from `after`,
    // when `limit` has passed or when the program quits, on whichever thread that is.
    void wait_async(std::uint64_t after, std::chrono::milliseconds limit, std::function<void(State)> answer);

    // The page's go-ahead: {"ok": true, "phase": …}; does not count as a change.
    Json apply();
    // The page's retry: {"ok": true}; does not count as a change.
    Json retry();
    void clear_go_ahead();

    // Updater thread: true once the go-ahead is (or becomes) set, consuming it; false when `limit` runs out
    // (or the program is quitting).
    bool wait_apply(std::chrono::milliseconds limit);
    // Updater thread: sleeps until a wall-clock deadline `length` from now, so time spent
    // asleep counts; true (consuming the flag) when a retry ends it early; false when the
    // deadline passes or the program is quitting.
    bool sleep_or_retry(std::chrono::milliseconds length);

    void set_quit(std::function<void()> quit);
    std::function<void()> take_quit();

    // The program is quitting: both waits of the updater thread end at once, and stay ended.
    void stop();
    bool stopping() const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    State s_;
    bool go_ahead_ = false;
    bool retry_ = false;
    bool stopping_ = false;
    std::function<void()> quit_;
    poll::Waiters waiting_;  // calls of wait_async, told whenever seq moves
};

// The program's one record; its build is the program's build number.
Slot& slot();

// Appends "update: " + message to the app log.
void log(std::string_view message);

// Wall-clock seconds since the Unix epoch; 0 before it.
std::int64_t now();

}  // namespace hvcore::update
