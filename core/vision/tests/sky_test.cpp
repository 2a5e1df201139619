#include "core/vision/sky.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "core/vision/client.hpp"
#include "core/vision/tests/sample_jpeg.hpp"

namespace {

namespace vision = hvcore::vision;
using Px = std::vector<std::uint8_t>;

Px uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Px px;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) px.insert(px.end(), {r, g, b});
    return px;
}

void paint_rows(Px& px, std::uint32_t w, std::uint32_t from, std::uint32_t to, std::uint8_t r, std::uint8_t g,
                std::uint8_t b) {
    for (std::size_t i = std::size_t(from) * w; i < std::size_t(to) * w; ++i) {
        px[3 * i] = r;
        px[3 * i + 1] = g;
        px[3 * i + 2] = b;
    }
}

TEST(BoxBlur, ClippedWindowsAndRoundingPerPass) {
    struct Case { std::uint32_t w, h, r; Px in, want; };
    const Case cases[] = {
        {1, 1, 5, {200}, {200}},
        {5, 1, 1, {0, 0, 255, 0, 0}, {0, 85, 85, 85, 0}},
        // Windows clipped at both ends count only the pixels inside.
        {4, 1, 1, {10, 20, 30, 40}, {15, 20, 30, 35}},
        {1, 4, 1, {10, 20, 30, 40}, {15, 20, 30, 35}},
        {3, 1, 5, {0, 3, 3}, {2, 2, 2}},
        // The vertical pass averages the rounded-down row means (1 and 2), not the exact ones
        // (1.5 and 2.5, whose mean would be 2).
        {2, 2, 1, {1, 2, 2, 3}, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(vision::box_blur(c.in, c.w, c.h, c.r), c.want) << c.w << "x" << c.h;
}

TEST(SkyMask, UniformPicturesAndWhatTouchesTheTop) {
    struct Case { const char* name; std::uint32_t w, h; Px rgb; std::uint8_t want; };
    Px hidden_blue = uniform(20, 20, 120, 170, 230);
    paint_rows(hidden_blue, 20, 0, 3, 120, 40, 20);  // a dark red band along the top
    const Case cases[] = {
        {"light blue", 30, 20, uniform(30, 20, 120, 170, 230), 255},
        {"white", 30, 20, uniform(30, 20, 255, 255, 255), 255},
        {"black", 30, 20, uniform(30, 20, 0, 0, 0), 0},
        {"orange", 30, 20, uniform(30, 20, 230, 150, 60), 0},
        {"blue below a band", 20, 20, hidden_blue, 0},
        {"one pixel", 1, 1, uniform(1, 1, 120, 170, 230), 255},
    };
    for (const auto& c : cases) {
        const auto m = vision::sky_mask(c.rgb.data(), c.w, c.h);
        ASSERT_EQ(m.size(), std::size_t(c.w) * c.h) << c.name;
        EXPECT_EQ(std::count(m.begin(), m.end(), c.want), std::ptrdiff_t(m.size())) << c.name;
    }
    EXPECT_TRUE(vision::sky_mask(nullptr, 0, 5).empty());
}

// Rows of a mask that are neither 0 nor 255 in its middle column.
std::vector<std::uint8_t> soft_rows(const Px& m, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto v = m[std::size_t(y) * w + w / 2];
        if (v != 0 && v != 255) out.push_back(v);
    }
    return out;
}

TEST(SkyMask, AStraightHorizonGetsASoftEdgeOfTwiceTheSecondRadius) {
    // Small: r2 = 1, two rows of 170 and 85.
    Px small = uniform(40, 40, 120, 170, 230);
    paint_rows(small, 40, 20, 40, 40, 60, 30);
    EXPECT_EQ(soft_rows(vision::sky_mask(small.data(), 40, 40), 40, 40), (std::vector<std::uint8_t>{170, 85}));
    // 4000 wide: r1 = 20, r2 = 6, so twelve soft rows.
    Px wide = uniform(4000, 80, 120, 170, 230);
    paint_rows(wide, 4000, 40, 80, 40, 60, 30);
    const auto m = vision::sky_mask(wide.data(), 4000, 80);
    const auto soft = soft_rows(m, 4000, 80);
    EXPECT_EQ(soft.size(), 12u);
    EXPECT_TRUE(std::is_sorted(soft.rbegin(), soft.rend()));
    EXPECT_EQ(m[0], 255);
    EXPECT_EQ(m.back(), 0);
}

TEST(SkyMask, NoisySkyIsNotSmooth) {
    // A checkerboard of two blues: bluish everywhere, but every pixel's gradient is too steep.
    const std::uint32_t w = 32, h = 32;
    Px px;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool dark = (x + y) % 2;
            px.insert(px.end(), {std::uint8_t(dark ? 60 : 120), std::uint8_t(dark ? 90 : 170), 230});
        }
    const auto m = vision::sky_mask(px.data(), w, h);
    EXPECT_EQ(std::count(m.begin(), m.end(), 0), std::ptrdiff_t(m.size()));
}

// The mean of the mask over a box given in fractions of the picture.
double mean_in(const hvcore::Bytes& bitmap, double x0, double y0, double x1, double y1) {
    const std::uint32_t w = bitmap[0] | bitmap[1] << 8 | bitmap[2] << 16 | std::uint32_t(bitmap[3]) << 24;
    const std::uint32_t h = bitmap[4] | bitmap[5] << 8 | bitmap[6] << 16 | std::uint32_t(bitmap[7]) << 24;
    double sum = 0;
    std::size_t n = 0;
    for (auto y = std::uint32_t(y0 * h); y < std::uint32_t(y1 * h); ++y)
        for (auto x = std::uint32_t(x0 * w); x < std::uint32_t(x1 * w); ++x, ++n) sum += bitmap[8 + std::size_t(y) * w + x];
    return n ? sum / n / 255.0 : 0;
}

TEST(SkyMaskSamples, LandscapeSkyAndANightShotWithoutOne) {
    const auto landscape = hvtest::sample_jpeg("avif-yuv420-8bit-2048x858.avif");
    const auto night = hvtest::sample_jpeg("canon-powershot-sx60-hs.jpg");
    if (landscape.empty() || night.empty()) GTEST_SKIP() << "samples missing in " << HV_SAMPLES_DIR;

    auto sky = vision::mask("sky", landscape);
    ASSERT_TRUE(sky) << sky.error().text();
    // The sky above the hills on the right is found; the rock in front and the grass are not.
    EXPECT_GT(mean_in(*sky, 0.55, 0.0, 1.0, 0.3), 0.8);
    EXPECT_LT(mean_in(*sky, 0.4, 0.75, 1.0, 1.0), 0.02);
    EXPECT_LT(mean_in(*sky, 0.0, 0.5, 0.2, 1.0), 0.02);

    auto none = vision::mask("sky", night);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_LT(mean_in(*none, 0, 0, 1, 1), 0.005);
}

}  // namespace
