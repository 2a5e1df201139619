// The thumbnail cache: sizes and orientation per source kind, the cache key, hits and misses,
// clearing, failures, and the router's two commands.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include "core/base/tests/test_support.hpp"
#include "core/merged/container.hpp"
#include "core/lib/router.hpp"
#include "core/library/thumbs.hpp"
#include "shim/hv_jpeg.h"
#include "shim/tests/dng_fixture.hpp"
#include "shim/tests/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace lib = hvcore::library;
using hvcore::Bytes;
using hvcore::Json;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> px;
    std::array<int, 3> at(int x, int y) const {
        const std::uint8_t* p = &px[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // The colour near the centre of a quadrant (0 TL, 1 TR, 2 BL, 3 BR).
    std::array<int, 3> quadrant(int q) const { return at((q % 2 ? 3 : 1) * width / 4, (q / 2 ? 3 : 1) * height / 4); }
};

Picture decode_jpeg(hvcore::ByteView jpeg) {
    std::uint8_t* rgb = nullptr;
    Picture p;
    EXPECT_EQ(hv_jpeg_decode_scaled(jpeg.data(), jpeg.size(), INT_MAX, &rgb, &p.width, &p.height), 0);
    std::unique_ptr<std::uint8_t, void (*)(void*)> owner(rgb, hv_jpeg_free);
    if (rgb) p.px.assign(rgb, rgb + std::size_t(p.width) * p.height * 3);
    return p;
}

Picture thumb_of(const std::string& path, std::uint32_t size) {
    auto r = lib::thumbnail(path, size);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error().text());
    if (!r) return {};
    return decode_jpeg(*r);
}

void expect_near(std::array<int, 3> a, std::array<int, 3> b, int tol, const std::string& what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], tol) << what << " channel " << c;
}

// Everything in the cache folder (cached pictures and any temporary file left behind).
std::set<std::string> cache_files() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(lib::cache_dir(), ec)) out.insert(e.path().filename().string());
    return out;
}

// Four flat quadrants: red, green, blue, grey.
constexpr hvfix::Rgb8 kQuad[4] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 220}, {128, 128, 128}};

std::vector<std::uint8_t> quadrants(int w, int h) {
    return hvfix::image(w, h, [&](int x, int y) { return kQuad[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)]; });
}

std::array<int, 3> rgb_of(hvfix::Rgb8 c) { return {c.r, c.g, c.b}; }

std::string make_dng(const fs::path& dir, const std::string& name, int orientation, bool preview) {
    hvfixture::DngOptions o;
    o.orientation = orientation;
    o.preview = preview;
    const auto path = (dir / name).string();
    const std::string why = hvfixture::write_dng(path, o);
    EXPECT_EQ(why, "") << name;
    return path;
}

}  // namespace

TEST(ThumbSipHash, PublishedVectorsOfTheZeroKey) {
    struct Case { std::string data; std::uint64_t want; };
    std::string seq;
    for (int i = 0; i < 16; ++i) seq.push_back(char(i));
    const Case cases[] = {
        {"", 0xd1fba762150c532cull},
        {"a", 0x407448d2b89b1813ull},
        {"abc", 0xc03bc3a0042630f2ull},
        {"message digest", 0xb2f79a9462cf6700ull},
        {"\xff", 0x30406ea523c53defull},
        {seq.substr(0, 8), 0xead411e67ebe2eeaull},   // exactly one block
        {seq.substr(0, 15), 0xf30eb725bb91c9eaull},  // a full tail
        {seq, 0x8972188433a5c5b7ull},                // two blocks, empty tail
    };
    for (const auto& c : cases)
        EXPECT_EQ(lib::siphash13(hvcore::to_bytes(c.data)), c.want) << "length " << c.data.size();
}

