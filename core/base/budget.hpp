// The process's memory budget for large work: a decode, an export or a merge reserves the
// bytes it is about to need (width x height x bytes per pixel) before it allocates them,
// and waits while the budget is spent instead of failing. Requests are served in order of
// arrival, so a large one is never starved by a stream of small ones; one larger than the
// whole budget runs alone once everything before it has finished.
#pragma once

#include <cstdint>

namespace hvcore::budget {

// Bytes held until it goes away. Kept and released on the thread that took it.
class Reservation {
public:
    Reservation() = default;
    Reservation(Reservation&& o) noexcept;
    Reservation& operator=(Reservation&& o) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();
    std::uint64_t bytes() const { return bytes_; }

private:
    friend Reservation reserve(std::uint64_t bytes);
    explicit Reservation(std::uint64_t b) : bytes_(b), active_(true) {}
    void release();
    std::uint64_t bytes_ = 0;
    bool active_ = false;
};

// Waits until `bytes` fit and holds them. A thread that already holds a reservation gets
// the next one at once (counted, not waited for): it would otherwise wait for itself.
Reservation reserve(std::uint64_t bytes);

// The bytes of a `width` x `height` image at `per_pixel` bytes, saturating.
std::uint64_t image_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t per_pixel);

// The budget: half the physical memory unless set. Waiting requests are looked at again.
void set_limit(std::uint64_t bytes);
std::uint64_t limit();

struct Figures {
    std::uint64_t held = 0;     // bytes reserved now
    std::uint64_t peak = 0;     // the most ever reserved at once (since reset_peak)
    std::uint64_t waited = 0;   // requests that had to wait
};
Figures figures();
void reset_peak();

}  // namespace hvcore::budget
