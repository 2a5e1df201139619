// The merge commands as the page sends them, and their containers opened like any photo.
#include <gtest/gtest.h>

#include <cmath>

#include "core/base/tests/test_support.hpp"
#include "core/hdr/tests/sets.hpp"
#include "core/lib/router.hpp"

namespace {

using hvcore::Json;

hvcore::Result<hvcore::SharedBytes> call(const std::string& name, const Json& args) {
    return hvcore::dispatch(name, args, {});
}

// A failure becomes an object with the one key "error", so a test can compare the message or dump
// the whole reply without unwrapping a result first.
Json reply(const std::string& name, const Json& args) {
    auto r = call(name, args);
    if (!r) return Json{{"error", r.error().text()}};
    return Json::parse(std::string(r->begin(), r->end()));
}

// What the page sees of a container: its record, a decoded frame and a thumbnail.
void opens_like_a_photo(const std::string& path, bool hdr) {
    const Json info = reply("info", {{"path", path}});
    // The default is the opposite of what is expected, so a record without the key fails for
    // either value of hdr.
    EXPECT_EQ(info.value("hdr", !hdr), hdr) << info.dump();
    EXPECT_EQ(info.value("kind", ""), "raw");
    auto frame = call("decode", {{"path", path}, {"half", false}});
    ASSERT_TRUE(frame) << frame.error().text();
    // Three 16-bit samples make 6 bytes a pixel. The size must be strictly greater because a
    // header comes before the pixels.
    EXPECT_GT(frame->size(), std::size_t(info["width"]) * std::size_t(info["height"]) * 6);
    auto thumb = call("thumb", {{"path", path}, {"size", 256}});
    ASSERT_TRUE(thumb) << thumb.error().text();
    ASSERT_GT(thumb->size(), 2u);
    // FF D8 is the start-of-image marker of a JPEG; the size assertion before it keeps both reads
    // in range.
    EXPECT_EQ((*thumb)[0], 0xFF);
    EXPECT_EQ((*thumb)[1], 0xD8);
}

TEST(MergeCommands, HdrMergeRepliesAndOpens) {
    const auto* scene = hvtest::merge_scene(320);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempHome home;
    hvtest::TempDir dir;
    Json paths = Json::array();
    for (double ev : {-2.0, 0.0, 2.0}) {
        hvfixture::Tags t;
        // Only the shutter varies: 1/500, 1/125 and 4/125 s. The longest is 16 times the shortest,
        // which gives the span of 4 EV expected below, and the 0 EV frame b1 gives the output its
        // name.
        t.shutter = std::exp2(ev) / 125, t.aperture = 5.6, t.iso = 400;
        const auto p = dir / ("b" + std::to_string(paths.size()) + ".tif");
        // The writer returns an empty string on success, so a failed comparison prints its reason.
        ASSERT_EQ(hvfixture::write_tiff16(p, hvfixture::exposed(*scene, ev, 0, 0), t), "");
        paths.push_back(p.string());
    }
    const Json r = reply("hdr_merge", {{"paths", paths}, {"out", 7}});  // a non-text out is absent
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["path"], (dir / "b1-HDR.hvhdr").string());
    EXPECT_EQ(r["frames"], 3);
    EXPECT_DOUBLE_EQ(r["evSpan"].get<double>(), 4.0);
    opens_like_a_photo(r["path"], true);
    const std::string out = (dir / "chosen.hvhdr").string();
    EXPECT_EQ(reply("hdr_merge", {{"paths", paths}, {"out", out}})["path"], out);
    EXPECT_EQ(reply("hdr_merge", {{"paths", {paths[0]}}})["error"], "HDR needs at least two frames");
}

TEST(MergeCommands, FocusStackRepliesAndOpens) {
    const auto* scene = hvtest::merge_scene(240);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempHome home;
    hvtest::TempDir dir;
    const auto depth = hvfixture::depth_map(scene->width, scene->height);
    Json paths = Json::array();
    // Three frames focused at 0, 0.5 and 1 over the same depth map, written without exposure tags,
    // since {} leaves the tags at their defaults.
    for (int i = 0; i < 3; ++i) {
        const auto p = dir / ("s" + std::to_string(i) + ".tif");
        ASSERT_EQ(hvfixture::write_tiff16(p, hvfixture::focused(*scene, depth, i / 2.0, 3, 1), {}), "");
        paths.push_back(p.string());
    }
    // A null out counts as not given, so the name is derived from the middle frame, s1.
    const Json r = reply("focus_stack", {{"paths", paths}, {"out", nullptr}});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["path"], (dir / "s1-Stack.hvhdr").string());
    EXPECT_EQ(r["frames"], 3);
    ASSERT_EQ(r["align"].size(), 3u);
    // The middle frame's entry is compared exactly, without tolerance: it is the frame the output
    // is named after.
    EXPECT_EQ(r["align"][1], Json::parse("[1.0,0.0,0.0]"));
    opens_like_a_photo(r["path"], false);
    EXPECT_EQ(reply("focus_stack", {{"paths", Json::array()}})["error"], "focus stacking needs at least two frames");
}

TEST(MergeCommands, PanoMergeRepliesAndOpens) {
    const auto* scene = hvtest::merge_scene(900);
    if (!scene) GTEST_SKIP() << "samples folder missing (olympus-e-p3.jpg)";
    hvtest::TempHome home;
    hvtest::TempDir dir;
    const std::uint32_t w = 300, h = 220;
    // The focal length in pixels for a horizontal field of 50 degrees: half the width over the
    // tangent of half the angle, 150 / tan 25°, about 322.
    const double f = w / 2.0 / std::tan(25 * M_PI / 180);
    Json paths = Json::array();
    // Two views turned equally to either side of the centre, p0 and p1; the panorama is named
    // after the first.
    for (double yaw : {-0.2, 0.2}) {
        const auto p = dir / ("p" + std::to_string(paths.size()) + ".tif");
        ASSERT_EQ(hvfixture::write_tiff16(p, hvfixture::view(*scene, f, w, h, yaw, 0, 0), {}), "");
        paths.push_back(p.string());
    }
    // No focal length in the files: the request's, an integer taken as a number.
    EXPECT_EQ(reply("pano_merge", {{"paths", paths}, {"focal35", "28"}})["error"],
              "초점거리 정보가 없어요 (35mm 환산 초점거리를 입력해 주세요)");
    // The quoted 28 above was treated as no focal length at all. Here the value belonging to f is
    // rounded to a whole number, so the merge has to work with a focal length that is slightly
    // off.
    const Json r = reply("pano_merge", {{"paths", paths}, {"focal35", int(std::lround(hvfixture::focal35(f, w, h)))}});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["path"], (dir / "p0-Pano.hvhdr").string());
    EXPECT_EQ(r["frames"], 2);
    EXPECT_GT(r["width"].get<int>(), r["height"].get<int>());
    opens_like_a_photo(r["path"], false);
}

}  // namespace
