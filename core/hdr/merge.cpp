/*
 * Merges bracketed exposures into one linear half-float image. The frames are decoded, each gets a
 * relative exposure from its metadata or, failing that, from pixel ratios, and the middle exposure
 * becomes the reference. Every pixel is then a weighted mean of the frames scaled to that
 * reference, with clipped ones left out. The output is claimed and written only once the pixels
 * are complete.
 */
#include "core/hdr/merge.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/decode/driver.hpp"
#include "core/decode/pack.hpp"
#include "core/hdr/frames.hpp"
#include "core/hdr/output.hpp"
#include "core/merged/container.hpp"

namespace hvcore::hdr {

namespace {

using decode::Decoded;

// Every 97th pixel is enough for a mean: 24 million pixels still give about 247,000 samples.
constexpr std::size_t kStride = 97;

// Σb / Σa over the shared well-exposed greens, or nothing when there is none.
std::optional<double> ratio_of(const Decoded& a, const Decoded& b) {
    const std::size_t n = std::min(a.px.size(), b.px.size()) / 3;
    double sa = 0, sb = 0;
    for (std::size_t p = 0; p < n; p += kStride) {
        const double ga = a.px[p * 3 + 1] / 65535.0, gb = b.px[p * 3 + 1] / 65535.0;
        if (ga >= 0.05 && ga < 0.85 && gb >= 0.05 && gb < 0.85) {
            sa += ga;
            sb += gb;
        }
    }
    // Each accepted green is at least 0.05, so a zero sum means that no pixel qualified.
    if (sa > 0) return sb / sa;
    return std::nullopt;
}

// Left in raw 16-bit units, because it serves only to sort frames by brightness.
double mean_green(const Decoded& f) {
    const std::size_t n = f.px.size() / 3;
    double s = 0;
    std::size_t c = 0;
    for (std::size_t p = 0; p < n; p += kStride, ++c) s += f.px[p * 3 + 1];
    return c ? s / double(c) : 0.0;
}

// Shutter times ISO over aperture squared: 1/100 s, ISO 200 and f/4 give 0.125. A missing ISO
// counts as 100; 0 means the exposure is unknown.
double metadata_exposure(const decode::Info& i) {
    if (!(i.shutter > 0) || !(i.aperture > 0)) return 0;
    const double iso = i.iso > 0 ? double(i.iso) : 100.0;
    return double(i.shutter) * iso / (double(i.aperture) * double(i.aperture));
}

}  // namespace

double measured_ratio(const Decoded& a, const Decoded& b) { return ratio_of(a, b).value_or(1.0); }

// Exposures are relative to frame 0, which stays at 1. A frame sharing no usable greens with it is
// reached through neighbours in brightness, multiplying their ratios: two steps of 4 give 16.
Result<std::vector<double>> measured_exposures(const std::vector<Decoded>& frames) {
    const std::size_t n = frames.size();
    std::vector<double> e(n, 1.0);
    std::vector<std::size_t> order;  // by brightness, built when a frame needs the chain
    for (std::size_t i = 1; i < n; ++i) {
        if (auto r = ratio_of(frames[0], frames[i])) {
            e[i] = *r;
            continue;
        }
        if (order.empty()) {
            std::vector<double> g(n);
            for (std::size_t k = 0; k < n; ++k) g[k] = mean_green(frames[k]);
            order.resize(n);
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return g[a] < g[b]; });
        }
        const auto at = [&](std::size_t f) { return std::size_t(std::find(order.begin(), order.end(), f) - order.begin()); };
        const std::size_t from = at(0), to = at(i);
        // The walk may go towards darker frames too; each ratio is next over current, so the
        // product is still frame i over frame 0.
        const std::ptrdiff_t dir = to > from ? 1 : -1;
        double product = 1;
        for (std::size_t k = from; k != to; k = std::size_t(std::ptrdiff_t(k) + dir)) {
            auto r = ratio_of(frames[order[k]], frames[order[std::size_t(std::ptrdiff_t(k) + dir)]]);
            if (!r) return Error(fmt::format("frame {}: exposure cannot be measured", i + 1), ErrorKind::invalid);
            product *= *r;
        }
        e[i] = product;
    }
    return e;
}

