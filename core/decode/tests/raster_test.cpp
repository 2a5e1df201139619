// Raster decoding: the half-size rule, orientation, alpha, linearisation, metadata and dates,
// on images made here and on the real phone and camera files of the samples folder.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/decode/pack.hpp"
#include "core/decode/raster.hpp"
#include "shim/hv_imageio.h"
#include "shim/resample.hpp"
#include "shim/tests/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hvcore::decode;
using hvfix::Rgb8;

// A 16-bit sRGB code is the index and a 16-bit linear value the result, so both ends must map to
// themselves.
TEST(RasterDecode, LinearTable) {
    const auto& t = srgb_to_linear_table();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[65535], 65535);
    // 32896 is 8-bit 128 widened by 257: 32896 / 65535 = 0.502, and ((0.502 + 0.055) / 1.055)^2.4
    // = 0.2158. Later tests look for the same level in decoded pixels.
    EXPECT_NEAR(t[32896] / 65535.0, 0.2158, 0.0005);
    // The straight segment near black, and monotonic everywhere.
    EXPECT_EQ(t[1000], std::uint16_t(std::round(1000 / 12.92f)));
    // Neighbours may be equal: at a slope of 1 / 12.92 about thirteen codes share one value near
    // black. ASSERT stops at the first drop instead of reporting thousands.
    for (std::size_t i = 1; i < t.size(); ++i) ASSERT_LE(t[i - 1], t[i]) << i;
}

