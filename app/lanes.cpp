/*
 * Sorts commands by name into three queues, each with its own lock and worker threads. run and
 * submit wrap work in a Job, push queues it and may add a thread, and work takes jobs from the
 * front until the lane is stopping and empty. A count of file-changing jobs, shared by the lanes
 * under a separate lock, is what wait_for_writers watches. Closing just refuses new work; ending
 * the threads takes stop or the destructor.
 */
#include "app/lanes.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace halvane::ipc {

namespace {

// Small and quick: records of one photo, settings, the log, the updater's and the link's state.
constexpr std::string_view kInteractive[] = {
    "cache_dir", "camera_config", "clear_thumbs", "copy_text", "dcp_list", "home_dirs",
    "import_sources", "lens_profile", "link_cam", "link_mac_cam_cmds", "link_status", "link_wait", "load_fill",
    "load_mask", "load_preview", "log", "lumix_state", "lumix_status", "mkdir", "open_url", "open_with",
    "phone_preview_key", "ping", "prefetch", "read_c1profile", "read_icc", "read_lut", "read_presets",
    "read_settings", "read_sidecar", "reveal", "save_fill", "save_mask", "save_pdf", "save_phone_preview",
    "save_preview", "session_info", "startup", "tether_status", "update_apply", "update_retry", "update_state",
    "update_wait", "write_cube", "write_presets", "write_settings", "write_sidecar", "write_text", "write_xmp",
};

// Bound by the processor: pixels decoded, converted, encoded or merged.
constexpr std::string_view kCpu[] = {
    "ai_body", "ai_bodypose", "ai_faceinfo", "ai_facemesh", "ai_faces", "ai_horizon",
    "ai_landmarks", "ai_mask", "ai_saliency", "camera_live_frame", "dcp_load", "decode", "export",
    "feature_prints", "focus_stack", "hdr_merge", "icc_profile", "icc_proof_lut", "info", "infos", "lut_hald",
    "pano_merge", "thumb",
};

// What changes the user's files; caches (thumbnails, the LUT images) are not among them.
constexpr std::string_view kWriters[] = {
    "export", "export_originals", "focus_stack", "hdr_merge", "hot_take", "http", "import_copy",
    "lumix_capture", "lumix_sync", "mkdir", "move_files", "new_session", "pano_merge", "rename_files", "save_fill", "save_mask",
    "save_pdf", "save_phone_preview", "save_preview", "set_session_folder", "set_session_gallery", "tether_capture",
    "trash_files", "write_cube", "write_presets", "write_settings", "write_sidecar", "write_text", "write_xmp",
};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

}  // namespace

// The tables are tried in this order and a name in neither falls to I/O: "move_files" appears only
// among the writers, so it runs there.
Lane lane_of(std::string_view command) {
    if (listed(kInteractive, command)) return Lane::interactive;
    if (listed(kCpu, command)) return Lane::cpu;
    return Lane::io;
}

bool changes_files(std::string_view command) { return listed(kWriters, command); }

std::vector<std::string_view> named_commands() {
    std::vector<std::string_view> out;
    out.insert(out.end(), std::begin(kInteractive), std::end(kInteractive));
    out.insert(out.end(), std::begin(kCpu), std::end(kCpu));
    out.insert(out.end(), std::begin(kWriters), std::end(kWriters));
    return out;
}

Lanes::Lanes(LaneSizes sizes) {
    // hardware_concurrency may answer 0 when the count is unknown; the floor of 2 covers that too.
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    // The order must match the Lane enumerators, since queue() and size() index by their value.
    const std::size_t max[3] = {sizes.interactive, sizes.cpu ? sizes.cpu : cores, sizes.io};
    const char* names[3] = {"interactive", "cpu", "io"};
    for (int i = 0; i < 3; ++i) {
        queues_[i] = std::make_unique<Queue>();
        queues_[i]->max = std::max<std::size_t>(1, max[i]);
        queues_[i]->name = names[i];
    }
    for (auto& q : queues_) {
        std::lock_guard lk(q->mu);
        if (!grow(*q)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                               "cannot start a worker thread");
    }
}

Lanes::~Lanes() {
    close();
    for (auto& q : queues_) {
        {
            std::lock_guard lk(q->mu);
            q->stopping = true;
        }
        q->wake.notify_all();
        // Joined without the lock, because a worker has to take it again to see `stopping` and
        // end.
        for (auto& t : q->threads)
            if (t.joinable()) t.join();
    }
}

