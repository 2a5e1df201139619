/*
 * Merges frames focused at different distances into one half-float image written to a container.
 * Each frame is reduced to a small luminance image, on which alignment to the middle frame,
 * brightness gain and local sharpness are worked out. The sharpness maps become per-pixel weights
 * that sum to one across frames, and add_frame resamples each full-size frame and adds it to
 * shared sums under those weights. Frames either all stay in memory or, when memory is short, are
 * decoded a second time for the blend; only the reference is then kept.
 */
#include "core/focus/stack.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <tbb/parallel_for.h>

#include "core/decode/driver.hpp"
#include "core/decode/pack.hpp"
#include "core/focus/align.hpp"
#include "core/hdr/frames.hpp"
#include "core/hdr/output.hpp"
#include "core/merged/container.hpp"

namespace hvcore::focus {

namespace {

using decode::Decoded;

// The reciprocal of 2.2. lum_small encodes with it, and the gain computation in stack_within
// undoes it with the power 2.2.
constexpr float kInvGamma = 0.45454544f;

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read (then nothing is held).
std::uint64_t mem_available() {
    std::ifstream f("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    // Relies on lines of name, number and unit. The loop ends at the first line that does not
    // parse this way, so the wanted entry has to come before it.
    while (f >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    return 0;
}

// Catmull-Rom weights for the fraction t.
inline std::array<float, 4> cubic(float t) {
    // The weights belong to the samples at -1, 0, 1 and 2 and sum to 1. t = 0 gives 0, 1, 0, 0 and
    // t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625; the negative ones can overshoot at hard
    // edges.
    const float t2 = t * t, t3 = t2 * t;
    return {-0.5f * t3 + t2 - 0.5f * t, 1.5f * t3 - 2.5f * t2 + 1, -1.5f * t3 + 2 * t2 + 0.5f * t, 0.5f * t3 - 0.5f * t2};
}

// Coordinates must lie within 0 to w - 1 and 0 to h - 1: add_frame clamps them and stack_within
// skips points outside.
inline float bilinear(const std::vector<float>& m, std::uint32_t w, std::uint32_t h, float x, float y) {
    const auto x0 = std::uint32_t(x), y0 = std::uint32_t(y);
    const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    const float* r0 = m.data() + std::size_t(y0) * w;
    const float* r1 = m.data() + std::size_t(y1) * w;
    return ((1 - fx) * r0[x0] + fx * r0[x1]) * (1 - fy) + ((1 - fx) * r1[x0] + fx * r1[x1]) * fy;
}

// The running sums of the blend: each frame adds its share in input order, whether the frames
// are all in memory or decoded again one by one, so both give the same bits.
struct Blend {
    std::uint32_t W = 0, H = 0;
    // The result is acc over wsum, so a pixel that some frames do not reach is still normalised by
    // what it did receive.
    std::vector<float> wsum, acc;  // W x H, W x H x 3
};

// Each row touches only its own elements of the sums, so rows run in parallel without locks. Calls
// for different frames must follow one another, since they add to the same elements.
void add_frame(Blend& bl, const Decoded& f, std::size_t i, std::size_t ref, const Sim& full, float gain,
               const std::vector<float>& wmap, const Small& sm) {
    const std::uint32_t W = bl.W, H = bl.H;
    const double cx = W / 2.0, cy = H / 2.0;
    const std::uint16_t* px = f.px.data();
    tbb::parallel_for(std::uint32_t{0}, H, [&](std::uint32_t y) {
        // Maps pixel centres onto the small image: with blocks of 4, row 5 falls at 0.875 and row
        // 0 at -0.375, clamped to 0. The upper clamp also covers edge rows that lum_small left
        // out.
        const float ay = std::clamp((float(y) + 0.5f) / float(sm.b) - 0.5f, 0.0f, float(sm.h - 1));
        const double ys = (y - cy) * full.s + cy + full.ty;
        for (std::uint32_t x = 0; x < W; ++x) {
            const float ax = std::clamp((float(x) + 0.5f) / float(sm.b) - 0.5f, 0.0f, float(sm.w - 1));
            const float w = bilinear(wmap, sm.w, sm.h, ax, ay);
            // Saves the costly resampling where a frame hardly counts. wsum is skipped too, so
            // brightness is not affected.
            if (w < 0.0001f) continue;
            const double xs = (x - cx) * full.s + cx + full.tx;
            if (xs < 0 || ys < 0 || xs > W - 1 || ys > H - 1) continue;
            float v[3];
            // The reference is copied without interpolation and keeps its full sharpness; its
            // transform is the identity.
            if (i == ref) {
                for (int c = 0; c < 3; ++c) v[c] = px[(std::size_t(y) * W + x) * 3 + c];
            } else {
                const double fx0 = std::floor(xs), fy0 = std::floor(ys);
                const auto kx = cubic(float(xs - fx0)), ky = cubic(float(ys - fy0));
                float s[3] = {0, 0, 0};
                for (int j = 0; j < 4; ++j) {
                    // Near the border the 4 x 4 neighbourhood repeats the edge pixels.
                    const auto sy = std::size_t(std::clamp<std::int64_t>(std::int64_t(fy0) - 1 + j, 0, H - 1));
                    float r[3] = {0, 0, 0};
                    for (int k = 0; k < 4; ++k) {
                        const auto sx = std::size_t(std::clamp<std::int64_t>(std::int64_t(fx0) - 1 + k, 0, W - 1));
                        const std::uint16_t* p = px + (sy * W + sx) * 3;
                        for (int c = 0; c < 3; ++c) r[c] += kx[k] * float(p[c]);
                    }
                    for (int c = 0; c < 3; ++c) s[c] += ky[j] * r[c];
                }
                // Undoes the overshoot of the negative cubic weights before the gain is applied.
                // The product with the gain may still exceed 1.
                for (int c = 0; c < 3; ++c) v[c] = std::clamp(s[c], 0.0f, 65535.0f);
            }
            const std::size_t at = std::size_t(y) * W + x;
            bl.wsum[at] += w;
            for (int c = 0; c < 3; ++c) bl.acc[at * 3 + c] += w * gain * v[c] / 65535.0f;
        }
    });
}

// Used when frames are decoded one at a time. The blend indexes every frame with the same W and H,
// so another size has to stop here.
Result<Decoded> decode_like(const std::string& path, std::uint32_t W, std::uint32_t H) {
    HV_TRY(auto f, decode::decode(path, false));
    if (f.info.width != W || f.info.height != H) return Error("frames have different sizes", ErrorKind::invalid);
    return f;
}

}  // namespace

Small lum_small(const Decoded& frame) {
    const std::uint32_t W = frame.info.width, H = frame.info.height;
    Small s;
    // The block side grows with the image: a long side up to 2999 stays at full size, while 8192 x
    // 5464 gives blocks of 5 and a small image of 1638 x 1092. Leftover rows and columns are
    // dropped.
    s.b = std::max<std::uint32_t>(std::max(W, H) / 1500, 1);
    s.w = W / s.b;
    s.h = H / s.b;
    s.img.resize(std::size_t(s.w) * s.h);
    const float norm = float(s.b) * float(s.b);
    tbb::parallel_for(std::uint32_t{0}, s.h, [&](std::uint32_t oy) {
        for (std::uint32_t ox = 0; ox < s.w; ++ox) {
            float sum = 0;
            for (std::uint32_t j = 0; j < s.b; ++j) {
                const std::uint16_t* p = frame.px.data() + ((std::size_t(oy) * s.b + j) * W + std::size_t(ox) * s.b) * 3;
                for (std::uint32_t i = 0; i < s.b; ++i, p += 3)
                    sum += 0.25f * float(p[0]) + 0.5f * float(p[1]) + 0.25f * float(p[2]);
            }
            // Averaging is done on the linear samples, and only the block mean is gamma encoded,
            // which lifts shadow detail for the alignment and the sharpness measure.
            const float f = sum / norm / 65535.0f;
            s.img[std::size_t(oy) * s.w + ox] = std::pow(std::max(f, 0.0f), kInvGamma);
        }
    });
    return s;
}

std::vector<float> focus_map(const std::vector<float>& lum, std::uint32_t w, std::uint32_t h, std::uint32_t r) {
    std::vector<float> b = lum;
    // A light blur first, because the second differences below would otherwise respond strongly to
    // single-pixel noise.
    box_blur(b, w, h, 1);
    std::vector<float> m(std::size_t(w) * h, 0.0f);
    // The guard also keeps h - 1 from wrapping on an empty image. The one-pixel border has no full
    // neighbourhood and stays 0.
    if (w >= 3 && h >= 3)
        tbb::parallel_for(std::uint32_t{1}, h - 1, [&](std::uint32_t y) {
            for (std::uint32_t x = 1; x + 1 < w; ++x) {
                const std::size_t at = std::size_t(y) * w + x;
                // A Laplacian: flat areas and even ramps give 0, fine detail gives large values of
                // either sign, and squaring makes both count.
                const float l = 4 * b[at] - b[at - 1] - b[at + 1] - b[at - w] - b[at + w];
                m[at] = l * l;
            }
        });
    // Two box passes spread the measure over the neighbourhood with a softer falloff than one pass
    // would.
    box_blur(m, w, h, r);
    box_blur(m, w, h, r);
    return m;
}

std::vector<std::vector<float>> weights(const std::vector<std::vector<float>>& M,
                                        const std::vector<std::vector<std::uint8_t>>& V, std::uint32_t w,
                                        std::uint32_t h, std::uint32_t r) {
    const std::size_t n = M.size(), N = std::size_t(w) * h;
    std::vector<std::vector<float>> out(n, std::vector<float>(N, 0.0f));
    if (n == 0) return out;
    tbb::parallel_for(std::size_t{0}, N, [&](std::size_t p) {
        // The sharpest value among the frames that cover this pixel; the others are measured
        // against it.
        float t = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (V[i][p]) t = std::max(t, M[i][p]);
        float u = 0;
        for (std::size_t i = 0; i < n; ++i) {
            float wi = 0;
            if (t > 0 && V[i][p]) {
                // The sixth power lets the sharpest frame dominate: half its sharpness earns about
                // 0.016 of its weight. The small constant keeps every covering frame above zero.
                const float q = M[i][p] / t, q2 = q * q;
                wi = q2 * q2 * q2 + 0.000001f;
            }
            out[i][p] = wi;
            u += wi;
        }
        // Nothing sharp was found here, as in a black area, so the middle frame takes the whole
        // pixel. It is the same index stack_within uses as reference.
        if (u <= 0) {
            out[n / 2][p] = 1;
            u = 1;
        }
        for (std::size_t i = 0; i < n; ++i) out[i][p] /= u;
    });
    // Smoothing hides the seams between frames. It can carry weight to pixels a frame does not
    // cover, which add_frame leaves out.
    for (auto& m : out) box_blur(m, w, h, r);
    // Brings the sums back to 1 after the rounding errors of the blur.
    tbb::parallel_for(std::size_t{0}, N, [&](std::size_t p) {
        float s = 0;
        for (std::size_t i = 0; i < n; ++i) s += out[i][p];
        if (s > 0)
            for (std::size_t i = 0; i < n; ++i) out[i][p] /= s;
    });
    return out;
}

namespace testing {

Result<Stacked> stack_within(const std::vector<std::string>& paths, const std::optional<std::string>& out,
                             std::uint64_t available) {
    const std::size_t n = paths.size();
    if (n < 2) return Error("focus stacking needs at least two frames", ErrorKind::invalid);
    // Checked before any decoding, so a refusal comes early.
    HV_TRY_VOID(hdr::check_out(paths, out));
    // The middle frame, index 2 of both 4 and 5, keeps the distance to the outermost frames small.
    const std::size_t ref = n / 2;

    // Forty frames of 45 MP are 11 GB: past half of what is free, only the small images stay
    // and every frame is decoded again for the blend.
    bool hold = true;
    if (auto first = decode::info(paths[0])) {
        // Three 16-bit samples make 6 bytes per pixel. Ten frames of 24 MP need 1.44 GB and are
        // held only if at least 2.88 GB is available. If the size cannot be read, hold stays true
        // and decoding decides the outcome.
        const std::uint64_t one = std::uint64_t(first->width) * first->height * 6;
        hold = one * n <= available / 2;
    }
    std::vector<Decoded> frames;  // all of them when held; else only the reference
    std::vector<Small> small(n);
    std::uint32_t W = 0, H = 0;
    if (hold) {
        HV_TRY(auto all, hdr::decode_all(paths));
        frames = std::move(all);
        W = frames[0].info.width, H = frames[0].info.height;
        tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { small[i] = lum_small(frames[i]); });
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            // The first frame fixes W and H, against which decode_like checks the others.
            HV_TRY(auto f, i == 0 ? decode::decode(paths[0], false) : decode_like(paths[i], W, H));
            if (i == 0) W = f.info.width, H = f.info.height;
            small[i] = lum_small(f);
            // Moved only after its small image is made. Every other frame is released at the end
            // of its turn, so few full-size images exist at once.
            if (i == ref) frames.push_back(std::move(f));
        }
    }
    // When frames are not held, the reference is the only element. The vector must not change from
    // here on, as this points into it.
    const Decoded& reference = hold ? frames[ref] : frames[0];
    const std::uint32_t sw = small[0].w, sh = small[0].h, b = small[0].b;

    std::vector<Sim> sim(n);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
        // The reference keeps the default transform, the identity.
        if (i != ref) sim[i] = align(small[ref].img, small[i].img, sw, sh);
    });
    std::vector<float> gain(n);
    {
        std::vector<double> mean(n);
        tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
            double s = 0;
            // Gamma is undone per pixel, so the means compare linear light. A mean of 0.1 against
            // 0.2 in the reference gives a gain of 2; the floor of 1e-9 avoids dividing by zero
            // for a black frame.
            for (float v : small[i].img) s += std::pow(v, 2.2f);
            mean[i] = s / double(small[i].img.size());
        });
        for (std::size_t i = 0; i < n; ++i) gain[i] = float(mean[ref] / std::max(mean[i], 1e-9));
    }
    std::vector<std::vector<float>> sharp(n);
    std::vector<std::vector<std::uint8_t>> valid(n);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
        const double cx = sw / 2.0, cy = sh / 2.0;
        // The small images are gamma encoded, so the gain is too: 2 becomes about 1.37. Without it
        // a brighter frame would seem sharper.
        const float g = std::pow(gain[i], kInvGamma);
        std::vector<float> warped(std::size_t(sw) * sh, 0.0f);
        // Marks where the frame has data, so that weights can tell a missing pixel from a black
        // one.
        valid[i].assign(warped.size(), 0);
        for (std::uint32_t y = 0; y < sh; ++y)
            for (std::uint32_t x = 0; x < sw; ++x) {
                const double xs = (x - cx) * sim[i].s + cx + sim[i].tx, ys = (y - cy) * sim[i].s + cy + sim[i].ty;
                if (xs < 0 || ys < 0 || xs > sw - 1 || ys > sh - 1) continue;
                const std::size_t at = std::size_t(y) * sw + x;
                valid[i][at] = 1;
                warped[at] = g * bilinear(small[i].img, sw, sh, float(xs), float(ys));
            }
        sharp[i] = focus_map(warped, sw, sh, 2);
    });
    const auto wmaps = weights(sharp, valid, sw, sh, 2);
    sharp.clear();

    std::vector<Sim> full(n);
    // Shifts were found in small pixels and grow by the block side: 1.2 with blocks of 5 is 6 full
    // pixels. The scale needs no change.
    for (std::size_t i = 0; i < n; ++i) full[i] = {sim[i].s, sim[i].tx * b, sim[i].ty * b};
    Blend bl{W, H, std::vector<float>(std::size_t(W) * H, 0.0f), std::vector<float>(std::size_t(W) * H * 3, 0.0f)};
    // Strictly one frame after another, because the order of float additions decides the last
    // bits.
    for (std::size_t i = 0; i < n; ++i) {
        if (hold) {
            add_frame(bl, frames[i], i, ref, full[i], gain[i], wmaps[i], small[0]);
        } else if (i == ref) {
            add_frame(bl, reference, i, ref, full[i], gain[i], wmaps[i], small[0]);
        } else {
            HV_TRY(auto f, decode_like(paths[i], W, H));
            add_frame(bl, f, i, ref, full[i], gain[i], wmaps[i], small[0]);
        }
    }
    std::vector<std::uint16_t> pixels(std::size_t(W) * H * 3);
    tbb::parallel_for(std::uint32_t{0}, H, [&](std::uint32_t y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::size_t at = std::size_t(y) * W + x;
            for (int c = 0; c < 3; ++c) {
                // Where no frame left any weight, the reference pixel fills the gap.
                float v = bl.wsum[at] > 0 ? bl.acc[at * 3 + c] / bl.wsum[at] : float(reference.px[at * 3 + c]) / 65535.0f;
                // Written as a negation so that it catches NaN as well as negative values. Values
                // above 1 are kept.
                if (!(v >= 0)) v = 0;
                pixels[at * 3 + c] = decode::f32_to_f16(v);
            }
        }
    });
    // Releases 16 bytes per pixel, about 720 MB at 45 MP, before the preview and the container are
    // made.
    bl = {};

    const decode::Info info = reference.info;
    // The output is claimed only once the pixels are complete, so a failed decode ends before this
    // step.
    HV_TRY(auto claim, hdr::claim_output(paths, out, paths[ref], "Stack"));
    HV_TRY(auto preview, merged::preview_jpeg(info, pixels, W, H));
    HV_TRY_VOID(merged::write_container(claim.path(), info, paths, preview, pixels, false));
    Stacked r{claim.path(), n, {}};
    // Reports the transforms in full-size pixels, one per frame in input order; the reference
    // gives 1, 0, 0.
    for (const auto& s : full) r.align.push_back({s.s, s.tx, s.ty});
    return r;
}

}  // namespace testing

Result<Stacked> stack(const std::vector<std::string>& paths, const std::optional<std::string>& out) {
    return testing::stack_within(paths, out, mem_available());
}

}  // namespace hvcore::focus