// Only the text after the last dot counts, in either case: a/B.JPG passes, x.jpg.txt and the
// dotless jpg do not.
TEST(RasterDecode, RasterAndImageIoExtensions) {
    struct Case {
        const char* path;
        bool raster, imageio;
    } cases[] = {{"a/B.JPG", true, false}, {"x.jpeg", true, false}, {"x.png", true, false},
                 {"x.Tif", true, false},   {"x.tiff", true, false}, {"x.HEIC", true, true},
                 {"x.heif", true, true},   {"x.hif", true, true},   {"x.avif", true, true},
                 {"x.raf", false, false},  {"jpg", false, false},   {"x.jpg.txt", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(is_raster(c.path), c.raster) << c.path;
        EXPECT_EQ(is_imageio(c.path), c.imageio) << c.path;
    }
}

// Halving needs both the caller's request and an upright width above 4096. At 4097 x 64 the result
// is 2048 x 32, the odd column lost to integer division. The halved flag reports what happened,
// not what was asked.
TEST(RasterDecode, HalfSizeRule) {
    hvtest::TempDir dir;
    struct Case {
        const char* name;
        int w, h, orientation;
        bool half;
        std::uint32_t out_w, out_h;
        bool halved;
    } cases[] = {
        {"6000x4000", 6000, 4000, 1, true, 3000, 2000, true},
        {"6000x4000 full", 6000, 4000, 1, false, 6000, 4000, false},
        {"4000x3000", 4000, 3000, 1, true, 4000, 3000, false},
        // Stored 6000 x 4000, upright 4000 x 6000: its width is below the threshold.
        {"portrait", 6000, 4000, 6, true, 4000, 6000, false},
        {"4097 wide", 4097, 64, 1, true, 2048, 32, true},
        {"4096 wide", 4096, 64, 1, true, 4096, 64, false},
    };
    for (const auto& c : cases) {
        const std::string f = dir / (std::string(c.name) + ".jpg");
        // In a flat picture one sample is as good as another, whatever the turn or the halving, so
        // the middle one can be probed below.
        const auto px = hvfix::solid(c.w, c.h, {128, 128, 128});
        ASSERT_TRUE(hvfix::write_jpeg(f, px, c.w, c.h, 80, hvfix::orientation_exif(c.orientation)));
        auto d = decode_raster(f, c.half);
        ASSERT_TRUE(d.has_value()) << c.name << ": " << d.error().text();
        EXPECT_EQ(d->info.width, c.out_w) << c.name;
        EXPECT_EQ(d->info.height, c.out_h) << c.name;
        // raw_width follows the delivered size: the halved 6000 x 4000 file reports 3000.
        EXPECT_EQ(d->info.raw_width, c.out_w) << c.name;
        EXPECT_EQ(d->info.halved, c.halved) << c.name;
        ASSERT_EQ(d->px.size(), std::size_t(c.out_w) * c.out_h * 3) << c.name;
        // 8-bit 128 is linear 0.2158.
        EXPECT_NEAR(d->px[d->px.size() / 2] / 65535.0, 0.2158, 0.004) << c.name;
    }
}

// One grey picture in five formats must give the same linear level, from 8-bit and 16-bit sources
// alike. Half size is requested, but 48 pixels are far below the threshold and the size stays.
TEST(RasterDecode, EveryFormatToLinear) {
    hvtest::TempDir dir;
    // The date written below names no zone and is read as local time, so the zone is pinned.
    hvtest::ScopedEnv tz("TZ", "UTC");
    const int w = 48, h = 32;
    const auto px = hvfix::solid(w, h, {128, 128, 128});
    std::vector<std::uint16_t> wide(px.size());
    // Times 257 spreads 8 bits over 16 with both ends exact: 255 * 257 = 65535, where times 256
    // would stop at 65280.
    for (std::size_t i = 0; i < px.size(); ++i) wide[i] = std::uint16_t(px[i] * 257);
    ASSERT_TRUE(hvfix::write_jpeg(dir / "g.jpg", px, w, h));
    ASSERT_TRUE(hvfix::write_png(dir / "g.png", w, h, 3, 8, px));
    ASSERT_TRUE(hvfix::write_tiff(dir / "g.tiff", w, h, 16, {}, wide));
    hv_export_meta meta{};
    meta.make = "NIKON CORPORATION";
    meta.model = "NIKON Z 8";
    meta.date = "2024:05:01 10:00:00";
    meta.iso = 800;
    meta.has_gps = 1;
    meta.latitude = -33.5;
    meta.longitude = 151.25;
    // The second argument is 0 for HEIC and 1 for AVIF, and a return of 0 means success.
    ASSERT_EQ(hv_imageio_write((dir / "g.heic").c_str(), 0, wide.data(), w, h, nullptr, 0.9f, 0, &meta), 0);
    ASSERT_EQ(hv_imageio_write((dir / "g.avif").c_str(), 1, wide.data(), w, h, nullptr, 0.9f, 0, &meta), 0);
    for (const char* f : {"g.jpg", "g.png", "g.tiff", "g.heic", "g.avif"}) {
        auto d = decode_raster(dir / f, true);
        ASSERT_TRUE(d.has_value()) << f << ": " << d.error().text();
        EXPECT_EQ(d->info.width, std::uint32_t(w)) << f;
        EXPECT_EQ(d->info.height, std::uint32_t(h)) << f;
        EXPECT_EQ(d->info.kind, "rgb") << f;
        ASSERT_EQ(d->px.size(), std::size_t(w) * h * 3) << f;
        // The green sample of the centre pixel, column 24 of row 16. The tolerance leaves room for
        // lossy coding.
        EXPECT_NEAR(d->px[(16 * w + 24) * 3 + 1] / 65535.0, 0.2158, 0.01) << f;
        auto info = raster_info(dir / f);
        ASSERT_TRUE(info.has_value()) << f;
        EXPECT_EQ(info->width, std::uint32_t(w)) << f;
        // f is a char pointer, so a bare == would compare addresses. Only these two files were
        // given metadata.
        const bool written = std::string(f) == "g.heic" || std::string(f) == "g.avif";
        if (written) {
            // Written by our layer, read back by it: the make table and model stripping apply.
            EXPECT_EQ(info->make, "Nikon") << f;
            EXPECT_EQ(info->model, "Z 8") << f;
            EXPECT_EQ(info->iso, 800) << f;
            EXPECT_EQ(info->timestamp, 1714557600) << f;
            ASSERT_TRUE(info->gps.has_value()) << f;
            EXPECT_NEAR((*info->gps)[0], -33.5, 1e-6) << f;
            EXPECT_NEAR((*info->gps)[1], 151.25, 1e-6) << f;
        }
    }
}

// Orientation 8 sends stored (x, y) to upright (y, 39 - x), so 40 x 20 becomes 20 x 40, and
// raster_dimensions must already report the swapped size.
TEST(RasterDecode, UprightPixelsAndNeutralRecord) {
    hvtest::TempDir dir;
    // Stored 40 x 20 with a white block at stored top-left; orientation 8 puts it bottom-left.
    const auto px = hvfix::image(40, 20, [](int x, int y) { return x < 8 && y < 8 ? Rgb8{255, 255, 255} : Rgb8{0, 0, 0}; });
    const std::string f = dir / "o8.jpg";
    ASSERT_TRUE(hvfix::write_jpeg(f, px, 40, 20, 95, hvfix::orientation_exif(8)));
    auto dims = raster_dimensions(f);
    ASSERT_TRUE(dims.has_value());
    EXPECT_EQ(dims->first, 20u);
    EXPECT_EQ(dims->second, 40u);
    auto d = decode_raster(f, false);
    ASSERT_TRUE(d.has_value());
    const auto at = [&](int x, int y) { return d->px[(std::size_t(y) * d->info.width + x) * 3]; };
    // Upright (2, 37) is stored (2, 2), inside the white block; (17, 2) is stored (37, 17), in the
    // black.
    EXPECT_GT(at(2, 37), 60000);
    EXPECT_LT(at(17, 2), 2000);
    const Info& i = d->info;
    EXPECT_EQ(i.kind, "rgb");
    // The pixels are already turned, so flip must be 0, or a reader that honours it would turn
    // them twice. The unit multipliers and identity entries leave the colours alone in the same
    // way.
    EXPECT_EQ(i.flip, 0);
    EXPECT_EQ(i.cam_mul, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(i.rgb_cam[1][1], 1.0f);
    EXPECT_EQ(i.rgb_cam[0][1], 0.0f);
    EXPECT_FALSE(i.gps.has_value());
    EXPECT_EQ(i.timestamp, 0);
}

// The packed frame as the page reads it: its record's size and a pixel's linear values.
struct Frame {
    std::uint32_t w = 0, h = 0;
    // Borrowed from the packed buffer, which has to outlive the frame.
    const std::uint16_t* px = nullptr;
    std::array<float, 3> at(std::uint32_t x, std::uint32_t y) const {
        const std::uint16_t* p = px + (std::size_t(y) * w + x) * 3;
        return {f16_to_f32(p[0]), f16_to_f32(p[1]), f16_to_f32(p[2])};
    }
};
// A frame is a 4-byte length L, L bytes of JSON, padding, then the pixels. The length is read in
// the machine's own byte order.
Frame read_frame(const hvcore::SharedBytes& b) {
    std::uint32_t L = 0;
    std::memcpy(&L, b.data(), 4);
    const auto rec = hvcore::Json::parse(std::string_view(reinterpret_cast<const char*>(b.data()) + 4, L));
    Frame f;
    f.w = rec.at("width").get<std::uint32_t>();
    f.h = rec.at("height").get<std::uint32_t>();
    // The padding brings the pixels to a multiple of 4: L = 30 takes 2 bytes and they start at 36,
    // L = 32 takes none. The outer % 4 turns a padding of 4 into 0.
    f.px = reinterpret_cast<const std::uint16_t*>(b.data() + 4 + L + (4 - L % 4) % 4);
    // Six bytes are three 16-bit samples. gtest allows ASSERT only in functions that return void,
    // hence EXPECT.
    EXPECT_EQ(b.size(), 4 + L + (4 - L % 4) % 4 + std::size_t(f.w) * f.h * 6);
    return f;
}

// Where stored row 0 and stored column 0 end up, per the EXIF definition of each orientation.
enum Side { top, bottom, left, right };
Side opposite(Side s) { return s == top ? bottom : s == bottom ? top : s == left ? right : left; }

// Three coloured corners and a grey one tell the eight orientations apart, mirrored ones included.
// JPEG and PNG get the orientation as EXIF data, TIFF as a plain number.
TEST(RasterDecode, PackedFramesAreUprightForEveryOrientationAndMatchThePackedSamples) {
    hvtest::TempDir dir;
    const int w = 40, h = 20;
    const Rgb8 red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, grey{128, 128, 128};
    // Marks at stored (0,0), (w-1,0) and (0,h-1), each an 8x8 block.
    const auto px = hvfix::image(w, h, [&](int x, int y) {
        if (x < 8 && y < 8) return red;
        if (x >= w - 8 && y < 8) return green;
        if (x < 8 && y >= h - 8) return blue;
        return grey;
    });
    // row0 and col0 name the upright sides where stored row 0 and column 0 must land. For o = 6
    // they are right and top, so stored (0, 0) appears top right.
    struct Case {
        int o;
        Side row0, col0;
    } cases[] = {{1, top, left}, {2, top, right}, {3, bottom, right}, {4, bottom, left},
                 {5, left, top}, {6, right, top}, {7, right, bottom}, {8, left, bottom}};
    for (const auto& c : cases) {
        const std::string name = "o" + std::to_string(c.o);
        ASSERT_TRUE(hvfix::write_jpeg(dir / (name + ".jpg"), px, w, h, 95, hvfix::orientation_exif(c.o)));
        ASSERT_TRUE(hvfix::write_png(dir / (name + ".png"), w, h, 3, 8, px, {}, hvfix::orientation_exif(c.o)));
        ASSERT_TRUE(hvfix::write_tiff(dir / (name + ".tif"), w, h, 8, px, {}, c.o));
        for (const char* ext : {".jpg", ".png", ".tif"}) {
            const std::string f = name + ext;
            auto packed = raster_packed(dir / f, false);
            ASSERT_TRUE(packed.has_value()) << f << ": " << packed.error().text();
            const Frame fr = read_frame(*packed);
            // Orientations 5 to 8 lay stored rows along a vertical side, so width and height swap.
            const bool turned = c.o >= 5;
            ASSERT_EQ(fr.w, std::uint32_t(turned ? h : w)) << f;
            ASSERT_EQ(fr.h, std::uint32_t(turned ? w : h)) << f;
            // The upright pixel at the corner where sides a and b meet.
            auto corner = [&](Side a, Side b) {
                // Row 0 lands on top or bottom for orientations 1 to 4 but left or right for 5 to
                // 8, so the sides arrive in either order and are sorted first.
                const bool a_vert = a == top || a == bottom;
                const Side v = a_vert ? a : b, hz = a_vert ? b : a;
                // Three pixels in from both edges is inside an 8 x 8 mark, away from JPEG smear at
                // its rim. Right and top in a 20 x 40 frame give (16, 3).
                return fr.at(hz == left ? 3 : fr.w - 4, v == top ? 3 : fr.h - 4);
            };
            auto expect_mark = [&](std::array<float, 3> got, int channel, const std::string& what) {
                for (int k = 0; k < 3; ++k)
                    if (k == channel) EXPECT_GT(got[k], 0.8f) << f << " " << what;
                    else EXPECT_LT(got[k], 0.05f) << f << " " << what;
            };
            expect_mark(corner(c.row0, c.col0), 0, "stored (0,0)");
            expect_mark(corner(c.row0, opposite(c.col0)), 1, "end of stored row 0");
            expect_mark(corner(opposite(c.row0), c.col0), 2, "end of stored column 0");
            // The fourth corner has no mark and must show the plain grey.
            EXPECT_NEAR(corner(opposite(c.row0), opposite(c.col0))[1], 0.2158f, 0.01f) << f;
            // Decoded straight into the frame, the same bytes as the samples packed afterwards.
            auto d = decode_raster(dir / f, false);
            ASSERT_TRUE(d.has_value()) << f;
            // The samples come from a separate decode. The whole buffers are compared, so the JSON
            // record must agree as well as the pixels.
            auto again = pack_parts(d->info, d->px.data(), d->px.size());
            ASSERT_TRUE(again.has_value()) << f;
            EXPECT_TRUE(*packed == *again) << f;
        }
    }

    // Too large for the codec to halve while decoding (PNG), and turned: resampled whole, then
    // written upright into the half-size frame.
    const int bw = 16, bh = 4100;
    // Stored 16 x 4100 with orientation 6 stands 4100 x 16 upright. That width passes 4096, so the
    // frame is 2050 x 8 and the red block shrinks to 4 x 4.
    const auto tall = hvfix::image(bw, bh, [&](int x, int y) { return x < 8 && y < 8 ? red : grey; });
    ASSERT_TRUE(hvfix::write_png(dir / "tall.png", bw, bh, 3, 8, tall, {}, hvfix::orientation_exif(6)));
    auto packed = raster_packed(dir / "tall.png", true);
    ASSERT_TRUE(packed.has_value()) << packed.error().text();
    const Frame fr = read_frame(*packed);
    EXPECT_EQ(fr.w, 2050u);
    EXPECT_EQ(fr.h, 8u);
    EXPECT_GT(fr.at(fr.w - 1, 0)[0], 0.5f);  // stored top-left, now top right
    EXPECT_LT(fr.at(0, 0)[0], 0.3f);
    auto d = decode_raster(dir / "tall.png", true);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->info.halved);
    auto again = pack_parts(d->info, d->px.data(), d->px.size());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*packed == *again);
}

