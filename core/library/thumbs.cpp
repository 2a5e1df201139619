/*
 * Turns the path of a photo and a size into a JPEG, kept in a folder on disk. thumbnail() hands
 * containers on, names the cache file through key_of, and returns that file if it looks complete.
 * On a miss, make_thumbnail decodes raster files or takes a raw file's preview, fits the picture
 * to the square with resize_area and encodes it, and the result is then written under that name.
 * clear_thumbs rebuilds the names with key_of too, so both depend on the same byte layout. In
 * memory, calls share just a counter and a gamma table that is constant once built.
 */
#include "core/library/thumbs.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/base/fsx.hpp"
#include "core/base/paths.hpp"
#include "core/decode/driver.hpp"
#include "core/decode/raster.hpp"
#include "core/merged/container.hpp"
#include "core/library/address.hpp"
#include "shim/hv_jpeg.h"
#include "shim/hv_raw.h"

namespace hvcore::library {

namespace fs = std::filesystem;

namespace {

// Raised on entry to make_thumbnail, so attempts that then fail count too. Relaxed order is enough
// because no other data is published through it.
std::atomic<std::uint64_t> g_source_decodes{0};

// Buffers from hv_thumb go back through hv_free and those from the JPEG calls through
// hv_jpeg_free; separate deleters keep the two from being mixed up.
struct RawFree {
    void operator()(void* p) const { hv_free(p); }
};
struct JpegFree {
    void operator()(void* p) const { hv_jpeg_free(p); }
};

// ---------------------------------------------------------------- SipHash-1-3

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The 1 in 1-3 is the single round per block here; the 3 is the closing rounds in siphash13.
struct Sip {
    std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                  v3 = 0x7465646279746573ull;  // the zero key leaves the initial constants as they are
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void block(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Built by shifts, so the value is the same on any host byte order: bytes 01 02 give 0x0201. n
// must not exceed 8, since a shift of 64 or more is undefined; n = 0 gives 0 without reading p.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t(p[i]) << (8 * i);
    return m;
}

// ---------------------------------------------------------------- cache key

template <class T>
void put_le(Bytes& out, T v) {
    using U = std::make_unsigned_t<T>;
    // Through the unsigned type a negative time has a defined byte pattern: -1 is written as eight
    // FF bytes.
    const U u = static_cast<U>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(std::uint8_t(u >> (8 * i)));
}

// The hashed bytes of (path, size) given the file's status, when it could be read.
std::string key_of(const std::string& path, std::uint32_t size, bool raster, const struct stat* st) {
    // The order and width of these fields decide the file names on disk. After a change here,
    // thumbnails already stored are found neither by thumbnail() nor by clear_thumbs.
    Bytes b;
    // The fields after the path take at most 43 bytes (1 + 4 + 10 + 8 + 8 + 8 + 4), so the buffer
    // doesn't regrow.
    b.reserve(path.size() + 48);
    b.insert(b.end(), path.begin(), path.end());
    // 0xFF does not occur in UTF-8 text, so for such a path it marks clearly where the path ends
    // and the size begins.
    b.push_back(0xFF);
    put_le<std::uint32_t>(b, size);
    // Changing the marker text renames the thumbnails of raster files alone; those of raw files
    // keep their names.
    if (raster) {
        constexpr std::string_view marker = "raster-v2";
        b.insert(b.end(), marker.begin(), marker.end());
        b.push_back(0xFF);
    }
    // Without a status the name rests on the path, the size and the marker, so a key still comes
    // out for a file that can't be read.
    if (st) {
        put_le<std::uint64_t>(b, std::uint64_t(st->st_size));
        // Linux always reports a modification time.
        put_le<std::uint64_t>(b, 1);
        put_le<std::int64_t>(b, std::int64_t(st->st_mtim.tv_sec));
        put_le<std::uint32_t>(b, std::uint32_t(st->st_mtim.tv_nsec));
    }
    return fmt::format("{:016x}.jpg", siphash13(b));
}

// stat follows symbolic links, so the length and time in the key are those of the link's target.
bool stat_file(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// ---------------------------------------------------------------- pictures

}  // namespace

Rgb8 turn_upright(Rgb8 pic, int flip) {
    if (flip != 3 && flip != 5 && flip != 6) return pic;
    const std::uint32_t w = pic.width, h = pic.height;
    Rgb8 out;
    out.px.resize(pic.px.size());
    const std::uint8_t* s = pic.px.data();
    std::uint8_t* d = out.px.data();
    if (flip == 3) {
        out.width = w;
        out.height = h;
        const std::size_t n = std::size_t(w) * h;
        // Half a turn reverses the pixel order: in a 3 x 2 picture pixel 0 goes to place 5 and
        // pixel 5 to place 0.
        for (std::size_t i = 0; i < n; ++i) std::memcpy(d + (n - 1 - i) * 3, s + i * 3, 3);
        return out;
    }
    // A quarter turn swaps the sides. For a 3 x 2 source, pixel (0, 0) gets index 1 with flip 6,
    // the top right of the 2 x 3 result, and index 4 with flip 5, its bottom left.
    out.width = h;
    out.height = w;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Clockwise: source (x, y) lands at column h-1-y of row x; counter-clockwise at
            // column y of row w-1-x.
            const std::size_t at = flip == 6 ? std::size_t(x) * h + (h - 1 - y) : std::size_t(w - 1 - x) * h + y;
            std::memcpy(d + at * 3, s + (std::size_t(y) * w + x) * 3, 3);
        }
    return out;
}

namespace {

// x^(1/2.2) x 255, truncated, for x = i / 65535: the simple development's transfer curve as a
// table, so the last-resort path costs a lookup per sample instead of a pow.
const std::array<std::uint8_t, 65536>& gamma_table() {
    // A static local is initialised once even when several threads arrive together. The array is
    // built on the heap, which keeps 64 KiB off a worker's stack.
    static const auto table = [] {
        auto t = std::make_unique<std::array<std::uint8_t, 65536>>();
        for (int i = 0; i < 65536; ++i) {
            const float v = std::pow(float(i) / 65535.0f, 0.45454544f) * 255.0f;
            (*t)[std::size_t(i)] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
        return t;
    }();
    return *table;
}

// The half-size raw decode, white-balanced as shot, converted with the camera matrix and
// gamma-encoded. The decode driver has already turned the frame upright.
Result<Rgb8> develop_half(const std::string& path) {
    HV_TRY(auto d, decode::decode(path, true));
    const auto& info = d.info;
    // Gains are relative to green, which itself stays at 1: multipliers 2000, 1000, 1500 give rg =
    // 2 and bg = 1.5. The floor prevents a division by zero.
    const float g = std::max(info.cam_mul[1], 0.000001f);
    const float rg = info.cam_mul[0] / g, bg = info.cam_mul[2] / g;
    const auto m = info.rgb_cam;
    const auto& table = gamma_table();
    Rgb8 out;
    out.width = info.width;
    out.height = info.height;
    const std::size_t n = std::size_t(out.width) * out.height;
    // The loop below reads n * 3 samples without checking, so a short buffer must be turned away
    // first.
    if (d.px.size() < n * 3) return Error("bad size");
    out.px.resize(n * 3);
    const std::uint16_t* s = d.px.data();
    std::uint8_t* o = out.px.data();
    // Each chunk writes just its own pixels and the table is read-only, so no locking is needed.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            // Gains can push a sample past white: 40000 with a gain of 2 gives about 1.22, which
            // is cut to 1 before the matrix mixes the channels.
            const float cam[3] = {std::min(s[i * 3] / 65535.0f * rg, 1.0f), std::min(s[i * 3 + 1] / 65535.0f, 1.0f),
                                  std::min(s[i * 3 + 2] / 65535.0f * bg, 1.0f)};
            for (int c = 0; c < 3; ++c) {
                const float v = std::clamp(m[c][0] * cam[0] + m[c][1] * cam[1] + m[c][2] * cam[2], 0.0f, 1.0f);
                o[i * 3 + c] = table[std::size_t(v * 65535.0f)];
            }
        }
    });
    return out;
}

// Source taps of an area-averaging resize along one axis.
struct BoxTaps {
    std::vector<std::uint32_t> start;   // first source index per target index
    std::vector<std::uint32_t> count;   // source indices covered
    std::vector<std::uint32_t> offset;  // into weight
    std::vector<float> weight;          // covered fraction / target width in source units
};

// Target i covers the source span from i * scale to (i + 1) * scale. For 5 to 2 the scale is 2.5:
// target 0 weighs pixels 0, 1, 2 by 0.4, 0.4, 0.2 and target 1 weighs pixels 2, 3, 4 by 0.2, 0.4,
// 0.4. dst must not be 0.
BoxTaps box_taps(std::uint32_t src, std::uint32_t dst) {
    BoxTaps t;
    t.start.resize(dst);
    t.count.resize(dst);
    t.offset.resize(dst);
    t.weight.reserve(std::size_t(dst) * (src / dst + 2));
    const double scale = double(src) / double(dst);
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double lo = i * scale, hi = std::min(double(src), (i + 1) * scale);
        const auto first = std::uint32_t(std::floor(lo));
        // At least one source pixel is taken, even when enlarging makes the span narrower than a
        // pixel, and the end never passes src.
        const auto last = std::min(src, std::max(first + 1, std::uint32_t(std::ceil(hi))));
        t.start[i] = first;
        t.count[i] = last - first;
        t.offset[i] = std::uint32_t(t.weight.size());
        double sum = 0;
        for (std::uint32_t s = first; s < last; ++s) {
            // The overlap of source pixel s with the span; rounding could make it slightly
            // negative, hence the floor at 0 below.
            const double cover = std::min(double(s + 1), hi) - std::max(double(s), lo);
            t.weight.push_back(float(std::max(cover, 0.0)));
            sum += std::max(cover, 0.0);
        }
        // Dividing by the real sum rather than by scale makes the weights add up to 1, so a flat
        // area keeps its brightness. If nothing was covered, the taps share equally.
        for (std::uint32_t k = 0; k < t.count[i]; ++k)
            t.weight[t.offset[i] + k] = sum > 0 ? float(t.weight[t.offset[i] + k] / sum) : 1.0f / float(t.count[i]);
    }
    return t;
}

