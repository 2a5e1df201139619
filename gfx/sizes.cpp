/*
 * Checks sizes and lays out pixels and uniform values on the CPU, without any GL call. The byte
 * count of a texture and the conversion of its data both take their layout from gl_format, so the
 * two agree. A read goes through plan_read first, and place_read then relies on the rectangle and
 * byte count in that plan. Pixel sizes that overflow 64 bits or exceed the limits come back as
 * errors before a buffer is made, while floats out of range are clamped and uniform writes that
 * don't fit are skipped and counted.
 */
#include "gfx/sizes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/decode/pack.hpp"

namespace hvgfx {

using hvcore::Error;
using hvcore::ErrorKind;

namespace {

Error too_large(std::string what) { return Error(std::move(what), ErrorKind::too_large); }

// a x b x c, none on overflow.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1) {
    // The products are taken in order, so an overflow of a x b gives none even when c is 0.
    std::uint64_t ab = 0, abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
    return abc;
}

Error over_cap(std::string_view what, std::uint64_t w, std::uint64_t h, std::uint64_t d,
               const Limits& limits) {
    return too_large(fmt::format("{} {}x{}x{} is larger than the engine's {} MiB", what, w, h, d,
                                 limits.max_bytes >> 20));
}

float read_channel(const std::uint8_t* p, std::uint32_t s) {
    if (s == 4) {
        // Copied with memcpy because a channel in the upload bytes need not be aligned for its
        // type.
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (s == 2) {
        std::uint16_t h;
        std::memcpy(&h, p, 2);
        return hvcore::decode::f16_to_f32(h);
    }
    return static_cast<float>(*p) / 255.0f;
}

std::uint8_t unorm8(float v) {
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));  // halves away from zero
}

void store_channel(std::uint8_t* p, std::uint32_t g, float v) {
    if (g == 4) {
        std::memcpy(p, &v, 4);
    } else if (g == 2) {
        const std::uint16_t h = hvcore::decode::f32_to_f16(v);
        std::memcpy(p, &h, 2);
    } else {
        *p = unorm8(v);
    }
}

}  // namespace

GlFormat gl_format(std::uint32_t internal) {
    switch (internal) {
        case 33321: return {Texel::r8, 1, 1};
        case 33323: return {Texel::rg8, 2, 2};
        case 33325: return {Texel::r16f, 1, 2};
        case 33326: return {Texel::r32f, 1, 4};
        case 33327: return {Texel::rg16f, 2, 4};
        case 33328: return {Texel::rg32f, 2, 8};
        // 34836 and 34837 share one four-channel layout, as 34842 and 34843 do below; when the
        // data has only three channels, convert fills the fourth.
        case 34836:
        case 34837: return {Texel::rgba32f, 4, 16};
        case 34842:
        case 34843: return {Texel::rgba16f, 4, 8};
        default: return {Texel::rgba8, 4, 4};
    }
}

const char* texel_name(Texel t) {
    switch (t) {
        case Texel::r8: return "R8";
        case Texel::rg8: return "RG8";
        case Texel::r16f: return "R16F";
        case Texel::r32f: return "R32F";
        case Texel::rg16f: return "RG16F";
        case Texel::rg32f: return "RG32F";
        case Texel::rgba32f: return "RGBA32F";
        case Texel::rgba16f: return "RGBA16F";
        case Texel::rgba8: return "RGBA8";
    }
    return "RGBA8";
}

hvcore::Result<std::uint64_t> texture_bytes(std::uint64_t w, std::uint64_t h, std::uint64_t d,
                                            std::uint32_t internal, const Limits& limits) {
    if (w > limits.max_texture || h > limits.max_texture)
        return too_large(fmt::format("texture {}x{} is beyond the GPU's largest ({})", w, h, limits.max_texture));
    if (d > limits.max_layers)
        return too_large(fmt::format("texture depth {} is beyond the GPU's largest ({})", d, limits.max_layers));
    // The cap itself is still allowed: with the default limits 16384x16384 at 4 bytes a texel is
    // exactly 2^30 bytes and passes, while 8 bytes a texel is refused. A depth of 0 gives 0 bytes
    // here.
    const auto texels = product(w, h, d);
    const auto bytes = texels ? product(*texels, gl_format(internal).bytes_per_texel) : std::nullopt;
    if (!bytes || *bytes > limits.max_bytes) return over_cap("texture", w, h, d, limits);
    return *bytes;
}

