/*
 * Tests focus alignment, the box blur and whole stacks on frames made from one sample scene, so
 * the right answer is known beforehand. The alignment tests work on luminance arrays in memory.
 * The stack tests write TIFF frames to a temporary directory, run the stacker on their paths, then
 * read the container back and compare its pixels and reported transforms with the truth. Tests
 * that need the sample scene skip themselves when it is absent, so a run without the samples
 * proves little beyond the blur.
 */
#include "core/focus/stack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <tbb/global_control.h>

#include "core/base/tests/test_support.hpp"
#include "core/decode/driver.hpp"
#include "core/focus/align.hpp"
#include "core/hdr/tests/sets.hpp"

namespace {

namespace fs = std::filesystem;
using hvfixture::Image;

// The scene's luminance as the stacker's small images hold it.
std::vector<float> luminance(const Image& img) {
    std::vector<float> l(std::size_t(img.width) * img.height);
    // The channel weights sum to 1, so white stays at 1 after the 1/2.2 gamma.
    for (std::size_t p = 0; p < l.size(); ++p)
        l[p] = std::pow(0.25f * img.rgb[p * 3] + 0.5f * img.rgb[p * 3 + 1] + 0.25f * img.rgb[p * 3 + 2], 0.45454544f);
    return l;
}

// The string is also the test's name suffix, so it has to be unique and made of letters, digits or
// underscores, as gtest demands.
struct AlignCase {
    const char* name;
    double scale, tx, ty;  // how the moving image is made from the reference
};

class FocusAlign : public ::testing::TestWithParam<AlignCase> {};

// A feature at p in the reference lies at c + s (p - c) + t in the moving image.
TEST_P(FocusAlign, FindsTheTransformWithinAThirdOfAPixel) {
    const Image* scene = hvtest::merge_scene(400);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    const auto& c = GetParam();
    const std::uint32_t w = scene->width, h = scene->height;
    const auto ref = luminance(*scene);
    Image moved = *scene;
    // Built backwards: each pixel of the moved image looks up the reference point that lands on
    // it, which leaves no holes. With Shift5, x = 105 samples the reference at x = 100.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                moved.rgb[(std::size_t(y) * w + x) * 3 + ch] = hvfixture::sample(
                    *scene, w / 2.0 + (x - w / 2.0 - c.tx) / c.scale, h / 2.0 + (y - h / 2.0 - c.ty) / c.scale, ch);
    const auto sim = hvcore::focus::align(ref, luminance(moved), w, h);
    // A scale error grows with the distance from the centre, so the tolerance is the error that
    // moves the left or right edge by 0.3 px: 0.0015 for a width of 400.
    EXPECT_NEAR(sim.s, c.scale, 0.3 / (w / 2.0));
    EXPECT_NEAR(sim.tx, c.tx, 0.3);
    EXPECT_NEAR(sim.ty, c.ty, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Focus, FocusAlign, ::testing::Values(
    AlignCase{"Shift5", 1.0, 5, 0}, AlignCase{"Scale2pc", 1.02, 0, 0},
    AlignCase{"ScaleAndShift", 0.988, -3.5, 2.25}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FocusAlign, IdenticalImagesGiveExactlyTheIdentity) {
    const Image* scene = hvtest::merge_scene(400);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    const auto l = luminance(*scene);
    const auto sim = hvcore::focus::align(l, l, scene->width, scene->height);
    // Compared exactly on purpose: for equal inputs even a tiny residue in the transform counts as
    // a failure.
    EXPECT_EQ(sim.s, 1.0);
    EXPECT_EQ(sim.tx, 0.0);
    EXPECT_EQ(sim.ty, 0.0);
}

TEST(FocusAlign, BlurKeepsCountsAtTheEdges) {
    // Window [x - 1, x + 1] clipped to the row: the ends average two values, the rest three.
    std::vector<float> row{0, 3, 6, 9};
    // The blur works in place. Dividing by the clipped count gives (0 + 3) / 2 = 1.5 and (6 + 9) /
    // 2 = 7.5; a fixed divisor of 3 would darken the ends to 1 and 5.
    hvcore::focus::box_blur(row, 4, 1, 1);
    EXPECT_FLOAT_EQ(row[0], 1.5f);
    EXPECT_FLOAT_EQ(row[1], 3.0f);
    EXPECT_FLOAT_EQ(row[2], 6.0f);
    EXPECT_FLOAT_EQ(row[3], 7.5f);
    std::vector<float> same{1, 2};
    // Radius 0 is a window of one sample and must leave the row as it was.
    hvcore::focus::box_blur(same, 2, 1, 0);
    EXPECT_EQ(same, (std::vector<float>{1, 2}));
}

// Five frames focused from left to right across a slanted scene with a raised disc, each
// enlarged 0.4 % more than the one before (focus breathing).
struct StackSet {
    // Held together with the paths that point into it, so the directory object lives as long as
    // they are used.
    hvtest::TempDir dir;
    std::vector<std::string> paths;
    std::vector<double> scales;
    std::vector<Image> frames;
};

// Needs n of at least 2, because the focus position is i / (n - 1), running from 0 to 1.
std::unique_ptr<StackSet> make_stack(const Image& scene, int n) {
    auto set = std::make_unique<StackSet>();
    const auto depth = hvfixture::depth_map(scene.width, scene.height);
    for (int i = 0; i < n; ++i) {
        // Integer n / 2 gives the middle frame a scale of exactly 1; five frames get 0.992, 0.996,
        // 1, 1.004 and 1.008.
        const double scale = 1 + 0.004 * (i - n / 2);
        set->frames.push_back(hvfixture::focused(scene, depth, i / double(n - 1), 4, scale));
        const auto p = set->dir / ("s" + std::to_string(i) + ".tif");
        // EXPECT and not ASSERT, since gtest's fatal checks return without a value and would not
        // compile in a function that returns a pointer.
        EXPECT_EQ(hvfixture::write_tiff16(p, set->frames.back(), {}), "");
        set->paths.push_back(p.string());
        set->scales.push_back(scale);
    }
    return set;
}

TEST(FocusStack, SharperThanAnyFrameAndRegistered) {
    const Image* scene = hvtest::merge_scene(400);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    const auto set = make_stack(*scene, 5);
    auto r = hvcore::focus::stack(set->paths, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    // With no output path given, the name and folder come from the middle frame, index 5 / 2 = 2.
    EXPECT_EQ(r->path, (set->dir / "s2-Stack.hvhdr").string());
    EXPECT_EQ(r->frames, 5u);
    ASSERT_EQ(r->align.size(), 5u);
    // Within 0.3 px of the truth everywhere in the frame: at its corners, where a scale error
    // counts most.
    for (std::size_t i = 0; i < 5; ++i) {
        // Reported scales are relative to the middle frame, hence the division. No shift is
        // expected, so the whole reported shift counts as error below: a scale error of 0.001 at
        // width 400 adds 0.2 px at the corners.
        const double ds = r->align[i][0] - set->scales[i] / set->scales[2];
        double worst = 0;
        for (double cx : {-0.5, 0.5})
            for (double cy : {-0.5, 0.5})
                worst = std::max({worst, std::abs(ds * cx * scene->width + r->align[i][1]),
                                  std::abs(ds * cy * scene->height + r->align[i][2])});
        EXPECT_LT(worst, 0.3) << "frame " << i << ": " << r->align[i][0] << " " << r->align[i][1] << " " << r->align[i][2];
    }
    auto m = hvtest::read_merged(r->path);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->info.hdr);
    // The stack takes the geometry of the middle frame, so the truth is the scene at that frame's
    // scale.
    const Image truth = hvfixture::scaled(*scene, set->scales[2]);
    // Inside a border the largest frame's enlargement pushes out.
    const std::uint32_t mx = 8, my = 8, x1 = scene->width - 8, y1 = scene->height - 8;
    const double stacked = hvfixture::rms(m->image, truth, mx, my, x1, y1);
    // The stack's error must be at least a fifth lower than that of every input, the reference
    // included.
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_LT(stacked, 0.8 * hvfixture::rms(set->frames[i], truth, mx, my, x1, y1)) << i;
}

// Returns the stored 16-bit values for a bitwise comparison, or an empty vector when the container
// cannot be read.
std::vector<std::uint16_t> pixels_of(const std::string& path) {
    auto f = hvcore::merged::packed(path, false);
    std::vector<std::uint16_t> px;
    if (!f) return px;
    std::uint32_t j = 0;
    std::memcpy(&j, f->data(), 4);
    // A 4-byte length j and j bytes of header come first, padded to a multiple of 4. For j = 10
    // the pixels start at 4 + 10 + 2 = 16; for j = 12 the outer modulo turns a padding of 4 into
    // 0, giving 16 again.
    const std::size_t at = 4 + j + ((4 - j % 4) % 4);
    px.resize((f->size() - at) / 2);
    std::memcpy(px.data(), f->data() + at, px.size() * 2);
    return px;
}

// The same bits on one thread and on eight, and when the frames are decoded again for the blend
// because they would take more than half of the free memory.
TEST(FocusStack, SameResultHowEverTheWorkIsSplitOrHeld) {
    const Image* scene = hvtest::merge_scene(400);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    const auto set = make_stack(*scene, 3);
    std::vector<std::uint16_t> one, eight, streamed;
    std::vector<std::array<double, 3>> align_one, align_eight;
    {
        // The limit lasts for this block only. TBB applies the smallest limit alive, so without
        // the scope the run below would also be held to one thread.
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
        auto r = hvcore::focus::stack(set->paths, (set->dir / "one.hvhdr").string());
        ASSERT_TRUE(r) << r.error().text();
        one = pixels_of(r->path);
        align_one = r->align;
    }
    {
        tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 8);
        auto r = hvcore::focus::stack(set->paths, (set->dir / "eight.hvhdr").string());
        ASSERT_TRUE(r) << r.error().text();
        eight = pixels_of(r->path);
        align_eight = r->align;
    }
    // With zero bytes free any frame exceeds half of the memory, which forces the path that
    // decodes again.
    auto r = hvcore::focus::testing::stack_within(set->paths, (set->dir / "streamed.hvhdr").string(), 0);
    ASSERT_TRUE(r) << r.error().text();
    streamed = pixels_of(r->path);
    // Three failed reads would all be empty and compare equal, so the pixels must be shown to
    // exist first.
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == eight);
    EXPECT_TRUE(one == streamed);
    EXPECT_EQ(align_one, align_eight);
    EXPECT_EQ(align_one, r->align);
}