TEST(ThumbCacheKey, BytesOfPathSizeRasterMarkerAndFileState) {
    // Files that cannot be read hash only the path and the size (and the raster marker).
    EXPECT_EQ(lib::cache_key("/photos/a.CR3", 400), "85773f7eb8d5c2c8.jpg");
    EXPECT_EQ(lib::cache_key("/photos/b.JPG", 1600), "452eeaf7e9970458.jpg");

    // A file's length and modification time (seconds and nanoseconds) follow; the path is
    // hashed as passed in, so a relative one stays relative.
    hvtest::TempDir dir;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    hvfix::write_all("a.dng", {1, 2, 3, 4, 5});
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "a.dng", times, 0), 0);
    const std::string key = lib::cache_key("a.dng", 400);
    fs::current_path(old_cwd);
    EXPECT_EQ(key, "a07875405a83df41.jpg");
}

TEST(ThumbResize, AreaAverageAndFit) {
    // A 4 x 1 row of 0, 100, 200, 40 shrunk to 2 x 1 averages pairs; to 3 x 1 takes thirds.
    std::vector<std::uint8_t> row;
    for (std::uint8_t v : {0, 100, 200, 40}) row.insert(row.end(), {v, v, v});
    auto two = lib::resize_area(row.data(), 4, 1, 2, 1);
    EXPECT_EQ(two.px[0], 50);
    EXPECT_EQ(two.px[3], 120);
    auto three = lib::resize_area(row.data(), 4, 1, 3, 1);
    EXPECT_EQ(three.px[0], 25);   // 0 and a third of 100: (0 + 100/3) / (4/3)
    EXPECT_EQ(three.px[3], 150);  // two thirds of 100 and of 200
    EXPECT_EQ(three.px[6], 80);
    // 16-bit sources come out on the 8-bit scale; enlarging repeats pixels.
    const std::vector<std::uint16_t> wide = {65535, 65535, 65535, 0, 0, 0};
    auto up = lib::resize_area(wide.data(), 2, 1, 4, 2);
    ASSERT_EQ(up.px.size(), 24u);
    EXPECT_EQ(up.px[0], 255);
    EXPECT_EQ(up.px[3], 255);
    EXPECT_EQ(up.px[6], 0);
    EXPECT_EQ(up.px[12], 255);

    struct Fit { std::uint32_t w, h, size, fw, fh; };
    for (const Fit& f : std::initializer_list<Fit>{{6000, 4000, 400, 400, 267}, {4000, 6000, 400, 267, 400},
                                                   {160, 120, 400, 400, 300}, {10000, 10, 400, 400, 1},
                                                   {1, 1, 160, 160, 160}}) {
        const auto [w, h] = lib::fit_in_square(f.w, f.h, f.size);
        EXPECT_EQ(w, f.fw) << f.w << "x" << f.h;
        EXPECT_EQ(h, f.fh) << f.w << "x" << f.h;
    }
}

TEST(ThumbTurn, FlipCodesTurnTheRightWay) {
    // 2 x 3 picture, pixel value = its index: rows (0 1) (2 3) (4 5).
    lib::Rgb8 pic{2, 3, {}};
    for (std::uint8_t i = 0; i < 6; ++i) pic.px.insert(pic.px.end(), {i, i, i});
    auto firsts = [](const lib::Rgb8& p) {
        std::vector<int> v;
        for (std::size_t i = 0; i < p.px.size(); i += 3) v.push_back(p.px[i]);
        return v;
    };
    struct Case { int flip; std::uint32_t w, h; std::vector<int> want; };
    const Case cases[] = {
        {0, 2, 3, {0, 1, 2, 3, 4, 5}},
        {3, 2, 3, {5, 4, 3, 2, 1, 0}},
        {6, 3, 2, {4, 2, 0, 5, 3, 1}},  // clockwise: the left column becomes the top row
        {5, 3, 2, {1, 3, 5, 0, 2, 4}},  // counter-clockwise: the right column becomes the top row
        {1, 2, 3, {0, 1, 2, 3, 4, 5}},  // mirrored codes are left alone
    };
    for (const auto& c : cases) {
        auto out = lib::turn_upright(pic, c.flip);
        EXPECT_EQ(out.width, c.w) << c.flip;
        EXPECT_EQ(out.height, c.h) << c.flip;
        EXPECT_EQ(firsts(out), c.want) << c.flip;
    }
}