hvcore::Status check_region(std::uint64_t x, std::uint64_t y, std::uint64_t z, std::uint64_t w,
                            std::uint64_t h, std::uint64_t d, Extent level0) {
    // Each bound separately, so that a huge offset cannot wrap past the check.
    const auto inside = [](std::uint64_t o, std::uint64_t n, std::uint64_t size) {
        return o <= size && n <= size - o;
    };
    // A depth of 0 counts as one layer. An empty region on the far edge passes, since an offset
    // equal to the size leaves room for a length of 0.
    if (inside(x, w, level0.w) && inside(y, h, level0.h) && inside(z, d, std::max<std::uint32_t>(level0.d, 1)))
        return {};
    return Error(fmt::format("region {},{},{} {}x{}x{} is outside the texture {}x{}x{}", x, y, z, w, h, d,
                             level0.w, level0.h, level0.d),
                 ErrorKind::invalid);
}

hvcore::Result<Converted> convert(ByteView data, std::uint32_t format, std::uint32_t type,
                                  std::uint32_t internal, std::uint64_t texels, const Limits& limits) {
    const GlFormat gl = gl_format(internal);
    const std::uint32_t c = gl.channels;
    const std::uint32_t g = gl.bytes_per_texel / c;
    // An unlisted format counts as one channel and an unlisted type as one byte per channel, so
    // the stride below is at least 1 and can be divided by.
    const std::uint32_t f = format == 6407 ? 3 : format == 33319 ? 2 : format == 6408 ? 4 : 1;
    const std::uint32_t s = type == 5126 ? 4 : type == 5131 ? 2 : 1;
    const auto need = product(texels, gl.bytes_per_texel);
    if (!need || *need > limits.max_bytes)
        return too_large(fmt::format("an upload of {} texels is larger than the engine's {} MiB", texels,
                                     limits.max_bytes >> 20));
    const std::size_t out_len = static_cast<std::size_t>(*need);
    // Data already in the GPU's layout is copied whole and surplus bytes are dropped. Matching
    // data that is too short falls through to the loop, which copies the complete texels and sets
    // the flag.
    if (f == c && s == g && data.size() >= out_len) return Converted{Bytes(data.begin(), data.begin() + out_len), false};

    Converted out{Bytes(out_len, 0), false};
    const std::size_t stride = std::size_t{f} * s;
    // A texel cut off at the end is not used: 10 bytes of three-channel byte data for 4 texels
    // give a stride of 3 and 3 whole texels, so the fourth stays zero and short_input is set.
    const std::size_t whole = data.size() / stride;  // texels the data holds completely
    if (whole < texels) out.short_input = true;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(whole, texels));
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* src = data.data() + i * stride;
        std::uint8_t* dst = out.bytes.data() + i * gl.bytes_per_texel;
        // Channels the source lacks become 1.0, so three-channel bytes stored as rgba8 get an
        // alpha of 255; source channels beyond c are ignored.
        for (std::uint32_t j = 0; j < c; ++j)
            store_channel(dst + j * g, g, j >= f ? 1.0f : read_channel(src + j * s, s));
    }
    return out;
}

hvcore::Result<ReadPlan> plan_read(const Json& op, Extent texture, const Limits& limits) {
    ReadPlan p;
    p.x = i64_field(op, "x");
    p.y = i64_field(op, "y");
    p.w = u64_field(op, "w");
    p.h = u64_field(op, "h");
    p.floats = u64_field(op, "type") == 5126;
    // Sized from the requested rectangle, not the clipped one, because the reply keeps the
    // requested width and height and shows zeros outside the texture.
    const auto bytes = product(p.w, p.h, p.floats ? 16 : 4);
    if (!bytes || *bytes > limits.max_bytes)
        return too_large(fmt::format("a read of {}x{} is larger than the engine's {} MiB", p.w, p.h,
                                     limits.max_bytes >> 20));
    p.out_bytes = *bytes;
    // In 128 bits: a corner near the end of the 64-bit range plus a width must not wrap.
    __extension__ typedef __int128 I;
    // For x = -2, w = 4 and a texture 4 wide this gives x0 = 0 and x1 = 2. A rectangle wholly
    // outside ends with x0 >= x1 and leaves `any` false.
    const I x0 = std::max<I>(p.x, 0), x1 = std::min<I>(I(p.x) + I(p.w), texture.w);
    const I y0 = std::max<I>(p.y, 0), y1 = std::min<I>(I(p.y) + I(p.h), texture.h);
    if (x0 < x1 && y0 < y1) {
        p.any = true;
        p.x0 = static_cast<std::uint32_t>(x0);
        p.x1 = static_cast<std::uint32_t>(x1);
        p.y0 = static_cast<std::uint32_t>(y0);
        p.y1 = static_cast<std::uint32_t>(y1);
    }
    return p;
}

