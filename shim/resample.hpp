// Separable triangle-filter resampling of interleaved 16-bit images. When shrinking, the filter
// widens by the shrink factor so every source pixel contributes (no aliasing from skipped rows).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <tbb/parallel_for.h>

namespace hvshim {

namespace resample_detail {

struct Taps {
    std::vector<int> start;     // first source index per output index
    std::vector<int> count;     // number of taps per output index
    std::vector<float> weight;  // count weights per output index, packed at offset[i]
    std::vector<size_t> offset;
};

inline Taps make_taps(int src, int dst) {
    Taps t;
    t.start.resize(dst);
    t.count.resize(dst);
    t.offset.resize(dst);
    const double scale = double(src) / double(dst);
    const double support = std::max(1.0, scale);  // triangle radius in source pixels
    for (int i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * scale;
        int lo = int(std::floor(centre - support));
        int hi = int(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, src);
        t.offset[i] = t.weight.size();
        double sum = 0;
        const size_t first = t.weight.size();
        for (int s = lo; s < hi; ++s) {
            const double d = std::abs((s + 0.5 - centre) / support);
            const double w = d < 1.0 ? 1.0 - d : 0.0;
            t.weight.push_back(float(w));
            sum += w;
        }
        if (sum <= 0) {  // degenerate: nearest sample
            t.weight.resize(first);
            const int s = std::clamp(int(centre), 0, src - 1);
            lo = s;
            hi = s + 1;
            t.weight.push_back(1.0f);
            sum = 1;
        }
        for (size_t k = first; k < t.weight.size(); ++k) t.weight[k] = float(t.weight[k] / sum);
        t.start[i] = lo;
        t.count[i] = hi - lo;
    }
    return t;
}

}  // namespace resample_detail

// Resizes src (sw x sh, C channels) to dw x dh.
template <int C>
std::vector<uint16_t> resample_triangle(const uint16_t* src, int sw, int sh, int dw, int dh) {
    using namespace resample_detail;
    const Taps tx = make_taps(sw, dw);
    const Taps ty = make_taps(sh, dh);
    // Horizontal pass into float rows, then vertical pass, each over rows on the shared pool.
    std::vector<float> mid(size_t(dw) * sh * C);
    tbb::parallel_for(tbb::blocked_range<int>(0, sh, 16), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y) {
            const uint16_t* row = src + size_t(y) * sw * C;
            float* out = mid.data() + size_t(y) * dw * C;
            for (int x = 0; x < dw; ++x) {
                float acc[C] = {};
                const float* w = tx.weight.data() + tx.offset[x];
                const uint16_t* p = row + size_t(tx.start[x]) * C;
                for (int k = 0; k < tx.count[x]; ++k, p += C)
                    for (int c = 0; c < C; ++c) acc[c] += w[k] * p[c];
                for (int c = 0; c < C; ++c) out[size_t(x) * C + c] = acc[c];
            }
        }
    });
    std::vector<uint16_t> dst(size_t(dw) * dh * C);
    tbb::parallel_for(tbb::blocked_range<int>(0, dh, 8), [&](const tbb::blocked_range<int>& r) {
        std::vector<float> acc(size_t(dw) * C);
        for (int y = r.begin(); y < r.end(); ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = ty.weight.data() + ty.offset[y];
            for (int k = 0; k < ty.count[y]; ++k) {
                const float* row = mid.data() + size_t(ty.start[y] + k) * dw * C;
                const float wk = w[k];
                for (size_t i = 0; i < acc.size(); ++i) acc[i] += wk * row[i];
            }
            uint16_t* out = dst.data() + size_t(y) * dw * C;
            for (size_t i = 0; i < acc.size(); ++i)
                out[i] = uint16_t(std::clamp(std::lround(acc[i]), 0L, 65535L));
        }
    });
    return dst;
}

}  // namespace hvshim
