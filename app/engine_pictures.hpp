// The two buffers between the engine thread and the screen. The engine writes a picture into a
// buffer that is not held and holds it; the screen takes the newest held picture and lets both
// go. Both held means the screen is two pictures behind (a window that does not draw, being
// hidden or minimised, or a busy main thread): the picture is refused ("no drawable") so that
// the engine never waits for the screen.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "core/base/bytes.hpp"

namespace halvane::engine {

class PictureBuffers {
public:
    using Use = std::function<void(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h)>;

    // Any thread: copies the picture into a free buffer; false when both are held.
    bool put(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h);
    // Any thread: hands the newest held picture to `use` (under the lock) and frees both
    // buffers; false, `use` not called, when none is held.
    bool take(const Use& use);

private:
    struct Buffer {
        hvcore::Bytes px;
        std::uint32_t w = 0, h = 0;
        std::uint64_t serial = 0;
        bool held = false;
    };
    std::mutex m_;
    std::array<Buffer, 2> buffers_;
    std::uint64_t serial_ = 0;
};

}  // namespace halvane::engine
