/*
 * Registers one image against another by a pyramid search followed by a local fit. align blurs
 * copies of both images, halves them until they are at most 160 wide, and scores scales and whole
 * shifts with ncc on the smallest pair. Each finer level doubles the shift and tries 125
 * neighbours at two step sizes. fit_tiles then measures up to 64 tiles with tile_shift at full
 * size and solves for scale and translation, returning the search result unless the fit lands
 * close to it. Parallel loops write to one slot per index, and the winners are picked or summed
 * afterwards in index order.
 */
#include "core/focus/align.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>

namespace hvcore::focus {

namespace {

// Starting score of the searches in align. It lies below the -1 of a failed measurement, and since
// later candidates must be strictly better, ties go to the earliest one.
constexpr double kLowest = std::numeric_limits<double>::lowest();

// Bilinear sample, single precision, right and lower neighbours clamped.
inline float bilinear(const std::vector<float>& m, std::uint32_t w, std::uint32_t h, double xs, double ys) {
    // The casts truncate, which equals the floor only for coordinates of 0 or more, so callers
    // check 0 <= xs <= w - 1 and the same for ys first. At xs = w - 1 the right neighbour clamps
    // onto the pixel itself and fx is 0.
    const auto x0 = std::uint32_t(xs), y0 = std::uint32_t(ys);
    const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = float(xs - x0), fy = float(ys - y0);
    const float* r0 = m.data() + std::size_t(y0) * w;
    const float* r1 = m.data() + std::size_t(y1) * w;
    return ((1 - fx) * r1[x0] + fx * r1[x1]) * fy + ((1 - fx) * r0[x0] + fx * r0[x1]) * (1 - fy);
}

// One line of the box blur: `at(i)` is the i-th value of the line, written back through `out`.
template <class At>
void blur_line(At at, std::uint32_t len, std::uint32_t r, std::vector<float>& line) {
    line.resize(len);
    float sum = 0;
    std::uint32_t count = 0;
    // The window of position 0, already cut at the line's end. len must not be 0, since len - 1
    // would wrap. With len 5 and r 1 the counts run 2, 3, 3, 3, 2, so edge values are means of
    // fewer samples rather than darkened ones.
    for (std::uint32_t i = 0; i <= std::min(r, len - 1); ++i, ++count) sum += at(i);
    for (std::uint32_t x = 0; x < len; ++x) {
        line[x] = sum / float(count);
        // The sum is widened to 64 bits so that a huge radius cannot wrap round and pass the test.
        if (std::uint64_t(x) + r + 1 < len) sum += at(x + r + 1), ++count;
        if (x >= r) sum -= at(x - r), --count;
    }
    // Results are copied back only now: the loop above still subtracts original values up to r
    // places behind x.
    for (std::uint32_t x = 0; x < len; ++x) at(x) = line[x];
}

struct Level {
    std::vector<float> img;
    std::uint32_t w = 0, h = 0;
};

// One tile's evidence: (vx, vy) is its centre in the reference and (wx, wy) the matched point in
// the moving image, both measured from the image centre, so that the scale acts about that centre.
struct Match {
    double vx, vy, wx, wy, score;
};
// The weighted fit of W = s V + t over the tile matches; nothing when it is not determined.
std::optional<Sim> fit(const std::vector<Match>& m) {
    if (m.size() < 6) return std::nullopt;
    double Q = 0, Rx = 0, Ry = 0, Px = 0, Py = 0, S0 = 0, S1 = 0;
    for (const auto& t : m) {
        // Squaring favours sure matches: a score of 0.6 weighs 0.36 against 1 for a perfect one.
        const double q = t.score * t.score;
        Q += q;
        Rx += q * t.vx, Ry += q * t.vy;
        Px += q * t.wx, Py += q * t.wy;
        S0 += q * (t.vx * t.vx + t.vy * t.vy);
        S1 += q * (t.vx * t.wx + t.vy * t.wy);
    }
    if (Q <= 0) return std::nullopt;
    // The weighted spread of the reference points about their mean. When it is near zero the
    // points coincide and no scale can be derived from them.
    const double t = S0 - (Rx * Rx + Ry * Ry) / Q;
    if (std::abs(t) < 1e-9) return std::nullopt;
    // Least squares: covariance over spread gives the scale, and the weighted means then give the
    // translation. With equal weights, x offsets -1 and 1 matched to -1 and 3 give s = 2 and tx =
    // 1.
    const double s = (S1 - (Px * Rx + Py * Ry) / Q) / t;
    return Sim{s, (Px - s * Rx) / Q, (Py - s * Ry) / Q};
}

Sim fit_tiles(const std::vector<float>& ref, const std::vector<float>& mov, std::uint32_t w, std::uint32_t h, Sim est) {
    const std::uint32_t T = std::max(std::min(w, h) / 16, 12u);
    // Too small for tiles with a 4 pixel border, and the unsigned differences below would wrap, so
    // the search result stands.
    if (w < 2 * T + 8 || h < 2 * T + 8) return est;
    const double cx = w / 2.0, cy = h / 2.0;
    std::array<std::optional<TileMatch>, 64> got;
    tbb::parallel_for(0, 64, [&](int k) {
        const int i = k / 8, j = k % 8;
        // Spreads an 8 x 8 grid so that each tile stays inside the reference, which tile_shift
        // does not check itself. For 1500 x 1000, T is 62 and x runs from 66 to 1434.
        const std::uint32_t x = std::uint32_t((std::uint64_t(w - 2 * T - 8) * j) / 7) + T + 4;
        const std::uint32_t y = std::uint32_t((std::uint64_t(h - 2 * T - 8) * i) / 7) + T + 4;
        got[k] = tile_shift(ref, mov, w, h, est, x, y, T);
    });
    std::vector<Match> matches;
    for (int k = 0; k < 64; ++k) {
        if (!got[k]) continue;
        const int i = k / 8, j = k % 8;
        // Must repeat the grid formula of the parallel loop exactly, or matches would be paired
        // with the wrong reference points.
        const double x = double(std::uint32_t((std::uint64_t(w - 2 * T - 8) * j) / 7) + T + 4);
        const double y = double(std::uint32_t((std::uint64_t(h - 2 * T - 8) * i) / 7) + T + 4);
        matches.push_back({x - cx, y - cy, got[k]->x - cx, got[k]->y - cy, got[k]->score});
    }
    auto first = fit(matches);
    if (!first) return est;
    Sim chosen = *first;
    // Matches that miss the first fit by a pixel or more are dropped and the rest fitted again. If
    // fewer than six remain, the first fit is kept.
    std::vector<Match> kept;
    for (const auto& m : matches) {
        const double ex = first->s * m.vx + first->tx - m.wx, ey = first->s * m.vy + first->ty - m.wy;
        if (std::hypot(ex, ey) < 1.0) kept.push_back(m);
    }
    if (auto second = fit(kept)) chosen = *second;
    // A fit that strays from the search result by more than 0.01 in scale or 6 pixels in either
    // direction is discarded in favour of that result.
    if (std::abs(chosen.s - est.s) <= 0.01 && std::abs(chosen.tx - est.tx) <= 6 && std::abs(chosen.ty - est.ty) <= 6)
        return chosen;
    return est;
}

}  // namespace

void box_blur(std::vector<float>& img, std::uint32_t w, std::uint32_t h, std::uint32_t r) {
    if (w == 0 || h == 0 || r == 0) return;
    tbb::parallel_for(std::uint32_t{0}, h, [&](std::uint32_t y) {
        std::vector<float> line;
        float* row = img.data() + std::size_t(y) * w;
        blur_line([&](std::uint32_t i) -> float& { return row[i]; }, w, r, line);
    });
    // Columns read what the row pass wrote, so this loop may start only after the first has
    // finished.
    tbb::parallel_for(std::uint32_t{0}, w, [&](std::uint32_t x) {
        std::vector<float> line;
        blur_line([&](std::uint32_t i) -> float& { return img[std::size_t(i) * w + x]; }, h, r, line);
    });
}

std::vector<float> half(const std::vector<float>& img, std::uint32_t w, std::uint32_t h) {
    const std::uint32_t hw = w / 2, hh = h / 2;
    std::vector<float> out(std::size_t(hw) * hh);
    for (std::uint32_t y = 0; y < hh; ++y)
        for (std::uint32_t x = 0; x < hw; ++x) {
            const float* a = img.data() + std::size_t(2 * y) * w + 2 * x;
            const float* b = a + w;
            out[std::size_t(y) * hw + x] = (a[0] + a[1] + b[0] + b[1]) * 0.25f;
        }
    return out;
}

double ncc(const std::vector<float>& ref, const std::vector<float>& mov, std::uint32_t w, std::uint32_t h, Sim sim,
           std::uint32_t step) {
    // The test fails for an empty image as well, where both sides are 0.
    const std::uint32_t my = h / 20, mx = w / 20;
    if (my >= h - my || mx >= w - mx) return -1;
    const double cx = w / 2.0, cy = h / 2.0;
    double n = 0, sm = 0, sv = 0, smm = 0, svv = 0, svm = 0;
    for (std::uint32_t y = my; y < h - my; y += step) {
        const double ys = (y - cy) * sim.s + cy + sim.ty;
        // Points mapped outside the moving image are left out, not clamped, so n differs between
        // candidates and the sums are normalised by it.
        if (ys < 0 || ys > h - 1) continue;
        const float* rrow = ref.data() + std::size_t(y) * w;
        for (std::uint32_t x = mx; x < w - mx; x += step) {
            const double xs = (x - cx) * sim.s + cx + sim.tx;
            if (xs < 0 || xs > w - 1) continue;
            const double m = bilinear(mov, w, h, xs, ys), v = rrow[x];
            n += 1;
            sm += m, sv += v, smm += m * m, svv += v * v, svm += v * m;
        }
    }
    // With so few samples a high correlation could be chance, as when a large shift leaves little
    // overlap.
    if (n < 50) return -1;
    const double vm = smm - sm * sm / n, vv = svv - sv * sv / n;
    if (vm <= 1e-12 || vv <= 1e-12) return -1;
    // Subtracting the means and dividing by both spreads makes the score indifferent to a
    // brightness offset or a positive gain between the frames.
    return (svm - sm * sv / n) / std::sqrt(vm * vv);
}

std::optional<TileMatch> tile_shift(const std::vector<float>& ref, const std::vector<float>& mov, std::uint32_t w,
                                    std::uint32_t h, Sim sim, std::uint32_t x, std::uint32_t y, std::uint32_t T) {
    const double cx = w / 2.0, cy = h / 2.0;
    const double px = cx + sim.s * (x - cx) + sim.tx, py = cy + sim.s * (y - cy) + sim.ty;
    // Thins the samples of large tiles: T = 62 gives a step of 2 and 62 x 62 points.
    const std::uint32_t J = std::max(T / 24, 1u);
    struct Pt {
        double du, dv, v;
    };
    std::vector<Pt> pts;
    double mean = 0;
    // Signed 64-bit arithmetic keeps the negative tile offsets right. The tile must lie wholly
    // inside the reference.
    for (std::int64_t v = std::int64_t(y) - T; v < std::int64_t(y) + T; v += J)
        for (std::int64_t u = std::int64_t(x) - T; u < std::int64_t(x) + T; u += J) {
            const double val = ref[std::size_t(v) * w + std::size_t(u)];
            pts.push_back({double(u - std::int64_t(x)), double(v - std::int64_t(y)), val});
            mean += val;
        }
    if (pts.empty()) return std::nullopt;
    mean /= double(pts.size());
    double D2 = 0;
    for (auto& p : pts) {
        p.v -= mean;
        D2 += p.v * p.v;
    }
    const double D = std::sqrt(D2);
    // D over the root of the sample count is the tile's standard deviation. Below 0.004 there is
    // too little texture to locate, and this also keeps the later division by D away from zero.
    if (D / std::sqrt(double(pts.size())) < 0.004) return std::nullopt;
    std::vector<float> m(pts.size());
    auto score = [&](double dx, double dy) {
        for (std::size_t k = 0; k < pts.size(); ++k) {
            const double xs = px + dx + pts[k].du * sim.s, ys = py + dy + pts[k].dv * sim.s;
            // One sample outside the image rejects the whole shift, so every score compares the
            // same set of points.
            if (xs < 0 || ys < 0 || xs > w - 1 || ys > h - 1) return -1.0;
            m[k] = bilinear(mov, w, h, xs, ys);
        }
        double mm = 0;
        for (float v : m) mm += v;
        mm /= double(m.size());
        double dm2 = 0, cross = 0;
        for (std::size_t k = 0; k < m.size(); ++k) {
            const double d = m[k] - mm;
            dm2 += d * d;
            cross += pts[k].v * d;
        }
        if (dm2 <= 1e-12) return -1.0;
        return cross / (std::sqrt(dm2) * D);
    };
    double dx = 0, dy = 0, best = score(0, 0);
    // Hill climbing with steps halved down to an eighth of a pixel. A step size repeats while it
    // still improves the score, and the opposite direction is tried only when the first one fails.
    // Moves need a strict gain, so it cannot circle between equal scores.
    for (double d : {2.0, 1.0, 0.5, 0.25, 0.125}) {
        bool stepped;
        do {
            stepped = false;
            auto attempt = [&](double nx, double ny) {
                const double s = score(nx, ny);
                if (s > best) {
                    best = s, dx = nx, dy = ny, stepped = true;
                    return true;
                }
                return false;
            };
            if (!attempt(dx + d, dy)) attempt(dx - d, dy);
            if (!attempt(dx, dy + d)) attempt(dx, dy - d);
        } while (stepped && std::abs(dx) <= 8 && std::abs(dy) <= 8);
    }
    // The range is tested again because the climb can end just past 8 pixels.
    if (std::abs(dx) <= 8 && std::abs(dy) <= 8 && best > 0.6) return TileMatch{px + dx, py + dy, best};
    return std::nullopt;
}

Sim align(const std::vector<float>& ref, const std::vector<float>& mov, std::uint32_t w, std::uint32_t h) {
    std::vector<Level> A{{ref, w, h}}, B{{mov, w, h}};
    box_blur(A[0].img, w, h, 1);
    box_blur(B[0].img, w, h, 1);
    // A width of 1500 gives levels of 1500, 750, 375, 187 and 93.
    while (A.back().w > 160) {
        const Level& a = A.back();
        const Level& b = B.back();
        // Both halves are finished before either push_back, which may reallocate the vectors and
        // invalidate a and b.
        Level na{half(a.img, a.w, a.h), a.w / 2, a.h / 2};
        Level nb{half(b.img, b.w, b.h), b.w / 2, b.h / 2};
        A.push_back(std::move(na));
        B.push_back(std::move(nb));
    }
    // Coarse: 33 scales from 0.96 to 1.04, every whole shift within 6 % of the width.
    const Level& ta = A.back();
    const Level& tb = B.back();
    // A smallest level 93 wide gives R = 6, so 169 shifts for each scale.
    const int R = int(std::ceil(0.06 * ta.w));
    struct Best {
        double score = kLowest;
        Sim sim;
    };
    std::array<Best, 33> per_scale;
    tbb::parallel_for(0, 33, [&](int k) {
        const double s = 1 + 0.0025 * (k - 16);
        Best b;
        for (int ty = -R; ty <= R; ++ty)
            for (int tx = -R; tx <= R; ++tx) {
                const double v = ncc(ta.img, tb.img, ta.w, ta.h, {s, double(tx), double(ty)}, 2);
                if (v > b.score) b = {v, {s, double(tx), double(ty)}};
            }
        per_scale[k] = b;
    });
    Sim est;
    double best = kLowest;
    for (const auto& b : per_scale)
        if (b.score > best) best = b.score, est = b.sim;

    for (std::size_t l = A.size() - 1; l-- > 0;) {
        const Level& a = A[l];
        const Level& b = B[l];
        // Shifts double with the image size, while the scale is a ratio and carries over
        // unchanged.
        est.tx *= 2;
        est.ty *= 2;
        // Caps the work near 60000 samples per candidate: 1500 x 1000 gives a step of 5.
        const std::uint32_t step = std::max<std::uint32_t>(std::uint32_t(std::sqrt(double(a.w) * a.h / 60000.0)), 1);
        for (double L : {1.0, 0.5}) {
            // A scale change of ds moves a point at the end of the longer side by about L pixels,
            // which matches the translation step. For 1500 and L = 1 it is 1/750.
            const double ds = L / double(std::max(a.w, a.h) / 2);
            std::array<double, 125> scores;
            std::array<Sim, 125> cands;
            // Candidate 62, the middle one, is the current estimate itself, so a round never
            // settles for a lower score than it began with.
            for (int ai = 0; ai < 5; ++ai)
                for (int bi = 0; bi < 5; ++bi)
                    for (int ci = 0; ci < 5; ++ci)
                        cands[std::size_t(ai * 25 + bi * 5 + ci)] =
                            Sim{est.s + (ai - 2) * ds, est.tx + (ci - 2) * L, est.ty + (bi - 2) * L};
            tbb::parallel_for(0, 125, [&](int k) { scores[k] = ncc(a.img, b.img, a.w, a.h, cands[k], step); });
            double top = kLowest;
            Sim next = est;
            for (int k = 0; k < 125; ++k)
                if (scores[k] > top) top = scores[k], next = cands[k];
            est = next;
        }
    }
    return fit_tiles(A[0].img, B[0].img, w, h, est);
}

}  // namespace hvcore::focus