// Works in two passes, first across each source row, then down the rows by weighted sums, so the
// cost per pixel grows with the two tap counts added, not multiplied. The factor 1/257 maps 65535
// to 255.
template <class T>
Rgb8 resize_area_t(const T* src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
    // 16-bit sources come out as 8 bits on the same scale.
    constexpr float out_scale = std::is_same_v<T, std::uint16_t> ? 1.0f / 257.0f : 1.0f;
    Rgb8 out;
    out.width = dw;
    out.height = dh;
    out.px.resize(std::size_t(dw) * dh * 3);
    // box_taps would divide by a zero target side. With an empty source the result keeps its dw x
    // dh size and is filled with zeros.
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return out;
    if (sw == dw && sh == dh) {
        for (std::size_t i = 0; i < out.px.size(); ++i) out.px[i] = std::uint8_t(float(src[i]) * out_scale + 0.5f);
        return out;
    }
    const BoxTaps tx = box_taps(sw, dw), ty = box_taps(sh, dh);
    const std::size_t row_len = std::size_t(dw) * 3;
    // Target rows are independent; a source row on the border of two target rows is shrunk
    // horizontally once per chunk and reused.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, dh, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
        std::vector<float> hrow(row_len), acc(row_len);
        // The source row now held in hrow, -1 for none. One row is enough, because targets go
        // downwards and neighbours share at most the border row when shrinking; when enlarging,
        // one row may serve several targets.
        std::int64_t have = -1;
        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
                const std::uint32_t sy = ty.start[y] + k;
                if (std::int64_t(sy) != have) {
                    const T* row = src + std::size_t(sy) * sw * 3;
                    for (std::uint32_t x = 0; x < dw; ++x) {
                        const float* w = tx.weight.data() + tx.offset[x];
                        const T* p = row + std::size_t(tx.start[x]) * 3;
                        float a0 = 0, a1 = 0, a2 = 0;
                        for (std::uint32_t j = 0; j < tx.count[x]; ++j, p += 3) {
                            a0 += w[j] * float(p[0]);
                            a1 += w[j] * float(p[1]);
                            a2 += w[j] * float(p[2]);
                        }
                        hrow[x * 3] = a0;
                        hrow[x * 3 + 1] = a1;
                        hrow[x * 3 + 2] = a2;
                    }
                    have = sy;
                }
                const float wy = ty.weight[ty.offset[y] + k];
                for (std::size_t i = 0; i < row_len; ++i) acc[i] += wy * hrow[i];
            }
            std::uint8_t* o = out.px.data() + std::size_t(y) * row_len;
            // Adding 0.5 rounds to nearest, and the clamp catches small float overshoot before the
            // cast to a byte.
            for (std::size_t i = 0; i < row_len; ++i)
                o[i] = std::uint8_t(std::clamp(acc[i] * out_scale + 0.5f, 0.0f, 255.0f));
        }
    });
    return out;
}

