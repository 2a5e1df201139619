#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gfx/sizes.hpp"

using hvgfx::Json;
using hvgfx::Limits;

TEST(Sizes, TextureSizesAreCheckedBeforeAnythingIsMade) {
    const Limits lim{16384, 2048, 1ull << 30};
    struct Case {
        std::uint64_t w, h, d;
        std::uint32_t internal;
        std::optional<std::uint64_t> bytes;  // none: refused
    };
    const Case cases[] = {
        {2000, 1300, 1, 32856, 2000ull * 1300 * 4},
        {2000, 1300, 1, 34842, 2000ull * 1300 * 8},
        {0, 0, 1, 32856, 0},                 // a texture without storage yet
        {7, 3, 1, 99999, 7 * 3 * 4},         // unknown formats count as RGBA 8-bit
        {16384, 16384, 1, 32856, 1ull << 30},  // at the cap exactly
        {16384, 16384, 1, 34836, std::nullopt},  // 4 GiB of floats
        {16385, 1, 1, 32856, std::nullopt},      // beyond GL_MAX_TEXTURE_SIZE
        {1, 4294967295, 1, 32856, std::nullopt},
        {1024, 1024, 2049, 33321, std::nullopt}, // beyond the layer limit
        {16384, 16384, 2048, 34836, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = hvgfx::texture_bytes(c.w, c.h, c.d, c.internal, lim);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.w << "x" << c.h << ": " << got.error().text();
            EXPECT_EQ(got.value(), *c.bytes);
        } else {
            ASSERT_FALSE(got) << c.w << "x" << c.h << "x" << c.d;
            EXPECT_EQ(got.error().kind, hvcore::ErrorKind::too_large);
        }
    }
}

TEST(Sizes, RegionsMustLieInsideLevelZero) {
    const hvgfx::Extent tex{16, 8, 1};
    EXPECT_TRUE(hvgfx::check_region(0, 0, 0, 16, 8, 1, tex));
    EXPECT_TRUE(hvgfx::check_region(15, 7, 0, 1, 1, 1, tex));
    EXPECT_TRUE(hvgfx::check_region(16, 0, 0, 0, 8, 1, tex));  // empty at the edge
    EXPECT_FALSE(hvgfx::check_region(15, 0, 0, 2, 1, 1, tex));
    EXPECT_FALSE(hvgfx::check_region(0, 0, 1, 1, 1, 1, tex));
    // An offset near the top of the range must not wrap round past the check.
    EXPECT_FALSE(hvgfx::check_region(std::numeric_limits<std::uint64_t>::max(), 0, 0, 2, 1, 1, tex));
    EXPECT_FALSE(hvgfx::check_region(4294967295u, 0, 0, 4294967295u, 1, 1, tex));
}

namespace {
hvgfx::Bytes floats(std::initializer_list<float> v) {
    hvgfx::Bytes b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}
std::uint16_t half_at(const hvgfx::Bytes& b, std::size_t i) {
    std::uint16_t h;
    std::memcpy(&h, b.data() + 2 * i, 2);
    return h;
}
}  // namespace