// A half-transparent pixel must show its own colour, not one darkened by alpha: 200 at alpha 128
// stays near 200 * 257 = 51400 instead of falling to about 25800. The samples are still sRGB-coded
// here, not linear.
TEST(RasterDecode, AlphaIsUndone) {
    hvtest::TempDir dir;
    const std::vector<uint8_t> px = {200, 100, 50, 0, 200, 100, 50, 128, 10, 20, 30, 255};
    const std::string f = dir / "a.png";
    ASSERT_TRUE(hvfix::write_png(f, 3, 1, 4, 8, px));
    auto img = open_raster_max(f, 0);
    ASSERT_TRUE(img.has_value());
    // Three pixels of three channels: alpha is gone from the result.
    ASSERT_EQ(img->samples.size(), 9u);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(img->samples[c], 0) << "transparent becomes black";
    // Undoing alpha may round, so 300 allows a little over one 8-bit step of 257. The opaque pixel
    // at the end must be exact.
    EXPECT_NEAR(img->samples[3], 200 * 257, 300);
    EXPECT_NEAR(img->samples[4], 100 * 257, 300);
    EXPECT_NEAR(img->samples[5], 50 * 257, 300);
    EXPECT_EQ(img->samples[6], 10 * 257);
}

TEST(RasterDecode, ErrorsOfTheLayerAndOfTheCodec) {
    hvtest::TempDir dir;
    // The first box claims 24 bytes but the file ends after 15, which must give code 2. The AVIF
    // file is wrong from its first byte and gives code 1.
    hvfix::write_all(dir / "bad.heic", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 1, 2, 3});
    hvfix::write_all(dir / "bad.avif", {'n', 'o', 'p', 'e'});
    // A valid PNG signature, then a header chunk that promises 13 bytes and holds one.
    hvfix::write_all(dir / "bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1});
    hvfix::write_all(dir / "bad.jpg", {'n', 'o', 'p', 'e'});

    const std::string heic = (dir / "bad.heic").string(), avif = (dir / "bad.avif").string();
    auto h = decode_raster(heic, false);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().text(), "cannot read " + heic + " (ImageIO 2)");
    auto a = open_raster_max(avif, 0);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().text(), "cannot read " + avif + " (ImageIO 1)");
    auto ad = raster_dimensions(avif);
    ASSERT_FALSE(ad.has_value());
    EXPECT_EQ(ad.error().text(), "cannot read " + avif + " (ImageIO 1)");

    // JPEG, PNG and TIFF fall back to the codec, whose own message is the error.
    for (const char* f : {"bad.png", "bad.jpg"}) {
        auto r = decode_raster(dir / f, true);
        ASSERT_FALSE(r.has_value()) << f;
        EXPECT_EQ(r.error().text().find("ImageIO"), std::string::npos) << r.error().text();
        EXPECT_FALSE(r.error().text().empty());
    }
    EXPECT_FALSE(raster_info(dir / "bad.heic").has_value());

    // A header claiming 65000 x 65000 pixels is refused before anything that size is allocated.
    ASSERT_TRUE(hvfix::write_jpeg(dir / "tiny.jpg", {1, 2, 3}, 1, 1));
    auto j = hvfix::read_all(dir / "tiny.jpg");
    // Looks for the baseline frame header, marker FF C0, after the two start-of-image bytes. The
    // bound keeps the writes up to i + 8 inside the file.
    for (std::size_t i = 2; i + 9 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) {
            // Two length bytes and one of precision follow the marker, then height at i + 5 and
            // width at i + 7, high byte first: 0xFD * 256 + 0xE8 = 65000.
            j[i + 5] = j[i + 7] = 0xFD;
            j[i + 6] = j[i + 8] = 0xE8;
            break;
        }
    hvfix::write_all(dir / "huge.jpg", j);
    // At three 16-bit samples a pixel this would need about 25 GB.
    auto huge = decode_raster(dir / "huge.jpg", true);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().text(), "image too large: 65000x65000 pixels");
}

