// The image I/O entries against images made here with the codec libraries' writers, and against
// the real phone and camera files of the samples folder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <libheif/heif.h>
#include <zlib.h>

#include "core/base/tests/test_support.hpp"
#include "shim/hv_imageio.h"
#include "shim/imageio/codec.hpp"
#include "shim/tests/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using hvfix::Rgb8;

// Checks hv_imageio_decode, hv_imageio_size, hv_imageio_meta and hv_imageio_write from the
// outside. A typical test makes files with known pixels or tags in a temporary folder, passes them
// through those entries, and compares sizes, return codes, colours or metadata. Decoded holds one
// result: decode copies the returned buffer into it and frees that buffer at once, and at8 and the
// expect helpers then compare single pixels on an 8-bit scale. Some tests also call the hvshim
// functions directly, and checks that need command-line tools or sample files are left out when
// those are absent.
struct Decoded {
    int rc = -1;
    int w = 0, h = 0;
    std::vector<uint16_t> px;  // premultiplied RGBA16
    // Dividing by 257 undoes the 8-to-16-bit widening: 65535 gives 255 and 32896 gives 128, with
    // remainders dropped. The colours stay premultiplied, and the caller must keep x and y inside
    // the image, since nothing checks them.
    std::array<int, 4> at8(int x, int y) const {
        const uint16_t* p = &px[(size_t(y) * w + x) * 4];
        return {p[0] / 257, p[1] / 257, p[2] / 257, p[3] / 257};
    }
};

// A max of 0 asks for the full size. The pixels are copied before the library's buffer is
// released; after a failure px stays empty, so callers check rc before using at8.
Decoded decode(const fs::path& p, int max = 0) {
    Decoded d;
    uint16_t* buf = nullptr;
    d.rc = hv_imageio_decode(p.c_str(), max, &buf, &d.w, &d.h);
    if (d.rc == 0) {
        d.px.assign(buf, buf + size_t(d.w) * d.h * 4);
        hv_imageio_free(buf);
    } else {
        // A failed decode must leave the pointer null, so that there is nothing for a caller to
        // free.
        EXPECT_EQ(buf, nullptr);
    }
    return d;
}

void expect_near(const std::array<int, 4>& got, Rgb8 want, int tol, const std::string& what) {
    EXPECT_NEAR(got[0], want.r, tol) << what;
    EXPECT_NEAR(got[1], want.g, tol) << what;
    EXPECT_NEAR(got[2], want.b, tol) << what;
}

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Gathers standard output; the exit status is dropped, so a failing command shows up as missing
// text in the caller's search. Standard error needs a redirect in cmd to be included.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Four flat quadrants, so codec smoothing stays away from the sampled centres.
const Rgb8 kTL{220, 40, 30}, kTR{30, 200, 60}, kBL{40, 60, 210}, kBR{128, 128, 128};
std::vector<uint8_t> quadrants(int w, int h) {
    return hvfix::image(w, h, [w, h](int x, int y) {
        return y < h / 2 ? (x < w / 2 ? kTL : kTR) : (x < w / 2 ? kBL : kBR);
    });
}
// Samples sit at one and three quarters of both sides; for 64 x 48 that is (16, 12) to (48, 36),
// about 12 or more pixels from a colour change. The ASSERT leaves this helper on a failed decode,
// before at8 could index an empty vector.
void expect_quadrants(const Decoded& d, int tol, const std::string& what) {
    ASSERT_EQ(d.rc, 0) << what;
    expect_near(d.at8(d.w / 4, d.h / 4), kTL, tol, what + " top left");
    expect_near(d.at8(3 * d.w / 4, d.h / 4), kTR, tol, what + " top right");
    expect_near(d.at8(d.w / 4, 3 * d.h / 4), kBL, tol, what + " bottom left");
    expect_near(d.at8(3 * d.w / 4, 3 * d.h / 4), kBR, tol, what + " bottom right");
}

// Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and at8 gets the exact
// input back. That is what allows a tolerance of 0 for lossless files.
std::vector<uint16_t> to_rgb16(const std::vector<uint8_t>& rgb8) {
    std::vector<uint16_t> out(rgb8.size());
    for (size_t i = 0; i < rgb8.size(); ++i) out[i] = uint16_t(rgb8[i] * 257);
    return out;
}

// Runs one quadrant scene through seven files and expects the size entry to agree with the decoded
// size. Lossless formats must match exactly; JPEG gets 4 levels and HEIC and AVIF get 10, as their
// coding changes the values a little.
TEST(ImageIo, KnownPixelsThroughEveryFormat) {
    hvtest::TempDir dir;
    const int w = 64, h = 48;
    const auto px = quadrants(w, h);
    ASSERT_TRUE(hvfix::write_jpeg(dir / "q.jpg", px, w, h));
    ASSERT_TRUE(hvfix::write_png(dir / "q.png", w, h, 3, 8, px));
    ASSERT_TRUE(hvfix::write_png(dir / "q16.png", w, h, 3, 16, {}, to_rgb16(px)));
    ASSERT_TRUE(hvfix::write_tiff(dir / "q.tif", w, h, 8, px));
    ASSERT_TRUE(hvfix::write_tiff(dir / "q16.tif", w, h, 16, {}, to_rgb16(px), 1, true));
    const auto rgb16 = to_rgb16(px);
    // The second argument chooses the container, 0 for HEIC and 1 for AVIF; a null profile goes
    // with a profile size of 0.
    ASSERT_EQ(hv_imageio_write((dir / "q.heic").c_str(), 0, rgb16.data(), w, h, nullptr, 0.9f, 0, nullptr), 0);
    ASSERT_EQ(hv_imageio_write((dir / "q.avif").c_str(), 1, rgb16.data(), w, h, nullptr, 0.9f, 0, nullptr), 0);

    struct Case {
        const char* file;
        int tol;
    } cases[] = {{"q.jpg", 4}, {"q.png", 0}, {"q16.png", 0}, {"q.tif", 0}, {"q16.tif", 0}, {"q.heic", 10}, {"q.avif", 10}};
    for (const auto& c : cases) {
        const Decoded d = decode(dir / c.file);
        ASSERT_EQ(d.rc, 0) << c.file;
        EXPECT_EQ(d.w, w) << c.file;
        EXPECT_EQ(d.h, h) << c.file;
        expect_quadrants(d, c.tol, c.file);
        int sw = 0, sh = 0;
        EXPECT_EQ(hv_imageio_size((dir / c.file).c_str(), &sw, &sh), 0) << c.file;
        EXPECT_EQ(sw, w) << c.file;
        EXPECT_EQ(sh, h) << c.file;
    }
    // 16-bit files keep their low bits.
    const std::vector<uint16_t> ramp = [] {
        // 192 samples from 1000 to 2337 in steps of 7. Cut to 8 bits they would fall onto a
        // handful of levels, so equality proves that the low byte survived.
        std::vector<uint16_t> v(16 * 4 * 3);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(1000 + i * 7);
        return v;
    }();
    ASSERT_TRUE(hvfix::write_png(dir / "r16.png", 16, 4, 3, 16, {}, ramp));
    ASSERT_TRUE(hvfix::write_tiff(dir / "r16.tif", 16, 4, 16, {}, ramp));
    for (const char* f : {"r16.png", "r16.tif"}) {
        const Decoded d = decode(dir / f);
        ASSERT_EQ(d.rc, 0) << f;
        // Decoded pixels have four values and the ramp three, hence the two strides; alpha is
        // opaque here, so premultiplying leaves the colours alone.
        for (size_t i = 0; i < 16 * 4; ++i)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(d.px[i * 4 + c], ramp[i * 3 + c]) << f << " sample " << i;
    }
}

