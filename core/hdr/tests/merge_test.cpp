#include "core/hdr/merge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/decode/driver.hpp"
#include "core/hdr/output.hpp"
#include "core/hdr/tests/sets.hpp"
#include "dng_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using hvfixture::Image;

struct Frame {
    double ev;
    bool tags = true;
    float iso = 200;
};

// One TIFF per frame, "f0.tif", "f1.tif", ... in the given order.
std::vector<std::string> write_bracket(const hvtest::TempDir& dir, const Image& scene, const std::vector<Frame>& frames,
                                       double noise = 0.0005) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        hvfixture::Tags t;
        if (frames[i].tags) {
            t.shutter = std::exp2(frames[i].ev) / 60.0;
            t.aperture = 8;
            t.iso = frames[i].iso;
        }
        const auto p = dir / ("f" + std::to_string(i) + ".tif");
        EXPECT_EQ(hvfixture::write_tiff16(p, hvfixture::exposed(scene, frames[i].ev, noise, std::uint32_t(i + 1)), t), "");
        paths.push_back(p.string());
    }
    return paths;
}

// The share of pixels whose green lies within 2 % of the truth, over the pixels where the truth
// is at least 0.1 (below that the frames' noise alone is more than a per cent).
double share_within_2pc(const Image& got, const Image& truth) {
    std::size_t in = 0, n = 0;
    for (std::size_t p = 0; p < truth.rgb.size() / 3; ++p) {
        const float t = truth.rgb[p * 3 + 1];
        if (t < 0.1f) continue;
        ++n;
        if (std::abs(got.rgb[p * 3 + 1] - t) <= 0.02f * t) ++in;
    }
    return n ? double(in) / double(n) : 0.0;
}

const Image* scene_or_skip() { return hvtest::merge_scene(320); }

struct BracketCase {
    const char* name;
    std::vector<Frame> frames;
    std::size_t reference;  // the frame the output is named after
    double ev_span;
    double tolerance;  // of the span: exact from tags, close when measured
};

class Brackets : public ::testing::TestWithParam<BracketCase> {};

TEST_P(Brackets, ReferenceSpanAndRadiance) {
    const Image* scene = scene_or_skip();
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    const auto& c = GetParam();
    hvtest::TempDir dir;
    const auto paths = write_bracket(dir, *scene, c.frames);
    auto r = hvcore::hdr::merge(paths, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->frames, c.frames.size());
    const fs::path want = dir / ("f" + std::to_string(c.reference) + "-HDR.hvhdr");
    EXPECT_EQ(r->path, want.string());
    ASSERT_TRUE(r->ev_span);
    EXPECT_NEAR(*r->ev_span, c.ev_span, c.tolerance);
    auto m = hvtest::read_merged(r->path);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->info.hdr);
    EXPECT_EQ(m->info.kind, "raw");
    // The result is in units of the reference frame's exposure, unclipped.
    Image truth = *scene;
    for (auto& v : truth.rgb) v = float(v * std::exp2(c.frames[c.reference].ev));
    EXPECT_GT(share_within_2pc(m->image, truth), 0.99);
}

