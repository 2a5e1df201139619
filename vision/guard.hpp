// The stage guard: a slow analysis stage runs on a worker thread while the main thread waits
// for it with a time limit, so one stuck call cannot eat the caller's whole budget. A stage
// that runs out of time is abandoned, not cancelled: it runs on and its late value is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "vision/report.hpp"
#include "vision/run.hpp"

namespace hvvision {

// The hand-over cell between a stage's worker and the waiting main thread; shared, so an
// abandoned worker keeps it alive until its stage returns.
template <class T>
struct Box {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> v;
};

// The time-out line, written once per run.
void note_stalled(double limit_seconds);

// Runs `stage` under `limit_seconds` (x4 on a first call). Called from the main thread only.
// After a time-out every later call returns nothing at once, without starting its stage.
template <class T>
std::optional<T> guarded(Run& run, double limit_seconds, std::function<T()> stage) {
    if (run.vision_stalled) return std::nullopt;
    double limit = limit_seconds * (run.first_call ? 4.0 : 1.0);
    auto box = std::make_shared<Box<T>>();
    std::thread([box, stage = std::move(stage)] {
        // A stage that throws yields nothing, like one that found nothing; left to escape, the
        // exception would end the whole process from this thread.
        std::optional<T> value;
        try {
            value = stage();
        } catch (...) {
        }
        std::lock_guard lock(box->m);
        box->v = std::move(value);
        box->done = true;
        box->cv.notify_one();
    }).detach();
    auto wait = std::chrono::duration<double>(limit * run.guard_wait_scale);
    std::unique_lock lock(box->m);
    if (box->cv.wait_for(lock, wait, [&] { return box->done; })) return std::move(box->v);
    run.vision_stalled = true;
    note_stalled(limit);
    return std::nullopt;
}

}  // namespace hvvision
