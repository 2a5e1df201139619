/*
 * Keeps the updater's progress record for the page and carries the page's answers back to the
 * updater thread. Edits go through change(), which moves seq under mu_, and readers compare seq
 * with the number they saw last to learn whether anything is new. The go-ahead, retry and stopping
 * flags share mu_ and cv_ but leave seq alone, so setting them can wake the updater thread without
 * giving the page a new state.
 */
#include "core/update/state.hpp"

#include <algorithm>
#include <array>

#include "core/base/log.hpp"
#include "core/update/config.hpp"

namespace hvcore::update {

OrderedJson to_json(const State& s) {
    OrderedJson j = OrderedJson::object();
    j["seq"] = s.seq;
    j["phase"] = s.phase;
    j["build"] = s.build;
    j["target"] = s.target;
    j["version"] = s.version;
    j["notes"] = s.notes;
    j["done"] = s.done;
    j["total"] = s.total;
    j["error"] = s.error;
    j["blocking"] = s.blocking;
    j["detail"] = s.detail;
    return j;
}

Bytes reply_bytes(const OrderedJson& j) {
    std::string text = j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

bool blocking_phase(std::string_view phase) {
    static constexpr std::array<std::string_view, 7> kBlocking = {"download", "unpack", "ready", "install",
                                                                  "restart",  "recheck", "error"};
    return std::find(kBlocking.begin(), kBlocking.end(), phase) != kBlocking.end();
}

Slot::Slot(std::uint64_t build) { s_.build = build; }

void Slot::change(const std::function<void(State&)>& edit) {
    {
        // edit runs with mu_ held, and std::mutex is not recursive, so it must not call back into
        // this Slot. A value it gives to blocking is overwritten from the phase.
        std::lock_guard lk(mu_);
        edit(s_);
        s_.blocking = blocking_phase(s_.phase);
        ++s_.seq;
    }
    cv_.notify_all();
    // Comes after mu_ is released, since the wait_async conditions lock mu_ themselves through
    // changed_since().
    waiting_.notify();
}

void Slot::phase(std::string_view name) {
    change([&](State& s) { s.phase = std::string(name); });
}

State Slot::snapshot() const {
    std::lock_guard lk(mu_);
    return s_;
}

std::optional<State> Slot::changed_since(std::uint64_t after) const {
    std::lock_guard lk(mu_);
    // Tests for difference, not order: a caller still holding 40 from an earlier run gets an
    // answer at once when seq is 3.
    if (s_.seq == after) return std::nullopt;
    return s_;
}

State Slot::wait(std::uint64_t after, std::chrono::milliseconds limit) const {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return s_.seq != after; });
    return s_;
}

void Slot::wait_async(std::uint64_t after, std::chrono::milliseconds limit, std::function<void(State)> answer) {
    // Both lambdas keep `this`, so the Slot must outlive the wait. The answer takes a fresh
    // snapshot, which may be newer than the change that ended the wait.
    waiting_.wait([this, after] { return changed_since(after).has_value(); }, Clock::now() + limit,
                  [this, answer = std::move(answer)] { answer(snapshot()); });
}

Json Slot::apply() {
    std::string phase;
    {
        std::lock_guard lk(mu_);
        go_ahead_ = true;
        phase = s_.phase;
    }
    cv_.notify_all();
    return Json{{"ok", true}, {"phase", phase}};
}

Json Slot::retry() {
    log("retry asked by the page");
    {
        std::lock_guard lk(mu_);
        retry_ = true;
    }
    cv_.notify_all();
    return Json{{"ok", true}};
}

// A go-ahead stays set until consumed, so an old one would end the next wait_apply() at once
// unless it is dropped here.
void Slot::clear_go_ahead() {
    std::lock_guard lk(mu_);
    go_ahead_ = false;
}

bool Slot::wait_apply(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return go_ahead_ || stopping_; });
    if (!go_ahead_ || stopping_) return false;
    go_ahead_ = false;
    return true;
}

bool Slot::sleep_or_retry(std::chrono::milliseconds length) {
    using Wall = std::chrono::system_clock;
    // The monotonic clock stops while the computer sleeps; the wall clock does not, so the
    // deadline is kept on the wall clock and the wait is cut into slices that re-read it.
    const auto deadline = Wall::now() + length;
    std::unique_lock lk(mu_);
    for (;;) {
        if (stopping_) return false;
        if (retry_) {
            retry_ = false;
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Wall::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        // A 150 s sleep waits 60, 60 and 30 s. change() and apply() notify the same cv_, so a wake
        // proves nothing and the loop tests flags and deadline again.
        cv_.wait_for(lk, std::min<std::chrono::milliseconds>(left, std::chrono::seconds(60)));
    }
}

void Slot::set_quit(std::function<void()> quit) {
    std::lock_guard lk(mu_);
    quit_ = std::move(quit);
}

std::function<void()> Slot::take_quit() {
    std::lock_guard lk(mu_);
    // Moves the hook out, so one set_quit() hands it over at most once; later calls get an empty
    // function.
    return std::exchange(quit_, nullptr);
}

void Slot::stop() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
}

bool Slot::stopping() const {
    std::lock_guard lk(mu_);
    return stopping_;
}

Slot& slot() {
    static Slot s(built_in().build);
    return s;
}

void log(std::string_view message) {
    std::string line = "update: ";
    line += message;
    log_line(line);
}

std::int64_t now() {
    auto t = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

}  // namespace hvcore::update