Result<Merged> merge(const std::vector<std::string>& paths, const std::optional<std::string>& out) {
    const std::size_t n = paths.size();
    if (n < 2) return Error("HDR needs at least two frames", ErrorKind::invalid);
    HV_TRY_VOID(check_out(paths, out));
    HV_TRY(auto frames, decode_all(paths));
    const std::uint32_t W = frames[0].info.width, H = frames[0].info.height;

    std::vector<double> e(n);
    bool measure = false;
    for (std::size_t i = 0; i < n; ++i) {
        e[i] = metadata_exposure(frames[i].info);
        // One frame without metadata switches all of them to measuring, as the two kinds of value
        // have different units and cannot be mixed.
        if (!(e[i] > 0)) measure = true;
    }
    if (measure) {
        HV_TRY(auto m, measured_exposures(frames));
        e = std::move(m);
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return e[a] < e[b]; });
    // For an even count the reference is the brighter of the middle two, the third of four.
    const std::size_t dark = order[0], ref = order[n / 2], bright = order[n - 1];
    std::vector<float> k(n), floor_w(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A frame with twice the reference exposure gets k = 0.5 and weight 1.41, one with a
        // quarter gets k = 4 and weight 0.5, so longer exposures count for more.
        k[i] = float(e[ref] / e[i]);
        floor_w[i] = std::max(std::sqrt(1.0f / k[i]), 0.05f);
    }

    std::vector<std::uint16_t> pixels(std::size_t(W) * H * 3);
    tbb::parallel_for(std::uint32_t{0}, H, [&](std::uint32_t y) {
        const std::size_t row = std::size_t(y) * W * 3;
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::size_t at = row + std::size_t(x) * 3;
            float S = 0, T[3] = {0, 0, 0};
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint16_t* p = frames[i].px.data() + at;
                const float m = float(std::max({p[0], p[1], p[2]})) / 65535.0f;
                // One channel near clipping rejects the whole pixel of that frame, which keeps the
                // colour ratios intact.
                if (m > 0.96f) continue;
                const float t = 2 * m - 1, t2 = t * t;
                // The hat 1 - (2m - 1)^4 is 1 at m = 0.5, about 0.59 at 0.9 and 0 at black.
                const float hat = std::max(1 - t2 * t2, 0.0f);
                // The small constant keeps S above zero for black pixels, so S is 0 only when
                // every frame was rejected as too bright.
                const float w = floor_w[i] * hat + 0.0001f;
                S += w;
                for (int c = 0; c < 3; ++c) T[c] += w * k[i] * (float(p[c]) / 65535.0f);
            }
            const std::uint16_t* d = frames[dark].px.data() + at;
            for (int c = 0; c < 3; ++c) {
                // With every frame rejected, the darkest one is used, scaled to the reference like
                // the others.
                float v = S > 0 ? T[c] / S : float(d[c]) / 65535.0f * k[dark];
                // Written as a negated test so that NaN becomes 0 as well.
                if (!(v >= 0)) v = 0;
                pixels[at + c] = decode::f32_to_f16(v);
            }
        }
    });

    const decode::Info info = frames[ref].info;
    HV_TRY(auto claim, claim_output(paths, out, paths[ref], "HDR"));
    HV_TRY(auto preview, merged::preview_jpeg(info, pixels, W, H));
    HV_TRY_VOID(merged::write_container(claim.path(), info, paths, preview, pixels, true));
    // The span in stops from darkest to brightest: exposures 1 and 16 give 4.
    return Merged{claim.path(), n, std::log2(e[bright] / e[dark])};
}

}  // namespace hvcore::hdr
