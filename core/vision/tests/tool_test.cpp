// The client with the vision tool this build makes, through the router as the page calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/vision/runner.hpp"
#include "core/vision/tests/sample_jpeg.hpp"
#include "hv_jpeg.h"

namespace {

namespace fs = std::filesystem;
using hvcore::Bytes;
using hvcore::Json;

// Skips unless this build made the tool; the runner then finds it as the last place to look.
#define NEED_TOOL()                                                                          \
    const auto tool = hvcore::vision::default_tool_places().dev;                            \
    if (tool.empty() || !fs::exists(tool)) GTEST_SKIP() << "this build makes no vision tool"; \
    hvtest::ScopedEnv no_override("HALVANE_VISION", nullptr)

// Sky over sea, the horizon through the middle turned by `degrees` (counter-clockwise as seen).
Bytes seascape(double degrees) {
    const int w = 640, h = 480;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    const double t = std::tan(degrees * M_PI / 180.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double line = h / 2.0 - (x - w / 2.0) * t;
            const bool sky = y < line;
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 3];
            p[0] = sky ? 150 : 20;
            p[1] = sky ? 190 : 60;
            p[2] = sky ? 235 : 110;
        }
    std::uint8_t* out = nullptr;
    std::uint64_t len = 0;
    EXPECT_EQ(hv_jpeg_encode(px.data(), w, h, 92, nullptr, 0, &out, &len), 0);
    Bytes b(out, out + len);
    hv_jpeg_free(out);
    return b;
}

Json horizon_of(Bytes jpeg) {
    auto r = hvcore::dispatch("ai_horizon", Json::object(), jpeg);
    EXPECT_TRUE(r) << r.error().text();
    if (!r) return nullptr;
    return Json::parse(r->begin(), r->end());
}

TEST(VisionWithTheTool, HorizonThroughTheRouter) {
    NEED_TOOL();
    hvtest::TempHome home;
    const auto level = horizon_of(seascape(0));
    const auto up = horizon_of(seascape(3));
    const auto down = horizon_of(seascape(-3));
    ASSERT_TRUE(level["angle"].is_number()) << level.dump();
    ASSERT_TRUE(up["angle"].is_number()) << up.dump();
    ASSERT_TRUE(down["angle"].is_number()) << down.dump();
    EXPECT_LT(std::fabs(level["angle"].get<double>()), 0.5);
    // Counter-clockwise is positive, as the page's straightening reads it.
    EXPECT_NEAR(up["angle"].get<double>(), 3.0, 0.75);
    EXPECT_NEAR(down["angle"].get<double>(), -3.0, 0.75);
}

TEST(VisionWithTheTool, UnreadableImageIsTheToolsFailure) {
    NEED_TOOL();
    hvtest::TempHome home;
    const std::string text = "not a picture";
    Bytes junk(text.begin(), text.end());
    auto r = hvcore::dispatch("ai_horizon", Json::object(), junk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("horizon 실패: cannot read ", 0), 0u) << r.error().text();
}

