/*
 * Joins overlapping frames into one merged container. stitch drives the work: it renders a small
 * cylinder preview of each frame, chains the pairwise offsets from align into positions, takes
 * exposure gains from the same previews, then decodes the frames a second time and adds them to
 * two shared accumulators, colour times weight and weight alone. crop reads the weight sums to
 * find the usable rectangle, and the quotient of the two sums becomes the half-float pixels.
 * Positions are in preview pixels until they are divided by g.s, so gains has to get them before
 * that step.
 */
#include "core/pano/stitch.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include "core/base/fsx.hpp"
#include "core/decode/driver.hpp"
#include "core/decode/pack.hpp"
#include "core/hdr/output.hpp"
#include "core/merged/container.hpp"
#include "core/pano/register.hpp"
#include "shim/hv_jpeg.h"

namespace hvcore::pano {

namespace {

namespace fs = std::filesystem;

Status write_preview_jpeg(const fs::path& path, const Preview& p, const Geometry& g) {
    std::uint8_t* out = nullptr;
    std::uint64_t len = 0;
    if (hv_jpeg_encode(p.rgb.data(), int(g.pw), int(g.ph), 90, nullptr, 0, &out, &len) != HV_OK)
        return Error("JPEG encoding failed");
    // Takes over the encoder's buffer, so it is freed whether or not the write below succeeds.
    std::unique_ptr<std::uint8_t, void (*)(void*)> guard(out, hv_jpeg_free);
    return fsx::write_atomic(path, ByteView(out, len));
}

}  // namespace

// Frame 0 starts at gain 1, and each later frame multiplies its predecessor's gain by the
// brightness ratio of the area the two share.
std::vector<float> gains(const std::vector<std::vector<float>>& lum, std::uint32_t pw, std::uint32_t ph,
                         const std::vector<std::pair<double, double>>& pos) {
    const std::size_t n = lum.size();
    std::vector<double> g(n, 1.0);
    for (std::size_t t = 1; t < n; ++t) {
        // Positions are rounded to whole preview pixels, so pixel (x, y) of frame t - 1 meets
        // pixel (x - dx, y - dy) of frame t.
        const long dx = std::lround(pos[t].first - pos[t - 1].first), dy = std::lround(pos[t].second - pos[t - 1].second);
        double sa = 0, sb = 0;
        for (long y = 0; y < long(ph); ++y) {
            const long by = y - dy;
            if (by < 0 || by >= long(ph)) continue;
            for (long x = 0; x < long(pw); ++x) {
                const long bx = x - dx;
                if (bx < 0 || bx >= long(pw)) continue;
                const double a = lum[t - 1][std::size_t(y) * pw + x], b = lum[t][std::size_t(by) * pw + bx];
                // Both values must be usable before either is summed, which keeps the two sums
                // over the same spots. The limits drop the -1 outside a frame as well as
                // near-black and near-white pixels.
                if (a > 0.02 && a < 0.95 && b > 0.02 && b < 0.95) sa += a, sb += b;
            }
        }
        // Sums of 30 and 40 with a previous gain of 0.8 give 0.6. Without a usable pair the
        // previous gain carries on, which also avoids dividing by zero.
        g[t] = sb > 0 ? g[t - 1] * std::clamp(sa / sb, 0.25, 4.0) : g[t - 1];
    }
    // The mean of the logarithms is the logarithm of the geometric mean: gains of 1 and 0.25 have
    // the mean 0.5 and become 2 and 0.5. The clamp above keeps each gain positive, as the
    // logarithm needs.
    double mu = 0;
    for (double v : g) mu += std::log(v);
    mu /= double(n);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = float(std::exp(std::log(g[i]) - mu));
    return out;
}

Result<Crop> crop(const std::vector<float>& wsum, std::uint32_t Wc, std::uint32_t Hc) {
    // -1 marks a column without any weight; such columns are left out of the statistics below.
    std::vector<std::int64_t> top(Wc, -1), bottom(Wc, -1);
    for (std::uint32_t c = 0; c < Wc; ++c)
        for (std::uint32_t r = 0; r < Hc; ++r)
            if (wsum[std::size_t(r) * Wc + c] > 0) {
                if (top[c] < 0) top[c] = r;
                bottom[c] = r;
            }
    std::vector<std::int64_t> tops, bottoms;
    for (std::uint32_t c = 0; c < Wc; ++c)
        if (top[c] >= 0) tops.push_back(top[c]), bottoms.push_back(bottom[c]);
    if (tops.empty()) return Error("합칠 수 있는 영역이 없어요", ErrorKind::user);
    const std::size_t m = tops.size();
    std::sort(tops.begin(), tops.end());
    std::sort(bottoms.begin(), bottoms.end());
    // With 50 covered columns these are entries 48 and 1 of the sorted lists, so a few columns
    // that start low or end high cannot shrink the crop.
    const std::int64_t tc = tops[std::size_t(std::floor(0.97 * double(m)))];
    const std::int64_t bc = bottoms[std::size_t(std::floor(0.03 * double(m)))];
    std::int64_t left = -1, right = -1;
    for (std::uint32_t c = 0; c < Wc; ++c)
        if (top[c] >= 0 && top[c] <= tc && bottom[c] >= bc) {
            if (left < 0) left = c;
            right = c;
        }
    // If no single column reaches both rows, the full width is kept and the check below judges the
    // rows alone.
    if (left < 0) left = 0, right = std::int64_t(Wc) - 1;
    if (right <= left || bc <= tc) return Error("정렬 결과가 이상해요 (겹침이 충분한지 확인해 주세요)", ErrorKind::user);
    return Crop{std::uint32_t(tc), std::uint32_t(bc), std::uint32_t(left), std::uint32_t(right)};
}

Result<Stitched> stitch(const std::vector<std::string>& paths, std::optional<double> focal35) {
    const std::size_t n = paths.size();
    if (n < 2) return Error("파노라마는 2장 이상 필요해요", ErrorKind::user);
    std::vector<decode::Info> infos;
    for (const auto& p : paths) {
        HV_TRY(auto i, decode::info(p));
        infos.push_back(std::move(i));
    }
    for (const auto& i : infos)
        if (i.width != infos[0].width || i.height != infos[0].height)
            return Error("크기(가로/세로 방향)가 다른 사진이 섞여 있어요", ErrorKind::user);
    double F35;
    // A zero or negative focal length from the caller counts as absent, and the one in the first
    // frame's record is used.
    if (focal35 && *focal35 > 0) {
        F35 = *focal35;
    } else {
        if (!(infos[0].focal_len > 0))
            return Error("초점거리 정보가 없어요 (35mm 환산 초점거리를 입력해 주세요)", ErrorKind::user);
        F35 = double(infos[0].focal_len) * crop_factor(infos[0].make, infos[0].model);
    }
    // Decoded ahead of the loop because the geometry needs the decoded size, not the one in infos.
    // The loop uses it again for preview 0.
    HV_TRY(auto first, decode::decode(paths[0], true));
    const Geometry g = geometry(first.info.width, first.info.height, F35);
    HV_TRY(const fs::path work, work_folder());

    std::vector<Preview> previews(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0) {
            previews[0] = cyl_preview(develop(first), g);
        } else {
            HV_TRY(auto f, decode::decode(paths[i], true));
            previews[i] = cyl_preview(develop(f), g);
        }
        HV_TRY_VOID(write_preview_jpeg(work / (std::to_string(i) + ".jpg"), previews[i], g));
    }
    first = {};
    std::vector<std::pair<double, double>> pos{{0.0, 0.0}};
    for (std::size_t t = 1; t < n; ++t) {
        HV_TRY(auto d, align(previews[t - 1], previews[t], g, t));
        // align measures against the previous frame only, so offsets add up: (600, 2) and then
        // (590, -3) put the third frame at (1190, -1).
        pos.push_back({pos.back().first + d.first, pos.back().second + d.second});
    }

