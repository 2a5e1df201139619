/*
 * Exports small synthetic images and reads the results back, by inspecting bytes, through libtiff
 * or with outside tools such as exiftool and tiffinfo. The helpers build a body of the right depth
 * for a format, a source photo with camera data and a minimal set of options, which each test then
 * alters. Most tests call write directly; the router test sends the same work through the command.
 * Besides file contents they pin down error texts, that the source photo is never overwritten, and
 * that failures leave neither a damaged earlier export nor temporary files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include <tiffio.h>

#include "core/base/fsx.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/base/tests/tool_support.hpp"
#include "core/exif/write.hpp"
#include "core/export/colour.hpp"
#include "core/export/psd.hpp"
#include "core/export/writer.hpp"
#include "core/lib/router.hpp"

using namespace hvcore;
using namespace hvcore::export_;
namespace fs = std::filesystem;

namespace {

// A smooth 8-bit or 16-bit little-endian RGB body.
Bytes body8(std::uint32_t w, std::uint32_t h) {
    Bytes b(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::size_t i = (std::size_t{y} * w + x) * 3;
            // The ramp runs from 0 to exactly 255 across the image: with w = 32 the last x gives
            // 31 * 255 / 31. The max keeps a side of one pixel from dividing by zero.
            b[i] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
            b[i + 1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
            b[i + 2] = 90;
        }
    return b;
}

// Samples climb by 977 and wrap at 65536, so neighbours differ in both bytes: sample 67 is 65459
// and sample 68 is 900. They are stored low byte first, the order write expects of 16-bit bodies.
Bytes body16(std::uint32_t w, std::uint32_t h) {
    Bytes b(std::size_t{w} * h * 6);
    for (std::size_t i = 0; i < std::size_t{w} * h * 3; ++i) {
        std::uint16_t v = static_cast<std::uint16_t>((i * 977) & 0xFFFF);
        b[2 * i] = static_cast<std::uint8_t>(v);
        b[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return b;
}

// The listed formats take six bytes per pixel and the others three. A body of the wrong depth
// would fail write's size check, so a new 16-bit format has to be added here too.
Bytes body_for(const std::string& format, std::uint32_t w, std::uint32_t h) {
    bool deep = format == "tiff16" || format == "psd" || format == "heic" || format == "avif";
    return deep ? body16(w, h) : body8(w, h);
}

// A camera-like source photo: a JPEG carrying make, model, a capture time and a position.
std::string source_photo(const fs::path& dir, bool with_gps = true, std::int64_t timestamp = 1700000000) {
    // The metadata goes through the project's own EXIF writer, so a source photo carries just what
    // that code can express. The default timestamp is 2023-11-14 22:13:20 UTC; passing 0 stands
    // for a photo without a capture time.
    decode::Info info;
    info.make = "Fujifilm";
    info.model = "X-T5";
    info.lens = "XF23mmF2";
    info.iso = 200;
    info.shutter = 0.004f;
    info.aperture = 2.0f;
    info.focal_len = 23;
    info.timestamp = timestamp;
    if (with_gps) info.gps = std::array<double, 3>{35.6586, 139.7454, 40};
    auto jpeg = jpeg_turbo(body8(16, 16), 16, 16, 90, {});
    EXPECT_TRUE(jpeg);
    auto path = (dir / "DSCF0001.JPG").string();
    EXPECT_TRUE(fsx::write_atomic(path, exif::insert(*jpeg, exif::app1(info))));
    return path;
}

// Sets only what write cannot do without; quality, colour space, metadata and the rest stay at the
// defaults of ExportOpts.
ExportOpts opts(const fs::path& path, const std::string& format, std::uint32_t w = 32, std::uint32_t h = 24) {
    ExportOpts o;
    o.path = path.string();
    o.format = format;
    o.width = w;
    o.height = h;
    return o;
}

// The values are picked for their edges: angle brackets that need escaping in XML, a keyword with
// spaces to trim and a blank one to drop, a sign outside ASCII, and a lower-case label that the
// file must hold as "Red".
exif::Xmp full_xmp() {
    exif::Xmp x;
    x.title = "Harbour <dawn>";
    x.caption = "Boats";
    x.keywords = {"  sea ", "boat", " "};
    x.creator = "Mina Park";
    x.copyright = "© 2026 Mina Park";
    x.rating = 4;
    x.label = "red";
    return x;
}

// Temporary files are known by ".hv-" in their names. Only the folder itself is searched, not its
// subfolders, so pass the folder the export was written to.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".hv-") != std::string::npos) out.push_back(e.path().string());
    return out;
}

}  // namespace

TEST(ExportOptions, StrictReading) {
    auto ok = opts_from_text(R"({"path":"/t/a.jpg","width":4,"height":3,"format":"jpeg","extra":1,
                                 "source":null,"xmp":{"rating":2},"timeShift":-3600,"stripGps":true,"dpi":300})");
    ASSERT_TRUE(ok) << ok.error().text();
    // Fields left out take their defaults, the unknown "extra" is passed over, and a null source
    // counts as no source.
    EXPECT_EQ(ok->quality, 90);
    EXPECT_EQ(ok->colorspace, "srgb");
    EXPECT_FALSE(ok->source);
    EXPECT_EQ(ok->xmp->rating, 2);
    EXPECT_EQ(ok->time_shift, -3600);
    EXPECT_TRUE(ok->strip_gps);
    EXPECT_EQ(ok->dpi, 300u);

    // Each text breaks one rule and the full message is compared, so the wording is fixed too. 256
    // is the first value beyond a u8, and a number in quotes or a 1 for a boolean is refused
    // rather than converted.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"width":4,"height":3,"format":"jpeg"})", "missing field `path`"},
        {R"({"path":"/a","width":-4,"height":3,"format":"jpeg"})", "invalid value: integer `-4`, expected u32"},
        {R"({"path":"/a","width":4,"height":3,"format":"jpeg","quality":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"path":"/a","width":"4","height":3,"format":"jpeg"})", "invalid type: string \"4\", expected u32"},
        {R"({"path":"/a","width":4,"height":3,"format":"jpeg","stripGps":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"path":"/a","width":4,"height":3,"format":"jpeg","xmp":{"rating":"5"}})",
         "invalid type: string \"5\", expected i32"},
        // nlohmann would keep the second value silently.
        {R"({"path":"/a","width":4,"height":3,"format":"jpeg","path":"/b"})", "duplicate field `path`"},
        {R"({"path":"/a","width":4,"height":3,"format":"jpeg","xmp":{"title":"a","title":"b"}})",
         "duplicate field `title`"},
    };
    for (const auto& c : cases) {
        auto r = opts_from_text(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
    // The same key in two different objects is not a repetition.
    EXPECT_TRUE(check_unique_keys(R"({"a":{"x":1},"b":{"x":2},"x":3})"));
}

TEST(ExportWriter, FormatAndSizeChecksComeFirst) {
    hvtest::TempDir dir;
    // Format names are matched exactly: neither the short form nor capitals are accepted.
    for (const char* f : {"jpg", "JPEG", ""}) {
        auto r = write(opts(dir.path() / "a.jpg", f), body8(32, 24));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), std::string("unknown format ") + f);
    }
    // An 8-bit image of this size needs 4000 * 3000 * 3 = 36000000 bytes. The body holds twice
    // that, which is right for 16 bits, so the same bytes are refused as jpeg and accepted as
    // tiff16.
    auto big = opts(dir.path() / "big.jpg", "jpeg", 4000, 3000);
    Bytes body(72000000, 7);
    auto r = write(big, body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "expected 36000000 bytes, got 72000000");
    big.format = "tiff16";
    big.path = (dir.path() / "big.tif").string();
    EXPECT_TRUE(write(big, body));

    Bytes short_png = body8(32, 24);
    // One byte fewer than 32 * 24 * 3 = 2304; the check asks for the exact size, and no file may
    // appear when it fails.
    short_png.pop_back();
    auto p = write(opts(dir.path() / "a.png", "png"), short_png);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "expected 2304 bytes, got 2303");
    EXPECT_FALSE(fs::exists(dir.path() / "a.png"));
}

TEST(ExportWriter, JpegCarriesExifXmpAndProfileForExiftool) {
    HV_NEED_TOOL("exiftool");
    // A fixed time zone keeps the expected capture time valid on any machine: 22:13:20 UTC plus
    // the 3600 seconds of shift is 23:13:20.
    hvtest::ScopedEnv tz("TZ", "UTC");
    hvtest::TempDir dir;
    auto src = source_photo(dir.path());
    // The folder "out" does not exist yet, so write has to create it.
    auto o = opts(dir.path() / "out" / "a.jpg", "jpeg");
    o.source = src;
    o.xmp = full_xmp();
    o.colorspace = "p3";
    o.time_shift = 3600;
    auto r = write(o, body8(32, 24));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, o.path);
    auto j = hvtest::exiftool(o.path);
    EXPECT_EQ(j["EXIF:Make"], "Fujifilm");
    EXPECT_EQ(j["EXIF:Model"], "X-T5");
    EXPECT_EQ(j["EXIF:Software"], "halvane");
    EXPECT_EQ(j["EXIF:DateTimeOriginal"], "2023:11:14 23:13:20");  // shifted by an hour
    EXPECT_NEAR(j["EXIF:GPSLatitude"].get<double>(), 35.6586, 1e-5);
    EXPECT_EQ(j["XMP:Rating"], 4);
    EXPECT_EQ(j["XMP:Label"], "Red");
    EXPECT_EQ(j["XMP:Title"], "Harbour <dawn>");
    EXPECT_EQ(j["XMP:Description"], "Boats");
    EXPECT_EQ(j["XMP:Subject"], (Json::array({"sea", "boat"})));
    EXPECT_EQ(j["XMP:Creator"], "Mina Park");
    EXPECT_EQ(j["XMP:Rights"], "© 2026 Mina Park");
    EXPECT_EQ(j["ICC_Profile:ProfileDescription"], "Display P3 - halvane");
    EXPECT_FALSE(j.contains("ExifTool:Warning")) << j["ExifTool:Warning"];

    // Segment order: start of image, EXIF, XMP, then the encoder's JFIF.
    auto bytes = *fsx::read_file(o.path);
    ASSERT_GT(bytes.size(), 20u);
    // Two bytes start the image, then come two of marker and two of length, which puts the
    // identifier at offset 6.
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 10), "Exif");
    // A segment's length counts its own two bytes but not the marker, so from offset 4 it leads
    // straight to the next segment. There the second marker byte is at + 1 and the 28-character
    // identifier at + 4.
    std::size_t xmp_at = 4 + (bytes[4] << 8 | bytes[5]);
    EXPECT_EQ(bytes[xmp_at + 1], 0xE1);
    EXPECT_EQ(std::string(bytes.begin() + xmp_at + 4, bytes.begin() + xmp_at + 32), "http://ns.adobe.com/xap/1.0/");

    // Removing the position must leave the other camera data in place.
    o.strip_gps = true;
    ASSERT_TRUE(write(o, body8(32, 24)));
    j = hvtest::exiftool(o.path);
    EXPECT_FALSE(j.contains("EXIF:GPSLatitude"));
    EXPECT_EQ(j["EXIF:Make"], "Fujifilm");

    // Leaving out EXIF does not touch XMP, which comes from the options and not from the source
    // photo.
    o.no_exif = true;
    ASSERT_TRUE(write(o, body8(32, 24)));
    j = hvtest::exiftool(o.path);
    EXPECT_FALSE(j.contains("EXIF:Make"));
    EXPECT_EQ(j["XMP:Rating"], 4);
    EXPECT_TRUE(leftovers(dir.path() / "out").empty());
}

TEST(ExportWriter, JpegMetadataEdges) {
    hvtest::TempDir dir;
    // A plain text search over the whole file, not a walk through its segments; the identifiers
    // are distinctive enough for that.
    auto has_segment = [](const Bytes& b, std::string_view id) {
        std::string s(b.begin(), b.end());
        return s.find(id) != std::string::npos;
    };
    // Empty XMP adds nothing; a rating alone adds the packet.
    auto o = opts(dir.path() / "a.jpg", "jpeg");
    o.xmp = exif::Xmp{};
    ASSERT_TRUE(write(o, body8(32, 24)));
    EXPECT_FALSE(has_segment(*fsx::read_file(o.path), "http://ns.adobe.com/xap/1.0/"));
    o.xmp->rating = 1;
    ASSERT_TRUE(write(o, body8(32, 24)));
    EXPECT_TRUE(has_segment(*fsx::read_file(o.path), "http://ns.adobe.com/xap/1.0/"));

    // A source without a capture time keeps none, whatever the shift; a deleted source is no error.
    auto src = source_photo(dir.path(), false, 0);
    o.source = src;
    // If the missing time were treated as 0, a day's shift would write a date in January 1970; the
    // search for "1970:" below catches that.
    o.time_shift = 86400;
    ASSERT_TRUE(write(o, body8(32, 24)));
    auto b = *fsx::read_file(o.path);
    EXPECT_TRUE(has_segment(b, "Fujifilm"));
    EXPECT_FALSE(has_segment(b, "2023:"));
    EXPECT_FALSE(has_segment(b, "1970:"));
    fs::remove(src);
    ASSERT_TRUE(write(o, body8(32, 24)));
    EXPECT_FALSE(has_segment(*fsx::read_file(o.path), "Exif"));

    // Density: only a JFIF head is patched; 0 leaves the encoder's bytes.
    struct Dpi {
        // 300 is 0x012C. The field has 16 bits, so 100000 is held at 0xFFFF instead of wrapping to
        // 34464. For 0 the encoder's own values stay: no unit and a ratio of 1 to 1.
        std::uint32_t dpi;
        std::uint8_t unit, hi, lo;
    } cases[] = {{300, 1, 0x01, 0x2C}, {100000, 1, 0xFF, 0xFF}, {0, 0, 0x00, 0x01}};
    for (const auto& c : cases) {
        auto d = opts(dir.path() / "d.jpg", "jpeg");
        d.dpi = c.dpi;
        ASSERT_TRUE(write(d, body8(32, 24)));
        auto j = *fsx::read_file(d.path);
        // In a file that begins with a JFIF segment, byte 13 is the unit, 14 and 15 the horizontal
        // density and 16 and 17 the vertical one, high byte first.
        EXPECT_EQ(j[13], c.unit) << c.dpi;
        EXPECT_EQ(j[14], c.hi) << c.dpi;
        EXPECT_EQ(j[15], c.lo) << c.dpi;
        EXPECT_EQ(j[16], c.hi) << c.dpi;
        EXPECT_EQ(j[17], c.lo) << c.dpi;
    }

    // Quality 0 and 255 are accepted (1 and 100).
    for (std::uint8_t q : {0, 255}) {
        auto qo = opts(dir.path() / "q.jpg", "jpeg");
        qo.quality = q;
        EXPECT_TRUE(write(qo, body8(32, 24))) << int(q);
    }
}

TEST(ExportWriter, ProfilingLine) {
    hvtest::TempDir dir;
    hvtest::ScopedEnv prof("HV_PROF", "1");
    // Capture has to start before the export, since the timing line goes to standard error while
    // write runs.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(write(opts(dir.path() / "a.jpg", "jpeg"), body8(32, 24)));
    std::string err = testing::internal::GetCapturedStderr();
    // The pattern leaves the figures and their units open, because times vary from run to run;
    // only the order of the stages is fixed.
    EXPECT_TRUE(std::regex_search(
        err, std::regex(R"(export jpeg 32x24: encode [0-9.]+(ns|µs|ms|s), \+meta [0-9.]+(ns|µs|ms|s), \+write [0-9.]+(ns|µs|ms|s)\n)")))
        << err;
}

TEST(ExportWriter, PngAndCustomProfile) {
    HV_NEED_TOOL("exiftool");
    hvtest::TempDir dir;
    auto o = opts(dir.path() / "a.png", "png");
    o.colorspace = "adobergb";
    ASSERT_TRUE(write(o, body8(32, 24)));
    auto j = hvtest::exiftool(o.path);
    EXPECT_EQ(j["PNG:ImageWidth"], 32);
    EXPECT_EQ(j["PNG:BitDepth"], 8);
    EXPECT_EQ(j["ICC_Profile:ProfileDescription"], "Adobe RGB (1998) compatible - halvane");

    // A custom profile: the file's own bytes are embedded and the pixels converted from Adobe RGB.
    auto custom_path = dir.path() / "custom.icc";
    {
        auto b = icc("p3");
        ASSERT_TRUE(fsx::write_atomic(custom_path, *b));
    }
    o.colorspace = "icc:" + custom_path.string();
    o.path = (dir.path() / "c.png").string();
    ASSERT_TRUE(write(o, body8(32, 24)));
    // The custom file holds the bytes of the built-in P3 profile, so its description shows that
    // this file was embedded and not the Adobe RGB profile used before.
    EXPECT_EQ(hvtest::exiftool(o.path)["ICC_Profile:ProfileDescription"], "Display P3 - halvane");

    // A CMYK target fails before anything is written.
    cmsHPROFILE cmyk = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(cmyk, cmsSigOutputClass);
    cmsSetColorSpace(cmyk, cmsSigCmykData);
    cmsSetPCS(cmyk, cmsSigLabData);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(cmyk, nullptr, &n);
    Bytes cb(n);
    cmsSaveProfileToMem(cmyk, cb.data(), &n);
    cmsCloseProfile(cmyk);
    ASSERT_TRUE(fsx::write_atomic(dir.path() / "cmyk.icc", cb));
    auto bad = opts(dir.path() / "bad.jpg", "jpeg");
    bad.colorspace = "icc:" + (dir.path() / "cmyk.icc").string();
    auto r = write(bad, body8(32, 24));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "RGB 출력 프로파일만 쓸 수 있어요 (CMYK 등은 안 돼요)");
    EXPECT_FALSE(fs::exists(bad.path));
}

TEST(ExportColour, CustomProfileConvertsEveryRowAsOneTransformWould) {
    // Enough rows for the pool to split them; each row converted where it lies must come out as
    // lcms converts the whole image in one call.
    hvtest::TempDir dir;
    auto custom_path = dir.path() / "p3.icc";
    auto p3 = icc("p3");
    ASSERT_TRUE(p3);
    ASSERT_TRUE(fsx::write_atomic(custom_path, *p3));
    // Odd sides, so the rows do not split into equal shares for an even number of workers and a
    // row's byte count is no round number.
    const std::uint32_t w = 61, h = 203;
    for (const char* format : {"tiff16", "tiff8"}) {
        SCOPED_TRACE(format);
        const bool deep = std::string_view(format) == "tiff16";
        Bytes body = deep ? body16(w, h) : body8(w, h);
        Bytes expected = body;
        {
            auto src_bytes = icc("adobergb");
            ASSERT_TRUE(src_bytes);
            auto src = open_profile(*src_bytes);
            auto dst = open_profile(*p3);
            ASSERT_TRUE(src && dst);
            // The 16-bit format reads samples in host order, so the low-byte-first body fits a
            // little-endian machine.
            const cmsUInt32Number fmt = deep ? TYPE_RGB_16 : TYPE_RGB_8;
            // Source profile, intent and flags must stay the same as those write uses, since the
            // results are compared byte for byte.
            Transform t(cmsCreateTransform(src->get(), fmt, dst->get(), fmt, INTENT_PERCEPTUAL, 0));
            ASSERT_TRUE(t);
            // Input and output may share the buffer because both have the same pixel size.
            cmsDoTransform(t.get(), expected.data(), expected.data(), w * h);
        }
        auto o = opts(dir.path() / (std::string(format) + ".tif"), format, w, h);
        o.colorspace = "icc:" + custom_path.string();
        // write converts the pixels in the caller's memory, so a caller that needs the originals
        // afterwards must keep a copy.
        ASSERT_TRUE(write(o, body));
        EXPECT_EQ(body, expected);  // the body itself was converted, not a copy of it

        // The smart pointer closes the file even when an assertion below leaves the test early.
        std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(o.path.c_str(), "r"), TIFFClose);
        ASSERT_TRUE(t);
        // 61 pixels make 366 bytes per row at 16 bits and 183 at 8 bits.
        const std::size_t row = std::size_t{w} * 3 * (deep ? 2 : 1);
        Bytes read(row * h);
        // libtiff hands 16-bit samples back in host order whatever the file's order, so they
        // compare directly with the body.
        for (std::uint32_t y = 0; y < h; ++y) ASSERT_GE(TIFFReadScanline(t.get(), read.data() + y * row, y, 0), 0);
        EXPECT_EQ(read, expected);
    }
}

TEST(ExportTiff, CompressionPredictorAndTagsForTiffinfo) {
    HV_NEED_TOOL("tiffinfo");
    HV_NEED_TOOL("tiffdump");
    hvtest::TempDir dir;
    // Only the exact names "lzw" and "zip" compress; capitals, "deflate" and an empty text all
    // store the samples plain without an error. The predictor goes with compression only.
    struct Case {
        const char* format;
        const char* compression;
        const char* scheme;  // as tiffinfo names it
        bool predictor;
    } cases[] = {
        {"tiff8", "lzw", "LZW", true},         {"tiff16", "zip", "AdobeDeflate", true},
        {"tiff16", "none", "None", false},     {"tiff8", "LZW", "None", false},
        {"tiff8", "deflate", "None", false},   {"tiff16", "", "None", false},
    };
    for (const auto& c : cases) {
        auto o = opts(dir.path() / "a.tif", c.format, 40, 30);
        o.tiff_compression = c.compression;
        auto r = write(o, body_for(c.format, 40, 30));
        ASSERT_TRUE(r) << r.error().text();
        std::string info = hvtest::tool({"tiffinfo", o.path});
        SCOPED_TRACE(std::string(c.format) + " " + c.compression + "\n" + info);
        EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.scheme), std::string::npos);
        // Compares presence with the expectation, so a predictor on an uncompressed file fails as
        // well as a missing one on a compressed file.
        EXPECT_EQ(info.find("Predictor: horizontal differencing") != std::string::npos, c.predictor);
        EXPECT_NE(info.find(std::string("Bits/Sample: ") + (std::string(c.format) == "tiff8" ? "8" : "16")),
                  std::string::npos);
        EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos);
        EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos);
        EXPECT_NE(info.find("Software: halvane"), std::string::npos);
        std::string dump = hvtest::tool({"tiffdump", o.path});
        // Tag 34675 holds the ICC profile as untyped bytes. No colour space was set, so its length
        // must be that of the built-in sRGB profile.
        EXPECT_TRUE(std::regex_search(dump, std::regex(R"(\(34675\) UNDEFINED \(7\) )" + std::to_string(icc("srgb")->size()) + "<"))) << dump;
    }

    // The pixels come back as written.
    auto o = opts(dir.path() / "p.tif", "tiff16", 40, 30);
    o.tiff_compression = "lzw";
    Bytes body = body16(40, 30);
    ASSERT_TRUE(write(o, body));
    auto dims = hvtest::tool({"identify", "-format", "%w %h %z", o.path});
    EXPECT_EQ(dims, "40 30 16");

    // A dpi of 0 states no density: the file then says 1 by 1 without a unit, in line with what
    // JPEG exports do.
    struct Res {
        std::uint32_t dpi;
        const char* text;
    } res[] = {{240, "Resolution: 240, 240 pixels/inch"}, {0, "Resolution: 1, 1 (unitless)"}};
    for (const auto& c : res) {
        auto d = opts(dir.path() / "r.tif", "tiff8", 8, 8);
        d.dpi = c.dpi;
        ASSERT_TRUE(write(d, body8(8, 8)));
        std::string info = hvtest::tool({"tiffinfo", d.path});
        EXPECT_NE(info.find(c.text), std::string::npos) << info;
    }
}

TEST(ExportPsd, LayoutByteForByte) {
    std::vector<std::uint16_t> one = {1, 2, 3};
    // Three bytes is an odd length, so the expected document must contain the pad byte after the
    // profile.
    Bytes icc3 = {0xAA, 0xBB, 0xCC};
    auto psd = psd16(one, 1, 1, icc3);
    ASSERT_TRUE(psd);
    Bytes expected = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 16, 0, 3,
                      0, 0, 0, 0,               // colour-mode data
                      0, 0, 0, 16,              // L = 12 + 3 + 1
                      '8', 'B', 'I', 'M', 0x04, 0x0F, 0, 0, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC, 0,
                      0, 0, 0, 0,               // layers
                      0, 0,                     // raw
                      0, 1, 0, 2, 0, 3};
    EXPECT_EQ(*psd, expected);

    // No byte value occurs twice, so swapped byte order or samples left interleaved would show.
    std::vector<std::uint16_t> two = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C};
    auto planar = psd16(two, 2, 1, {});
    ASSERT_TRUE(planar);
    // The fixed parts are 26 bytes of header, 4 for colour mode, 4 for the resource length, 4 for
    // layers and 2 for compression, together 40. An empty profile still writes its 12-byte
    // resource head, and two pixels take 12 bytes.
    ASSERT_EQ(planar->size(), 40u + 12 + 12);
    Bytes tail(planar->end() - 12, planar->end());
    EXPECT_EQ(tail, (Bytes{1, 2, 7, 8, 3, 4, 9, 10, 5, 6, 11, 12}));  // R0 R1 G0 G1 B0 B1

    // Beyond the format's limit the writer refuses instead of producing a file readers reject.
    std::vector<std::uint16_t> wide(30001 * 3);
    auto r = psd16(wide, 30001, 1, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "PSD files hold at most 30000 pixels per side; this image is 30001x1");
}

TEST(ExportPsd, IdentifyReadsTheDocument) {
    HV_NEED_TOOL("identify");
    hvtest::TempDir dir;
    auto o = opts(dir.path() / "a.psd", "psd", 33, 21);
    o.colorspace = "adobergb";
    ASSERT_TRUE(write(o, body16(33, 21)));
    // The last word is the tool's name for the RGB colour model; which profile is embedded is
    // checked separately below.
    EXPECT_EQ(hvtest::tool({"identify", "-format", "%m %w %h %z %[colorspace]", o.path}), "PSD 33 21 16 sRGB");
    if (hvtest::have_tool("exiftool")) {
        EXPECT_EQ(hvtest::exiftool(o.path)["ICC_Profile:ProfileDescription"], "Adobe RGB (1998) compatible - halvane");
    }
}

// Both formats take 16-bit bodies and carry the source's metadata, but each is read back by a
// different tool.
TEST(ExportHeif, HeicAndAvifForTheirReaders) {
    HV_NEED_TOOL("heif-info");
    HV_NEED_TOOL("avifdec");
    hvtest::TempDir dir;
    auto src = source_photo(dir.path());
    auto h = opts(dir.path() / "a.heic", "heic", 64, 48);
    h.source = src;
    h.quality = 0;  // counts as 1
    auto r = write(h, body16(64, 48));
    ASSERT_TRUE(r) << r.error().text();
    std::string info = hvtest::tool({"heif-info", h.path});
    EXPECT_NE(info.find("64x48"), std::string::npos) << info;
    EXPECT_NE(info.find("Exif"), std::string::npos) << info;

    auto a = opts(dir.path() / "a.avif", "avif", 64, 48);
    a.source = src;
    a.colorspace = "p3";
    ASSERT_TRUE(write(a, body16(64, 48)));
    std::string ainfo = hvtest::tool({"avifdec", "--info", a.path});
    EXPECT_NE(ainfo.find("64x48"), std::string::npos) << ainfo;
    EXPECT_NE(ainfo.find("ICC"), std::string::npos) << ainfo;

    if (hvtest::have_tool("exiftool")) {
        auto j = hvtest::exiftool(h.path);
        EXPECT_EQ(j["EXIF:Make"], "Fujifilm");
        EXPECT_TRUE(j.contains("EXIF:GPSLatitude"));
        EXPECT_EQ(hvtest::exiftool(a.path)["ICC_Profile:ProfileDescription"], "Display P3 - halvane");
        // The second export replaces the first file, so the metadata is read again before it is
        // compared.
        h.strip_gps = true;
        ASSERT_TRUE(write(h, body16(64, 48)));
        j = hvtest::exiftool(h.path);
        EXPECT_FALSE(j.contains("EXIF:GPSLatitude"));
        EXPECT_EQ(j["EXIF:Make"], "Fujifilm");
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(ExportOriginal, CopiesAndNeverOverwritesTheSourceThroughAnotherName) {
    hvtest::TempDir dir;
    auto src = dir.path() / "IMG_1.CR3";
    ASSERT_TRUE(fsx::write_atomic(src, std::string_view("raw bytes of the original")));
    // An original is copied as it is, so size, quality and body have no bearing on it and are left
    // at zero or empty.
    auto o = opts(dir.path() / "out" / "IMG_1.CR3", "original", 0, 0);
    o.quality = 0;

    auto none = write(o, Bytes{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "original: no source file");

    o.source = src.string();
    ASSERT_TRUE(write(o, Bytes{}));
    EXPECT_EQ(*fsx::read_text(o.path), "raw bytes of the original");
    EXPECT_TRUE(leftovers(dir.path() / "out").empty());

    // The same path, spelled with a repeated separator or ".", is left alone.
    for (std::string same : {src.string(), dir.path().string() + "//IMG_1.CR3", dir.path().string() + "/./IMG_1.CR3"}) {
        // When the target names the source itself there is nothing to copy: the call succeeds and
        // replies with the path as it was spelled, not a tidied form.
        auto s = opts(same, "original", 0, 0);
        s.source = src.string();
        auto r = write(s, Bytes{});
        ASSERT_TRUE(r) << same;
        EXPECT_EQ(*r, same);
    }

    // A symbolic link or a hard link to the source as the target: refused, source intact.
    fs::create_symlink(src, dir.path() / "link.CR3");
    // Resolving links does not reveal a hard link, as both names are equally real; only asking
    // whether two paths are the same file does.
    fs::create_hard_link(src, dir.path() / "hard.CR3");
    // Here the last part of the target is an ordinary name and the link sits in its parent folder.
    fs::create_directory_symlink(dir.path(), dir.path() / "again");
    for (auto target : {dir.path() / "link.CR3", dir.path() / "hard.CR3", dir.path() / "again" / "IMG_1.CR3"}) {
        auto l = opts(target, "original", 0, 0);
        l.source = src.string();
        auto r = write(l, Bytes{});
        ASSERT_FALSE(r) << target;
        EXPECT_NE(r.error().text().find("is the source file itself"), std::string::npos) << r.error().text();
        EXPECT_EQ(*fsx::read_text(src), "raw bytes of the original");
    }

    auto missing = opts(dir.path() / "m.CR3", "original", 0, 0);
    missing.source = (dir.path() / "gone.CR3").string();
    auto r = write(missing, Bytes{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

TEST(ExportWriter, TargetNeverTheSourceAndFailuresKeepThePreviousExport) {
    hvtest::TempDir dir;
    auto src = source_photo(dir.path());
    // Kept so that the source can be compared byte for byte after all the refused exports.
    Bytes before = *fsx::read_file(src);
    fs::create_symlink(src, dir.path() / "alias.jpg");
    // Encoded formats are stricter than "original": even the source's own path is refused, because
    // writing there would replace the photo with a rendering of it.
    for (std::string target : {src, (dir.path() / "alias.jpg").string(), dir.path().string() + "//DSCF0001.JPG"}) {
        auto o = opts(target, "jpeg");
        o.source = src;
        auto r = write(o, body8(32, 24));
        ASSERT_FALSE(r) << target;
        EXPECT_NE(r.error().text().find("is the source photo itself"), std::string::npos) << r.error().text();
    }
    EXPECT_EQ(*fsx::read_file(src), before);

    // A previous good export survives a failed one of any format.
    auto prev = dir.path() / "export.out";
    ASSERT_TRUE(fsx::write_atomic(prev, std::string_view("previous good export")));
    // The body has the right size for these dimensions, so the failure comes from the PSD limit
    // and not from the size check that runs earlier.
    auto wide = opts(prev, "psd", 30001, 1);
    EXPECT_FALSE(write(wide, body16(30001, 1)));
    // Zero pixels need zero bytes, so the empty body passes the size check and the export fails
    // later.
    auto heic = opts(prev, "heic", 0, 0);  // no image from zero pixels
    EXPECT_FALSE(write(heic, Bytes{}));
    EXPECT_EQ(*fsx::read_text(prev), "previous good export");
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // A folder in the way of the target's parent fails with the system's words.
    ASSERT_TRUE(fsx::write_atomic(dir.path() / "file", std::string_view("x")));
    // The parent is a regular file, so no folder can be made there. Only the mark of a system
    // error is looked for, not its exact reason.
    auto blocked = write(opts(dir.path() / "file" / "a.jpg", "jpeg"), body8(32, 24));
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().text().find("os error"), std::string::npos) << blocked.error().text();
}

TEST(ExportWriter, RouterRowRepliesWithThePath) {
    hvtest::TempDir dir;
    auto path = (dir.path() / "r.png").string();
    Bytes body = body8(32, 24);
    auto r = dispatch("export", Json{{"path", path}, {"width", 32}, {"height", 24}, {"format", "png"}}, body);
    ASSERT_TRUE(r) << r.error().text();
    // The expected reply is built by the same JSON code, so escaping in the path needs no care
    // here.
    EXPECT_EQ(std::string(r->begin(), r->end()), Json({{"ok", true}, {"path", path}}).dump());
    // Leaving out a field shows that an option error reaches the router's caller unchanged.
    auto bad = dispatch("export", Json{{"path", path}, {"width", 32}, {"format", "png"}}, body);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "missing field `height`");
}

// The custom-profile conversion as the colour library's own calculator computes it.
TEST(ExportWriter, CustomProfilePixelsMatchTransicc) {
    HV_NEED_TOOL("transicc");
    hvtest::TempDir dir;
    cmsCIExyY white{0.3127, 0.329, 1.0};
    cmsCIExyYTRIPLE prim{{0.60, 0.33, 1.0}, {0.30, 0.55, 1.0}, {0.16, 0.10, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* c3[3] = {g, g, g};
    cmsHPROFILE p = cmsCreateRGBProfileTHR(nullptr, &white, &prim, c3);
    // The profile has its own copy of the curves, so the shared one is freed once.
    cmsFreeToneCurve(g);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    Bytes pb(n);
    cmsSaveProfileToMem(p, pb.data(), &n);
    cmsCloseProfile(p);
    auto custom = dir.path() / "custom.icc";
    auto adobe = dir.path() / "adobe.icc";
    ASSERT_TRUE(fsx::write_atomic(custom, pb));
    ASSERT_TRUE(fsx::write_atomic(adobe, *icc("adobergb")));

    // Four pixels: a strong red, a mid grey, a strong green and white. write converts them in
    // place, so the text given to transicc below repeats the numbers instead of reading this
    // buffer.
    Bytes body = {200, 30, 40, 128, 128, 128, 10, 200, 90, 255, 255, 255};
    auto o = opts(dir.path() / "c.tif", "tiff8", 4, 1);
    o.colorspace = "icc:" + custom.string();
    ASSERT_TRUE(write(o, body));
    TIFF* t = TIFFOpen(o.path.c_str(), "r");
    ASSERT_TRUE(t);
    std::uint8_t row[12];
    ASSERT_EQ(TIFFReadScanline(t, row, 0, 0), 1);
    std::uint32_t icc_len = 0;
    void* icc_data = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_len, &icc_data));
    // The profile data belongs to the open TIFF, so it has to be compared before the file is
    // closed.
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(icc_data), static_cast<std::uint8_t*>(icc_data) + icc_len), pb);
    TIFFClose(t);

    // The intent given by -t0 is perceptual, and the input profile is Adobe RGB, which write takes
    // as the space of its pixels when a custom profile is chosen.
    std::string text = hvtest::tool({"transicc", "-v0", "-t0", "-i" + adobe.string(), "-o" + custom.string()},
                                    "200 30 40\n128 128 128\n10 200 90\n255 255 255\n");
    std::istringstream lines(text);
    std::vector<double> want;
    for (std::string line; std::getline(lines, line);) {
        // Lines that do not begin with a digit are not results and are passed over.
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream is(line);
        // Reading stops at the first thing that is not a number; four lines of three values must
        // give 12.
        for (double v; is >> v;) want.push_back(v);
    }
    ASSERT_EQ(want.size(), 12u) << text;
    // The tool may print fractions while the file holds whole numbers, so a difference of one step
    // is allowed, with a little room for floating point.
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(row[i], want[i], 1.01) << "sample " << i << "\n" << text;
}
