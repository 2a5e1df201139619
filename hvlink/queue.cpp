/*
 * Runs a GLib main loop on its own thread and lets other threads hand work to it. Posted jobs
 * collect in a deque, and a single idle source drains them in order; timers and descriptor watches
 * are separate sources on the same context, returned as Source handles. As one loop dispatches
 * them all, jobs and callbacks never run at the same time as each other.
 */
#include "hvlink/queue.hpp"

#include <glib-unix.h>
#include <pthread.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace hvlink {

namespace {

using Job = std::function<void()>;
using FdFn = std::function<bool(GIOCondition)>;

gboolean run_once(gpointer data) {
    (*static_cast<Job*>(data))();
    // Detaches the timer after one firing; the Source handle keeps its own reference, so a later
    // reset still has a valid pointer.
    return G_SOURCE_REMOVE;
}

gboolean run_fd(gint, GIOCondition condition, gpointer data) {
    return (*static_cast<FdFn*>(data))(condition) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// GLib calls this when it drops a source's callback, so the heap-allocated function is freed
// whether or not it ever ran.
template <class F>
void delete_fn(gpointer data) {
    delete static_cast<F*>(data);
}

}  // namespace

void Source::reset() {
    if (!s_) return;
    // Destroying detaches the source so that it cannot fire again. Dropping the reference alone
    // would leave it running, because the context holds one too.
    g_source_destroy(s_);
    g_source_unref(s_);
    s_ = nullptr;
}

struct LinkQueue::State {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    std::thread::id id;
    std::mutex mutex;
    std::deque<Job> jobs;     // guarded by mutex
    bool scheduled = false;   // a drain source is attached; guarded by mutex

    // Runs the jobs posted so far; later ones wait for the next turn of the loop so that
    // sockets and timers are not starved by a job that posts jobs.
    static gboolean drain(gpointer data) {
        auto* st = static_cast<State*>(data);
        std::deque<Job> batch;
        {
            std::lock_guard lock(st->mutex);
            // Taking the whole batch leaves the mutex free while jobs run, so a job may itself
            // call post.
            batch.swap(st->jobs);
        }
        for (Job& job : batch) job();
        // The emptiness test and the clearing of scheduled share one lock. Otherwise a job posted
        // between them would see scheduled still true, attach no source and be left waiting.
        std::lock_guard lock(st->mutex);
        if (!st->jobs.empty()) return G_SOURCE_CONTINUE;
        st->scheduled = false;
        return G_SOURCE_REMOVE;
    }
};

LinkQueue::LinkQueue() : state_(std::make_unique<State>()) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    state_->thread = std::thread([st = state_.get(), &started] {
        pthread_setname_np(pthread_self(), "hvlink");
        // GLib asynchronous calls started on this thread now deliver their callbacks to this
        // context.
        g_main_context_push_thread_default(st->context);
        started.set_value(std::this_thread::get_id());
        g_main_loop_run(st->loop);
        g_main_context_pop_thread_default(st->context);
    });
    // Waits for the thread to start, so on_queue has its id to compare before anyone can use the
    // queue.
    state_->id = id.get();
}

LinkQueue::~LinkQueue() {
    // Quitting from a job lets earlier jobs run first, and it cannot come before g_main_loop_run,
    // where it would be lost. The join means the destructor must run on another thread.
    post([st = state_.get()] { g_main_loop_quit(st->loop); });
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

void LinkQueue::post(std::function<void()> job) {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    if (state_->scheduled) return;
    state_->scheduled = true;
    GSource* idle = g_idle_source_new();
    // Idle sources default to a lower priority; this one puts jobs level with timers and
    // descriptor watches.
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(idle, &State::drain, state_.get(), nullptr);
    g_source_attach(idle, state_->context);
    g_source_unref(idle);
}

void LinkQueue::run(const std::function<void()>& job) {
    // Waiting here on the queue's own thread would block the one thread able to run the job.
    if (on_queue()) {
        job();
        return;
    }
    std::promise<void> done;
    // Capturing by reference works because this frame waits until the job has finished.
    post([&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

GMainContext* LinkQueue::context() const { return state_->context; }

bool LinkQueue::on_queue() const { return std::this_thread::get_id() == state_->id; }

Source LinkQueue::after(std::chrono::milliseconds delay, std::function<void()> job) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(timer, &run_once, new Job(std::move(job)), &delete_fn<Job>);
    g_source_attach(timer, state_->context);
    // The creation reference passes to the handle, whose reset drops it; post, which keeps no
    // handle, drops its own at once.
    return Source(timer);
}

Source LinkQueue::watch(int fd, GIOCondition condition, std::function<bool(GIOCondition)> fn) {
    GSource* src = g_unix_fd_source_new(fd, condition);
    // GLib casts the pointer back and calls run_fd with its real three arguments; the step through
    // void (*)() only serves the conversion.
    g_source_set_callback(src, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&run_fd)),
                          new FdFn(std::move(fn)), &delete_fn<FdFn>);
    g_source_attach(src, state_->context);
    return Source(src);
}

LinkQueue& link_queue() {
    // Built by the first caller, with the language making concurrent first calls wait; its thread
    // is joined at program exit.
    static LinkQueue queue;
    return queue;
}

}  // namespace hvlink