TEST(RasterDecode, TriangleHalvingKeepsLevels) {
    // A horizontal ramp halved keeps its mean and stays monotonic.
    const int w = 64, h = 4;
    std::vector<std::uint16_t> src(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) src[(std::size_t(y) * w + x) * 3 + c] = std::uint16_t(x * 1000);
    // On a linear ramp a symmetric filter gives the mean of the source pair away from the edges,
    // whatever its reach: output 10 covers columns 20 and 21 and reads 20500.
    const auto out = hvshim::resample_triangle<3>(src.data(), w, h, w / 2, h / 2);
    ASSERT_EQ(out.size(), std::size_t(w / 2) * (h / 2) * 3);
    double sum = 0;
    for (int x = 0; x < w / 2; ++x) {
        sum += out[std::size_t(x) * 3];
        if (x > 0) {
            EXPECT_GT(out[std::size_t(x) * 3], out[std::size_t(x - 1) * 3]);
        }
    }
    // The mean of 0 to 63 is 31.5. The slack is for the end pixels, where the filter reaches past
    // the picture.
    EXPECT_NEAR(sum / (w / 2), 31.5 * 1000, 300);
    // Interior pixels average their source pair: output x = mean of source 2x and 2x+1.
    EXPECT_NEAR(out[10 * 3], 20.5 * 1000, 1);
}