Result<Bytes> encode_jpeg(const Rgb8& pic) {
    std::uint8_t* data = nullptr;
    std::uint64_t len = 0;
    const int rc = hv_jpeg_encode(pic.px.data(), int(pic.width), int(pic.height), 85, nullptr, 0, &data, &len);
    // Takes the buffer before the result is checked, so it is released on the error path as well;
    // the caller gets a copy.
    std::unique_ptr<std::uint8_t, JpegFree> owner(data);
    if (rc != 0 || !data) return Error("cannot encode the thumbnail as JPEG");
    return Bytes(data, data + len);
}

// The picture of the photo, scaled to fit the square, as a JPEG.
Result<Bytes> make_thumbnail(const std::string& path, std::uint32_t size) {
    g_source_decodes.fetch_add(1, std::memory_order_relaxed);
    Rgb8 pic;
    if (decode::is_raster(path)) {
        // Held to the end of this branch, so the reservation spans the resize as well as the
        // decode.
        auto held = decode::reserve_decode(path, false);
        HV_TRY(auto img, decode::open_raster_max(path, size));
        const auto [dw, dh] = fit_in_square(img.width, img.height, size);
        pic = resize_area(img.samples.data(), img.width, img.height, dw, dh);
    } else {
        HV_TRY(auto prev, embedded_preview_at(path, size));
        const auto [dw, dh] = fit_in_square(prev.width, prev.height, size);
        // A preview that already has the fitted size is moved along without resampling.
        if (dw == prev.width && dh == prev.height) pic = std::move(prev);
        else pic = resize_area(prev.px.data(), prev.width, prev.height, dw, dh);
    }
    return encode_jpeg(pic);
}

}  // namespace