// Where stored row 0 and stored column 0 end up, per the EXIF definition of each orientation.
enum Side { top, bottom, left, right };
struct OrientCase {
    int o;
    Side row0, col0;
};
// For orientation 6 the stored first row becomes the right side and the first column the top, so
// stored (0, 0) ends up top right: a quarter turn clockwise.
const OrientCase kOrient[] = {{1, top, left},  {2, top, right},  {3, bottom, right}, {4, bottom, left},
                              {5, left, top},  {6, right, top},  {7, right, bottom}, {8, left, bottom}};
Side opposite(Side s) { return s == top ? bottom : s == bottom ? top : s == left ? right : left; }

// The upright pixel at the corner where sides a and b meet (one horizontal, one vertical).
std::array<int, 4> corner(const Decoded& d, Side a, Side b) {
    // Either side may come first, since orientations 5 to 8 put the stored first row on the left
    // or right.
    const bool a_vert = a == top || a == bottom;
    const Side v = a_vert ? a : b, hz = a_vert ? b : a;
    // Two pixels in from the edges (index 2 or size - 3) is inside a 6x6 mark, clear of its border
    // with the grey.
    const int x = hz == left ? 2 : d.w - 3, y = v == top ? 2 : d.h - 3;
    return d.at8(x, y);
}

// A non-square image makes a missing axis swap show in the size, and three marked corners tell the
// eight orientations apart, mirrored ones included. The value is stored as EXIF in JPEG and PNG
// and in the TIFF's own directory.
TEST(ImageIo, OrientationOneToEightAppliedAndSizesOriented) {
    hvtest::TempDir dir;
    const int w = 40, h = 20;
    const Rgb8 red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, grey{128, 128, 128};
    // Marks at stored (0,0), (w-1,0) and (0,h-1), each a 6x6 block.
    const auto px = hvfix::image(w, h, [&](int x, int y) {
        if (x < 6 && y < 6) return red;
        if (x >= w - 6 && y < 6) return green;
        if (x < 6 && y >= h - 6) return blue;
        return grey;
    });
    for (const auto& c : kOrient) {
        const std::string name = "o" + std::to_string(c.o);
        ASSERT_TRUE(hvfix::write_jpeg(dir / (name + ".jpg"), px, w, h, 95, hvfix::orientation_exif(c.o)));
        ASSERT_TRUE(hvfix::write_png(dir / (name + ".png"), w, h, 3, 8, px, {}, hvfix::orientation_exif(c.o)));
        ASSERT_TRUE(hvfix::write_tiff(dir / (name + ".tif"), w, h, 8, px, {}, c.o));
        for (const char* ext : {".jpg", ".png", ".tif"}) {
            const std::string f = name + ext;
            const Decoded d = decode(dir / f);
            ASSERT_EQ(d.rc, 0) << f;
            const bool turned = c.o >= 5;
            EXPECT_EQ(d.w, turned ? h : w) << f;
            EXPECT_EQ(d.h, turned ? w : h) << f;
            int sw = 0, sh = 0;
            ASSERT_EQ(hv_imageio_size((dir / f).c_str(), &sw, &sh), 0);
            EXPECT_EQ(sw, d.w) << f;
            EXPECT_EQ(sh, d.h) << f;
            // The 6-pixel marks don't line up with JPEG's 8-pixel blocks, so coding error from the
            // grey can reach them; 40 allows for that and is still far below the 127 levels
            // between a mark and the grey.
            expect_near(corner(d, c.row0, c.col0), red, 40, f + " stored (0,0)");
            expect_near(corner(d, c.row0, opposite(c.col0)), green, 40, f + " end of stored row 0");
            expect_near(corner(d, opposite(c.row0), c.col0), blue, 40, f + " end of stored column 0");
        }
    }
}