TEST(Sizes, ConvertLaysDataOutForTheTexelFormat) {
    const Limits lim;
    // RGB bytes into RGBA 8-bit: alpha 255.
    auto rgb = hvgfx::convert(hvgfx::Bytes{10, 20, 30, 40, 50, 60}, 6407, 5121, 32856, 2, lim);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb.value().bytes, (hvgfx::Bytes{10, 20, 30, 255, 40, 50, 60, 255}));
    EXPECT_FALSE(rgb.value().short_input);

    // RGBA floats into RGBA 16-bit float: 1.0 is 0x3C00, 70000 is infinity.
    auto half = hvgfx::convert(floats({1.0f, 70000.0f, -2.0f, 0.5f}), 6408, 5126, 34842, 1, lim);
    ASSERT_TRUE(half);
    ASSERT_EQ(half.value().bytes.size(), 8u);
    EXPECT_EQ(half_at(half.value().bytes, 0), 0x3C00);
    EXPECT_EQ(half_at(half.value().bytes, 1), 0x7C00);
    EXPECT_EQ(half_at(half.value().bytes, 2), 0xC000);
    EXPECT_EQ(half_at(half.value().bytes, 3), 0x3800);

    // One float channel into RGBA 32-bit float: (r, 1, 1, 1).
    auto one = hvgfx::convert(floats({0.25f}), 6403, 5126, 34836, 1, lim);
    ASSERT_TRUE(one);
    EXPECT_EQ(one.value().bytes, floats({0.25f, 1, 1, 1}));

    // Float data into RGBA 8-bit: clamped and rounded, halves away from zero.
    auto unorm = hvgfx::convert(floats({-1.0f, 2.0f, 0.5f, 0.25f}), 6408, 5126, 32856, 1, lim);
    ASSERT_TRUE(unorm);
    EXPECT_EQ(unorm.value().bytes, (hvgfx::Bytes{0, 255, 128, 64}));

    // Matching layout: the input, cut to the texels asked for.
    auto same = hvgfx::convert(hvgfx::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, 6408, 5121, 32856, 2, lim);
    ASSERT_TRUE(same);
    EXPECT_EQ(same.value().bytes, (hvgfx::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Sizes, ConvertOfShortOrHugeDataNeverOverreads) {
    const Limits lim;
    // Six bytes for four RGBA texels: one whole texel, the rest zero, and the op is told.
    auto shortd = hvgfx::convert(hvgfx::Bytes{1, 2, 3, 4, 5, 6}, 6408, 5121, 32856, 4, lim);
    ASSERT_TRUE(shortd);
    EXPECT_TRUE(shortd.value().short_input);
    hvgfx::Bytes want(16, 0);
    want[0] = 1, want[1] = 2, want[2] = 3, want[3] = 4;
    EXPECT_EQ(shortd.value().bytes, want);

    auto none = hvgfx::convert({}, 6408, 5126, 34842, 3, lim);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value().short_input);
    EXPECT_EQ(none.value().bytes, hvgfx::Bytes(24, 0));

    // A texel count from page numbers that would need gigabytes, or overflow, is refused.
    EXPECT_FALSE(hvgfx::convert({}, 6408, 5121, 32856, (1ull << 28) + 1, lim));
    EXPECT_FALSE(hvgfx::convert({}, 6408, 5121, 34836, 1ull << 62, lim));
}

TEST(Sizes, ReadsAreClippedBeforeTheyAreRead) {
    const Limits lim;
    const hvgfx::Extent canvas{16, 16, 1};
    struct Case {
        const char* op;
        bool any;
        std::uint32_t x0, y0, x1, y1;
        std::uint64_t out_bytes;
    };
    const Case cases[] = {
        {R"({"x": -4, "y": -4, "w": 8, "h": 8})", true, 0, 0, 4, 4, 256},
        {R"({"x": 0, "y": 0, "w": 2, "h": 2, "type": 5126})", true, 0, 0, 2, 2, 64},
        {R"({"x": 12, "y": 14, "w": 8, "h": 8})", true, 12, 14, 16, 16, 256},
        {R"({"x": 16, "y": 0, "w": 4, "h": 4})", false, 0, 0, 0, 0, 64},
        {R"({"x": -9223372036854775808, "y": 0, "w": 4, "h": 4})", false, 0, 0, 0, 0, 64},
        {R"({"x": 9223372036854775807, "y": 0, "w": 4, "h": 4})", false, 0, 0, 0, 0, 64},
        {R"({"w": 4, "h": 4, "x": 1.5, "y": "a"})", true, 0, 0, 4, 4, 64},  // corner defaults to 0
        {R"({"w": -4, "h": 4})", false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto p = hvgfx::plan_read(Json::parse(c.op), canvas, lim);
        ASSERT_TRUE(p) << c.op;
        EXPECT_EQ(p.value().any, c.any) << c.op;
        EXPECT_EQ(p.value().out_bytes, c.out_bytes) << c.op;
        if (c.any) {
            EXPECT_EQ(p.value().x0, c.x0) << c.op;
            EXPECT_EQ(p.value().y0, c.y0) << c.op;
            EXPECT_EQ(p.value().x1, c.x1) << c.op;
            EXPECT_EQ(p.value().y1, c.y1) << c.op;
        }
    }
    // The reply itself is w x h pixels: one the page sizes at gigabytes is refused up front.
    EXPECT_FALSE(hvgfx::plan_read(Json::parse(R"({"w": 4294967295, "h": 4294967295})"), canvas, lim));
    EXPECT_FALSE(hvgfx::plan_read(Json::parse(R"({"w": 18446744073709551615, "h": 2})"), canvas, lim));
}

TEST(Sizes, ReadBackLandsWhereTheRectangleOverlapsTheTexture) {
    // 8 x 8 at (-4, -4) on 16 x 16: texture rows and columns 0-3 land at output rows and
    // columns 4-7; the rest stay zero.
    const auto plan = hvgfx::plan_read(Json::parse(R"({"x": -4, "y": -4, "w": 8, "h": 8})"), {16, 16, 1}, {}).value();
    std::vector<float> rgba(4 * 4 * 4);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) {
            float* px = &rgba[(k * 4 + i) * 4];
            px[0] = static_cast<float>(k * 4 + i + 1) / 255.0f, px[1] = 1.0f, px[2] = 0.0f, px[3] = 2.0f;
        }
    const auto out = hvgfx::place_read(plan, 4, 4, rgba);
    ASSERT_EQ(out.size(), 256u);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const std::uint8_t* px = &out[(r * 8 + c) * 4];
            if (r >= 4 && c >= 4) {
                EXPECT_EQ(px[0], (r - 4) * 4 + (c - 4) + 1) << r << "," << c;
                EXPECT_EQ(px[1], 255);
                EXPECT_EQ(px[3], 255);  // clamped
            } else {
                EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0) << r << "," << c;
            }
        }
    // A read that came back short fills what it has and leaves the rest zero.
    const auto partial = hvgfx::place_read(plan, 4, 4, std::span(rgba).first(8));
    EXPECT_EQ(partial[(4 * 8 + 4) * 4], 1);
    EXPECT_EQ(partial[(4 * 8 + 6) * 4], 0);

    const auto fplan = hvgfx::plan_read(Json::parse(R"({"w": 1, "h": 1, "type": 5126})"), {2, 2, 1}, {}).value();
    const float px[4] = {-0.5f, 7.0f, NAN, 1.0f};
    const auto fout = hvgfx::place_read(fplan, 1, 1, px);
    ASSERT_EQ(fout.size(), 16u);
    EXPECT_EQ(std::memcmp(fout.data(), px, 16), 0);  // float reads are copied unchanged
}

