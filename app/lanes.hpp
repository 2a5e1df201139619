// Where the page's commands run: three lanes of worker threads, each of a fixed size, with
// work beyond them waiting in the lane's queue. Small commands have an interactive lane of
// their own, so they answer at once while decodes and copies queue behind the cores and the
// disks; long polls are parked on it and hold no thread while they wait. Nothing the page
// sends is refused for being one too many.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ipc.hpp"
#include "core/base/service.hpp"

namespace halvane::ipc {

enum class Lane {
    interactive,  // reads and writes of small records, the shell's own commands, long polls
    cpu,          // decodes, thumbnails, exports, merges: about one thread per core
    io,           // moves, copies, folder walks, network, dialogs: mostly waiting on others
};

// The lane a router command runs on; commands not named anywhere go to the I/O lane.
Lane lane_of(std::string_view command);
// Whether the command changes the user's files (sidecars, photos, exports, settings):
// quitting waits a bounded time for those to finish.
bool changes_files(std::string_view command);
// Every command the two rules above name, for checking them against the router's table.
std::vector<std::string_view> named_commands();

struct LaneSizes {
    std::size_t interactive = 4;
    std::size_t cpu = 0;  // 0: one thread per core
    std::size_t io = 8;
};

class Lanes {
public:
    // Starts one thread per lane now (std::system_error when not even that can start); the
    // others start as work arrives, up to the lane's size. A thread that cannot start
    // leaves the work waiting for the lane's running threads.
    explicit Lanes(LaneSizes sizes = {});
    // Closes, lets every queued and running job finish, joins every thread.
    ~Lanes();
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    // Runs a router call on its command's lane; `done` gets the reply on that lane's thread,
    // or for a long poll on the thread that ends its wait. After close() the reply is at
    // once a failure saying the application is quitting.
    void run(RouterCall call, std::function<void(Reply)> done);
    // Runs other work on a lane; dropped after close().
    void submit(Lane lane, std::function<void()> job, bool changes_files = false);

    // Stops taking work. Queued jobs still run.
    void close();
    // Drops the queued jobs that change no files (decodes, listings nobody waits for any more).
    void drop_queued_readers();
    // Waits until no job that changes files is queued or running, or `deadline` passes;
    // true when none is left.
    bool wait_for_writers(hvcore::Deadline deadline);
    // Closes, lets the workers end once their queue is empty and joins those that have
    // ended by `deadline`; the failure names the lanes still busy (a decode cannot be cut).
    hvcore::Status stop(hvcore::Deadline deadline);

    // Threads started so far, over all lanes.
    std::size_t threads() const;
    // The most threads a lane may have.
    std::size_t size(Lane lane) const;

private:
    struct Job {
        std::function<void()> fn;
        bool writes = false;
    };
    struct Queue {
        std::mutex mu;
        std::condition_variable wake;
        std::deque<Job> jobs;
        std::vector<std::thread> threads;
        std::condition_variable ended;
        std::size_t max = 1;
        std::size_t idle = 0;
        std::size_t running = 0;  // threads that have not returned
        bool stopping = false;
        const char* name = "";
    };

    Queue& queue(Lane lane) { return *queues_[static_cast<int>(lane)]; }
    void push(Lane lane, Job job);
    void work(Queue& q);
    // Starts one more thread on `q`, its lock held; false when none could start.
    bool grow(Queue& q);

    std::unique_ptr<Queue> queues_[3];
    std::atomic<bool> closed_{false};
    std::mutex writers_mu_;
    std::condition_variable writers_done_;
    std::size_t writers_ = 0;  // queued or running jobs that change files
};

}  // namespace halvane::ipc
