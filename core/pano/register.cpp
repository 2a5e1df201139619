/*
 * Prepares photos for stitching and finds how far each is shifted against the one before.
 * geometry() sizes the cylinder from the focal length, develop() turns a decoded frame into
 * luminance and 8-bit colour, and cyl_preview() bends that onto a small cylinder, where turning
 * the camera becomes a plain shift. align() then compares two such previews, from coarse to fine,
 * for the best offset. Throughout, a negative luminance or structure value means "no picture
 * here", and it is carried along rather than averaged in.
 */
#include "core/pano/register.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>

#include <unistd.h>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

namespace hvcore::pano {

namespace {

constexpr double kLowest = std::numeric_limits<double>::lowest();

bool contains(const std::string& key, std::string_view part) { return key.find(part) != std::string::npos; }

// Linear light from 0 to 1 to the sRGB curve, which is straight near black and a power above that.
float srgb(float d) { return d <= 0.0031308f ? 12.92f * d : 1.055f * std::pow(d, 1.0f / 2.4f) - 0.055f; }

std::uint8_t byte_of(float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

// One size of the search pyramid: w * h structure values, row by row.
struct Level {
    std::vector<float> m;
    std::uint32_t w = 0, h = 0;
};

// Level 0 is the full size, and each next one is half as wide and high, until the width is 90 or
// less: 1000, 500, 250, 125, 62. There is at least one level, however small the input.
std::vector<Level> pyramid(std::vector<float> base, std::uint32_t w, std::uint32_t h) {
    std::vector<Level> p;
    p.push_back({std::move(base), w, h});
    while (p.back().w > 90) {
        Level n;
        n.m = downsample(p.back().m, p.back().w, p.back().h, n.w, n.h);
        p.push_back(std::move(n));
    }
    return p;
}

}  // namespace

// Looks for known name parts in the lower-case make and model, so the order of the checks matters.
// A camera that matches nothing counts as full frame, 1.0.
double crop_factor(const std::string& make, const std::string& model) {
    std::string key = make + " " + model;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Full-frame Nikon bodies whose names contain a short APS-C entry ("d7" of the D7000 line
    // is in "d750"); without this they would get 1.5 and a cylinder a third too narrow.
    if (contains(key, "nikon")) {
        // Compared with whole words, unlike the lists below: "d7000" is not "d700" and goes on to
        // match "d7" as APS-C.
        static const std::set<std::string> kFull = {"d3", "d3s", "d3x", "d5", "d700", "d750", "d780"};
        std::istringstream words(key);
        for (std::string w; words >> w;)
            if (kFull.count(w)) return 1.0;
    }
    if (contains(key, "fujifilm") && !contains(key, "gfx")) return 1.53;
    if (contains(key, "gfx")) return 0.79;
    for (const char* m : {"olympus", "om digital", "panasonic dc-g", "dmc-g", "dc-gh"})
        if (contains(key, m)) return 2.0;
    static const char* kApsc[] = {"eos r7", "eos r10", "eos r50", "eos r100", "eos m", "eos 90d", "eos 80d", "eos 7d",
                                  "rebel", "kiss", "z 50", "z fc", "z30", "d7", "d5", "d3", "ilce-6", "a6", "nex-",
                                  "ricoh gr", "pentax k-3", "pentax k-70"};
    const bool apsc = std::any_of(std::begin(kApsc), std::end(kApsc), [&](const char* e) { return contains(key, e); });
    if (apsc) return contains(key, "canon") ? 1.6 : 1.5;
    return 1.0;
}

// For 6000 x 4000 at 28 mm the diagonal is 7211 pixels, so f is about 4667 pixels. The cylinder's
// arc C is then about 5332 pixels wide, s is 1000 / 5332, and the preview comes out at 1000 x 750.
// The longer of C and H always gets the 1000.
Geometry geometry(std::uint32_t W, std::uint32_t H, double focal35) {
    Geometry g;
    g.W = W, g.H = H;
    g.f = focal35 * std::sqrt(g.W * g.W + g.H * g.H) / 43.267;
    g.C = 2 * g.f * std::atan(g.W / (2 * g.f));
    g.s = 1000.0 / std::max(g.C, g.H);
    g.pw = std::uint32_t(std::lround(g.C * g.s));
    g.ph = std::uint32_t(std::lround(g.H * g.s));
    return g;
}

Developed develop(const decode::Decoded& frame) {
    const auto& info = frame.info;
    Developed d;
    d.w = info.width, d.h = info.height;
    const std::size_t n = std::size_t(d.w) * d.h;
    d.lum.resize(n);
    d.rgb.resize(n * 3);
    // Multipliers are taken relative to green; a green of zero would divide by zero, so 1 stands
    // in.
    const float g = info.cam_mul[1] > 0 ? info.cam_mul[1] : 1.0f;
    const float wb[3] = {info.cam_mul[0] / g, 1.0f, info.cam_mul[2] / g};
    // Each pixel writes only its own slots, so the parallel loop needs no lock.
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t p) {
        float v[3], lin[3];
        for (int c = 0; c < 3; ++c) v[c] = float(frame.px[p * 3 + c]) / 65535.0f * wb[c] * 2.4f;
        for (int c = 0; c < 3; ++c) {
            const auto& row = info.rgb_cam[c];
            // The gain above can push values past 1 and the matrix can make them negative; both
            // are cut off here. This also keeps lum at zero or more, leaving negative values free
            // as the "no picture" mark.
            lin[c] = std::clamp(row[0] * v[0] + row[1] * v[1] + row[2] * v[2], 0.0f, 1.0f);
            d.rgb[p * 3 + c] = byte_of(srgb(lin[c]) * 255.0f);
        }
        d.lum[p] = 0.2126f * lin[0] + 0.7152f * lin[1] + 0.0722f * lin[2];
    });
    return d;
}

// Works backwards, finding for each preview pixel the spot in the frame it comes from, so no holes
// appear. The limits come from d but the centre from g, so g must describe a frame of the same
// size.
Preview cyl_preview(const Developed& d, const Geometry& g) {
    Preview p;
    p.lum.assign(std::size_t(g.pw) * g.ph, -1.0f);
    p.rgb.assign(std::size_t(g.pw) * g.ph * 3, 0);
    const std::uint32_t Ws = d.w, Hs = d.h;
    // Also keeps Ws - 1 and Hs - 1 below from wrapping around.
    if (Ws == 0 || Hs == 0) return p;
    tbb::parallel_for(std::uint32_t{0}, g.ph, [&](std::uint32_t r) {
        for (std::uint32_t j = 0; j < g.pw; ++j) {
            // The column's distance along the arc from its middle, divided by the radius, is an
            // angle; the middle column gives 0 and so x = W / 2.
            const double theta = (j / g.s - g.C / 2) / g.f;
            const double x = g.W / 2 + g.f * std::tan(theta);
            // Towards the sides 1 / cos(theta) grows, so the top and bottom rows there fall
            // outside the frame and stay at -1.
            const double y = (r / g.s - g.H / 2) / std::cos(theta) + g.H / 2;
            if (x < 0 || y < 0 || x > Ws - 1.0 || y > Hs - 1.0) continue;
            const auto x0 = std::uint32_t(x), y0 = std::uint32_t(y);
            // On the last column or row the neighbour would lie outside, so the pixel is used
            // twice.
            const std::uint32_t x1 = std::min(x0 + 1, Ws - 1), y1 = std::min(y0 + 1, Hs - 1);
            const double fx = x - x0, fy = y - y0;
            // k is the number of values per pixel and c the one wanted: k is 1 for lum and 3 for
            // rgb.
            auto at = [&](const auto& v, std::uint32_t xx, std::uint32_t yy, int c, int k) {
                return double(v[(std::size_t(yy) * Ws + xx) * k + c]);
            };
            auto bil = [&](const auto& v, int c, int k) {
                return (1 - fy) * ((1 - fx) * at(v, x0, y0, c, k) + fx * at(v, x1, y0, c, k)) +
                       fy * ((1 - fx) * at(v, x0, y1, c, k) + fx * at(v, x1, y1, c, k));
            };
            const std::size_t o = std::size_t(r) * g.pw + j;
            p.lum[o] = float(bil(d.lum, 0, 1));
            for (int c = 0; c < 3; ++c) p.rgb[o * 3 + c] = byte_of(float(bil(d.rgb, c, 3)));
        }
    });
    return p;
}

// Edge strength plus a little brightness, so that frames of different exposure still match by
// their outlines. The border row and column lack neighbours and stay at -1.
std::vector<float> structure(const std::vector<float>& L, std::uint32_t w, std::uint32_t h) {
    std::vector<float> S(std::size_t(w) * h, -1.0f);
    if (w < 3 || h < 3) return S;
    auto gm = [](float v) { return std::pow(v, 0.45f); };
    tbb::parallel_for(std::uint32_t{1}, h - 1, [&](std::uint32_t y) {
        for (std::uint32_t x = 1; x + 1 < w; ++x) {
            const std::size_t o = std::size_t(y) * w + x;
            const float c = L[o], l = L[o - 1], r = L[o + 1], u = L[o - w], d = L[o + w];
            // Without this the rim of the picture area would look like a strong edge and pull the
            // match towards it.
            if (c < 0 || l < 0 || r < 0 || u < 0 || d < 0) continue;
            S[o] = (std::abs(gm(d) - gm(u)) + std::abs(gm(r) - gm(l))) * 0.5f + 0.15f * gm(c);
        }
    });
    return S;
}

// Averages blocks of 2 x 2; an odd last row or column is dropped, so 125 becomes 62. One empty
// pixel makes the whole block empty.
std::vector<float> downsample(const std::vector<float>& m, std::uint32_t w, std::uint32_t h, std::uint32_t& ow,
                              std::uint32_t& oh) {
    ow = w / 2, oh = h / 2;
    std::vector<float> out(std::size_t(ow) * oh);
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x) {
            const float* a = m.data() + std::size_t(2 * y) * w + 2 * x;
            const float* b = a + w;
            out[std::size_t(y) * ow + x] =
                (a[0] >= 0 && a[1] >= 0 && b[0] >= 0 && b[1] >= 0) ? 0.25f * (a[0] + a[1] + b[0] + b[1]) : -1.0f;
        }
    return out;
}

