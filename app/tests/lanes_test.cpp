/*
 * Exercises Lanes, which runs commands and plain jobs on separate groups of threads for
 * interactive, cpu and io work. The tests hold jobs at a gate made from a shared future, look at
 * what gets through meanwhile, then open the gate and check counts, order or shutdown. Quitting
 * goes in steps: close, drop the queued readers, wait for the writers, stop. The rules that give a
 * command its lane, and say whether it changes files, are checked last.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/lanes.hpp"
#include "core/lib/router.hpp"

using namespace halvane::ipc;
using hvcore::Json;
using namespace std::chrono_literals;

namespace {

// Threads of this process now.
std::size_t process_threads() {
    std::size_t n = 0;
    // Each thread has one entry here; names starting with a dot are skipped. The count stays 0 if
    // the folder cannot be opened.
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (struct dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

RouterCall call(std::string name, Json args = Json::object()) { return RouterCall{std::move(name), std::move(args), {}}; }

TEST(Lanes, SixHundredSlowCommandsQueueWhileAPingStillAnswers) {
    // Nine threads in all face 600 slow commands, so a thread per command would show at once in
    // the counts below.
    const LaneSizes sizes{2, 3, 4};
    // Some runtimes (ThreadSanitizer's) start a helper thread with the process's first
    // thread: let that happen before counting.
    std::thread([] {}).join();
    const std::size_t before = process_threads();
    Lanes lanes(sizes);
    // 300 long polls, parked without a thread, and 300 slow jobs on the processor and disk
    // lanes, held until the ping below has answered.
    auto polls = std::make_shared<std::atomic<int>>(0);
    // Locals are destroyed in reverse order, so lanes outlives polls. The callbacks share
    // ownership of the counter so that one called that late still has it.
    for (int i = 0; i < 300; ++i)
        lanes.run(call(i % 2 ? "link_wait" : "update_wait", {{"after", 0}}), [polls](Reply) { ++*polls; });
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> slow_done{0};
    for (int i = 0; i < 300; ++i)
        lanes.submit(i % 2 ? Lane::cpu : Lane::io, [&, gate] {
            gate.wait();
            ++slow_done;
        });
    std::promise<Reply> pinged;
    lanes.run(call("ping"), [&](Reply r) { pinged.set_value(std::move(r)); });
    auto ping = pinged.get_future();
    ASSERT_EQ(ping.wait_for(20s), std::future_status::ready);
    // The ping answered while every slow command still waited.
    EXPECT_EQ(slow_done.load(), 0);
    EXPECT_EQ(polls->load(), 0);
    EXPECT_TRUE(ping.get().ok);
    EXPECT_LE(lanes.threads(), sizes.interactive + sizes.cpu + sizes.io);
    // The long polls' deadlines share one timer thread, whatever their number.
    EXPECT_LE(process_threads(), before + sizes.interactive + sizes.cpu + sizes.io + 1);
    release.set_value();
    // Waits at most 2000 × 5 ms = 10 s and ends as soon as the last job is done.
    for (int i = 0; i < 2000 && slow_done < 300; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(slow_done.load(), 300);
}

TEST(Lanes, ALaneWithSeveralThreadsRunsALaterJobBesideASlowOne) {
    Lanes lanes(LaneSizes{1, 1, 2});
    std::promise<void> release, fast;
    auto gate = release.get_future().share();
    std::mutex mu;
    std::vector<int> order;
    // This job holds one io thread at the gate. The next job can only set fast if the lane has
    // another thread free.
    lanes.submit(Lane::io, [&, gate] {
        gate.wait();
        std::lock_guard lk(mu);
        order.push_back(1);
    });
    lanes.submit(Lane::io, [&] {
        {
            std::lock_guard lk(mu);
            order.push_back(2);
        }
        fast.set_value();
    });
    ASSERT_EQ(fast.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
    ASSERT_TRUE(lanes.stop(hvcore::Clock::now() + 5s));
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(Lanes, QuittingWaitsForWritersOnlyAndAnswersLaterCommandsAtOnce) {
    // With a single io thread the reader below cannot start while the writer is held.
    Lanes lanes(LaneSizes{1, 1, 1});
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> wrote{false}, read{false};
    lanes.submit(Lane::io, [&, gate] {
        gate.wait();
        wrote = true;
    }, true);
    lanes.submit(Lane::io, [&] { read = true; });  // queued behind the writer
    lanes.close();
    // This has to come before the gate opens, or the io thread would go on to the reader once the
    // writer ends.
    lanes.drop_queued_readers();
    // The writer is still at the gate, so the 50 ms run out and the answer is false.
    EXPECT_FALSE(lanes.wait_for_writers(hvcore::Clock::now() + 50ms));
    std::promise<Reply> late;
    lanes.run(call("ping"), [&](Reply r) { late.set_value(std::move(r)); });
    // get() has no time limit: a command refused after close() must still have its callback
    // called, or the test hangs here.
    EXPECT_EQ(late.get_future().get().error, "the application is quitting");
    release.set_value();
    EXPECT_TRUE(lanes.wait_for_writers(hvcore::Clock::now() + 5s));
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(lanes.stop(hvcore::Clock::now() + 5s));
    EXPECT_FALSE(read);
}

TEST(Lanes, TheRulesNameOnlyCommandsTheRouterHas) {
    auto known = hvcore::command_names();
    // A rule for a misspelt or renamed command would match nothing and go unnoticed, so each name
    // is looked up in the router's own list.
    for (auto name : named_commands())
        EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
    EXPECT_EQ(lane_of("ping"), Lane::interactive);
    EXPECT_EQ(lane_of("decode"), Lane::cpu);
    EXPECT_EQ(lane_of("move_files"), Lane::io);
    EXPECT_TRUE(changes_files("move_files"));
    EXPECT_TRUE(changes_files("lumix_capture"));  // it downloads the new picture: quitting waits for it
    EXPECT_FALSE(changes_files("decode"));
}

}  // namespace