std::uint64_t siphash13(ByteView data) {
    Sip s;
    const std::size_t n = data.size(), whole = n & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) s.block(load_le(data.data() + i, 8));
    // This last block is hashed even when no bytes are left over; its top byte is the length
    // modulo 256. For 43 bytes, five full blocks come first, then the last 3 bytes with 0x2B on
    // top.
    s.block(load_le(data.data() + whole, n - whole) | (std::uint64_t(n & 0xFF) << 56));
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

fs::path cache_dir() { return paths::cache_dir() / "thumbs"; }

// The file is examined on each call, which is how an edit leads to a new name.
std::string cache_key(const std::string& path, std::uint32_t size) {
    struct stat st {};
    const bool have = stat_file(path, st);
    return key_of(path, size, decode::is_raster(path), have ? &st : nullptr);
}

// 1620 x 1080 in 640 gives 640 x 427 (426.67 rounded). 5000 x 3 in 160 would round to a height of
// 0, so it becomes 160 x 1. The long side is set to size directly and can't be off by rounding.
std::pair<std::uint32_t, std::uint32_t> fit_in_square(std::uint32_t sw, std::uint32_t sh, std::uint32_t size) {
    if (sw == 0 || sh == 0) return {0, 0};
    const bool wide = sw >= sh;
    const double f = double(size) / double(wide ? sw : sh);
    const auto other = std::uint32_t(std::max(1.0, std::round(double(wide ? sh : sw) * f)));
    return wide ? std::pair{size, other} : std::pair{other, size};
}

Rgb8 resize_area(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
    return resize_area_t(src, sw, sh, dw, dh);
}
Rgb8 resize_area(const std::uint16_t* src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
    return resize_area_t(src, sw, sh, dw, dh);
}

