/*
 * Keeps a process-wide count of reserved bytes and makes threads wait while a new reservation
 * would pass the limit. reserve hands out tickets so waiting threads are admitted in order of
 * arrival, and the Reservation it returns gives the bytes back when released or destroyed. All
 * figures share one mutex, and changes that may admit a waiter signal one condition variable.
 */
#include "core/base/budget.hpp"

#include <unistd.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

namespace hvcore::budget {

namespace {

struct Budget {
    std::mutex mu;
    std::condition_variable changed;
    std::uint64_t limit = 0;
    std::uint64_t held = 0;
    std::uint64_t peak = 0;
    std::uint64_t waited = 0;
    // Tickets in order of arrival; only the oldest waiting one may take its bytes.
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
};

Budget& state() {
    // Allocated once and never destroyed, so a reservation released during process exit still
    // finds a live mutex.
    static Budget& b = *[] {
        auto* s = new Budget;
        const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
        s->limit = pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) / 2 : std::uint64_t(4) << 30;
        return s;
    }();
    return b;
}

// release lowers the count of the thread it runs on, so a Reservation must be released on the
// thread that took it.
thread_local int t_held = 0;  // reservations this thread holds

}  // namespace

std::uint64_t image_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t per_pixel) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (width == 0 || height == 0 || per_pixel == 0) return 0;
    // Dividing first detects overflow before it happens; the result then saturates instead of
    // wrapping to a small number.
    if (width > kMax / height) return kMax;
    const std::uint64_t px = width * height;
    return px > kMax / per_pixel ? kMax : px * per_pixel;
}

Reservation reserve(std::uint64_t bytes) {
    auto& b = state();
    std::unique_lock lk(b.mu);
    // A thread that already holds bytes skips the queue, since it could otherwise wait for its own
    // release.
    if (t_held == 0) {
        const std::uint64_t ticket = b.next_ticket++;
        // An empty budget admits any size, so an oversized request runs alone. Checking held
        // against limit first keeps the subtraction from wrapping.
        auto fits = [&] { return b.held == 0 || (b.held <= b.limit && bytes <= b.limit - b.held); };
        if (ticket != b.serving || !fits()) {
            ++b.waited;
            b.changed.wait(lk, [&] { return ticket == b.serving && fits(); });
        }
        ++b.serving;
        // The next in line may fit beside this one.
        b.changed.notify_all();
    }
    b.held += bytes;
    if (b.held > b.peak) b.peak = b.held;
    ++t_held;
    return Reservation(bytes);
}

void Reservation::release() {
    if (!active_) return;
    active_ = false;
    auto& b = state();
    {
        std::lock_guard lk(b.mu);
        b.held -= bytes_;
    }
    --t_held;
    bytes_ = 0;
    // Everyone is woken because only the oldest ticket may proceed, and notify_one could pick
    // another.
    b.changed.notify_all();
}

Reservation::Reservation(Reservation&& o) noexcept
    : bytes_(std::exchange(o.bytes_, 0)), active_(std::exchange(o.active_, false)) {}

Reservation& Reservation::operator=(Reservation&& o) noexcept {
    if (this != &o) {
        release();
        bytes_ = std::exchange(o.bytes_, 0);
        active_ = std::exchange(o.active_, false);
    }
    return *this;
}

Reservation::~Reservation() { release(); }

void set_limit(std::uint64_t bytes) {
    auto& b = state();
    {
        std::lock_guard lk(b.mu);
        b.limit = bytes;
    }
    b.changed.notify_all();
}

std::uint64_t limit() {
    auto& b = state();
    std::lock_guard lk(b.mu);
    return b.limit;
}

Figures figures() {
    auto& b = state();
    std::lock_guard lk(b.mu);
    return Figures{b.held, b.peak, b.waited};
}

void reset_peak() {
    auto& b = state();
    std::lock_guard lk(b.mu);
    b.peak = b.held;
}

}  // namespace hvcore::budget