TEST(Thumbnail, RasterSizesAndOrientation) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    // EXIF orientation -> the stored quadrant shown at each displayed quadrant (TL, TR, BL, BR).
    struct Case { int orientation; bool portrait; std::array<int, 4> shown; };
    const Case cases[] = {
        {1, false, {0, 1, 2, 3}},
        {3, false, {3, 2, 1, 0}},
        {6, true, {2, 0, 3, 1}},
        {8, true, {1, 3, 0, 2}},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / ("o" + std::to_string(c.orientation) + ".jpg")).string();
        ASSERT_TRUE(hvfix::write_jpeg(path, quadrants(240, 160), 240, 160, 95, hvfix::orientation_exif(c.orientation)));
        const Picture p = thumb_of(path, 400);
        EXPECT_EQ(p.width, c.portrait ? 267 : 400) << c.orientation;
        EXPECT_EQ(p.height, c.portrait ? 400 : 267) << c.orientation;
        if (p.px.empty()) continue;
        for (int q = 0; q < 4; ++q)
            expect_near(p.quadrant(q), rgb_of(kQuad[c.shown[q]]), 12,
                        "orientation " + std::to_string(c.orientation) + " quadrant " + std::to_string(q));
        // Shrinking goes through the same path.
        const Picture small = thumb_of(path, 160);
        EXPECT_EQ(std::max(small.width, small.height), 160);
    }
    // PNG, larger than the size on one side only, and a tiny one that is enlarged.
    const std::string png = (dir / "wide.png").string();
    ASSERT_TRUE(hvfix::write_png(png, 900, 300, 3, 8, quadrants(900, 300)));
    Picture p = thumb_of(png, 400);
    EXPECT_EQ(p.width, 400);
    EXPECT_EQ(p.height, 133);
    const std::string tiny = (dir / "tiny.PNG").string();
    ASSERT_TRUE(hvfix::write_png(tiny, 12, 16, 3, 8, quadrants(12, 16)));
    p = thumb_of(tiny, 200);
    EXPECT_EQ(p.width, 150);
    EXPECT_EQ(p.height, 200);
    if (!p.px.empty()) expect_near(p.quadrant(3), rgb_of(kQuad[3]), 12, "enlarged");
}

TEST(Thumbnail, RawPreviewAndFallbackComeOutUpright) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    // With an embedded preview (48 x 32), turned by the file's flip.
    for (int o : {1, 3, 6, 8}) {
        const auto path = make_dng(dir.path(), "p" + std::to_string(o) + ".dng", o, true);
        const Picture p = thumb_of(path, 400);
        const bool portrait = o >= 5;
        EXPECT_EQ(p.width, portrait ? 267 : 400) << o;
        EXPECT_EQ(p.height, portrait ? 400 : 267) << o;
        if (!p.px.empty())
            expect_near(p.quadrant(0), {hvfixture::kPreviewColour[0], hvfixture::kPreviewColour[1],
                                        hvfixture::kPreviewColour[2]}, 12, "preview colour");
        auto pic = lib::embedded_preview_at(path, 0);
        ASSERT_TRUE(pic) << pic.error().text();
        EXPECT_EQ(pic->width, portrait ? hvfixture::kPreviewHeight : hvfixture::kPreviewWidth) << o;
    }
    // Without one: the half-size decode, which the decode driver already turns upright. Each
    // displayed quadrant shows the stored quadrant the orientation puts there.
    const Picture level = thumb_of(make_dng(dir.path(), "r1.dng", 1, false), 240);
    ASSERT_EQ(level.width, 240);
    ASSERT_EQ(level.height, 160);
    struct Case { int orientation; std::array<int, 4> shown; };
    for (const Case& c : {Case{6, {2, 0, 3, 1}}, Case{8, {1, 3, 0, 2}}, Case{3, {3, 2, 1, 0}}}) {
        const Picture p = thumb_of(make_dng(dir.path(), "r" + std::to_string(c.orientation) + ".dng", c.orientation, false), 240);
        const bool portrait = c.orientation >= 5;
        EXPECT_EQ(p.width, portrait ? 160 : 240) << c.orientation;
        EXPECT_EQ(p.height, portrait ? 240 : 160) << c.orientation;
        if (p.px.empty()) continue;
        for (int q = 0; q < 4; ++q)
            expect_near(p.quadrant(q), level.quadrant(c.shown[q]), 10,
                        "orientation " + std::to_string(c.orientation) + " quadrant " + std::to_string(q));
    }
}