// The model loses the leading brand word, not the whole make: LEICA CAMERA AG with LEICA Q3 leaves
// Q3. Case is ignored and spare blanks go, while a make such as OM Digital Solutions passes
// unchanged.
TEST(RasterMeta, MakeTableAndModelStripping) {
    struct Case {
        const char* make;
        const char* model;
        const char* want_make;
        const char* want_model;
    } cases[] = {
        {"NIKON CORPORATION", "NIKON Z 8", "Nikon", "Z 8"},
        {"Canon", "Canon EOS R5", "Canon", "EOS R5"},
        {"FUJIFILM", "X-T5", "Fujifilm", "X-T5"},
        {"SONY", "ILCE-7M4", "Sony", "ILCE-7M4"},
        {"OLYMPUS IMAGING CORP.", "E-P3", "Olympus", "E-P3"},
        {"OM Digital Solutions", "OM-1", "OM Digital Solutions", "OM-1"},
        {"Panasonic", "DC-S5", "Panasonic", "DC-S5"},
        {"LEICA CAMERA AG", "LEICA Q3", "Leica", "Q3"},
        {"PENTAX", "PENTAX K-3 Mark III", "Pentax", "K-3 Mark III"},
        {"RICOH IMAGING COMPANY, LTD.", "RICOH GR III", "Ricoh", "GR III"},
        {"Hasselblad", "X2D 100C", "Hasselblad", "X2D 100C"},
        {"SIGMA", "fp L", "Sigma", "fp L"},
        {"samsung", "SM-G930V", "samsung", "SM-G930V"},
        {"Apple", "iPhone 15 Pro", "Apple", "iPhone 15 Pro"},
        // The word must be followed by a blank, and a model that is only the word stays.
        {"Canon", "CanonEOS", "Canon", "CanonEOS"},
        {"Canon", "Canon", "Canon", "Canon"},
        {"canon", "CANON  EOS R6 ", "Canon", "EOS R6"},
        {"", "Model X", "", "Model X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_make(c.make), c.want_make) << c.make;
        EXPECT_EQ(strip_make_from_model(c.make, c.model), c.want_model) << c.make << " / " << c.model;
    }
}

// The text has no zone, so the TZ setting decides the instant: 12:00 on 1 June in Berlin is 10:00
// UTC, 1717236000. A bad format, an impossible date and the hour skipped in spring give 0.
TEST(RasterMeta, LocalTimeRule) {
    hvtest::ScopedEnv tz("TZ", "Europe/Berlin");
    struct Case {
        const char* date;
        std::int64_t want;
    } cases[] = {
        {"2024:06:01 12:00:00", 1717236000},  // summer time, UTC+2
        {"2024:01:15 12:00:00", 1705316400},  // winter time, UTC+1
        {"2024:03:31 02:30:00", 0},           // skipped when the clocks went forward
        {"2024:03:31 01:30:00", 1711845000},  // just before the gap (UTC+1)
        {"2024:10:27 02:30:00", 1729989000},  // occurs twice: the earlier (summer-time) instant
        {"2024:02:30 10:00:00", 0},           // no such day
        {"2024:13:01 10:00:00", 0},
        {"2024:01:01 24:00:00", 0},
        {"2024-01-01 10:00:00", 0},
        {"", 0},
        {"not a date at all!!", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(local_timestamp(c.date), c.want) << c.date;
    // The new zone must take effect at the next call, not one remembered from the loop. In UTC
    // 02:30 occurs once, two hours after the Berlin instant.
    hvtest::ScopedEnv utc("TZ", "UTC");
    EXPECT_EQ(local_timestamp("2024:10:27 02:30:00"), 1729989000 + 2 * 3600);
}

TEST(RasterMeta, FromTheFile) {
    hvtest::TempDir dir;
    hvtest::ScopedEnv tz("TZ", "Europe/Berlin");
    using E = hvfix::Exif;
    // A Fujifilm maker note: film mode Classic Chrome, saturation neutral.
    std::string note = "FUJIFILM";
    // The directory starts at byte 12 of the note: 8 bytes of name plus these 4, low byte first.
    // The explicit lengths matter because a bare literal would end at its first zero byte.
    note += std::string("\x0c\x00\x00\x00", 4);
    note += std::string("\x02\x00", 2);
    // An entry is tag, type 3, count 1 and the value in place. Tag 0x1003 holds 0 here, and 0x1401
    // on the next line holds 0x0600, which must come out as Classic Chrome.
    note += std::string("\x03\x10\x03\x00\x01\x00\x00\x00\x00\x00\x00\x00", 12);
    note += std::string("\x01\x14\x03\x00\x01\x00\x00\x00\x00\x06\x00\x00", 12);
    note += std::string(4, '\0');
    // The blanks after the make and around the lens name are there to be trimmed, and the time
    // falls in the hour that Berlin has twice that day.
    const auto exif = E().ascii(E::ifd0, 0x010F, "FUJIFILM ")
                          .ascii(E::ifd0, 0x0110, "X-T5")
                          .rationals(E::exif, 0x829A, {{1, 500}})
                          .rationals(E::exif, 0x829D, {{56, 10}})
                          .short1(E::exif, 0x8827, 125)
                          .ascii(E::exif, 0x9003, "2024:10:27 02:30:00")
                          .rationals(E::exif, 0x920A, {{23, 1}})
                          .ascii(E::exif, 0xA434, " XF23mmF1.4 R LM WR ")
                          .ascii(E::exif, 0x927C, note)
                          .ascii(E::gps, 0x0001, "N")
                          .rationals(E::gps, 0x0002, {{52, 1}, {31, 1}, {0, 1}})
                          .ascii(E::gps, 0x0003, "E")
                          .rationals(E::gps, 0x0004, {{13, 1}, {24, 1}, {0, 1}})
                          .rationals(E::gps, 0x0006, {{34, 1}})
                          .bytes();
    const std::string f = dir / "fuji.jpg";
    ASSERT_TRUE(hvfix::write_jpeg(f, hvfix::solid(32, 24, {90, 90, 90}), 32, 24, 90, exif));

    auto d = decode_raster(f, false);
    ASSERT_TRUE(d.has_value());
    const Info& i = d->info;
    EXPECT_EQ(i.make, "Fujifilm");
    EXPECT_EQ(i.model, "X-T5");
    EXPECT_EQ(i.lens, "XF23mmF1.4 R LM WR");
    EXPECT_FLOAT_EQ(i.shutter, 1.0f / 500);
    EXPECT_FLOAT_EQ(i.aperture, 5.6f);
    EXPECT_FLOAT_EQ(i.iso, 125);
    EXPECT_FLOAT_EQ(i.focal_len, 23);
    EXPECT_EQ(i.timestamp, 1729989000);
    ASSERT_TRUE(i.gps.has_value());
    // Degrees and minutes become one number: 52 + 31 / 60 = 52.5167 and 13 + 24 / 60 = 13.4,
    // positive for N and E.
    EXPECT_NEAR((*i.gps)[0], 52 + 31 / 60.0, 1e-9);
    EXPECT_NEAR((*i.gps)[1], 13.4, 1e-9);
    EXPECT_EQ((*i.gps)[2], 34);
    // A packed frame never carries the look; the info record does.
    EXPECT_FALSE(i.look.has_value());
    auto info = raster_info(f);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->look, std::optional<std::string>("Classic Chrome"));
    EXPECT_EQ(info->width, 32u);
    EXPECT_EQ(info->dr_ev, 0);

    // GPS at exactly (0, 0) is no position.
    const auto zero = E().ascii(E::gps, 0x0001, "N").rationals(E::gps, 0x0002, {{0, 1}, {0, 1}, {0, 1}})
                          .ascii(E::gps, 0x0003, "E").rationals(E::gps, 0x0004, {{0, 1}, {0, 1}, {0, 1}}).bytes();
    ASSERT_TRUE(hvfix::write_jpeg(dir / "zero.jpg", hvfix::solid(8, 8, {1, 1, 1}), 8, 8, 90, zero));
    // raster_meta fills a record the caller has set up, here the defaults for the size.
    Info z = raster_defaults(8, 8);
    raster_meta(dir / "zero.jpg", z);
    EXPECT_FALSE(z.gps.has_value());
    // An unreadable file leaves the record as it was.
    Info keep = raster_defaults(1, 1);
    keep.make = "kept";
    raster_meta(dir / "missing.jpg", keep);
    EXPECT_EQ(keep.make, "kept");
}

fs::path sample(const char* name) { return fs::path(HV_SAMPLES_DIR) / name; }

TEST(RasterSamples, RecordsOfRealFiles) {
    // The decode at the end needs this file without a further check; the other samples may be
    // missing one by one.
    if (!fs::exists(sample("olympus-e-p3.jpg"))) GTEST_SKIP() << "samples folder missing";
    hvtest::ScopedEnv tz("TZ", "UTC");
    // Sizes are upright. A timestamp of -1 asks only for a lower bound, and 0 means no date, as in
    // the AVIF sample.
    struct Case {
        const char* file;
        std::uint32_t w, h;
        const char* make;
        const char* model;
        std::int64_t timestamp;
        bool gps;
    } cases[] = {
        {"olympus-e-p3.jpg", 4032, 3024, "Olympus", "E-P3", 1408799143, false},
        {"canon-powershot-sx60-hs.jpg", 1536, 2048, "Canon", "PowerShot SX60 HS", 1423522064, false},
        {"samsung-galaxy-s7.jpg", 3024, 4032, "samsung", "SM-G930V", 1523384883, true},
        {"apple-iphone-7-plus.heic", 3024, 4032, "Apple", "iPhone 7 Plus", -1, true},
        {"avif-yuv420-8bit-2048x858.avif", 2048, 858, "", "", 0, false},
    };
    for (const auto& c : cases) {
        if (!fs::exists(sample(c.file))) continue;
        auto info = raster_info(sample(c.file));
        ASSERT_TRUE(info.has_value()) << c.file << ": " << info.error().text();
        EXPECT_EQ(info->width, c.w) << c.file;
        EXPECT_EQ(info->height, c.h) << c.file;
        EXPECT_EQ(info->make, c.make) << c.file;
        EXPECT_EQ(info->model, c.model) << c.file;
        if (c.timestamp >= 0) {
            EXPECT_EQ(info->timestamp, c.timestamp) << c.file;
        } else {
            EXPECT_GT(info->timestamp, 1400000000) << c.file;
        }
        EXPECT_EQ(info->gps.has_value(), c.gps) << c.file;
    }
    // The largest sample at half size is below the threshold: full size, not halved.
    auto d = decode_raster(sample("olympus-e-p3.jpg"), true);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->info.width, 4032u);
    EXPECT_FALSE(d->info.halved);
}

}  // namespace