INSTANTIATE_TEST_SUITE_P(Hdr, Brackets, ::testing::Values(
    // Passed out of order: the 0 EV frame is the reference, 16 times the shutter of -2 EV.
    BracketCase{"OutOfOrder", {{2}, {-2}, {0}}, 2, 4.0, 1e-9},
    // Of two, the brighter is the reference.
    BracketCase{"TwoFrames", {{-1.5}, {0.5}}, 1, 2.0, 1e-9},
    // A frame without ISO counts as ISO 100; the others at 100 too, so the tags still hold.
    BracketCase{"MissingIso", {{-2, true, 0}, {0, true, 100}, {2, true, 100}}, 1, 4.0, 1e-9},
    // Without exposure tags the ratios are measured against the first path.
    BracketCase{"Measured", {{-1}, {1, false}, {0, false}}, 2, 2.0, 0.05},
    // -4 and +4 EV share no well-exposed pixel: reached through the 0 EV frame.
    BracketCase{"Chained", {{-4, false}, {4, false}, {0, false}}, 2, 8.0, 0.1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hdr, FailuresWriteNothing) {
    const Image* scene = scene_or_skip();
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempDir dir;
    const auto paths = write_bracket(dir, *scene, {{-4, false}, {4, false}});
    Image small = *scene;
    small.height /= 2;
    small.rgb.resize(std::size_t(small.width) * small.height * 3);
    ASSERT_EQ(hvfixture::write_tiff16(dir / "small.tif", small, {}), "");
    std::ofstream(dir / "broken.tif") << "not an image";
    struct Case {
        std::vector<std::string> paths;
        std::string message;  // the start of the error text
    } cases[] = {
        {{paths[0]}, "HDR needs at least two frames"},
        {{paths[0], (dir / "small.tif").string()}, "frames have different sizes"},
        // Nothing between the two frames to measure the ratio through.
        {{paths[0], paths[1]}, "frame 2: exposure cannot be measured"},
        {{paths[0], (dir / "missing.tif").string()}, ""},
        {{paths[0], (dir / "broken.tif").string()}, ""},
    };
    for (const auto& c : cases) {
        auto r = hvcore::hdr::merge(c.paths, std::nullopt);
        ASSERT_FALSE(r) << c.paths.back();
        EXPECT_EQ(r.error().text().substr(0, c.message.size()), c.message);
    }
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".hvhdr"), std::string::npos) << e.path();
}

TEST(Hdr, MeasuredRatioWithoutSharedPixelsIsOne) {
    hvcore::decode::Decoded dark, bright;
    dark.px.assign(300 * 3, 1000);     // below the well-exposed range
    bright.px.assign(300 * 3, 65000);  // above it
    EXPECT_EQ(hvcore::hdr::measured_ratio(dark, bright), 1.0);
    EXPECT_FALSE(hvcore::hdr::measured_exposures({dark, bright}));
    bright.px.assign(300 * 3, 2 * 13107);  // 0.4 against 0.2
    dark.px.assign(300 * 3, 13107);
    EXPECT_DOUBLE_EQ(hvcore::hdr::measured_ratio(dark, bright), 2.0);
}

// Pixels clipped in every frame take the darkest frame's value brought to the reference
// exposure, above 1.0; the hat weight ignores the clipped frames elsewhere.
TEST(Hdr, ClippedEverywhereTakesTheDarkFrameScaled) {
    hvtest::TempDir dir;
    Image scene;
    scene.width = 64;
    scene.height = 48;
    scene.rgb.assign(std::size_t(64) * 48 * 3, 0.1f);
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) scene.rgb[(std::size_t(y) * 64 + x) * 3 + c] = 1.0f;  // a lamp
    auto paths = write_bracket(dir, scene, {{0}, {2}}, 0);
    // The lamp is clipped even at -2 EV.
    Image dark = hvfixture::exposed(scene, -2, 0, 0);
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) dark.rgb[(std::size_t(y) * 64 + x) * 3 + c] = 0.98f;
    hvfixture::Tags tags;
    tags.shutter = 1 / 240.0;
    tags.aperture = 8;
    tags.iso = 200;
    ASSERT_EQ(hvfixture::write_tiff16(dir / "dark.tif", dark, tags), "");
    paths.push_back((dir / "dark.tif").string());
    auto r = hvcore::hdr::merge(paths, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    auto m = hvtest::read_merged(r->path);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->image.at(5, 5, 1), 0.98f * 4, 0.01);   // dark frame x k[dark] = 4
    EXPECT_NEAR(m->image.at(40, 20, 1), 0.1f, 0.002);     // the rest as it was at 0 EV
}