// Compares A at (x, y) with B at (x - dx, y - dy) and returns the normalised correlation and the
// share of the area where both have a picture. A and B must have the same size.
std::pair<double, double> ncc(const std::vector<float>& A, const std::vector<float>& B, std::uint32_t w,
                              std::uint32_t h, int dx, int dy, int step) {
    const int W = int(w), H = int(h);
    double N = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = std::max(dy, 0); y < std::min(H, H + dy); y += step)
        for (int x = std::max(dx, 0); x < std::min(W, W + dx); x += step) {
            const double a = A[std::size_t(y) * w + x], b = B[std::size_t(y - dy) * w + (x - dx)];
            if (a < 0 || b < 0) continue;
            N += 1;
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
        }
    // With a step of 2 each sample stands for 4 pixels, so step * step keeps the share comparable
    // between steps.
    const double overlap = double(step) * step * N / (double(w) * h);
    // Too few samples can agree by chance, so they get the worst correlation.
    if (N < 50) return {-1.0, overlap};
    const double va = saa - sa * sa / N, vb = sbb - sb * sb / N;
    // A flat area has almost no variance, and dividing by it would give noise or infinity.
    if (va > 1e-9 && vb > 1e-9) return {(sab - sa * sb / N) / std::sqrt(va * vb), overlap};
    return {-1.0, overlap};
}