TEST(FocusStack, IdenticalFramesGiveTheReference) {
    const Image* scene = hvtest::merge_scene(200);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back((dir / ("i" + std::to_string(i) + ".tif")).string());
        ASSERT_EQ(hvfixture::write_tiff16(paths.back(), *scene, {}), "");
    }
    auto r = hvcore::focus::stack(paths, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->path, (dir / "i2-Stack.hvhdr").string());  // the third of four
    for (const auto& a : r->align) EXPECT_EQ(a, (std::array<double, 3>{1, 0, 0}));
    auto m = hvtest::read_merged(r->path);
    // Compared with the decoded file and not with the scene, so rounding to 16 bits on writing
    // does not count as stacking error.
    auto d = hvcore::decode::decode(paths[2], false);
    ASSERT_TRUE(m && d);
    double worst = 0;
    for (std::size_t i = 0; i < d->px.size(); ++i)
        worst = std::max(worst, std::abs(double(m->image.rgb[i]) - d->px[i] / 65535.0));
    // Just below 1 the steps are 2^-11, about 0.0005, so the limit is about two steps.
    EXPECT_LT(worst, 1e-3);  // binary16 steps
}

// A frame 20 % brighter is brought to the reference's brightness before it is blended.
TEST(FocusStack, BrighterFrameFollowsTheReference) {
    const Image* scene = hvtest::merge_scene(200);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempDir dir;
    const Image base = hvfixture::exposed(*scene, std::log2(0.7), 0, 0);
    const Image bright = hvfixture::exposed(*scene, std::log2(0.84), 0, 0);
    std::vector<std::string> paths;
    // The darker frame sits at index 3 / 2 = 1 and is therefore the reference; both neighbours are
    // 0.84 / 0.7 = 1.2 times as bright.
    for (const Image* img : {&bright, &base, &bright}) {
        paths.push_back((dir / ("g" + std::to_string(paths.size()) + ".tif")).string());
        ASSERT_EQ(hvfixture::write_tiff16(paths.back(), *img, {}), "");
    }
    auto r = hvcore::focus::stack(paths, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    auto m = hvtest::read_merged(r->path);
    ASSERT_TRUE(m);
    double got = 0, want = 0;
    for (std::size_t i = 0; i < base.rgb.size(); ++i) got += m->image.rgb[i], want += base.rgb[i];
    // Without matching, an even blend would come out near (1.2 + 1 + 1.2) / 3 = 1.13, far outside
    // the 1 % allowed.
    EXPECT_NEAR(got / want, 1.0, 0.01);
}

TEST(FocusStack, Failures) {
    const Image* scene = hvtest::merge_scene(200);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempDir dir;
    Image small = *scene;
    // Only the width is halved, so the file is a valid image that fails on its size alone.
    small.width /= 2;
    small.rgb.assign(std::size_t(small.width) * small.height * 3, 0.5f);
    const std::string a = (dir / "a.tif").string(), b = (dir / "b.tif").string();
    ASSERT_EQ(hvfixture::write_tiff16(a, *scene, {}), "");
    ASSERT_EQ(hvfixture::write_tiff16(b, small, {}), "");
    EXPECT_EQ(hvcore::focus::stack({a}, std::nullopt).error().text(), "focus stacking needs at least two frames");
    // 2^40 bytes lets the frames be held side by side and 0 makes them be decoded again; both
    // paths must report the same error.
    for (std::uint64_t available : {std::uint64_t(1) << 40, std::uint64_t(0)})
        EXPECT_EQ(hvcore::focus::testing::stack_within({a, b, a}, std::nullopt, available).error().text(),
                  "frames have different sizes");
    EXPECT_FALSE(hvcore::focus::stack({a, a}, a));  // the output would destroy an input
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(fs::exists(dir / "a-Stack.hvhdr"));
}

}  // namespace
