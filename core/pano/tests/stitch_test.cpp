/*
 * Tests the panorama code from its numeric helpers up to whole merges. The helper tests use small
 * arrays whose results can be worked out by hand; the registration and stitching tests cut views
 * at known yaw angles from one scene, write them as TIFF files and compare the results with the
 * angles. Those later tests are skipped when the sample picture is absent. make_sweep supplies the
 * files and preview_of repeats stitch's preview steps for a single one.
 */
#include "core/pano/stitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <unistd.h>

#include "core/base/tests/test_support.hpp"
#include "core/decode/driver.hpp"
#include "core/hdr/tests/sets.hpp"
#include "core/pano/register.hpp"

namespace {

namespace fs = std::filesystem;
using hvfixture::Image;

// By hand: f is 3000 x 24 / 36 = 2000, the arc is 2 x 2000 x atan(1500 / 2000) = 2574, the scale
// 1000 / 2574 = 0.3885, and the preview height 2000 x 0.3885 = 777.
TEST(PanoGeometry, HalfSizeFrameOf3000By2000At24mm) {
    const auto g = hvcore::pano::geometry(3000, 2000, 24);
    EXPECT_NEAR(g.f, 2000, 1);
    EXPECT_NEAR(g.C, 2574, 1);
    EXPECT_NEAR(g.s, 0.3885, 0.0001);
    EXPECT_EQ(g.pw, 1000u);
    EXPECT_EQ(g.ph, 777u);
}

// Factors are compared exactly, without a tolerance, and a camera that matches no entry has to
// give 1.0, as the last row asks.
TEST(PanoGeometry, CropFactors) {
    struct Case {
        const char *make, *model;
        double want;
    } cases[] = {
        {"FUJIFILM", "X-T5", 1.53},
        {"FUJIFILM", "GFX100S", 0.79},
        {"OM Digital Solutions", "OM-1", 2.0},
        {"Canon", "EOS R7", 1.6},
        {"NIKON CORPORATION", "NIKON Z 50", 1.5},
        {"SONY", "ILCE-7M4", 1.0},
        {"SONY", "ILCE-6400", 1.5},
        // Full-frame bodies whose names hold a short APS-C entry ("d7", "d5", "d3").
        {"NIKON CORPORATION", "NIKON D750", 1.0},
        {"NIKON CORPORATION", "NIKON D700", 1.0},
        {"NIKON CORPORATION", "NIKON D780", 1.0},
        {"NIKON CORPORATION", "NIKON D5", 1.0},
        {"NIKON CORPORATION", "NIKON D3", 1.0},
        {"NIKON CORPORATION", "NIKON D3S", 1.0},
        {"NIKON CORPORATION", "NIKON D3X", 1.0},
        // Their APS-C neighbours keep 1.5.
        {"NIKON CORPORATION", "NIKON D7500", 1.5},
        {"NIKON CORPORATION", "NIKON D500", 1.5},
        {"NIKON CORPORATION", "NIKON D3500", 1.5},
        {"NIKON CORPORATION", "NIKON D300S", 1.5},
        {"Testmaker", "Fixture One", 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(hvcore::pano::crop_factor(c.make, c.model), c.want) << c.make << " " << c.model;
}

TEST(PanoRegister, MapsAndCorrelation) {
    std::uint32_t ow = 0, oh = 0;
    // An odd size on purpose: the fifth column and the third row have no partner and are dropped,
    // which leaves 2 x 1.
    std::vector<float> m(15, 1.0f);
    auto d = hvcore::pano::downsample(m, 5, 3, ow, oh);
    EXPECT_EQ(ow, 2u);
    EXPECT_EQ(oh, 1u);
    EXPECT_EQ(d, (std::vector<float>{1, 1}));
    // Index 8 is row 1, column 3 of the 5-wide map, and the second block covers columns 2 and 3 of
    // rows 0 and 1.
    m[8] = -1;  // one invalid input of the second block
    EXPECT_EQ(hvcore::pano::downsample(m, 5, 3, ow, oh), (std::vector<float>{1, -1}));
    // The structure map is undefined on the border and beside an outside pixel.
    std::vector<float> lum(8 * 6, 0.25f);
    lum[2 * 8 + 5] = -1;
    const auto s = hvcore::pano::structure(lum, 8, 6);
    EXPECT_EQ(s[0], -1);
    EXPECT_EQ(s[2 * 8 + 4], -1);
    // In a flat area clear of the border the map is 0.15 times the 0.45 power of the luminance,
    // about 0.080 here.
    EXPECT_NEAR(s[3 * 8 + 2], 0.15 * std::pow(0.25, 0.45), 1e-6);
    // Too few pairs to measure.
    EXPECT_EQ(hvcore::pano::ncc(lum, lum, 8, 6, 0, 0, 1).first, -1);
}

TEST(PanoExposure, GainsAreClampedAndNormalised) {
    const std::uint32_t pw = 20, ph = 10;
    struct Case {
        float second;  // the second frame's luminance over the first's 0.4
        float g0, g1;
    } cases[] = {
        {0.8f, 1.41421f, 0.70711f},  // twice as bright: (1, 0.5) before normalising
        {0.04f, 0.5f, 2.0f},         // a tenth: 10 clamped to 4
        {0.96f, 1.0f, 1.0f},         // nothing usable in the overlap: the previous gain
    };
    for (const auto& c : cases) {
        std::vector<std::vector<float>> lum{std::vector<float>(pw * ph, 0.4f), std::vector<float>(pw * ph, c.second)};
        // The offset of 8 leaves 12 of the 20 columns shared. In the first case the raw gains (1,
        // 0.5) have the geometric mean 0.7071, hence 1.4142 and 0.7071; in the second (1, 4) have
        // the mean 2, hence 0.5 and 2. The third value, 0.96, lies above the usable limit of 0.95.
        const auto g = hvcore::pano::gains(lum, pw, ph, {{0, 0}, {8, 0}});
        EXPECT_NEAR(g[0], c.g0, 1e-4) << c.second;
        EXPECT_NEAR(g[1], c.g1, 1e-4) << c.second;
    }
}

TEST(PanoCrop, RowsMostColumnsReach) {
    const std::uint32_t Wc = 1000, Hc = 250;
    std::vector<float> wsum(std::size_t(Wc) * Hc, 0.0f);
    // Each column holds 151 rows of weight, shifted down by c % 100, so each shift from 0 to 99
    // occurs in ten columns.
    for (std::uint32_t c = 0; c < Wc; ++c)
        for (std::uint32_t r = c % 100; r <= 150 + c % 100; ++r) wsum[std::size_t(r) * Wc + c] = 1;
    auto cr = hvcore::pano::crop(wsum, Wc, Hc);
    ASSERT_TRUE(cr) << cr.error().text();
    EXPECT_EQ(cr->top, 97u);      // the 971st smallest top
    EXPECT_EQ(cr->bottom, 153u);  // the 31st smallest bottom
    // A column must start at row 97 or above and end at row 153 or below, which holds for shifts 3
    // to 97. The first such column is 3 and the last 997.
    EXPECT_EQ(cr->left, 3u);
    EXPECT_EQ(cr->right, 997u);
    EXPECT_EQ(hvcore::pano::crop(std::vector<float>(100, 0.0f), 10, 10).error().text(), "합칠 수 있는 영역이 없어요");
}

// Three views of the wide scene turned 0.4 rad apart, a third of a stop apart and vignetted.
struct Sweep {
    hvtest::TempDir dir;
    std::vector<std::string> paths;
    double focal_px = 0;
    std::uint32_t w = 0, h = 0;
};

// Writes one TIFF per yaw angle, in the order given, which is the shooting order that stitch
// expects.
std::unique_ptr<Sweep> make_sweep(const Image& scene, const std::vector<double>& yaws) {
    auto s = std::make_unique<Sweep>();
    s->w = 300, s->h = 220;
    // Gives a horizontal view of 50 degrees: 150 / tan(25°) is about 322 pixels.
    s->focal_px = s->w / 2.0 / std::tan(25 * M_PI / 180);
    for (std::size_t i = 0; i < yaws.size(); ++i) {
        hvfixture::Tags t;
        t.model = "Sweep " + std::to_string(i);
        t.focal = hvfixture::focal35(s->focal_px, s->w, s->h);
        const auto p = s->dir / ("p" + std::to_string(i) + ".tif");
        // Exposure steps by a third of a stop per frame; three frames get -1/3, 0 and 1/3.
        const double ev = (double(i) - 1) / 3;
        EXPECT_EQ(hvfixture::write_tiff16(p, hvfixture::view(scene, s->focal_px, s->w, s->h, yaws[i], 0.2, ev), t), "");
        s->paths.push_back(p.string());
    }
    return s;
}

// Runs the same decode, develop and cyl_preview steps as stitch, so align is tested on the input
// it gets in a real merge.
hvcore::pano::Preview preview_of(const std::string& path, const hvcore::pano::Geometry& g) {
    auto f = hvcore::decode::decode(path, true);
    EXPECT_TRUE(f);
    return hvcore::pano::cyl_preview(hvcore::pano::develop(*f), g);
}

TEST(PanoRegister, PairsLandWithinAPixelOfTheTruth) {
    const Image* scene = hvtest::merge_scene(900);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    const std::vector<double> yaws{-0.4, 0.0, 0.4};
    const auto s = make_sweep(*scene, yaws);
    auto info = hvcore::decode::info(s->paths[0]);
    auto half = hvcore::decode::decode(s->paths[0], true);
    ASSERT_TRUE(info && half);
    // The focal tag was written from focal35, so it goes to geometry as it is, without a crop
    // factor.
    const auto g = hvcore::pano::geometry(half->info.width, half->info.height, double(info->focal_len));
    std::vector<hvcore::pano::Preview> p;
    for (const auto& path : s->paths) p.push_back(preview_of(path, g));
    for (std::size_t t = 1; t < p.size(); ++t) {
        auto d = hvcore::pano::align(p[t - 1], p[t], g, t);
        ASSERT_TRUE(d) << d.error().text();
        // On a cylinder a turn is a pure sideways shift of angle times radius. Here 0.4 rad of a
        // 0.873 rad arc drawn 1000 pixels wide is about 458 preview pixels.
        EXPECT_NEAR(d->first, (yaws[t] - yaws[t - 1]) * g.f * g.s, 1.0) << t;
        EXPECT_NEAR(d->second, 0, 1.0) << t;
    }
    // An identical pair registers at (0, 0), with one diagnostic line when asked for.
    hvtest::ScopedEnv debug("HALVANE_DEBUG", "1");
    ::testing::internal::CaptureStderr();
    auto same = hvcore::pano::align(p[1], p[1], g, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_EQ(*same, (std::pair<int, int>{0, 0}));
    EXPECT_EQ(err, fmt::format("pano pair 1: preview {}x{} offset (0,0) ncc 1.000\n", g.pw, g.ph));
}

TEST(PanoStitch, SweepBecomesOneCroppedContainer) {
    const Image* scene = hvtest::merge_scene(900);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    const auto s = make_sweep(*scene, {-0.4, 0.0, 0.4});
    hvtest::TempDir tmp;
    // Sends the work folder into an empty folder of the test's own, so the last check can tell
    // whether stitch removed it.
    hvtest::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    auto r = hvcore::pano::stitch(s->paths, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->path, (s->dir / "p0-Pano.hvhdr").string());
    EXPECT_EQ(r->frames, 3u);
    // The arc of the sweep at half size, a little less after the crop.
    auto half = hvcore::decode::decode(s->paths[0], true);
    ASSERT_TRUE(half);
    const double f = s->focal_px * half->info.width / s->w;
    const double C = 2 * f * std::atan(half->info.width / (2 * f));
    // The outer frames are turned 0.8 rad apart, which is 0.8 f of arc, and half an arc C is added
    // at either end. The extra 1 allows for rounding.
    EXPECT_LE(double(r->width), 0.8 * f + C + 1);
    EXPECT_GT(double(r->width), 0.8 * f + 0.8 * C);
    EXPECT_LE(r->height, half->info.height);
    // The crop may take up to a fifth of the height, since the top and bottom edges of flat frames
    // bow on the cylinder.
    EXPECT_GT(r->height, half->info.height * 8 / 10);
    auto m = hvtest::read_merged(r->path);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->info.hdr);
    EXPECT_EQ(m->info.kind, "raw");
    EXPECT_EQ(m->info.flip, 0);
    EXPECT_EQ(m->info.raw_width, r->width);
    EXPECT_EQ(m->info.raw_height, r->height);
    EXPECT_EQ(m->info.model, "Sweep 1");  // the middle frame's record
    EXPECT_TRUE(fs::is_empty(tmp.path()));  // the work folder is gone
}

TEST(PanoStitch, Failures) {
    const Image* scene = hvtest::merge_scene(900);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    const auto apart = make_sweep(*scene, {-0.2, 0.2});
    hvtest::TempDir dir;
    Image flat;
    flat.width = 220, flat.height = 300;
    flat.rgb.assign(std::size_t(220) * 300 * 3, 0.3f);
    ASSERT_EQ(hvfixture::write_tiff16(dir / "upright.tif", flat, {}), "");
    // 220 x 300 and 300 x 220 hold equally many pixels, so the same buffer serves both shapes.
    flat.width = 300, flat.height = 220;
    ASSERT_EQ(hvfixture::write_tiff16(dir / "nofocal.tif", flat, {}), "");
    hvfixture::Tags tags;
    tags.focal = 30;
    ASSERT_EQ(hvfixture::write_tiff16(dir / "flat.tif", flat, tags), "");
    struct Case {
        std::vector<std::string> paths;
        std::optional<double> focal;
        std::string message;  // the start of the error
    } cases[] = {
        {{apart->paths[0]}, std::nullopt, "파노라마는 2장 이상 필요해요"},
        {{apart->paths[0], (dir / "upright.tif").string()}, std::nullopt, "크기(가로/세로 방향)가 다른 사진이 섞여 있어요"},
        {{(dir / "nofocal.tif").string(), apart->paths[0]}, std::nullopt, "초점거리 정보가 없어요"},
        {{(dir / "nofocal.tif").string(), apart->paths[0]}, -5.0, "초점거리 정보가 없어요"},  // ignored
        // Nothing in the second frame to match.
        {{apart->paths[0], (dir / "flat.tif").string()}, std::nullopt,
         "1번째와 2번째 사진의 겹치는 부분을 찾지 못했어요 (겹침 30% 이상 권장)"},
    };
    hvtest::TempDir tmp;
    hvtest::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    for (const auto& c : cases) {
        auto r = hvcore::pano::stitch(c.paths, c.focal);
        ASSERT_FALSE(r) << c.message;
        // Compares only the start of the text, so the cases need not repeat a hint that follows
        // it.
        EXPECT_EQ(r.error().text().substr(0, c.message.size()), c.message);
    }
    // Work folders are private to their merge.
    for (const auto& e : fs::directory_iterator(tmp.path())) {
        // Any entry found here must carry this process's id and give access to its owner alone,
        // mode 0700.
        EXPECT_EQ(e.path().filename().string().rfind(fmt::format("halvane-pano-{}-", ::getpid()), 0), 0u);
        EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

}  // namespace