// Tries nearly all shifts on the smallest level, then follows the five best down to full preview
// size. Both previews must have been made with g. t serves the messages alone, which name photos t
// and t + 1.
Result<std::pair<int, int>> align(const Preview& prev, const Preview& cur, const Geometry& g, std::size_t t) {
    const auto A = pyramid(structure(prev.lum, g.pw, g.ph), g.pw, g.ph);
    const auto B = pyramid(structure(cur.lum, g.pw, g.ph), g.pw, g.ph);
    const std::size_t m = A.size() - 1;
    const Level &am = A[m], &bm = B[m];
    const int wm = int(am.w), hm = int(am.h);
    struct Cand {
        int dx, dy;
        double score;
    };
    std::vector<Cand> all;
    for (int dy = -(hm / 2); dy <= hm / 2; ++dy)
        for (int dx = 2 - wm; dx <= wm - 2; ++dx) all.push_back({dx, dy, 0});
    // Not vector<bool>, whose elements share bytes and could not be written from several threads.
    std::vector<char> keep(all.size(), 0);
    tbb::parallel_for(std::size_t{0}, all.size(), [&](std::size_t i) {
        const auto [corr, overlap] = ncc(am.m, bm.m, am.w, am.h, all[i].dx, all[i].dy, 1);
        if (overlap >= 0.15) {
            keep[i] = 1;
            // Favours larger overlaps up to 0.35: a correlation of 0.8 scores about 0.31 at an
            // overlap of 0.15 but 0.47 from 0.35 on.
            all[i].score = corr * std::sqrt(std::min(overlap, 0.35));
        }
    });
    std::vector<Cand> kept;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (keep[i]) kept.push_back(all[i]);
    // A stable sort keeps ties in search order, so the same photos give the same result each time.
    std::stable_sort(kept.begin(), kept.end(), [](const Cand& a, const Cand& b) { return a.score > b.score; });
    if (kept.empty()) return Error(fmt::format("{}번째와 {}번째 사진을 맞추지 못했어요", t, t + 1), ErrorKind::user);

    int best_dx = 0, best_dy = 0;
    double best = kLowest;
    bool have = false;
    for (std::size_t c = 0; c < std::min<std::size_t>(5, kept.size()); ++c) {
        int dx = kept[c].dx, dy = kept[c].dy;
        double corr = kLowest;
        // Runs from m down to 0; testing before the decrement keeps the unsigned counter from
        // wrapping inside the loop.
        for (std::size_t l = m + 1; l-- > 0;) {
            // A shift of 10 becomes 20 on the next finer level, and the search of 2 pixels either
            // way makes up for the lost precision.
            if (l != m) dx *= 2, dy *= 2;
            const Level &a = A[l], &b = B[l];
            const int step = l == 0 ? 2 : 1;
            int rx = dx, ry = dy;
            // Reset per level, so the value that is compared at the end belongs to level 0.
            corr = kLowest;
            for (int oy = -2; oy <= 2; ++oy)
                for (int ox = -2; ox <= 2; ++ox) {
                    const auto [v, overlap] = ncc(a.m, b.m, a.w, a.h, dx + ox, dy + oy, step);
                    if (overlap >= 0.12 && v > corr) corr = v, rx = dx + ox, ry = dy + oy;
                }
            dx = rx, dy = ry;
        }
        if (!have || corr > best) best = corr, best_dx = dx, best_dy = dy, have = true;
    }
    if (std::getenv("HALVANE_DEBUG"))
        std::fprintf(stderr, "pano pair %zu: preview %ux%u offset (%d,%d) ncc %.3f\n", t, g.pw, g.ph, best_dx, best_dy, best);
    if (best < 0.3)
        return Error(fmt::format("{}번째와 {}번째 사진의 겹치는 부분을 찾지 못했어요 (겹침 30% 이상 권장)", t, t + 1),
                     ErrorKind::user);
    // With a preview 1000 wide, a sideways shift of 950 or more is refused even if the correlation
    // was good.
    if (std::abs(best_dx) >= 0.95 * g.pw)
        return Error(fmt::format("{}번째와 {}번째 사진이 겹치지 않아요", t, t + 1), ErrorKind::user);
    return std::pair{best_dx, best_dy};
}

// Makes a new folder for this process under the system's temporary one; removing it is left to the
// caller. mkdtemp writes the final name over the X's, so it needs a string it can change.
Result<std::filesystem::path> work_folder() {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return Error(ec.message());
    std::string name = (tmp / fmt::format("halvane-pano-{}-XXXXXX", ::getpid())).string();
    if (!::mkdtemp(name.data())) return Error::os(errno, name);
    return std::filesystem::path(name);
}

}  // namespace hvcore::pano
