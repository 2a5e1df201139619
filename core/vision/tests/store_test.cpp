/*
 * Exercises the storage of masks and fills beside a photo, first through the store's own functions
 * and then through the router's commands. A mask travels as eight header bytes, width then height
 * with the low byte first, followed by one grey byte per pixel, and is kept on disk as a PNG; a
 * fill is kept under a name of its own. The tests that touch the disk work in a temporary folder
 * and look into its ".halvane" subfolder. Small helpers build mask bodies, plant files the store
 * did not write, and turn results into plain strings, so one comparison covers both success and
 * failure.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/tests/test_support.hpp"
#include "core/vision/tests/png_fixture.hpp"
#include "core/lib/router.hpp"
#include "core/vision/store.hpp"

using hvcore::Bytes;
using hvcore::Json;
namespace fs = std::filesystem;
namespace vision = hvcore::vision;

namespace {

using hvtest::png_of;

// `pixels` is given apart from `w` and `h` so that a test can make the body disagree with its
// header. bitmap(3, 2, 6) is 3,0,0,0, 2,0,0,0 and then 0, 7, 14, 21, 28, 35; the pattern wraps at
// 256. Two seeds that differ modulo 256 give masks that differ in every pixel.
Bytes bitmap(std::uint32_t w, std::uint32_t h, std::size_t pixels, std::uint8_t seed = 0) {
    Bytes b;
    for (std::uint32_t v : {w, h})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    for (std::size_t i = 0; i < pixels; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + seed));
    return b;
}

// The stream is a temporary that closes at the end of its statement, so the file is complete when
// this returns.
void put(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// The "ERR " prefix marks a failure in the same string that otherwise holds the reply, whose bytes
// are kept as they are, zeros included.
std::string call(const std::string& name, const Json& args, Bytes body = {}) {
    auto r = hvcore::dispatch(name, args, body);
    if (!r) return "ERR " + r.error().text();
    return std::string(r->begin(), r->end());
}

std::string err(const hvcore::Status& s) { return s ? "ok" : s.error().text(); }

}  // namespace

TEST(MaskNames, MasksAndFillsLiveBesideThePhoto) {
    struct Case { std::string photo, id, mask, fill; };
    const std::vector<Case> cases = {
        {"/p/IMG_1.CR3", "L1", "/p/.halvane/IMG_1.CR3.L1.mask.png", "/p/.halvane/IMG_1.CR3.L1.fill"},
        {"IMG_1.CR3", "sky", "./.halvane/IMG_1.CR3.sky.mask.png", "./.halvane/IMG_1.CR3.sky.fill"},
        // Only the ending is exchanged, so these two photos keep apart fills.
        {"/p/a.mask.png.jpg", "L1", "/p/.halvane/a.mask.png.jpg.L1.mask.png",
         "/p/.halvane/a.mask.png.jpg.L1.fill"},
        {"/p/a.fill.jpg", "L1", "/p/.halvane/a.fill.jpg.L1.mask.png", "/p/.halvane/a.fill.jpg.L1.fill"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(*vision::mask_path(c.photo, c.id), fs::path(c.mask)) << c.photo;
        EXPECT_EQ(*vision::fill_path(c.photo, c.id), fs::path(c.fill)) << c.photo;
    }
    // An id becomes part of a file name, so dots, slashes, spaces, dashes, the empty id and
    // letters outside ASCII are refused alike by both functions.
    for (const char* id : {"L-1", "a.b", "", "../x", " L1", "\xC3\xA9", "L1/"}) {
        EXPECT_EQ(vision::mask_path("/p/a.jpg", id).error().text(), "bad mask id") << id;
        EXPECT_EQ(vision::fill_path("/p/a.jpg", id).error().text(), "bad mask id") << id;
    }
    // Neither "/" nor a path ending in ".." names a photo, so there is no name to build from.
    EXPECT_FALSE(vision::mask_path("/", "L1"));
    EXPECT_FALSE(vision::fill_path("/p/..", "L1"));
}

// The header is checked against the body before a single pixel is touched; the
// pixel count is exact even where a 32-bit product would wrap to a tiny number.
TEST(MaskStore, BodyChecksRefuseShortAndHostileBitmaps) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    struct Case { const char* what; Bytes body; std::string id; std::string error; };
    // The two wrapping cases carry exactly as many pixels as the wrapped 32-bit product, 1 and 0,
    // so a check done in 32 bits would let them through. "size before id" has both faults and
    // fixes which one is reported.
    const std::vector<Case> cases = {
        {"empty", {}, "L1", "bad mask"},
        {"7 bytes", Bytes(7, 1), "L1", "bad mask"},
        {"one byte too many", bitmap(3, 2, 7), "L1", "bad mask size"},
        {"one byte short", bitmap(3, 2, 5), "L1", "bad mask size"},
        {"2^32-1 squared wraps to 1", bitmap(0xFFFFFFFFu, 0xFFFFFFFFu, 1), "L1", "bad mask size"},
        {"65536 squared wraps to 0", bitmap(65536, 65536, 0), "L1", "bad mask size"},
        {"size before id", bitmap(3, 2, 7), "L-1", "bad mask size"},
        {"bad id", bitmap(3, 2, 6), "a.b", "bad mask id"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(vision::save_mask(photo, c.id, c.body)), c.error) << c.what;
    // The refusals must come before the side folder is made, not just before the file is written.
    EXPECT_FALSE(fs::exists(d / ".halvane"));
    // A header without pixels has no PNG form; nothing is written.
    auto empty = vision::save_mask(photo, "L1", bitmap(0, 5, 0));
    EXPECT_FALSE(empty);
    EXPECT_FALSE(fs::exists(d / ".halvane"));
}

TEST(MaskStore, RoundTripIsExactGreyPng) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    // A width of 300 needs two header bytes (44, 1), so a mix-up of byte order or a lost high byte
    // shows.
    Bytes mask = bitmap(300, 200, 60000);
    ASSERT_TRUE(vision::save_mask(photo, "L1", mask));
    Bytes file;
    {
        std::ifstream f(d / ".halvane/IMG.CR3.L1.mask.png", std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(f), {});
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    // This reads only the header, which is enough to learn the stored format and size. The pixels
    // are never fetched, so the reader's state has to be released by hand below.
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, file.data(), file.size()));
    EXPECT_EQ(img.format, PNG_FORMAT_GRAY);
    EXPECT_EQ(img.width, 300u);
    png_image_free(&img);
    auto back = vision::load_mask(photo, "L1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 8u + 60000u);
    EXPECT_EQ(*back, mask);
    // Saving again replaces the mask; a 1 x 1 mask works too.
    ASSERT_TRUE(vision::save_mask(photo, "L1", bitmap(1, 1, 1, 200)));
    // The second mask is far smaller than the first, so leftovers of the old file would show in
    // the comparison.
    EXPECT_EQ(*vision::load_mask(photo, "L1"), bitmap(1, 1, 1, 200));
}

TEST(MaskStore, LoadReducesColourAndRefusesDamagedFiles) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    fs::path side = d / ".halvane";
    // Colour masks from elsewhere come back grey: white stays 255, black stays 0.
    put(side / "IMG.CR3.rgb.mask.png", png_of(2, 1, PNG_FORMAT_RGB, {255, 255, 255, 0, 0, 0}));
    // The expected bytes are width 2, height 1, then one grey byte for each of the two pixels.
    EXPECT_EQ(*vision::load_mask(photo, "rgb"), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 255, 0}));

    EXPECT_EQ(vision::load_mask(photo, "none").error().text(), "No such file or directory (os error 2)");
    put(side / "IMG.CR3.junk.mask.png", Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'});
    EXPECT_FALSE(vision::load_mask(photo, "junk"));
    Bytes cut = png_of(4, 4, PNG_FORMAT_GRAY, Bytes(16, 9));
    // The closing IEND chunk takes 12 bytes, so dropping 20 also damages the chunk before it.
    cut.resize(cut.size() - 20);
    put(side / "IMG.CR3.cut.mask.png", cut);
    EXPECT_FALSE(vision::load_mask(photo, "cut"));

    // A file whose header claims 100000 x 100000 pixels is refused before allocating them.
    Bytes huge = png_of(1, 1, PNG_FORMAT_GRAY, Bytes{0});
    for (int i = 0; i < 2; ++i) {  // IHDR data begins at byte 16: width, then height
        // 100000 is 0x000186A0, written high byte first as PNG stores it.
        huge[16 + 4 * i] = 0x00, huge[17 + 4 * i] = 0x01, huge[18 + 4 * i] = 0x86, huge[19 + 4 * i] = 0xA0;
    }
    // The checksum covers the chunk's four type bytes and its 13 data bytes, 17 in all from byte
    // 12. Without a fresh one the file could be refused as damaged before its size is looked at.
    std::uint32_t crc = crc32(0, huge.data() + 12, 17);
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    put(side / "IMG.CR3.huge.mask.png", huge);
    EXPECT_EQ(vision::load_mask(photo, "huge").error().text(), "bad mask size");
}

// Saves replace the file by rename: a load racing them decodes a whole mask every time.
TEST(MaskStore, LoadRacingSavesNeverSeesATornFile) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    // Seeds 1 and 2 differ in every pixel, so a mixture of both files equals neither. The first
    // saves happen before the reader starts, so it always has a file to find.
    const Bytes a = bitmap(512, 512, 512 * 512, 1), b = bitmap(512, 512, 512 * 512, 2);
    ASSERT_TRUE(vision::save_mask(photo, "L1", a));
    ASSERT_TRUE(vision::save_fill(photo, "L1", a));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, loads{0};
    std::thread reader([&] {
        while (!stop) {
            auto m = vision::load_mask(photo, "L1");
            auto f = vision::load_fill(photo, "L1");
            // A failed load counts as bad too, so a moment without any file would also be caught.
            if (!m || (*m != a && *m != b) || !f || (*f != a && *f != b)) ++bad;
            ++loads;
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(vision::save_mask(photo, "L1", i % 2 ? a : b));
        ASSERT_TRUE(vision::save_fill(photo, "L1", i % 2 ? a : b));
    }
    stop = true;
    reader.join();
    // With no load at all, a count of zero bad ones would prove nothing.
    EXPECT_GT(loads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

TEST(MaskCommands, MasksAndFillsThroughTheRouter) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG_1.CR3").string();
    Bytes mask = bitmap(4, 3, 12);
    EXPECT_EQ(call("save_mask", {{"path", photo}, {"id", "L1"}}, mask), R"({"ok":true})");
    // The reply is the raw mask, header included, not JSON.
    EXPECT_EQ(call("load_mask", {{"path", photo}, {"id", "L1"}}), std::string(mask.begin(), mask.end()));
    // A variant's address is reduced to its photo by the router.
    EXPECT_EQ(call("load_mask", {{"path", photo + "#v2"}, {"id", "L1"}}),
              std::string(mask.begin(), mask.end()));
    // A fill needs no header or size: five arbitrary bytes, with 0 and 255 among them, must come
    // back unchanged.
    Bytes fill = {0, 1, 2, 255, 'x'};
    EXPECT_EQ(call("save_fill", {{"path", photo}, {"id", "F2"}}, fill), R"({"ok":true})");
    EXPECT_TRUE(fs::exists(d / ".halvane/IMG_1.CR3.F2.fill"));
    EXPECT_EQ(call("load_fill", {{"path", photo}, {"id", "F2"}}), std::string(fill.begin(), fill.end()));
    EXPECT_EQ(call("load_fill", {{"path", photo}, {"id", "F3"}}),
              "ERR No such file or directory (os error 2)");
    EXPECT_EQ(call("save_mask", {{"path", photo}, {"id", "L-1"}}, mask), "ERR bad mask id");
    EXPECT_EQ(call("save_fill", {{"path", photo}}, fill), "ERR missing arg 'id'");
    EXPECT_EQ(call("load_mask", {{"id", "L1"}}), "ERR missing arg 'path'");
}