// The page's trash of one photo takes its sidecar and its own masks, not those of a photo whose
// name begins with its name, nor its fills.
TEST(VisionWithTheTool, TrashTakesThePhotoWithItsOwnSideFiles) {
    NEED_TOOL();
    hvtest::TempHome home;
    const auto dir = home.path() / "photos";
    for (const char* name : {"a.jpg", "a.jpg.x.jpg", ".halvane/a.jpg.json", ".halvane/a.jpg.L1.mask.png",
                             ".halvane/a.jpg.L1.fill", ".halvane/a.jpg.x.jpg.L2.mask.png", ".halvane/a.jpg.x.jpg.json"})
        hvtest::put(dir / name, name);
    auto r = hvcore::dispatch("trash_files", Json{{"paths", {(dir / "a.jpg").string() + "#v1"}}}, {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(std::string(r->begin(), r->end()), R"({"count":1,"ok":true})");
    for (const char* gone : {"a.jpg", ".halvane/a.jpg.json", ".halvane/a.jpg.L1.mask.png"})
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    for (const char* kept : {"a.jpg.x.jpg", ".halvane/a.jpg.L1.fill", ".halvane/a.jpg.x.jpg.L2.mask.png",
                             ".halvane/a.jpg.x.jpg.json"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_EQ(hvtest::slurp(home.path() / "data/Trash/files/a.jpg"), "a.jpg");
}

TEST(VisionWithTheTool, FeaturePrintsOfThumbnails) {
    NEED_TOOL();
    hvtest::TempHome home;
    const auto dir = home.path() / "photos";
    fs::create_directories(dir);
    for (int i = 0; i < 2; ++i) {
        const auto jpeg = seascape(i ? 5 : -5);
        hvtest::put(dir / ("p" + std::to_string(i) + ".jpg"), std::string(jpeg.begin(), jpeg.end()));
    }
    auto r = hvcore::dispatch("feature_prints", Json{{"paths", {(dir / "p0.jpg").string(), (dir / "p1.jpg").string()}}}, {});
    ASSERT_TRUE(r) << r.error().text();
    const auto prints = Json::parse(r->begin(), r->end());
    ASSERT_EQ(prints.size(), 2u) << prints.dump();
    for (const auto& p : prints) {
        ASSERT_TRUE(p.is_array());
        double sum = 0;
        for (const auto& v : p) sum += v.get<double>() * v.get<double>();
        EXPECT_NEAR(sum, 1.0, 1e-3);
    }
}

// A person mask of a photo with a man in it comes back at the photo's size; a photo with nobody
// in it answers in the page's words.
TEST(VisionWithTheTool, PersonMasksOfTheSamples) {
    NEED_TOOL();
    hvtest::TempHome home;
    auto man = hvtest::sample_jpeg("apple-iphone-7-plus.heic", 1024);
    auto kitchen = hvtest::sample_jpeg("apple-iphone-13-pro-max.heic", 1024);
    if (man.empty() || kitchen.empty()) GTEST_SKIP() << "samples missing in " << HV_SAMPLES_DIR;
    auto r = hvcore::dispatch("ai_mask", Json{{"kind", "person"}}, man);
    ASSERT_TRUE(r) << r.error().text();
    const Bytes mask(r->begin(), r->end());
    ASSERT_GE(mask.size(), 8u);
    const std::uint32_t w = mask[0] | mask[1] << 8, h = mask[4] | mask[5] << 8;
    EXPECT_EQ(std::max(w, h), 1024u);
    ASSERT_EQ(mask.size(), 8 + std::size_t(w) * h);
    std::size_t inside = 0;
    for (std::size_t i = 8; i < mask.size(); ++i) inside += mask[i] > 127;
    EXPECT_GT(double(inside) / (w * h), 0.05);

    auto none = hvcore::dispatch("ai_mask", Json{{"kind", "person"}}, kitchen);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "사진에서 피사체를 찾지 못했어요");
}

// The body reply as the page reads it: the tool's document, then its person mask at the
// photo's size.
TEST(VisionWithTheTool, BodyReplyOfTheSample) {
    NEED_TOOL();
    hvtest::TempHome home;
    auto man = hvtest::sample_jpeg("apple-iphone-7-plus.heic", 1024);
    if (man.empty()) GTEST_SKIP() << "samples missing in " << HV_SAMPLES_DIR;
    auto r = hvcore::dispatch("ai_body", Json::object(), man);
    ASSERT_TRUE(r) << r.error().text();
    const Bytes reply(r->begin(), r->end());
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(reply[at]) | std::uint32_t(reply[at + 1]) << 8 | std::uint32_t(reply[at + 2]) << 16 |
               std::uint32_t(reply[at + 3]) << 24;
    };
    ASSERT_GE(reply.size(), 4u);
    const std::size_t n = u32(0);
    ASSERT_GE(reply.size(), 4 + n + 8);
    const auto doc = Json::parse(reply.begin() + 4, reply.begin() + 4 + long(n));
    bool person = false;
    for (const auto& entry : doc) person = person || entry.contains("joints");
    EXPECT_TRUE(person) << doc.dump();
    const std::uint32_t w = u32(4 + n), h = u32(8 + n);
    EXPECT_EQ(std::max(w, h), 1024u);
    EXPECT_EQ(reply.size(), 4 + n + 8 + std::size_t(w) * h);
}

}  // namespace
