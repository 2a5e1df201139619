/*
 * Finds the sky in an RGB photo without a model. sky_mask marks smooth pixels that are bright and
 * near grey, or bluish, keeps those connected to the top edge, and then cleans the result with two
 * blurs and a threshold between them. box_blur supplies both blurs by running mean_pass over the
 * rows and then over the columns, which costs the same per pixel at any radius.
 */
#include "core/vision/sky.hpp"

#include <algorithm>
#include <cmath>

namespace hvcore::vision {

namespace {

// One clipped running-mean pass along `n` values `stride` apart, from `src` into `dst`.
template <class In, class Out>
void mean_pass(const In* src, Out* dst, std::size_t n, std::size_t stride, std::size_t r) {
    if (n == 0) return;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < std::min(r + 1, n); ++i) sum += src[i * stride];
    for (std::size_t x = 0; x < n; ++x) {
        // The window shrinks at the ends instead of padding, so the edges do not darken. With n =
        // 5 and r = 1, x = 0 averages 2 values and x = 2 averages 3.
        const std::size_t count = std::min(r, x) + std::min(x + r, n - 1) - x + 1;
        dst[x * stride] = static_cast<Out>(sum / count);
        // Moves the window on for x + 1: the value entering on the right is added and the one
        // leaving on the left taken off, each only if it exists.
        if (x + r + 1 < n) sum += src[(x + r + 1) * stride];
        if (x >= r) sum -= src[(x - r) * stride];
    }
}

}  // namespace

std::vector<std::uint8_t> box_blur(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h,
                                   std::uint32_t r) {
    const std::size_t W = w, H = h;
    std::vector<std::uint16_t> rows(W * H);
    for (std::size_t y = 0; y < H; ++y) mean_pass(px.data() + y * W, rows.data() + y * W, W, 1, r);
    std::vector<std::uint8_t> out(W * H);
    for (std::size_t x = 0; x < W; ++x) mean_pass(rows.data() + x, out.data() + x, H, W, r);
    return out;
}

std::vector<std::uint8_t> sky_mask(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h) {
    const std::size_t W = w, H = h, N = W * H;
    if (N == 0) return {};
    std::vector<float> lum(N);
    for (std::size_t i = 0; i < N; ++i) {
        const float R = rgb[3 * i], G = rgb[3 * i + 1], B = rgb[3 * i + 2];
        lum[i] = (0.3f * R + 0.59f * G) + 0.11f * B;
    }
    std::vector<std::uint8_t> candidate(N);
    for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x) {
            const std::size_t i = y * W + x;
            // Brightness change towards the right and lower neighbours; on the last column or row
            // the absent neighbour adds nothing.
            float g = 0;
            if (x + 1 < W) g += std::fabs(lum[i + 1] - lum[i]);
            if (y + 1 < H) g += std::fabs(lum[i + W] - lum[i]);
            const float R = rgb[3 * i], G = rgb[3 * i + 1], B = rgb[3 * i + 2];
            const bool bright = lum[i] > 150 && std::fabs(R - B) < 30 && std::fabs(G - B) < 30;
            // For example (100, 150, 200) passes: B is above 90, R is not above B, and G is below
            // 208.
            const bool bluish = B > 90 && R <= B && G <= B + 8;
            candidate[i] = g < 14 && (bright || bluish);
        }

    // Only what the top edge reaches through candidates is sky; each pixel is marked before
    // it is pushed, so none is visited twice.
    std::vector<std::uint8_t> sky(N, 0);
    // An explicit stack instead of recursion, whose depth could reach the number of pixels in a
    // clear sky.
    std::vector<std::uint32_t> stack;
    for (std::size_t x = 0; x < W; ++x)
        if (candidate[x]) {
            sky[x] = 255;
            stack.push_back(static_cast<std::uint32_t>(x));
        }
    auto visit = [&](std::size_t j) {
        if (candidate[j] && !sky[j]) {
            sky[j] = 255;
            stack.push_back(static_cast<std::uint32_t>(j));
        }
    };
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        const std::size_t x = i % W, y = i / W;
        if (x > 0) visit(i - 1);
        if (x + 1 < W) visit(i + 1);
        if (y > 0) visit(i - W);
        if (y + 1 < H) visit(i + W);
    }

    const std::uint32_t longest = std::max(w, h);
    // The radius follows the longer side: 4000 pixels give 20, while 300 would give 1 and is
    // raised to 2.
    auto rounded = box_blur(sky, w, h, std::max(longest / 200, 2u));
    // Back to a hard mask: specks and thin gaps much smaller than the window vanish, as their mean
    // falls on the side of their surroundings.
    for (auto& v : rounded) v = v > 100 ? 255 : 0;
    // The smaller second blur only softens the edge; 4000 pixels give a radius of 6.
    return box_blur(rounded, w, h, std::max(longest / 600, 1u));
}

}  // namespace hvcore::vision