TEST(Hdr, OutputNames) {
    const Image* scene = scene_or_skip();
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempDir dir;
    const auto paths = write_bracket(dir, *scene, {{-1}, {1}});
    // Without out, existing names are never overwritten.
    std::ofstream(dir / "f1-HDR.hvhdr") << "kept";
    auto a = hvcore::hdr::merge(paths, std::nullopt);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->path, (dir / "f1-HDR-2.hvhdr").string());
    EXPECT_EQ(hvtest::slurp(dir / "f1-HDR.hvhdr"), "kept");
    // With out, an existing file at that path is replaced.
    auto b = hvcore::hdr::merge(paths, (dir / "f1-HDR.hvhdr").string());
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(b->path, (dir / "f1-HDR.hvhdr").string());
    EXPECT_TRUE(hvcore::merged::info(b->path));
    // An input named as out, however spelt, is refused and stays as it was.
    const std::string before = hvtest::slurp(paths[0]);
    for (const std::string& out : {paths[0], (dir.path() / "." / "f0.tif").string()}) {
        auto c = hvcore::hdr::merge(paths, out);
        ASSERT_FALSE(c) << out;
        EXPECT_NE(c.error().text().find("is one of the photos being merged"), std::string::npos);
    }
    EXPECT_EQ(hvtest::slurp(paths[0]), before);
}

// A name another merge is writing counts as taken, for chosen names and for an explicit out.
TEST(Hdr, NamesBeingWrittenAreTaken) {
    hvtest::TempDir dir;
    const std::string ref = (dir / "IMG_1.tif").string();
    auto first = hvcore::hdr::claim_output({ref}, std::nullopt, ref, "Pano");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path(), (dir / "IMG_1-Pano.hvhdr").string());
    auto second = hvcore::hdr::claim_output({ref}, std::nullopt, ref, "Pano");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path(), (dir / "IMG_1-Pano-2.hvhdr").string());
    auto explicit_out = hvcore::hdr::claim_output({ref}, first->path(), ref, "Pano");
    ASSERT_FALSE(explicit_out);
    EXPECT_NE(explicit_out.error().text().find("being written"), std::string::npos);
    // Once written (the claim gone), the name is free again for an explicit out.
    { auto gone = std::move(*first); }
    EXPECT_TRUE(hvcore::hdr::claim_output({ref}, (dir / "IMG_1-Pano.hvhdr").string(), ref, "Pano"));
}

}  // namespace

namespace {

// Raw frames go through LibRaw: the exposure tags of the EXIF directory, camera RGB, the
// sensor's black level removed. Where the reference frame is well exposed the merge gives it
// back.
TEST(Hdr, RawBracketFromDngs) {
    const hvfixture::Image* scene = hvtest::merge_scene(320);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempDir dir;
    std::vector<std::string> paths;
    for (double ev : {0.0, -2.0, 2.0}) {
        hvfixture::DngOptions o;
        o.width = scene->width & ~1u;
        o.height = scene->height & ~1u;
        o.black = 256;
        o.white = 16383;
        // The scene cut to an even size for the two-by-two mosaic.
        hvfixture::Image even;
        even.width = o.width, even.height = o.height;
        for (std::uint32_t y = 0; y < o.height; ++y)
            for (std::uint32_t x = 0; x < o.width; ++x)
                for (int c = 0; c < 3; ++c) even.rgb.push_back(scene->at(x, y, c));
        o.raw = hvfixture::mosaic(hvfixture::exposed(even, ev, 0, 0), o.black, o.white);
        o.shutter = std::exp2(ev) / 100, o.aperture = 4, o.iso = 800;
        const auto p = dir / ("r" + std::to_string(paths.size()) + ".dng");
        ASSERT_EQ(hvfixture::write_dng(p, o), "");
        paths.push_back(p.string());
    }
    auto r = hvcore::hdr::merge(paths, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->path, (dir / "r0-HDR.hvhdr").string());
    EXPECT_DOUBLE_EQ(*r->ev_span, 4.0);
    auto m = hvtest::read_merged(r->path);
    auto ref = hvcore::decode::decode(paths[0], false);
    ASSERT_TRUE(m && ref);
    EXPECT_EQ(m->info.make, ref->info.make);
    std::size_t in = 0, n = 0;
    for (std::size_t p = 0; p < ref->px.size() / 3; ++p) {
        const std::uint16_t* s = ref->px.data() + p * 3;
        const float g = s[1] / 65535.0f, top = std::max({s[0], s[1], s[2]}) / 65535.0f;
        if (top > 0.96f || g < 0.1f) continue;
        ++n;
        in += std::abs(m->image.rgb[p * 3 + 1] - g) <= 0.02f * g;
    }
    ASSERT_GT(n, 1000u);
    EXPECT_GT(double(in) / double(n), 0.95);
}

}  // namespace