Bytes place_read(const ReadPlan& plan, std::uint32_t rw, std::uint32_t rh, std::span<const float> rgba) {
    Bytes out(static_cast<std::size_t>(plan.out_bytes), 0);
    if (!plan.any) return out;
    const std::size_t px = plan.floats ? 16 : 4;
    // Never more than the clipped rectangle, whatever the GPU handed back.
    const std::uint32_t cw = std::min(rw, plan.x1 - plan.x0), ch = std::min(rh, plan.y1 - plan.y0);
    // Where the clipped corner falls inside the reply: with x = -2 and x0 = 0 the first texel read
    // goes to column 2. Clipping never moves the corner below the requested one, so the difference
    // is not negative.
    const std::uint64_t col0 = static_cast<std::uint64_t>(plan.x0 - plan.x);
    const std::uint64_t row0 = static_cast<std::uint64_t>(plan.y0 - plan.y);
    for (std::uint32_t k = 0; k < ch; ++k) {
        for (std::uint32_t i = 0; i < cw; ++i) {
            // The source rows are rw pixels apart even when cw is smaller, while the destination
            // rows below are plan.w pixels apart; mixing the two would shear the image.
            const std::size_t src = (std::size_t{k} * rw + i) * 4;
            if (src + 4 > rgba.size()) return out;
            std::uint8_t* dst = out.data() + ((row0 + k) * plan.w + col0 + i) * px;
            if (plan.floats) {
                std::memcpy(dst, rgba.data() + src, 16);
            } else {
                for (int c = 0; c < 4; ++c) dst[c] = unorm8(rgba[src + c]);
            }
        }
    }
    return out;
}

std::uint32_t canvas_extent(float v) {
    // Written as a negated comparison so that NaN also gives 1.
    if (!(v >= 1.0f)) return 1;
    // As a float this constant rounds to 2^32, so every value that gets past the test fits the
    // cast, the largest being 4294967040.
    if (v >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

bool UniformImage::put(std::uint64_t offset, std::uint32_t bits) {
    // The offset is compared first so that the subtraction cannot wrap. In a 16-byte block offset
    // 12 is the last that fits; 13 is refused and counted.
    if (offset > bytes_.size() || bytes_.size() - offset < 4) {
        ++skipped_;
        return false;
    }
    std::memcpy(bytes_.data() + offset, &bits, 4);
    return true;
}

void UniformImage::write(std::uint64_t dest, std::span<const float> values, std::uint32_t columns, bool integer) {
    const auto at = [&](std::uint64_t rel, std::uint32_t bits) {
        std::uint64_t off = 0;
        // A wrapped sum would land near the start of the block and pass the check in put, so it is
        // counted as skipped here.
        if (__builtin_add_overflow(dest, rel, &off)) {
            ++skipped_;
            return;
        }
        put(off, bits);
    };
    if (columns > 0) {
        const std::size_t n = values.size();
        // With fewer values than columns there is not one full row, so nothing is written and
        // skipped() does not change.
        if (n < columns) return;
        const std::size_t rows = n / columns;
        // Values come column by column. For 9 values in 3 columns, rows is 3 and values[4] (column
        // 1, row 1) goes to byte 16 + 4 = 20 from dest. Values left over from the division are
        // dropped, and `integer` has no effect on matrices.
        for (std::size_t c = 0; c < columns; ++c)
            for (std::size_t r = 0; r < rows; ++r)
                at(16 * c + 4 * r, std::bit_cast<std::uint32_t>(values[c * rows + r]));
        return;
    }
    for (std::size_t k = 0; k < values.size(); ++k)
        at(4 * k, integer ? std::bit_cast<std::uint32_t>(to_i32(values[k])) : std::bit_cast<std::uint32_t>(values[k]));
}

std::int32_t to_i32(float v) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it as for
    // values out of range.
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::uint32_t to_unit(float v) {
    // Negative values, zero and NaN all take this exit; 2.9 passes both tests and becomes 2.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace hvgfx
