/*
 * Passes pictures between two threads through a pair of buffers under one lock, with a growing
 * serial to tell which held picture is newer.
 */
#include "app/engine_pictures.hpp"

#include <algorithm>

namespace halvane::engine {

bool PictureBuffers::put(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h) {
    std::lock_guard lock(m_);
    auto free = std::find_if(buffers_.begin(), buffers_.end(), [](const Buffer& b) { return !b.held; });
    if (free == buffers_.end()) return false;
    free->px.assign(rgba.begin(), rgba.end());
    free->w = w;
    free->h = h;
    free->serial = ++serial_;
    free->held = true;
    return true;
}

bool PictureBuffers::take(const Use& use) {
    std::lock_guard lock(m_);
    Buffer* newest = nullptr;
    for (auto& b : buffers_)
        if (b.held && (!newest || b.serial > newest->serial)) newest = &b;
    if (!newest) return false;
    // With serials 5 and 6 held, 6 is used and 5 dropped unseen. `use` must not call put or take,
    // as the mutex is not recursive.
    use(newest->px, newest->w, newest->h);
    for (auto& b : buffers_) b.held = false;
    return true;
}

}  // namespace halvane::engine