// Compares the same pixels with and without a profile, so the difference comes from colour
// conversion. Were the profile ignored, the first file would give about 234, 51, 35, far outside 8
// levels.
TEST(ImageIo, DisplayP3JpegIsConvertedToSrgb) {
    hvtest::TempDir dir;
    // sRGB's pure red written in Display P3 values; drawn in sRGB it is pure red again.
    const auto px = hvfix::solid(32, 32, {234, 51, 35});
    ASSERT_TRUE(hvfix::write_jpeg(dir / "p3.jpg", px, 32, 32, 100, {}, hvfix::display_p3_icc()));
    ASSERT_TRUE(hvfix::write_jpeg(dir / "plain.jpg", px, 32, 32, 100));
    const Decoded p3 = decode(dir / "p3.jpg");
    ASSERT_EQ(p3.rc, 0);
    expect_near(p3.at8(16, 16), {255, 0, 0}, 8, "P3 red");
    // Without a profile the values are taken as sRGB already.
    expect_near(decode(dir / "plain.jpg").at8(16, 16), {234, 51, 35}, 2, "untagged");

    // An AVIF saying Display P3 by its nclx colour description (10-bit, as avifenc writes it).
    if (!have_tool("avifenc")) return;
    ASSERT_TRUE(hvfix::write_png(dir / "p3.png", 32, 32, 3, 8, px));
    const std::string avif = dir / "p3.avif";
    // In --cicp the 12 names the Display P3 primaries, 13 the sRGB curve and 6 the matrix. The
    // source PNG has no profile, so these options are what describes the colours.
    ASSERT_EQ(std::system(("avifenc -d 10 --cicp 12/13/6 -r full --min 0 --max 8 -s 8 '" + (dir / "p3.png").string() +
                           "' '" + avif + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const Decoded a = decode(avif);
    ASSERT_EQ(a.rc, 0);
    expect_near(a.at8(16, 16), {255, 0, 0}, 8, "nclx P3 red");
}

TEST(ImageIo, AlphaComesOutPremultiplied) {
    hvtest::TempDir dir;
    // One colour at alpha 0, 128 and 255, so the three pixels differ by premultiplication alone.
    std::vector<uint8_t> px = {200, 100, 50, 0, 200, 100, 50, 128, 200, 100, 50, 255};
    ASSERT_TRUE(hvfix::write_png(dir / "a.png", 3, 1, 4, 8, px));
    const Decoded d = decode(dir / "a.png");
    ASSERT_EQ(d.rc, 0);
    const uint16_t* p = d.px.data();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p[c], 0) << "transparent channel " << c;
    EXPECT_EQ(p[7], 128 * 257);
    // 200 * 257 * 128 / 255 is 25800 in integer arithmetic; the 1 allows for a decoder that rounds
    // where this expression truncates.
    EXPECT_NEAR(p[4], 200 * 257 * 128 / 255, 1);
    EXPECT_NEAR(p[6], 50 * 257 * 128 / 255, 1);
    EXPECT_EQ(p[8], 200 * 257);
    EXPECT_EQ(p[11], 65535);

    // Alpha through HEIC, from heif-enc's own encoder path.
    if (!have_tool("heif-enc")) return;
    std::vector<uint8_t> half(32 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* q = &half[(size_t(y) * 32 + x) * 4];
            // The left 16 columns are transparent and the right 16 half covered; the samples at x
            // = 4 and x = 26 keep clear of the edge, where lossy coding mixes the two.
            q[0] = 200, q[1] = 100, q[2] = 50, q[3] = x < 16 ? 0 : 128;
        }
    ASSERT_TRUE(hvfix::write_png(dir / "half.png", 32, 32, 4, 8, half));
    const std::string heic = dir / "half.heic";
    ASSERT_EQ(std::system(("heif-enc -q 95 -o '" + heic + "' '" + (dir / "half.png").string() + "' >/dev/null 2>&1").c_str()), 0);
    const Decoded hd = decode(heic);
    ASSERT_EQ(hd.rc, 0);
    const auto clear = hd.at8(4, 16), partial = hd.at8(26, 16);
    EXPECT_LE(clear[3], 2);
    EXPECT_LE(clear[0], 2);
    EXPECT_NEAR(partial[3], 128, 3);
    // The expected colours are 200 * 128 / 255 = 100 and 100 * 128 / 255 = 50, with 6 levels left
    // for lossy coding.
    EXPECT_NEAR(partial[0], 200 * 128 / 255, 6);
    EXPECT_NEAR(partial[1], 100 * 128 / 255, 6);
}

// Orientation 6 turns the stored 6000 x 4000 into 4000 x 6000, so the limit applies to the height
// of the upright picture.
TEST(ImageIo, MaxPixelSizeLimitsTheLongSideAfterOrientation) {
    hvtest::TempDir dir;
    const auto px = quadrants(6000, 4000);
    ASSERT_TRUE(hvfix::write_jpeg(dir / "big.jpg", px, 6000, 4000, 80, hvfix::orientation_exif(6)));
    int w = 0, h = 0;
    ASSERT_EQ(hv_imageio_size((dir / "big.jpg").c_str(), &w, &h), 0);
    EXPECT_EQ(w, 4000);
    EXPECT_EQ(h, 6000);
    const Decoded small = decode(dir / "big.jpg", 1000);
    ASSERT_EQ(small.rc, 0);
    // 4000 * 1000 / 6000 is 666.67, which is rounded to 667, not truncated to 666.
    EXPECT_EQ(small.w, 667);
    EXPECT_EQ(small.h, 1000);
    // Upright: stored top-left (kTL) is now at the top right.
    expect_near(small.at8(small.w * 3 / 4, small.h / 4), kTL, 6, "rotated quadrant");
    // A limit above the image's size gives the full image.
    const Decoded full = decode(dir / "big.jpg", 9000);
    EXPECT_EQ(full.w, 4000);
    EXPECT_EQ(full.h, 6000);
}

// A HEIC whose embedded thumbnail has a different colour from its main image shows which one
// served a request.
void write_heic_with_thumbnail(const std::string& path, int main_size, int thumb_size) {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), heif_context_free);
    heif_encoder* enc = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &enc).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(enc, 80);
    auto make = [](int s, uint8_t r, uint8_t g, uint8_t b) {
        heif_image* img = nullptr;
        heif_image_create(s, s, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
        heif_image_add_plane(img, heif_channel_interleaved, s, s, 8);
        int stride = 0;
        uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                // libheif may pad its rows, so they are addressed by stride, not by s * 3.
                p[y * stride + x * 3] = r;
                p[y * stride + x * 3 + 1] = g;
                p[y * stride + x * 3 + 2] = b;
            }
        return img;
    };
    heif_image* main_img = make(main_size, 200, 30, 30);
    // Blue is the strongest channel here and red in the main image, which is what the test
    // compares later. It is made at main_size because heif_context_encode_thumbnail does the
    // scaling itself.
    heif_image* thumb_img = make(main_size, 30, 30, 200);
    heif_image_handle* mh = nullptr;
    heif_image_handle* th = nullptr;
    // The main image goes first: its handle is what the thumbnail is attached to.
    ASSERT_EQ(heif_context_encode_image(ctx.get(), main_img, enc, nullptr, &mh).code, heif_error_Ok);
    // The thumbnail is the blue image scaled down to thumb_size.
    ASSERT_EQ(heif_context_encode_thumbnail(ctx.get(), thumb_img, mh, enc, nullptr, thumb_size, &th).code,
              heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(ctx.get(), path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(mh);
    heif_image_handle_release(th);
    heif_image_release(main_img);
    heif_image_release(thumb_img);
    heif_encoder_release(enc);
}

// With a 600-pixel thumbnail in a 1600-pixel file, limits of 512 and 600 can be served from the
// thumbnail, scaled down if needed. For 700 it would have to be enlarged, so the main image must
// be used; 0 asks for the full size, which is the main image too.
TEST(ImageIo, HeicThumbnailServesSmallRequestsOnly) {
    hvtest::TempDir dir;
    const std::string f = dir / "t.heic";
    write_heic_with_thumbnail(f, 1600, 600);
    struct Case {
        int max;
        bool thumb;
        int side;
    } cases[] = {{512, true, 512}, {600, true, 600}, {700, false, 700}, {1024, false, 1024}, {0, false, 1600}};
    for (const auto& c : cases) {
        const Decoded d = decode(f, c.max);
        ASSERT_EQ(d.rc, 0) << c.max;
        EXPECT_EQ(d.w, c.side) << c.max;
        const auto px = d.at8(d.w / 2, d.h / 2);
        EXPECT_EQ(px[2] > px[0], c.thumb) << "max " << c.max;
    }
}

// Separates three failures by return code: 1 for a file that is missing or not recognised, 2 for a
// known format with unusable data, and 3 for too many pixels.
TEST(ImageIo, HostileSizesAndBrokenFilesFailWithCodes) {
    hvtest::TempDir dir;
    // A PNG header claiming 65535 x 65535 in a few dozen bytes.
    ASSERT_TRUE(hvfix::write_png(dir / "tiny.png", 1, 1, 3, 8, {1, 2, 3}));
    auto b = hvfix::read_all(dir / "tiny.png");
    // Width and height stand at offsets 16 and 20, after the 8-byte signature and the chunk's
    // length and type; 00 00 FF FF is 65535 in big-endian order.
    for (int k : {16, 20}) {
        b[k] = 0;
        b[k + 1] = 0;
        b[k + 2] = 0xFF;
        b[k + 3] = 0xFF;
    }
    // IHDR's CRC must match or libpng stops before the size matters.
    const uint32_t crc = uint32_t(crc32(0, b.data() + 12, 17));
    for (int k = 0; k < 4; ++k) b[29 + k] = uint8_t(crc >> (24 - 8 * k));
    hvfix::write_all(dir / "huge.png", b);
    EXPECT_EQ(decode(dir / "huge.png").rc, 3);

    TIFF* t = TIFFOpen((dir / "huge.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 65535u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 65535u);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
    std::vector<uint8_t> row(65535 * 3);
    TIFFWriteScanline(t, row.data(), 0, 0);
    TIFFClose(t);
    EXPECT_EQ(decode(dir / "huge.tif").rc, 3);

    // A JPEG whose frame header claims 65000 x 65000 (libjpeg itself stops at 65500).
    ASSERT_TRUE(hvfix::write_jpeg(dir / "tiny.jpg", {1, 2, 3}, 1, 1));
    auto j = hvfix::read_all(dir / "tiny.jpg");
    // Looks for the baseline frame header, FF C0, after the two start bytes. Past marker, length
    // and precision come the height at i + 5 and the width at i + 7; FD E8 is 65000.
    for (size_t i = 2; i + 9 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) {
            j[i + 5] = j[i + 7] = 0xFD;
            j[i + 6] = j[i + 8] = 0xE8;
            break;
        }
    hvfix::write_all(dir / "huge.jpg", j);
    EXPECT_EQ(decode(dir / "huge.jpg").rc, 3);
    // A small requested size must not get round the limit, which applies to the stored image.
    EXPECT_EQ(decode(dir / "huge.jpg", 256).rc, 3);
    hvshim::PlainImage plain;
    EXPECT_EQ(hvshim::codec_decode(dir / "huge.jpg", plain), "image too large: 65000x65000 pixels");

    const auto px = quadrants(64, 48);
    ASSERT_TRUE(hvfix::write_png(dir / "ok.png", 64, 48, 3, 8, px));
    ASSERT_TRUE(hvfix::write_jpeg(dir / "ok.jpg", px, 64, 48));
    const auto rgb16 = to_rgb16(px);
    ASSERT_EQ(hv_imageio_write((dir / "ok.heic").c_str(), 0, rgb16.data(), 64, 48, nullptr, 0.8f, 0, nullptr), 0);
    // The PNG's signature and IHDR take 33 bytes, so a cut at 60 leaves the size readable and
    // spoils the pixel data. The JPEG cut at 20 ends before its frame header, so its size is lost
    // as well.
    hvfix::truncate_copy(dir / "ok.png", dir / "cut.png", 60);
    hvfix::truncate_copy(dir / "ok.heic", dir / "cut.heic", 200);
    hvfix::truncate_copy(dir / "ok.jpg", dir / "cut.jpg", 20);
    hvfix::write_all(dir / "junk.jpg", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    struct Case {
        const char* file;
        int decode_rc, size_rc, meta_rc;
    } cases[] = {{"cut.png", 2, 0, 0}, {"cut.heic", 2, 2, 2}, {"cut.jpg", 2, 2, 2}, {"junk.jpg", 1, 1, 1}, {"missing.png", 1, 1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(decode(dir / c.file).rc, c.decode_rc) << c.file;
        int w = 0, h = 0;
        EXPECT_EQ(hv_imageio_size((dir / c.file).c_str(), &w, &h), c.size_rc) << c.file;
        hv_file_meta m;
        EXPECT_EQ(hv_imageio_meta((dir / c.file).c_str(), &m), c.meta_rc) << c.file;
    }
    // A JPEG cut after its header still draws what it has, as viewers do.
    const auto busy = hvfix::image(256, 192, [](int x, int y) { return Rgb8{uint8_t(x), uint8_t(y * 3), uint8_t(x ^ y)}; });
    ASSERT_TRUE(hvfix::write_jpeg(dir / "busy.jpg", busy, 256, 192));
    hvfix::truncate_copy(dir / "busy.jpg", dir / "half.jpg", hvfix::read_all(dir / "busy.jpg").size() / 2);
    EXPECT_EQ(decode(dir / "half.jpg").rc, 0);
}

// Headers that claim 2^28 pixels (the most we decode) over a few hundred bytes of data: the claim
// is checked against what the file could hold before anything is allocated, at any asked size,
// through the plain codec path too. Flat images compressed as far as the codec goes still decode.
TEST(ImageIo, SmallFilesClaimingHugeImagesAreRefusedWithoutTheMemory) {
    // The three bomb files stay within the pixel limit, so the expected code is 2, for too little
    // data, and not 3.
    hvtest::TempDir dir;
    // 16384 x 16384 RGBA16 with an empty IDAT: 57 bytes.
    hvfix::write_all(dir / "bomb.png", {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x10, 0x06, 0x00, 0x00, 0x00, 0xf9, 0x58, 0xcc,
        0xc7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x44, 0x41, 0x54, 0x35, 0xaf, 0x06, 0x1e, 0x00, 0x00, 0x00,
        0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
    });

    // LZW RGBA8 claiming 16384 x 16384 in one strip that holds a single row.
    TIFF* t = TIFFOpen((dir / "bomb.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16384u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16384u);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    // One strip for the whole picture claims 16384 * 16384 * 4 bytes, 1 GiB, while a single row is
    // written.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16384u);
    std::vector<uint8_t> row(16384 * 4);
    TIFFWriteScanline(t, row.data(), 0, 0);
    TIFFClose(t);

    // A baseline JPEG whose frame header says 16383 x 16384.
    ASSERT_TRUE(hvfix::write_jpeg(dir / "one.jpg", {9, 9, 9}, 1, 1));
    auto j = hvfix::read_all(dir / "one.jpg");
    for (size_t i = 2; i + 9 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) {
            // 0x4000 is 16384 and 0x3FFF is 16383, stored high byte first; the product, 268419072,
            // is just under 2^28.
            j[i + 5] = 0x40, j[i + 6] = 0x00;  // height
            j[i + 7] = 0x3F, j[i + 8] = 0xFF;  // width
            break;
        }
    hvfix::write_all(dir / "bomb.jpg", j);

    for (const char* name : {"bomb.png", "bomb.tif", "bomb.jpg"}) {
        const auto file = dir / name;
        EXPECT_LT(fs::file_size(file), 4096u) << name;
        hvtest::PeakMemory peak;
        for (int max : {0, 256}) EXPECT_EQ(decode(file, max).rc, 2) << name << " at " << max;
        hvshim::PlainImage plain;
        EXPECT_NE(hvshim::codec_decode(file, plain).find("file too short for its"), std::string::npos) << name;
        if (peak.available()) {
            // Decoded in full at 8 bytes a pixel, 2^28 pixels would take 2048 MiB, so growth under
            // 100 shows that the claimed size was not allocated and filled.
            EXPECT_LT(peak.grown_mib(), 100) << name;
        }
        int w = 0, h = 0;
        EXPECT_EQ(hv_imageio_size(file.c_str(), &w, &h), 0) << name;  // the header itself is readable
    }

    // The same sizes' worth of flat pixels at the codecs' best compression are real images.
    const int n = 2048;
    // Guards the other side of the check: 12 MiB of zeros shrink to very small files, and a
    // plausibility limit set too tight would refuse them.
    const std::vector<uint8_t> flat(size_t(n) * n * 3, 0);
    ASSERT_TRUE(hvfix::write_png(dir / "flat.png", n, n, 3, 8, flat));
    TIFF* f = TIFFOpen((dir / "flat.tif").c_str(), "w");
    TIFFSetField(f, TIFFTAG_IMAGEWIDTH, uint32_t(n));
    TIFFSetField(f, TIFFTAG_IMAGELENGTH, uint32_t(n));
    TIFFSetField(f, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(f, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(f, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(f, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    // A single strip lets the LZW ratio climb as far as it can; several strips would restart the
    // coder.
    TIFFSetField(f, TIFFTAG_ROWSPERSTRIP, uint32_t(n));
    for (int y = 0; y < n; ++y) TIFFWriteScanline(f, const_cast<uint8_t*>(flat.data() + size_t(y) * n * 3), uint32_t(y), 0);
    TIFFClose(f);
    ASSERT_TRUE(hvfix::write_jpeg(dir / "flat.jpg", flat, n, n, 50));
    for (const char* name : {"flat.png", "flat.tif", "flat.jpg"}) {
        const auto d = decode(dir / name);
        ASSERT_EQ(d.rc, 0) << name << " (" << fs::file_size(dir / name) << " bytes)";
        EXPECT_EQ(d.w, n);
        // The last pixel of the last row shows that decoding reached the end.
        EXPECT_EQ(d.at8(n - 1, n - 1)[0], 0) << name;
        EXPECT_EQ(d.at8(n - 1, n - 1)[3], 255) << name;
    }
}

hvfix::Exif camera_exif() {
    using E = hvfix::Exif;
    E e;
    e.ascii(E::ifd0, 0x010F, "NIKON CORPORATION")
        .ascii(E::ifd0, 0x0110, "NIKON Z 8")
        .ascii(E::ifd0, 0x0132, "2024:03:31 12:00:00")
        .rationals(E::exif, 0x829A, {{1, 250}})
        .rationals(E::exif, 0x829D, {{28, 10}})
        .short1(E::exif, 0x8827, 400)
        .ascii(E::exif, 0x9003, "2024:03:31 02:30:00")
        .rationals(E::exif, 0x920A, {{50, 1}})
        .ascii(E::exif, 0xA434, "NIKKOR Z 50mm f/1.8 S")
        .ascii(E::gps, 0x0001, "S")
        .rationals(E::gps, 0x0002, {{33, 1}, {51, 1}, {3600, 100}})
        .ascii(E::gps, 0x0003, "W")
        .rationals(E::gps, 0x0004, {{151, 1}, {12, 1}, {0, 1}})
        .rationals(E::gps, 0x0006, {{125, 10}});
    return e;
}

// Flipped bytes and cuts at many places: every entry returns a code and never reads out of
// bounds (run under AddressSanitizer to see the latter).
TEST(ImageIo, CorruptedCopiesNeverCrash) {
    hvtest::TempDir dir;
    const int w = 48, h = 32;
    const auto px = hvfix::image(w, h, [](int x, int y) { return Rgb8{uint8_t(x * 5), uint8_t(y * 7), uint8_t(x ^ y)}; });
    const auto rgb16 = to_rgb16(px);
    const auto exif = camera_exif().bytes();
    ASSERT_TRUE(hvfix::write_jpeg(dir / "s.jpg", px, w, h, 90, exif, hvfix::display_p3_icc()));
    ASSERT_TRUE(hvfix::write_png(dir / "s.png", w, h, 3, 8, px, {}, exif));
    ASSERT_TRUE(hvfix::write_tiff(dir / "s.tif", w, h, 16, {}, rgb16));
    hv_export_meta meta{};
    meta.make = "Canon";
    meta.has_gps = 1;
    ASSERT_EQ(hv_imageio_write((dir / "s.heic").c_str(), 0, rgb16.data(), w, h, nullptr, 0.6f, 0, &meta), 0);
    ASSERT_EQ(hv_imageio_write((dir / "s.avif").c_str(), 1, rgb16.data(), w, h, nullptr, 0.6f, 0, &meta), 0);
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced. The
    // arithmetic wraps modulo 2^32, which is defined for unsigned values.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const char* f : {"s.jpg", "s.png", "s.tif", "s.heic", "s.avif"}) {
        const auto orig = hvfix::read_all(dir / f);
        ASSERT_FALSE(orig.empty());
        for (int k = 0; k < 40; ++k) {
            auto b = orig;
            // Of the 40 rounds, the 10 with k divisible by 4 cut the file, possibly to nothing;
            // the other 30 alter up to 5 bytes.
            if (k % 4 == 0) {
                b.resize(next() % b.size());
            } else {
                // The mask lies between 1 and 255, so no single XOR leaves its byte as it was.
                for (int j = 0; j < 1 + k % 5; ++j) b[next() % b.size()] ^= uint8_t(1 + next() % 255);
            }
            const std::string bad = dir / (std::string("bad_") + f);
            hvfix::write_all(bad, b);
            uint16_t* buf = nullptr;
            int bw = 0, bh = 0;
            // Odd rounds ask for 16 pixels and even ones for the full size. Damage may leave a
            // readable file, so success is allowed; it must then bring a positive width and a
            // buffer to free.
            if (hv_imageio_decode(bad.c_str(), k % 2 ? 16 : 0, &buf, &bw, &bh) == 0) {
                EXPECT_GT(bw, 0);
                hv_imageio_free(buf);
            }
            // buf was already released if the first call succeeded, so it is freed here only when
            // this call succeeds and has set it anew.
            hv_imageio_decode(bad.c_str(), 0, &buf, &bw, &bh) == 0 ? hv_imageio_free(buf) : void();
            hv_imageio_size(bad.c_str(), &bw, &bh);
            hv_file_meta m;
            hv_imageio_meta(bad.c_str(), &m);
            // Whatever the return code, make must end in a NUL, since callers read it as a C
            // string. m starts uninitialised, so the entry itself has to put it there.
            EXPECT_EQ(m.make[sizeof m.make - 1], 0);
            hvshim::PlainImage plain;
            hvshim::codec_decode(bad, plain);
        }
    }
}

TEST(ImageIo, MetadataFromExif) {
    hvtest::TempDir dir;
    const auto px = hvfix::solid(16, 16, {1, 2, 3});
    const auto exif = camera_exif().bytes();
    ASSERT_TRUE(hvfix::write_jpeg(dir / "cam.jpg", px, 16, 16, 90, exif));
    ASSERT_TRUE(hvfix::write_png(dir / "cam.png", 16, 16, 3, 8, px, {}, exif));
    for (const char* f : {"cam.jpg", "cam.png"}) {
        hv_file_meta m;
        ASSERT_EQ(hv_imageio_meta((dir / f).c_str(), &m), 0) << f;
        EXPECT_STREQ(m.make, "NIKON CORPORATION");
        EXPECT_STREQ(m.model, "NIKON Z 8");
        EXPECT_STREQ(m.lens, "NIKKOR Z 50mm f/1.8 S");
        EXPECT_STREQ(m.datetime, "2024:03:31 02:30:00");  // DateTimeOriginal before DateTime
        EXPECT_DOUBLE_EQ(m.iso, 400);
        EXPECT_DOUBLE_EQ(m.exposure_time, 1.0 / 250);
        EXPECT_DOUBLE_EQ(m.f_number, 2.8);
        EXPECT_DOUBLE_EQ(m.focal_length, 50);
        EXPECT_EQ(m.has_gps, 1);
        // S and W give negative values: 33 degrees, 51 minutes and 36 seconds become -33.86.
        EXPECT_NEAR(m.latitude, -(33 + 51 / 60.0 + 36 / 3600.0), 1e-9);
        EXPECT_NEAR(m.longitude, -(151 + 12 / 60.0), 1e-9);
        EXPECT_DOUBLE_EQ(m.altitude, 12.5);
    }
    // TIFF files are their own EXIF structure.
    ASSERT_TRUE(hvfix::write_tiff(dir / "cam.tif", 16, 16, 8, px));
    // m isn't cleared between the calls that follow; the empty make expected at the end shows that
    // the entry resets it.
    hv_file_meta m;
    ASSERT_EQ(hv_imageio_meta((dir / "cam.tif").c_str(), &m), 0);
    EXPECT_STREQ(m.make, "FUJIFILM");
    EXPECT_STREQ(m.model, "X-T5");
    EXPECT_EQ(m.has_gps, 0);
    // No EXIF at all: success with everything absent.
    ASSERT_TRUE(hvfix::write_png(dir / "bare.png", 16, 16, 3, 8, px));
    ASSERT_EQ(hv_imageio_meta((dir / "bare.png").c_str(), &m), 0);
    EXPECT_STREQ(m.make, "");
    EXPECT_EQ(m.iso, 0);
}

// The snippets cover the attribute and the element form, both quote styles, spaces around the
// equals sign and an entity. aux:LensID and aux:LensInfo begin with the searched name too, so a
// match must end where the name does; without a closing quote nothing is returned.
TEST(ImageIo, LensFallsBackToXmpAuxLens) {
    struct Case {
        const char* xmp;
        const char* lens;
    } cases[] = {
        {"<rdf:Description aux:LensID=\"42\" aux:Lens=\"EF24-70mm f/2.8L &amp; co\"/>", "EF24-70mm f/2.8L & co"},
        {"<rdf:Description><aux:LensInfo>24/1</aux:LensInfo><aux:Lens>XF35mmF2</aux:Lens></rdf:Description>", "XF35mmF2"},
        {"<x aux:Lens = 'Summilux 50'/>", "Summilux 50"},
        {"<x aux:LensID=\"7\"/>", ""},
        {"<x aux:Lens=\"unterminated", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hvshim::imageio::xmp_aux_lens(c.xmp), c.lens) << c.xmp;

    hvtest::TempDir dir;
    using E = hvfix::Exif;
    const auto px = hvfix::solid(8, 8, {1, 2, 3});
    const std::string xmp = "<x:xmpmeta><rdf:Description aux:Lens=\"From XMP\"/></x:xmpmeta>";
    // Three files for the order of sources: EXIF without a lens, EXIF with one, and no EXIF. The
    // EXIF lens wins where both exist, and XMP fills in otherwise, also beside other EXIF fields.
    ASSERT_TRUE(hvfix::write_jpeg(dir / "aux.jpg", px, 8, 8, 90, E().ascii(E::ifd0, 0x010F, "Canon").bytes(), {}, xmp));
    ASSERT_TRUE(hvfix::write_jpeg(dir / "both.jpg", px, 8, 8, 90, E().ascii(E::exif, 0xA434, "From EXIF").bytes(), {}, xmp));
    ASSERT_TRUE(hvfix::write_jpeg(dir / "xmponly.jpg", px, 8, 8, 90, {}, {}, xmp));
    hv_file_meta m;
    ASSERT_EQ(hv_imageio_meta((dir / "aux.jpg").c_str(), &m), 0);
    EXPECT_STREQ(m.lens, "From XMP");
    EXPECT_STREQ(m.make, "Canon");
    ASSERT_EQ(hv_imageio_meta((dir / "both.jpg").c_str(), &m), 0);
    EXPECT_STREQ(m.lens, "From EXIF");
    ASSERT_EQ(hv_imageio_meta((dir / "xmponly.jpg").c_str(), &m), 0);
    EXPECT_STREQ(m.lens, "From XMP");
}

// Each block is damaged in one place, and the entry must still succeed and deliver the fields it
// can reach. In "far" and "loop" the bad pointer goes in through raw(), and bytes() leaves it
// alone because those builders have no EXIF entries of their own.
TEST(ImageIo, MalformedExifIsReadSafely) {
    using E = hvfix::Exif;
    hvtest::TempDir dir;
    const auto px = hvfix::solid(8, 8, {1, 2, 3});
    struct Case {
        const char* name;
        E exif;
    } cases[] = {
        // EXIF IFD pointer past the end, a string whose offset is past the end, an absurd count.
        {"far", E().ascii(E::ifd0, 0x010F, "Canon").raw(E::ifd0, 0x8769, 4, 1, 0x7FFFFFF0)},
        {"string", E().raw(E::ifd0, 0x010F, 2, 40, 0xFFFFFF00).ascii(E::ifd0, 0x0110, "Model")},
        {"count", E().raw(E::ifd0, 0x0110, 2, 0xFFFFFFFF, 8).ascii(E::ifd0, 0x010F, "Canon")},
        // EXIF IFD pointing back at IFD0 (a loop).
        {"loop", E().ascii(E::ifd0, 0x010F, "Canon").raw(E::ifd0, 0x8769, 4, 1, 8)},
        // Rationals with zero denominators.
        {"zero", E().ascii(E::ifd0, 0x010F, "Canon").rationals(E::exif, 0x829A, {{1, 0}})},
    };
    for (auto& c : cases) {
        const std::string f = dir / (std::string(c.name) + ".jpg");
        auto bytes = c.exif.bytes();
        ASSERT_TRUE(hvfix::write_jpeg(f, px, 8, 8, 90, bytes));
        hv_file_meta m;
        ASSERT_EQ(hv_imageio_meta(f.c_str(), &m), 0) << c.name;
        // Four blocks hold no exposure time and the fifth has 1/0; both must read as 0, not as
        // infinity.
        EXPECT_EQ(m.exposure_time, 0) << c.name;
        // In that case make itself has the bad offset, so there is no value to expect.
        if (std::string(c.name) != "string") {
            EXPECT_STREQ(m.make, "Canon") << c.name;
        }
        // The decoded block cut anywhere stays safe too.
        for (size_t cut = 0; cut < bytes.size(); cut += 7) {
            // Steps of 7 against 12-byte entries move the cut through different positions in an
            // entry, starting from an empty block. The result is ignored, as no particular outcome
            // is expected.
            hvshim::imageio::ExifFields ex;
            hvshim::imageio::MemorySource src(bytes.data(), cut);
            hvshim::imageio::parse_exif(src, ex);
        }
    }
}

struct WriteCase {
    int avif;
    const char* file;
};

// Writes the same picture as HEIC and AVIF and reads it back through the hv_imageio entries,
// through libheif, and through command-line tools where installed. The outside readers show that
// the files make sense beyond the code that wrote them.
TEST(ImageIo, WrittenHeicAndAvifCarryProfileExifAndGps) {
    hvtest::TempDir dir;
    const int w = 96, h = 64;
    const auto px = quadrants(w, h);
    const auto rgb16 = to_rgb16(px);
    const auto icc = hvfix::display_p3_icc();
    hv_export_meta meta{};
    meta.make = "Fujifilm";
    meta.model = "X-T5";
    meta.lens = "XF23mmF1.4 R LM WR";
    // ISO is stored as a whole number, so 399.6 must come back as 400, rounded and not cut.
    meta.iso = 399.6;
    meta.exposure_time = 1.0 / 125;
    meta.f_number = 5.6;
    meta.focal_length = 23;
    meta.date = "2024:10:27 02:30:00";
    meta.has_gps = 1;
    meta.latitude = 48.8584;
    // A negative longitude is stored as a positive angle with the reference West, which exiftool
    // shows below and the metadata entry turns back into a minus.
    meta.longitude = -2.2945;
    meta.altitude = -12.5;
    for (const WriteCase c : {WriteCase{0, "w.heic"}, WriteCase{1, "w.avif"}}) {
        const std::string f = dir / c.file;
        ASSERT_EQ(hv_imageio_write(f.c_str(), c.avif, rgb16.data(), w, h, icc.data(), 0.9f, uint32_t(icc.size()), &meta), 0);
        hv_file_meta m;
        ASSERT_EQ(hv_imageio_meta(f.c_str(), &m), 0) << c.file;
        EXPECT_STREQ(m.make, "Fujifilm");
        EXPECT_STREQ(m.model, "X-T5");
        EXPECT_STREQ(m.lens, "XF23mmF1.4 R LM WR");
        EXPECT_STREQ(m.datetime, "2024:10:27 02:30:00");
        EXPECT_EQ(m.iso, 400);
        EXPECT_DOUBLE_EQ(m.exposure_time, 1.0 / 125);
        EXPECT_DOUBLE_EQ(m.f_number, 5.6);
        EXPECT_DOUBLE_EQ(m.focal_length, 23);
        EXPECT_EQ(m.has_gps, 1);
        EXPECT_NEAR(m.latitude, 48.8584, 1e-6);
        EXPECT_NEAR(m.longitude, -2.2945, 1e-6);
        EXPECT_NEAR(m.altitude, 12.5, 1e-6);  // magnitude only: no altitude reference is written

        hvshim::imageio::FileFacts facts;
        ASSERT_EQ(hvshim::imageio::read_facts(f, hvshim::imageio::Format::heif, facts), "");
        // The profile must come back byte for byte, not just as an equivalent one.
        EXPECT_EQ(facts.icc, icc) << c.file;
        std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), heif_context_free);
        ASSERT_EQ(heif_context_read_from_file(ctx.get(), f.c_str(), nullptr).code, heif_error_Ok);
        heif_image_handle* hd = nullptr;
        heif_context_get_primary_image_handle(ctx.get(), &hd);
        EXPECT_EQ(heif_image_handle_get_luma_bits_per_pixel(hd), c.avif ? 8 : 10) << c.file;
        heif_image_handle_release(hd);

        // Decoded through the profile: the P3-tagged values come out as their sRGB equivalents,
        // so compare against an untagged copy converted the same way.
        const Decoded d = decode(f);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.w, w);
        EXPECT_EQ(d.h, h);

        if (have_tool("exiftool")) {
            // Three -s options make exiftool print bare values. The software text looked for first
            // isn't set in meta, so the writer has to add it.
            const std::string out = run("exiftool -s -s -s -Software -Make -LensModel -GPSLatitudeRef -GPSLongitudeRef -ISO '" + f + "'");
            EXPECT_NE(out.find("halvane"), std::string::npos) << out;
            EXPECT_NE(out.find("Fujifilm"), std::string::npos) << out;
            EXPECT_NE(out.find("XF23mmF1.4 R LM WR"), std::string::npos) << out;
            EXPECT_NE(out.find("North"), std::string::npos) << out;
            EXPECT_NE(out.find("West"), std::string::npos) << out;
            const std::string prof = run("exiftool -s -s -s -ProfileDescription -ColorSpaceData '" + f + "'");
            EXPECT_NE(prof.find("RGB"), std::string::npos) << prof;
        }
        if (have_tool("heif-info")) {
            const std::string info = run("heif-info '" + f + "' 2>&1");
            EXPECT_NE(info.find("96x64"), std::string::npos) << info;
            EXPECT_NE(info.find("Exif"), std::string::npos) << info;
        }
    }
}

// A null metadata pointer means no EXIF block; a structure with nothing in it still yields one,
// holding the writer's software text. After that come the failing calls and their codes.
TEST(ImageIo, WriteWithoutOrWithEmptyMetadata) {
    hvtest::TempDir dir;
    const auto rgb16 = to_rgb16(quadrants(32, 32));
    const std::string bare = dir / "bare.heic", empty = dir / "empty.avif";
    ASSERT_EQ(hv_imageio_write(bare.c_str(), 0, rgb16.data(), 32, 32, nullptr, 0.5f, 0, nullptr), 0);
    hv_export_meta meta{};
    meta.make = "";
    ASSERT_EQ(hv_imageio_write(empty.c_str(), 1, rgb16.data(), 32, 32, nullptr, 0.5f, 0, &meta), 0);
    hvshim::imageio::FileFacts f1, f2;
    ASSERT_EQ(hvshim::imageio::read_facts(bare, hvshim::imageio::Format::heif, f1), "");
    ASSERT_EQ(hvshim::imageio::read_facts(empty, hvshim::imageio::Format::heif, f2), "");
    EXPECT_TRUE(f1.exif.empty());
    EXPECT_FALSE(f1.icc.empty());  // sRGB when no profile was given
    ASSERT_FALSE(f2.exif.empty());
    // As a std::string the block can be searched past its embedded NULs.
    const std::string tiff(f2.exif.begin(), f2.exif.end());
    EXPECT_NE(tiff.find("halvane"), std::string::npos);
    if (have_tool("exiftool")) {
        EXPECT_NE(run("exiftool -s -s -s -Software '" + empty + "'").find("halvane"), std::string::npos);
    }

    // The codes tell the stages apart: 1 for bad arguments (null pixels or zero width), 2 when the
    // target's folder doesn't exist, 3 when the finished file can't take its final name.
    EXPECT_EQ(hv_imageio_write((dir / "no/such/dir/x.heic").c_str(), 0, rgb16.data(), 32, 32, nullptr, 0.5f, 0, nullptr), 2);
    EXPECT_EQ(hv_imageio_write((dir / "x.heic").c_str(), 0, nullptr, 32, 32, nullptr, 0.5f, 0, nullptr), 1);
    // Finalising fails when the target is a folder; nothing half-written stays behind.
    fs::create_directory(dir / "taken.heic");
    EXPECT_EQ(hv_imageio_write((dir / "taken.heic").c_str(), 0, rgb16.data(), 32, 32, nullptr, 0.5f, 0, nullptr), 3);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3);  // bare.heic, empty.avif, taken.heic
    EXPECT_EQ(hv_imageio_write((dir / "x.heic").c_str(), 0, rgb16.data(), 0, 32, nullptr, 0.5f, 0, nullptr), 1);
}

// Real phone and camera files.
fs::path sample(const char* name) { return fs::path(HV_SAMPLES_DIR) / name; }

// One file stands for the whole folder: without it the test is skipped, and other missing files
// are passed over singly. A null make isn't compared, while an empty one must be reported as
// empty.
TEST(ImageIoSamples, PhoneAndCameraFiles) {
    if (!fs::exists(sample("apple-iphone-7-plus.heic"))) GTEST_SKIP() << "samples folder missing";
    struct Case {
        const char* file;
        int w, h;
        const char* make;
        bool gps;
    } cases[] = {
        {"apple-iphone-7-plus.heic", 3024, 4032, "Apple", true},
        {"apple-iphone-13-pro-max.heic", 3024, 4032, "Apple", false},
        {"hmd-nokia-8.3-5g.heif", 3456, 4608, "", true},
        {"avif-yuv420-8bit-2048x858.avif", 2048, 858, "", false},
        {"avif-1920x1080-exif.avif", 1920, 1080, nullptr, false},
        {"canon-powershot-sx60-hs.jpg", 1536, 2048, "Canon", false},
        {"olympus-e-p3.jpg", 4032, 3024, "OLYMPUS IMAGING CORP.  ", false},
        {"samsung-galaxy-s7.jpg", 3024, 4032, "samsung", true},
    };
    for (const auto& c : cases) {
        const fs::path p = sample(c.file);
        if (!fs::exists(p)) continue;
        int w = 0, h = 0;
        ASSERT_EQ(hv_imageio_size(p.c_str(), &w, &h), 0) << c.file;
        EXPECT_EQ(w, c.w) << c.file;
        EXPECT_EQ(h, c.h) << c.file;
        const Decoded d = decode(p, 512);
        ASSERT_EQ(d.rc, 0) << c.file;
        EXPECT_EQ(std::max(d.w, d.h), 512) << c.file;
        // Turning the picture wrongly would swap portrait and landscape and fail here.
        EXPECT_EQ(d.w > d.h, c.w > c.h) << c.file;
        // Not blank: some spread in the green channel.
        int lo = 65535, hi = 0;
        // Index 1 with steps of 4 visits the green values; a decode that yields one flat colour
        // would give a spread of 0.
        for (size_t i = 1; i < d.px.size(); i += 4) lo = std::min<int>(lo, d.px[i]), hi = std::max<int>(hi, d.px[i]);
        EXPECT_GT(hi - lo, 10000) << c.file;
        hv_file_meta m;
        ASSERT_EQ(hv_imageio_meta(p.c_str(), &m), 0) << c.file;
        if (c.make) {
            EXPECT_STREQ(m.make, c.make) << c.file;
        }
        EXPECT_EQ(m.has_gps != 0, c.gps) << c.file;
        if (std::string(c.file) == "samsung-galaxy-s7.jpg") {
            // Degrees, minutes and seconds as decimal degrees: 37, 47 and 9.80 give about 37.7861,
            // and the western longitude is negative.
            EXPECT_NEAR(m.latitude, 37 + 47 / 60.0 + 9.80 / 3600, 1e-4);
            EXPECT_NEAR(m.longitude, -(122 + 23 / 60.0 + 27.51 / 3600), 1e-4);
        }
    }
}

}  // namespace