TEST(Thumbnail, MergedContainerAnswersItsStoredPreviewUncached) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    hvcore::decode::Info info;
    info.width = info.raw_width = 4;
    info.height = info.raw_height = 2;
    info.kind = "raw";
    const Bytes preview = hvcore::to_bytes("\xFF\xD8 stored preview \xFF\xD9");
    const std::string path = (dir / "IMG_1-HDR.HVHDR").string();
    ASSERT_TRUE(hvcore::merged::write_container(path, info, {}, preview, std::vector<std::uint16_t>(4 * 2 * 3, 0x3C00), true));
    for (std::uint32_t size : {160u, 1600u}) {
        auto r = lib::thumbnail(path, size);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, preview);
    }
    EXPECT_TRUE(cache_files().empty());
}

TEST(Thumbnail, RepeatedRequestIsOneDecodeAndATouchedFileANewKey) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    const std::string jpg = (dir / "a.jpg").string();
    ASSERT_TRUE(hvfix::write_jpeg(jpg, quadrants(300, 200), 300, 200));
    const std::string dng = make_dng(dir.path(), "b.dng", 6, true);
    for (const std::string& path : {jpg, dng}) {
        SCOPED_TRACE(path);
        const auto before = lib::testing::source_decodes();
        auto first = lib::thumbnail(path, 400);
        ASSERT_TRUE(first) << first.error().text();
        const std::string key = lib::cache_key(path, 400);
        EXPECT_TRUE(fs::exists(lib::cache_dir() / key));
        auto second = lib::thumbnail(path, 400);
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, *first);
        EXPECT_EQ(lib::testing::source_decodes(), before + 1);

        // A new modification time is a new name; the next request decodes again.
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
        EXPECT_NE(lib::cache_key(path, 400), key);
        ASSERT_TRUE(lib::thumbnail(path, 400));
        EXPECT_EQ(lib::testing::source_decodes(), before + 2);
    }
    // Only finished files are in the folder: no temporary names left behind.
    for (const auto& f : cache_files()) EXPECT_EQ(f.size(), 20u) << f;
}

TEST(Thumbnail, ConcurrentRequestsForOnePhotoAgree) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    const std::string jpg = (dir / "c.jpg").string();
    ASSERT_TRUE(hvfix::write_jpeg(jpg, quadrants(640, 480), 640, 480));
    std::vector<Bytes> got(24);
    tbb::parallel_for(0, 24, [&](int i) {
        if (auto r = lib::thumbnail(jpg, 240)) got[std::size_t(i)] = std::move(*r);
    });
    for (const auto& g : got) {
        ASSERT_FALSE(g.empty());
        EXPECT_EQ(g, got[0]);
    }
    EXPECT_EQ(cache_files(), std::set<std::string>{lib::cache_key(jpg, 240)});
}

TEST(Thumbnail, ClearRemovesTheStandardSizesOfTheFileAsItIsNow) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    const std::string jpg = (dir / "d.jpg").string();
    ASSERT_TRUE(hvfix::write_jpeg(jpg, quadrants(64, 48), 64, 48));
    ASSERT_TRUE(lib::thumbnail(jpg, 400));
    ASSERT_TRUE(lib::thumbnail(jpg, 1600));
    ASSERT_TRUE(lib::thumbnail(jpg, 100));  // not a standard size: stays
    // A variant address clears its base file's thumbnails.
    EXPECT_EQ(lib::clear_thumbs({jpg + "#v2"}), 2u);
    EXPECT_EQ(cache_files(), std::set<std::string>{lib::cache_key(jpg, 100)});
    EXPECT_EQ(lib::clear_thumbs({jpg}), 0u);

    for (std::uint32_t s : lib::kStandardThumbSizes) ASSERT_TRUE(lib::thumbnail(jpg, s)) << s;
    EXPECT_EQ(cache_files().size(), 13u);
    EXPECT_EQ(lib::clear_thumbs({jpg, (dir / "missing.jpg").string()}), 12u);
    EXPECT_EQ(cache_files().size(), 1u);
}

