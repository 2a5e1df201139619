/*
 * Runs the self-updater as a background service and forwards outside requests to the shared
 * slot(). start lets decide judge the build and the program's path; when that yields a folder, one
 * thread runs run_until_installed and calls restart only if it returns true. stop signals through
 * slot() and then waits for ended_, which the thread sets under mu_ as its last act. The free
 * functions at the end use the same slot, so they never touch the thread.
 */
#include "core/update/updater.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/update/check.hpp"
#include "core/update/config.hpp"
#include "core/update/install.hpp"
#include "core/update/schedule.hpp"

namespace hvcore::update {

namespace fs = std::filesystem;

namespace {

class Updater final : public Service {
public:
    ~Updater() override {
        // Destroying a std::thread that is still joinable calls std::terminate, so one that stop
        // never joined is let go here.
        if (thread_.joinable()) thread_.detach();
    }
    std::string_view name() const override { return "updater"; }

    Status start() override {
        Slot& s = slot();
        const Config& c = built_in();
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        // An unreadable link gives decide an empty path instead of failing the start.
        Decision d = decide(c, ec ? fs::path() : exe);
        if (!d.folder) {
            log(fmt::format("off: {} (build {})", d.reason, c.build));
            s.change([&](State& st) {
                st.phase = "off";
                st.detail = d.reason;
            });
            return {};
        }
        log(fmt::format("on: build {}, {}", c.build, d.folder->string()));
        s.phase("idle");
        // The folder is copied into the closure because d ends with start while the thread goes
        // on.
        thread_ = std::thread([this, folder = *d.folder] {
            pthread_setname_np(pthread_self(), "halvane-update");
            if (run_until_installed(slot(), built_in(), folder)) restart(slot(), folder);
            std::lock_guard lk(mu_);
            ended_ = true;
            ended_cv_.notify_all();
        });
        return {};
    }

    Status stop(Deadline deadline) override {
        slot().stop();
        if (!thread_.joinable()) return {};
        std::unique_lock lk(mu_);
        // std::thread has no timed join, so the deadline is kept on ended_; once that is set, join
        // waits only for the thread's last instructions.
        bool ended = ended_cv_.wait_until(lk, deadline, [&] { return ended_; });
        lk.unlock();
        if (ended) {
            thread_.join();
            return {};
        }
        // A tar or a checksum still running: the thread ends with the process.
        thread_.detach();
        return Error("the updater thread was still at work");
    }

private:
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
};

}  // namespace

void set_quit(std::function<void()> quit) { slot().set_quit(std::move(quit)); }

Service& service() {
    static Updater u;
    return u;
}

OrderedJson state() { return to_json(slot().snapshot()); }

OrderedJson wait(std::uint64_t after, unsigned limit_s) {
    return to_json(slot().wait(after, std::chrono::seconds(limit_s)));
}

void wait_async(std::uint64_t after, unsigned limit_s, std::function<void(OrderedJson)> answer) {
    slot().wait_async(after, std::chrono::seconds(limit_s),
                      [answer = std::move(answer)](State s) { answer(to_json(s)); });
}

Json apply() { return slot().apply(); }

Json retry() { return slot().retry(); }

}  // namespace hvcore::update
