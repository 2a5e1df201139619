/*
 * Builds EXIF segments from camera records and checks them at three levels: exact bytes,
 * directories read back, and what exiftool finds in a finished JPEG. The small readers work in a
 * chain: tiff_of strips the segment header, read_ifd turns a directory into a map, and rat follows
 * an entry's offset to its fraction. Offsets count from the start of the TIFF data, so a whole
 * segment must pass through tiff_of first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/base/fsx.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/base/tests/tool_support.hpp"
#include "core/exif/write.hpp"
#include "core/export/writer.hpp"

using namespace hvcore;

namespace {

// A little-endian directory read back: tag -> type, count and the 4-byte value field.
struct Field {
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;  // the field as a number (an offset for long values)
    Bytes raw;            // the field's 4 bytes
};

std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
// The high half is widened to unsigned before the shift; as a plain int it could run into the sign
// bit.
std::uint32_t u32(const Bytes& b, std::size_t at) { return u16(b, at) | std::uint32_t{u16(b, at + 2)} << 16; }

// A 2-byte count comes first, then 12 bytes an entry: tag, type, count, value. Entry i starts at
// at + 2 + 12 * i.
std::map<std::uint16_t, Field> read_ifd(const Bytes& tiff, std::size_t at) {
    std::map<std::uint16_t, Field> out;
    std::uint16_t n = u16(tiff, at);
    for (std::uint16_t i = 0; i < n; ++i) {
        std::size_t e = at + 2 + 12 * i;
        out[u16(tiff, e)] = Field{u16(tiff, e + 2), u32(tiff, e + 4), u32(tiff, e + 8),
                                  Bytes(tiff.begin() + e + 8, tiff.begin() + e + 12)};
    }
    return out;
}

// Ten bytes go: marker 2, length 2 and the Exif signature 6.
Bytes tiff_of(const Bytes& seg) { return Bytes(seg.begin() + 10, seg.end()); }

// Fraction i of a list, 8 bytes apiece: 4 of numerator, 4 of denominator.
std::pair<std::uint32_t, std::uint32_t> rat(const Bytes& tiff, const Field& f, int i = 0) {
    return {u32(tiff, f.value + 8 * i), u32(tiff, f.value + 8 * i + 4)};
}

}  // namespace

// The length 0x48 is 72, the 74 bytes less the marker. The directory takes 2 + 3 * 12 + 4 bytes
// from offset 8, so the Software text sits at 50 (0x32) and the empty Exif directory at 58 (0x3A).
TEST(ExifApp1, EmptyRecordIsTheMinimalSegmentByteForByte) {
    decode::Info info;
    Bytes expected = {
        0xFF, 0xE1, 0x00, 0x48, 'E', 'x', 'i', 'f', 0, 0,
        0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,
        0x03, 0x00,
        0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x31, 0x01, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00,
        0x69, 0x87, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,
        'h', 'a', 'l', 'v', 'a', 'n', 'e', 0,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(exif::app1(info), expected);
}

TEST(ExifApp1, ExposureApertureIsoAndFocalLength) {
    struct Case {
        float shutter;
        std::uint32_t num, den;
    } cases[] = {
        {0.004f, 1, 250}, {1.0f / 8000, 1, 8000}, {0.25f, 1, 4}, {0.3f, 3, 10},
        {0.6f, 6, 10},  // 1/round(1/0.6) would claim 1/2 s
        {0.8f, 8, 10},  {2.5f, 25, 10}, {1.0f, 10, 10},
    };
    // Times close to 1/n are written that way and the rest in tenths: 0.25 gives 1/4 but 0.3 gives
    // 3/10, as 1/3 would be too far off.
    for (const auto& c : cases) {
        decode::Info info;
        info.shutter = c.shutter;
        Bytes tiff = tiff_of(exif::app1(info));
        auto ifd0 = read_ifd(tiff, 8);
        auto ex = read_ifd(tiff, ifd0.at(34665).value);
        ASSERT_TRUE(ex.count(33434)) << c.shutter;
        EXPECT_EQ(rat(tiff, ex.at(33434)), std::make_pair(c.num, c.den)) << c.shutter;
    }
    struct Iso {
        float iso;
        std::uint16_t out;
    } isos[] = {{204800.0f, 65535}, {100.7f, 100}, {64.0f, 64}};
    // The field is a 16-bit SHORT, type 3, so 204800 is capped at 65535; 100.7 loses its fraction.
    for (const auto& c : isos) {
        decode::Info info;
        info.iso = c.iso;
        Bytes tiff = tiff_of(exif::app1(info));
        auto ex = read_ifd(tiff, read_ifd(tiff, 8).at(34665).value);
        EXPECT_EQ(ex.at(34855).type, 3);
        EXPECT_EQ(ex.at(34855).value, c.out) << c.iso;
    }
    decode::Info info;
    info.aperture = 2.84f;
    info.focal_len = 23.0f;
    info.lens = "XF23mm";
    Bytes tiff = tiff_of(exif::app1(info));
    auto ex = read_ifd(tiff, read_ifd(tiff, 8).at(34665).value);
    EXPECT_EQ(rat(tiff, ex.at(33437)), std::make_pair(28u, 10u));
    EXPECT_EQ(rat(tiff, ex.at(37386)), std::make_pair(230u, 10u));
    // Six characters and the closing zero.
    EXPECT_EQ(ex.at(42036).count, 7u);
}

TEST(ExifApp1, GpsDirectoryAndItsInPlaceReferences) {
    decode::Info info;
    info.gps = std::array<double, 3>{-33.8688, 151.2093, -12.34};
    Bytes seg = exif::app1(info);
    Bytes tiff = tiff_of(seg);
    auto ifd0 = read_ifd(tiff, 8);
    ASSERT_TRUE(ifd0.count(34853));
    std::uint32_t exif_at = ifd0.at(34665).value;
    EXPECT_EQ(exif_at, 8u + 2 + 12 * 4 + 4 + 8);  // four entries and the Software text
    EXPECT_EQ(ifd0.at(34853).value, exif_at + 6);  // right after the empty Exif IFD
    auto gps = read_ifd(tiff, ifd0.at(34853).value);
    ASSERT_EQ(gps.size(), 7u);
    EXPECT_EQ(gps.at(0).raw, (Bytes{2, 3, 0, 0}));
    EXPECT_EQ(gps.at(1).raw, (Bytes{'S', 0, 0, 0}));
    EXPECT_EQ(gps.at(3).raw, (Bytes{'E', 0, 0, 0}));
    EXPECT_EQ(rat(tiff, gps.at(2), 0), std::make_pair(33u, 1u));
    EXPECT_EQ(rat(tiff, gps.at(2), 1), std::make_pair(52u, 1u));
    // The sign goes into the reference letter, and the rest is split: 0.8688 * 60 = 52.128
    // minutes, 0.128 * 60 = 7.68 seconds, stored in thousandths.
    EXPECT_EQ(rat(tiff, gps.at(2), 2), std::make_pair(7680u, 1000u));
    // Reference 1 means below sea level; the height itself is stored positive, 12.34 as 123/10.
    EXPECT_EQ(gps.at(5).raw, (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(rat(tiff, gps.at(6)), std::make_pair(123u, 10u));
    // The segment length covers exactly what follows the marker.
    EXPECT_EQ((seg[2] << 8 | seg[3]) + 2, static_cast<int>(seg.size()));
}

// The length field has 16 bits. A make of 65000 still fits, but 70000 would wrap to a false
// length, so the result is empty.
TEST(ExifApp1, OversizedSegmentIsRefusedNotWrapped) {
    decode::Info info;
    info.make = std::string(70000, 'x');
    EXPECT_TRUE(exif::app1(info).empty());
    info.make = std::string(65000, 'x');
    Bytes seg = exif::app1(info);
    ASSERT_FALSE(seg.empty());
    EXPECT_EQ((seg[2] << 8 | seg[3]) + 2, static_cast<int>(seg.size()));
}

// Tokyo is nine hours ahead, which moves 22:13 into the next day. Zero, negative and
// unrepresentable times give no text.
TEST(ExifTime, LocalTimeOfTheComputerZone) {
    hvtest::ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(exif::fmt_time(1700000000), "2023:11:14 22:13:20");
    hvtest::ScopedEnv tz2("TZ", "Asia/Tokyo");
    EXPECT_EQ(exif::fmt_time(1700000000), "2023:11:15 07:13:20");
    EXPECT_FALSE(exif::fmt_time(0));
    EXPECT_FALSE(exif::fmt_time(-5));
    EXPECT_FALSE(exif::fmt_time(INT64_MAX));
}

// What a real reader makes of a whole segment in a JPEG.
TEST(ExifApp1, ExiftoolReadsEveryField) {
    HV_NEED_TOOL("exiftool");
    hvtest::ScopedEnv tz("TZ", "UTC");
    hvtest::TempDir dir;
    decode::Info info;
    info.make = "Fujifilm";
    info.model = "X-T5";
    info.lens = "XF23mmF2";
    info.iso = 400;
    info.shutter = 0.6f;
    info.aperture = 5.6f;
    info.focal_len = 23;
    info.timestamp = 1700000000;
    info.gps = std::array<double, 3>{48.8584, -2.2945, 35.5};
    // A 4 x 4 grey RGB picture is enough to carry the segment.
    Bytes px(4 * 4 * 3, 128);
    auto jpeg = export_::jpeg_turbo(px, 4, 4, 90, {});
    ASSERT_TRUE(jpeg);
    auto path = (dir.path() / "a.jpg").string();
    ASSERT_TRUE(fsx::write_atomic(path, exif::insert(*jpeg, exif::app1(info))));
    auto j = hvtest::exiftool(path);
    EXPECT_EQ(j["EXIF:Make"], "Fujifilm");
    EXPECT_EQ(j["EXIF:Model"], "X-T5");
    EXPECT_EQ(j["EXIF:LensModel"], "XF23mmF2");
    EXPECT_EQ(j["EXIF:Software"], "halvane");
    EXPECT_EQ(j["EXIF:ISO"], 400);
    EXPECT_DOUBLE_EQ(j["EXIF:ExposureTime"].get<double>(), 0.6);
    EXPECT_DOUBLE_EQ(j["EXIF:FNumber"].get<double>(), 5.6);
    EXPECT_EQ(j["EXIF:DateTimeOriginal"], "2023:11:14 22:13:20");
    EXPECT_EQ(j["EXIF:GPSLatitudeRef"], "N");
    EXPECT_EQ(j["EXIF:GPSLongitudeRef"], "W");
    EXPECT_NEAR(j["EXIF:GPSLatitude"].get<double>(), 48.8584, 1e-5);
    // West is told by the reference alone, so the number read back is positive.
    EXPECT_NEAR(j["EXIF:GPSLongitude"].get<double>(), 2.2945, 1e-5);
    EXPECT_NEAR(j["EXIF:GPSAltitude"].get<double>(), 35.5, 1e-9);
    EXPECT_FALSE(j.contains("ExifTool:Warning")) << j["ExifTool:Warning"];
}