    // Exposure, then every frame onto a canvas of at most 60 million pixels.
    std::vector<std::vector<float>> lum(n);
    for (std::size_t i = 0; i < n; ++i) lum[i] = std::move(previews[i].lum);
    previews.clear();
    const std::vector<float> gain = gains(lum, g.pw, g.ph, pos);
    lum.clear();
    std::vector<std::pair<double, double>> P(n);
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (std::size_t i = 0; i < n; ++i) {
        P[i] = {pos[i].first / g.s, pos[i].second / g.s};
        minX = std::min(minX, P[i].first), minY = std::min(minY, P[i].second);
        maxX = std::max(maxX, P[i].first + g.C), maxY = std::max(maxY, P[i].second + g.H);
    }
    const double Wext = maxX - minX, Hext = maxY - minY;
    // k only ever shrinks: an extent of 12000 x 20000 is 240 million pixels, so k is 0.5 and the
    // canvas 6000 x 10000.
    const double k = std::min(1.0, std::sqrt(60'000'000.0 / (Wext * Hext)));
    const auto Wc = std::uint32_t(std::lround(Wext * k)), Hc = std::uint32_t(std::lround(Hext * k));
    std::vector<float> acc(std::size_t(Wc) * Hc * 3, 0.0f), wsum(std::size_t(Wc) * Hc, 0.0f);
    const double Fx = 0.18 * g.C, Fy = 0.05 * g.H;
    for (std::size_t i = 0; i < n; ++i) {
        HV_TRY(auto f, decode::decode(paths[i], true));
        const std::uint32_t Ws = f.info.width, Hs = f.info.height;
        const double ox = P[i].first - minX, oy = P[i].second - minY;
        const auto c0 = std::uint32_t(std::max(std::floor(ox * k), 0.0));
        const auto c1 = std::uint32_t(std::min(std::ceil((ox + g.C) * k), double(Wc)));
        // A plain factor that brings 16-bit samples to 0..1 and applies the frame's gain. A gain
        // above 1 can push values past 1.
        const float gamma = gain[i] / 65535.0f;
        // Frames are added one after another and only the rows run in parallel. A row writes to
        // its own part of acc and wsum, so no lock is needed.
        tbb::parallel_for(std::uint32_t{0}, Hc, [&](std::uint32_t r) {
            const double v = r / k - oy;
            if (v < 0 || v > g.H) return;
            for (std::uint32_t c = c0; c < c1; ++c) {
                const double u = c / k - ox;
                if (u < 0 || u > g.C) continue;
                // Maps the canvas back into the flat frame: u is an arc length, so dividing by f
                // gives an angle. For W 3000 and f 2000 the arc is 2574; at u = 0 the angle is
                // -0.6435, its tangent -0.75, and x is 0.
                const double theta = (u - g.C / 2) / g.f;
                const double x = g.W / 2 + g.f * std::tan(theta);
                const double y = (v - g.H / 2) / std::cos(theta) + g.H / 2;
                if (x < 0 || y < 0 || x > Ws - 1.0 || y > Hs - 1.0) continue;
                const auto x0 = std::uint32_t(x), y0 = std::uint32_t(y);
                const std::uint32_t x1 = std::min(x0 + 1, Ws - 1), y1 = std::min(y0 + 1, Hs - 1);
                const float fx = float(x - x0), fy = float(y - y0);
                const std::uint16_t* p00 = f.px.data() + (std::size_t(y0) * Ws + x0) * 3;
                const std::uint16_t* p10 = f.px.data() + (std::size_t(y0) * Ws + x1) * 3;
                const std::uint16_t* p01 = f.px.data() + (std::size_t(y1) * Ws + x0) * 3;
                const std::uint16_t* p11 = f.px.data() + (std::size_t(y1) * Ws + x1) * 3;
                // The weight rises from the edges over 18 % of the arc and 5 % of the height. At 9
                // % of the arc and mid-height hx is 0.5, squared to 0.25. The small floor keeps
                // wsum above zero wherever a frame lands, which crop and the division rely on.
                const double hx = std::min(std::min(u, g.C - u) / Fx, 1.0), hy = std::min(std::min(v, g.H - v) / Fy, 1.0);
                float w = std::max(float(hx * hy), 0.0001f);
                w = w * w;
                const std::size_t at = std::size_t(r) * Wc + c;
                for (int ch = 0; ch < 3; ++ch) {
                    const float s = (1 - fy) * ((1 - fx) * p00[ch] + fx * p10[ch]) + fy * ((1 - fx) * p01[ch] + fx * p11[ch]);
                    acc[at * 3 + ch] += s * gamma * w;
                }
                wsum[at] += w;
            }
        });
    }
    HV_TRY(const Crop cr, crop(wsum, Wc, Hc));
    const std::uint32_t w = cr.right - cr.left + 1, h = cr.bottom - cr.top + 1;
    std::vector<std::uint16_t> pixels(std::size_t(w) * h * 3);
    tbb::parallel_for(std::uint32_t{0}, h, [&](std::uint32_t y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t at = std::size_t(cr.top + y) * Wc + cr.left + x;
            for (int ch = 0; ch < 3; ++ch) {
                float v = wsum[at] > 0 ? acc[at * 3 + ch] / wsum[at] : 0.0f;
                // Written as a negation so that NaN becomes 0 along with negative values.
                if (!(v >= 0)) v = 0;
                pixels[(std::size_t(y) * w + x) * 3 + ch] = decode::f32_to_f16(v);
            }
        }
    });
    acc = {}, wsum = {};

    // The middle frame lends its record, index 1 of 3 or 2 of 4; size and flip are then set for
    // the canvas.
    decode::Info info = infos[n / 2];
    info.width = info.raw_width = w;
    info.height = info.raw_height = h;
    info.flip = 0;
    HV_TRY(auto claim, hdr::claim_output(paths, std::nullopt, paths[0], "Pano"));
    HV_TRY(auto preview, merged::preview_jpeg(info, pixels, w, h));
    HV_TRY_VOID(merged::write_container(claim.path(), info, paths, preview, pixels, false));
    std::error_code ec;
    fs::remove_all(work, ec);  // the panorama is written; a folder that will not go is no reason to fail
    return Stitched{claim.path(), n, w, h};
}

}  // namespace hvcore::pano