bool Lanes::grow(Queue& q) {
    try {
        q.threads.emplace_back([this, &q] { work(q); });
    } catch (const std::system_error&) {
        // The count is the threads that run: a start that failed is not waited for later.
        return false;
    }
    // The caller's lock keeps the new thread out of its loop until this count is raised, so the
    // worker cannot lower it first.
    ++q.running;
    return true;
}

void Lanes::drop_queued_readers() {
    for (auto& q : queues_) {
        std::lock_guard lk(q->mu);
        // Writers must stay: they are already counted in writers_, and erasing one would leave
        // that count above zero for good. A dropped call's `done` is not called.
        std::erase_if(q->jobs, [](const Job& j) { return !j.writes; });
    }
}

hvcore::Status Lanes::stop(hvcore::Deadline deadline) {
    close();
    std::string busy;
    for (auto& q : queues_) {
        std::unique_lock lk(q->mu);
        q->stopping = true;
        q->wake.notify_all();
        // The deadline is one point in time for all lanes, so time spent on one is gone for the
        // next. A lane that misses it keeps its threads in the queue for the destructor to join.
        if (!q->ended.wait_until(lk, deadline, [&] { return q->running == 0; })) {
            busy += busy.empty() ? "" : ", ";
            busy += q->name;
            continue;
        }
        auto threads = std::move(q->threads);
        q->threads.clear();
        lk.unlock();
        for (auto& t : threads) t.join();
    }
    if (!busy.empty()) return hvcore::Error("workers still busy in the " + busy + " lane");
    return {};
}

void Lanes::push(Lane lane, Job job) {
    // Counted before it is queued, so no worker can finish it and lower the count first.
    if (job.writes) {
        std::lock_guard lk(writers_mu_);
        ++writers_;
    }
    Queue& q = queue(lane);
    std::lock_guard lk(q.mu);
    q.jobs.push_back(std::move(job));
    // Compares the waiting jobs, this one included, with the idle workers; one that was notified
    // but has not woken still counts as idle. If a second job arrives before a lone idle worker
    // wakes, 1 < 2 starts another thread, given room.
    if (q.idle < q.jobs.size() && q.threads.size() < q.max) (void)grow(q);
    q.wake.notify_one();
}

void Lanes::work(Queue& q) {
    std::unique_lock lk(q.mu);
    for (;;) {
        ++q.idle;
        q.wake.wait(lk, [&] { return q.stopping || !q.jobs.empty(); });
        --q.idle;
        if (q.jobs.empty()) {  // stopping, and nothing left to do
            // Lowered with the lock held, so stop() cannot miss the change between its test and
            // its wait.
            --q.running;
            q.ended.notify_all();
            return;
        }
        Job job = std::move(q.jobs.front());
        q.jobs.pop_front();
        lk.unlock();
        try {
            job.fn();
        } catch (...) {
            // A job reports its own failures; a stray exception must not end the worker.
        }
        // Reached after a throw as well, so a failed writer does not hold up wait_for_writers
        // until its deadline.
        if (job.writes) {
            std::lock_guard wl(writers_mu_);
            --writers_;
            writers_done_.notify_all();
        }
        lk.lock();
    }
}

void Lanes::run(RouterCall call, std::function<void(Reply)> done) {
    if (closed_) {
        done(Reply::failure("the application is quitting"));
        return;
    }
    const Lane lane = lane_of(call.name);
    const bool writes = changes_files(call.name);
    // The lane and the flag are worked out above because `call` is moved into the job here. A
    // parked long poll returns from run_async unanswered, which frees the worker.
    push(lane, Job{[call = std::move(call), done = std::move(done)]() mutable {
                       run_async(std::move(call), std::move(done));
                   },
                   writes});
}

void Lanes::submit(Lane lane, std::function<void()> job, bool writes) {
    if (closed_) return;
    push(lane, Job{std::move(job), writes});
}

void Lanes::close() { closed_ = true; }

bool Lanes::wait_for_writers(hvcore::Deadline deadline) {
    std::unique_lock lk(writers_mu_);
    return writers_done_.wait_until(lk, deadline, [&] { return writers_ == 0; });
}

// Locks one lane at a time, so the sum is no single snapshot; a lane whose threads stop() has
// joined counts as zero.
std::size_t Lanes::threads() const {
    std::size_t n = 0;
    for (const auto& q : queues_) {
        std::lock_guard lk(q->mu);
        n += q->threads.size();
    }
    return n;
}

// Needs no lock: max is set in the constructor and not changed afterwards.
std::size_t Lanes::size(Lane lane) const { return queues_[static_cast<int>(lane)]->max; }

}  // namespace halvane::ipc