TEST(Thumbnail, FailuresGiveErrorsAndCacheNothing) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    const std::string bad_jpg = (dir / "bad.jpg").string();
    hvfix::write_all(bad_jpg, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 3});
    const std::string bad_raw = (dir / "bad.CR3").string();
    hvfix::write_all(bad_raw, std::vector<std::uint8_t>(4096, 0x5A));
    // A raw file cut short inside its structure.
    const std::string cut = (dir / "cut.dng").string();
    {
        auto whole = hvfix::read_all(make_dng(dir.path(), "whole.dng", 1, true));
        whole.resize(64);
        hvfix::write_all(cut, whole);
    }
    for (const std::string& path : {bad_jpg, bad_raw, cut, (dir / "missing.NEF").string()}) {
        auto r = lib::thumbnail(path, 400);
        EXPECT_FALSE(r) << path;
    }
    EXPECT_FALSE(lib::thumbnail(std::string("/p/a\0b.dng", 10), 400));
    EXPECT_TRUE(cache_files().empty());

    // Size 0 means nothing and is refused; huge sizes are served at the cap.
    const std::string jpg = (dir / "e.jpg").string();
    ASSERT_TRUE(hvfix::write_jpeg(jpg, quadrants(30, 20), 30, 20));
    EXPECT_FALSE(lib::thumbnail(jpg, 0));
    const Picture big = thumb_of(jpg, 60000);
    EXPECT_EQ(big.width, int(lib::kMaxThumbSize));
    EXPECT_EQ(big.height, 2731);
}

TEST(Thumbnail, RouterCommands) {
    hvtest::TempHome home;
    hvtest::TempDir dir;
    const std::string jpg = (dir / "f.jpg").string();
    ASSERT_TRUE(hvfix::write_jpeg(jpg, quadrants(90, 60), 90, 60));
    auto run = [](const std::string& name, const Json& args) { return hvcore::dispatch(name, args, {}); };
    // A variant address is reduced to its file; size defaults to 400, also for non-counts.
    auto base = run("thumb", {{"path", jpg}});
    ASSERT_TRUE(base) << base.error().text();
    auto variant = run("thumb", {{"path", jpg + "#v3"}, {"size", 2.5}});
    ASSERT_TRUE(variant);
    EXPECT_EQ(*variant, *base);
    EXPECT_EQ(decode_jpeg(*base).width, 400);
    auto small = run("thumb", {{"path", jpg}, {"size", 160}});
    ASSERT_TRUE(small);
    EXPECT_EQ(decode_jpeg(*small).width, 160);
    auto cleared = run("clear_thumbs", {{"paths", {jpg + "#v3"}}});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(hvcore::as_text(*cleared), R"({"removed":2})");
}

TEST(ThumbSamples, RealFilesComeOutUpright) {
    const fs::path dir(HV_SAMPLES_DIR);
    if (!fs::exists(dir)) GTEST_SKIP() << "samples folder missing";
    hvtest::TempHome home;
    struct Case { const char* file; int w, h; };
    const Case cases[] = {
        {"blackmagic-pocket-cinema-4k.dng", 400, 211},  // no preview: the half-size decode
        {"apple-iphone-13-pro-max.heic", 300, 400},     // turned by its irot
        {"canon-powershot-sx60-hs.jpg", 300, 400},      // EXIF orientation 6
        {"samsung-galaxy-s7.jpg", 300, 400},            // EXIF orientation 6
        {"olympus-e-p3.jpg", 400, 300},
    };
    int seen = 0;
    for (const auto& c : cases) {
        const fs::path f = dir / c.file;
        if (!fs::exists(f)) continue;
        ++seen;
        const Picture p = thumb_of(f.string(), 400);
        EXPECT_EQ(p.width, c.w) << c.file;
        EXPECT_EQ(p.height, c.h) << c.file;
        // Not blank.
        if (p.px.empty()) continue;
        double sum = 0, sq = 0;
        for (auto v : p.px) sum += v, sq += double(v) * v;
        const double mean = sum / p.px.size();
        EXPECT_GT(std::sqrt(sq / p.px.size() - mean * mean), 5.0) << c.file;
    }
    if (seen == 0) GTEST_SKIP() << "samples folder missing";
}
