#include "core/update/updater.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "core/base/poll.hpp"
#include "core/vision/warmup.hpp"

namespace hvcore::update {

namespace {

// The updater's one lock-guarded record. No update channel is configured for this
// build, so the phase stays "off"; the long poll still behaves as a long poll.
struct Updater {
    std::mutex mu;
    std::condition_variable changed;
    std::uint64_t seq = 0;
    std::string phase = "off";
    std::function<void()> quit;
    poll::Waiters waiting;  // calls of wait_async; told whenever seq moves

    static Updater& get() {
        static Updater u;
        return u;
    }

    Json snapshot_locked() const {
        return Json{{"seq", seq},      {"phase", phase}, {"build", nullptr}, {"target", nullptr},
                    {"version", nullptr}, {"notes", nullptr}, {"done", 0},      {"total", 0},
                    {"error", nullptr}, {"blocking", false}, {"detail", nullptr}};
    }
};

}  // namespace

void set_quit(std::function<void()> quit) {
    auto& u = Updater::get();
    std::lock_guard lk(u.mu);
    u.quit = std::move(quit);
}

void start() {
    // Off: this build has no signed update channel to follow.
}

Json state() {
    auto& u = Updater::get();
    std::lock_guard lk(u.mu);
    return u.snapshot_locked();
}

Json wait(std::uint64_t after, unsigned limit_s) {
    auto& u = Updater::get();
    std::unique_lock lk(u.mu);
    u.changed.wait_for(lk, std::chrono::seconds(limit_s), [&] { return u.seq != after; });
    return u.snapshot_locked();
}

void wait_async(std::uint64_t after, unsigned limit_s, std::function<void(Json)> answer) {
    auto& u = Updater::get();
    u.waiting.wait(
        [&u, after] {
            std::lock_guard lk(u.mu);
            return u.seq != after;
        },
        Clock::now() + std::chrono::seconds(limit_s), [answer = std::move(answer)] { answer(state()); });
}

Json apply() { return state(); }

Json retry() {
    vision::log_line("retry asked by the page");
    return state();
}

}  // namespace hvcore::update