Result<Rgb8> embedded_preview_at(const std::string& path, std::uint32_t size) {
    // c_str() ends at the first NUL for the C call, which would then open a different, shorter
    // path.
    if (path.find('\0') != std::string::npos) return Error("path holds a NUL byte");
    std::uint8_t* data = nullptr;
    std::uint64_t len = 0;
    int is_jpeg = 0;
    hv_info info{};
    const int rc = hv_thumb(path.c_str(), &data, &len, &is_jpeg, &info);
    std::unique_ptr<std::uint8_t, RawFree> owner(data);
    // This return skips turn_upright on purpose: the developed frame is already upright and would
    // be turned twice. size has no effect on this route; make_thumbnail does the fitting.
    if (rc != 0 || !data) return develop_half(path);

    Rgb8 pic;
    if (is_jpeg) {
        std::uint8_t* rgb = nullptr;
        int w = 0, h = 0;
        // Toward the size: libjpeg skips most of the work at 1/2, 1/4 and 1/8 scale.
        int r = size == 0 ? HV_JPEG_FAILED
                          : hv_jpeg_decode_scaled(data, len, int(std::min<std::uint32_t>(size, INT_MAX)), &rgb, &w, &h);
        // Reached with size 0, or after the scaled decode failed; INT_MAX as the target asks for
        // the full picture.
        if (r != HV_OK) r = hv_jpeg_decode_scaled(data, len, INT_MAX, &rgb, &w, &h);
        std::unique_ptr<std::uint8_t, JpegFree> pixels(rgb);
        if (r != HV_OK || !rgb || w <= 0 || h <= 0) return Error("cannot decode the embedded preview");
        pic.width = std::uint32_t(w);
        pic.height = std::uint32_t(h);
        pic.px.assign(rgb, rgb + std::size_t(w) * std::size_t(h) * 3);
    } else {
        // Widened to 64 bits before multiplying: 40000 x 40000 x 3 is 4.8 billion, more than 32
        // bits hold. Bytes beyond need are ignored.
        const std::uint64_t need = std::uint64_t(info.width) * info.height * 3;
        if (info.width == 0 || info.height == 0 || len < need) return Error("bad bitmap thumb");
        pic.width = info.width;
        pic.height = info.height;
        pic.px.assign(data, data + need);
    }
    return turn_upright(std::move(pic), info.flip);
}

namespace {

// Starts with a JPEG's first marker and ends with its last.
bool whole_jpeg(const Bytes& b) {
    // The length test must come first, as it keeps the indexes in range. Only the two bytes at
    // each end are compared; the picture is not decoded.
    return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[b.size() - 2] == 0xFF && b.back() == 0xD9;
}

}  // namespace

Result<Bytes> thumbnail(const std::string& path, std::uint32_t size) {
    // Comes before the size check, so a container answers even for size 0.
    if (merged::is_container(path)) return merged::preview(path);
    if (size == 0) return Error("thumbnail size must be at least 1");
    // Limited before the key is made, so requests for 5000 and 4096 share one cache file.
    size = std::min(size, kMaxThumbSize);
    if (path.find('\0') != std::string::npos) return Error("path holds a NUL byte");

    const fs::path dir = cache_dir();
    (void)fsx::create_dirs(dir);  // a cache that cannot be created only costs speed
    // The name is fixed before the decode. If the photo changes length or time meanwhile, later
    // requests compute another name and don't meet this entry.
    const fs::path file = dir / cache_key(path, size);
    // Cache files are written without a flush to disk, so after a power cut one may be
    // empty or cut short; such a file is made again rather than served.
    if (auto hit = fsx::read_file(file); hit && whole_jpeg(*hit)) return std::move(*hit);

    // A failure leaves here before anything is written, so errors are not cached and the next
    // request tries again.
    HV_TRY(auto jpeg, make_thumbnail(path, size));
    // Through a temporary name and a rename: a reader never meets a half-written file, which
    // would otherwise be served as it is for as long as the photo stays unchanged.
    (void)fsx::write_atomic(file, ByteView(jpeg), {.durability = fsx::Durability::cache});
    // The result of the write is ignored above: a full or read-only disk still yields the picture.
    return jpeg;
}

std::uint64_t clear_thumbs(const std::vector<std::string>& addresses) {
    const fs::path dir = cache_dir();
    std::uint64_t removed = 0;
    for (const auto& address : addresses) {
        const std::string file(split_variant(address).first);
        struct stat st {};
        // Status and kind are looked up once per address and passed to key_of, where cache_key
        // would repeat them for each size.
        const bool have = stat_file(file, st);
        const bool raster = decode::is_raster(file);
        // Just files that unlink really removed are counted, so missing sizes, or a second address
        // for the same file, add nothing.
        for (std::uint32_t size : kStandardThumbSizes)
            if (::unlink((dir / key_of(file, size, raster, have ? &st : nullptr)).c_str()) == 0) ++removed;
    }
    return removed;
}

namespace testing {
std::uint64_t source_decodes() { return g_source_decodes.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace hvcore::library