TEST(Sizes, CanvasExtentIsAtLeastOneAndFitsThirtyTwoBits) {
    EXPECT_EQ(hvgfx::canvas_extent(0), 1u);
    EXPECT_EQ(hvgfx::canvas_extent(-5), 1u);
    EXPECT_EQ(hvgfx::canvas_extent(NAN), 1u);
    EXPECT_EQ(hvgfx::canvas_extent(1919.9f), 1919u);
    EXPECT_EQ(hvgfx::canvas_extent(1e12f), 4294967295u);
    EXPECT_EQ(hvgfx::canvas_extent(INFINITY), 4294967295u);
}

TEST(Sizes, UniformWritesPastTheBlockAreSkippedOneByOne) {
    hvgfx::UniformImage img(48);
    // A mat3 sent as 9 values: columns 16 bytes apart.
    const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    img.write(0, m, 3, false);
    float got[12];
    std::memcpy(got, img.bytes().data(), 48);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(got[3], 0);  // padding of the first column
    EXPECT_EQ(got[4], 4);
    EXPECT_EQ(got[10], 9);
    EXPECT_EQ(img.skipped(), 0u);

    // A vec4 whose last two values reach past the end: the first two still land.
    const float v[4] = {11, 12, 13, 14};
    img.write(40, v, 0, false);
    std::memcpy(got, img.bytes().data(), 48);
    EXPECT_EQ(got[10], 11);
    EXPECT_EQ(got[11], 12);
    EXPECT_EQ(img.skipped(), 2u);
    // Offsets from a layout that would wrap round are skipped, not written at the start.
    img.write(std::numeric_limits<std::uint64_t>::max() - 3, v, 0, false);
    img.write(std::numeric_limits<std::uint64_t>::max() - 40, m, 3, false);
    std::memcpy(got, img.bytes().data(), 48);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(img.skipped(), 15u);

    // Integers are stored as their bits, saturated.
    const float iv[4] = {-3.7f, NAN, 1e20f, -1e20f};
    hvgfx::UniformImage ints(16);
    ints.write(0, iv, 0, true);
    std::int32_t is[4];
    std::memcpy(is, ints.bytes().data(), 16);
    EXPECT_EQ(is[0], -3);
    EXPECT_EQ(is[1], 0);
    EXPECT_EQ(is[2], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(is[3], std::numeric_limits<std::int32_t>::min());

    EXPECT_EQ(hvgfx::to_unit(-1), 0u);
    EXPECT_EQ(hvgfx::to_unit(NAN), 0u);
    EXPECT_EQ(hvgfx::to_unit(3.9f), 3u);
    EXPECT_EQ(hvgfx::to_unit(1e12f), 4294967295u);
}
