// Every buffer the replayer makes is sized from page numbers: a texture's extent, a region to
// write, the canvas rect, a read rectangle. Each size is worked out in 64 bits, checked against
// the GPU's largest texture and a byte cap before anything is allocated, and a refusal is an
// error value the engine keeps as a warning; one bad op never takes the program down.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "gfx/fields.hpp"

namespace hvgfx {

// What sizes may be. `max_texture` is GL_MAX_TEXTURE_SIZE of the context (also the canvas's
// limit), `max_layers` GL_MAX_ARRAY_TEXTURE_LAYERS (and the 3D depth), `max_bytes` the most
// one op may allocate for pixels.
struct Limits {
    std::uint32_t max_texture = 16384;
    std::uint32_t max_layers = 2048;
    std::uint64_t max_bytes = std::uint64_t{1} << 30;
};

enum class Texel : std::uint8_t { r8, rg8, r16f, r32f, rg16f, rg32f, rgba32f, rgba16f, rgba8 };

// The GPU texel format of a WebGL internal format; any unknown one is RGBA 8-bit.
struct GlFormat {
    Texel texel;
    std::uint32_t channels;
    std::uint32_t bytes_per_texel;
};
GlFormat gl_format(std::uint32_t internal);
const char* texel_name(Texel t);

// The bytes of level 0 of a w x h x d texture of `internal`, checked against `limits`. A size
// of 0 in w or h is allowed (the texture gets storage later, or never).
hvcore::Result<std::uint64_t> texture_bytes(std::uint64_t w, std::uint64_t h, std::uint64_t d,
                                            std::uint32_t internal, const Limits& limits);

// A `sub` region (x, y, z, w, h, d) must lie inside the w x h x d of level 0.
struct Extent {
    std::uint32_t w = 0, h = 0, d = 1;
};
hvcore::Status check_region(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t w,
                            std::uint64_t h, std::uint64_t d, Extent level0);

// Pixel data laid out for the GPU format of `internal`. `short_input` says the data held
// fewer texels than asked for; the missing texels are zero.
struct Converted {
    Bytes bytes;
    bool short_input = false;
};
hvcore::Result<Converted> convert(ByteView data, std::uint32_t format, std::uint32_t type,
                                  std::uint32_t internal, std::uint64_t texels, const Limits& limits);

// A "read" op, clipped to its texture before anything is read. The output is w x h pixels of
// 16 (float) or 4 bytes; the GPU reads only the clipped rectangle x0..x1, y0..y1.
struct ReadPlan {
    std::int64_t x = 0, y = 0;
    std::uint64_t w = 0, h = 0;
    bool floats = false;
    std::uint64_t out_bytes = 0;
    bool any = false;  // the clipped rectangle is not empty
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
hvcore::Result<ReadPlan> plan_read(const Json& op, Extent texture, const Limits& limits);
// The reply bytes: zeros, with the `rw` x `rh` RGBA floats read at (x0, y0) placed where they
// belong. Fewer floats than the rectangle holds leave the rest zero.
Bytes place_read(const ReadPlan& plan, std::uint32_t rw, std::uint32_t rh, std::span<const float> rgba);

// The canvas size of a rect width and height: at least 1, fraction dropped, at most 2^32 - 1.
std::uint32_t canvas_extent(float v);

// A draw's uniform block. Every write is checked against the block's end; a write past it is
// skipped and the rest of the values still land.
class UniformImage {
public:
    explicit UniformImage(std::size_t size) : bytes_(size, 0) {}
    // Whether the 4 bytes fit at `offset`.
    bool put(std::uint64_t offset, std::uint32_t bits);
    bool put(std::uint64_t offset, float v) { return put(offset, std::bit_cast<std::uint32_t>(v)); }
    // The values of one uniform element at `dest`: a matrix of `columns` columns (std140: each
    // column 16 bytes apart), else consecutive floats, or signed integers when `integer`.
    void write(std::uint64_t dest, std::span<const float> values, std::uint32_t columns, bool integer);
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::uint64_t skipped() const { return skipped_; }

private:
    Bytes bytes_;
    std::uint64_t skipped_ = 0;
};

// A float as a signed 32-bit integer: NaN 0, out of range saturated, fraction truncated.
std::int32_t to_i32(float v);
// A sampler unit from a float: negative or NaN 0, above 2^32 - 1 saturated, else truncated.
std::uint32_t to_unit(float v);

}  // namespace hvgfx
