// Packed frames byte by byte, the binary16 conversion, and the merged-image container.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

#include "core/base/fsx.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/decode/pack.hpp"
#include "core/merged/container.hpp"

namespace {

using hvcore::Bytes;
using hvcore::decode::f16_to_f32;
using hvcore::decode::f32_to_f16;
using hvcore::decode::Info;
namespace merged = hvcore::merged;
namespace fs = std::filesystem;

// Copies with memcpy because the offsets need not be aligned, such as the container's length field
// at 7. The value is read in the machine's own byte order and nothing checks the bounds, so
// callers must know the bytes exist.
std::uint32_t u32(hvcore::ByteView b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t u16(hvcore::ByteView b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

// A small valid record. The raw size equals the image size, and the pedestal fields keep their
// defaults unless a test sets them.
Info record(std::uint32_t w, std::uint32_t h, std::string make = "Maker") {
    Info i;
    i.width = i.raw_width = w;
    i.height = i.raw_height = h;
    i.kind = "raw";
    i.make = std::move(make);
    i.model = "M1";
    i.cam_mul = {2.0f, 1.0f, 1.5f, 1.0f};
    i.rgb_cam = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return i;
}

// The frame's parts as the page reads them.
struct Parsed {
    std::string json;
    // Where the samples start, counted from the beginning of the frame, past the length field, the
    // JSON and its padding.
    std::size_t pixel_offset;
};
// Reads the length L, then L bytes of JSON, then skips the zeros up to a multiple of 4. With L = 5
// the padding is (4 - 1) % 4 = 3 and the pixels start at 12. With L = 8 the outer % 4 turns 4 into
// 0.
Parsed parse(hvcore::ByteView f) {
    const std::uint32_t L = u32(f, 0);
    Parsed p{std::string(reinterpret_cast<const char*>(f.data()) + 4, L), 4 + L + (4 - L % 4) % 4};
    return p;
}

TEST(PackedFrame, LayoutForEveryPaddingLength) {
    // Make names of four lengths take the JSON length through every remainder mod 4.
    for (std::string make : {"A", "AB", "ABC", "ABCD"}) {
        SCOPED_TRACE(make);
        // The make name is the one thing that changes between rounds, so each extra letter makes
        // the JSON one byte longer.
        Info r = record(2, 1, make);
        const std::vector<std::uint16_t> s = {65535, 0, 32768, 1, 65534, 100};
        auto f = hvcore::decode::pack_parts(r, s.data(), s.size());
        ASSERT_TRUE(f) << f.error().text();
        const std::string json = r.to_json_text();
        const std::size_t L = json.size(), pad = (4 - L % 4) % 4;
        // The image has 2 x 1 pixels, 3 channels and 2 bytes per sample, so 12 bytes follow the
        // padding.
        ASSERT_EQ(f->size(), 4 + L + pad + 2 * 1 * 3 * 2);
        EXPECT_EQ(u32(*f, 0), L);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->data()) + 4, L), json);
        for (std::size_t i = 0; i < pad; ++i) EXPECT_EQ((*f)[4 + L + i], 0) << i;
        const std::size_t px = 4 + L + pad;
        EXPECT_EQ(px % 4, 0u);
        EXPECT_EQ(u16(*f, px + 0), 0x3C00);  // full scale is 1.0
        EXPECT_EQ(u16(*f, px + 2), 0x0000);
        EXPECT_EQ(u16(*f, px + 4), 0x3800);  // 32768/65535 rounds to 0.5
        // Compares against the plain formula, sample divided by 65535 and rounded to a half. Near
        // the top halves are coarser than the samples: 65534/65535 lies closer to 1.0 than to the
        // next half below it and also becomes 0x3C00.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(u16(*f, px + 2 * i), f32_to_f16(s[i] / 65535.0f)) << i;
        auto back = Info::from_json_text(json);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->make, make);
    }
}

// The packed sample is scale * (s - offset) / 65535. With offset 64 and scale 1.01, sample 0 gives
// 1.01 * -64 / 65535, about -0.000986, and must stay negative.
TEST(PackedFrame, PedestalIsRemovedWithoutClamping) {
    Info r = record(1, 1);
    r.offset = 64;
    r.scale = 1.01f;
    const std::vector<std::uint16_t> s = {0, 64, 65535};
    auto f = hvcore::decode::pack_parts(r, s.data(), s.size());
    ASSERT_TRUE(f);
    const auto p = parse(*f);
    EXPECT_EQ(f->size(), p.pixel_offset + 6);  // a 1 x 1 image
    const float below = f16_to_f32(u16(*f, p.pixel_offset));
    EXPECT_LT(below, 0.0f);
    EXPECT_NEAR(below, -0.000986f, 0.000002f);
    // A sample equal to the offset gives positive zero; 0x8000 would be negative zero.
    EXPECT_EQ(u16(*f, p.pixel_offset + 2), 0x0000);
    // About 1.009, so values above 1.0 are kept as well.
    EXPECT_EQ(u16(*f, p.pixel_offset + 4), f32_to_f16(1.01f * ((65535.0f - 64.0f) / 65535.0f)));
    // The pedestal never reaches the page's record.
    EXPECT_EQ(p.json.find("offset"), std::string::npos);
}

TEST(PackedFrame, ShortSampleArrayIsAnError) {
    // A 4 x 4 image needs 4 * 4 * 3 = 48 samples. With 10, packing must fail instead of reading
    // past the array.
    Info r = record(4, 4);
    std::vector<std::uint16_t> s(10);
    EXPECT_FALSE(hvcore::decode::pack_parts(r, s.data(), s.size()));
}

TEST(HalfFloat, KnownValuesAndRounding) {
    struct Case {
        float in;
        std::uint16_t out;
    };
    // The largest finite half is 65504. The next step would be 65536, so 65520 lies exactly
    // between them: anything below it rounds down to 0x7BFF, and the tie itself goes to infinity.
    // Ties go to the neighbour whose last bit is 0.
    const Case cases[] = {
        {0.0f, 0x0000},      {-0.0f, 0x8000},           {1.0f, 0x3C00},
        {-2.0f, 0xC000},     {65504.0f, 0x7BFF},        {65519.99f, 0x7BFF},
        {65520.0f, 0x7C00},  {1e10f, 0x7C00},           {-1e10f, 0xFC00},
        {INFINITY, 0x7C00},  {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},                        // a tie goes to even (zero)
        {std::ldexp(3.0f, -25), 0x0002},                        // 1.5 ulp: tie to even (2)
        {std::ldexp(1.0f, -14), 0x0400},                        // smallest normal
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},                 // tie between 1 and next: even
        {1.0f + std::ldexp(3.0f, -11), 0x3C02},                 // tie, odd below: round up
    };
    for (const auto& c : cases) EXPECT_EQ(f32_to_f16(c.in), c.out) << c.in;
    // The check is just that the result is a NaN; its bits are left open.
    EXPECT_TRUE(std::isnan(f16_to_f32(f32_to_f16(NAN))));
}

TEST(HalfFloat, EveryHalfRoundTripsAndBulkMatchesSoftware) {
    for (std::uint32_t h = 0; h < 65536; ++h) {
        // The exponent bits are all set for infinity as well as NaN. The mantissa test skips the
        // NaNs and leaves both infinities in the loop.
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue;  // NaN payloads
        ASSERT_EQ(f32_to_f16(f16_to_f32(static_cast<std::uint16_t>(h))), h) << std::hex << h;
    }
    // Floats spread over the whole range, including the midpoints between halves, through the
    // bulk path (the CPU's instruction where it has one) against the software conversion.
    std::vector<float> in;
    // The counter has 64 bits because a 32-bit one could not reach the end value 2^32 and the loop
    // would not stop. The step gives about 105,000 bit patterns over both signs.
    for (std::uint64_t bits = 0; bits < 0x100000000ull; bits += 40961) {
        float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isnan(f)) in.push_back(f);
    }
    for (std::uint32_t h = 0; h < 0x7C00; ++h) {
        const float a = f16_to_f32(static_cast<std::uint16_t>(h)), b = f16_to_f32(static_cast<std::uint16_t>(h + 1));
        // Midpoints are where a different rounding rule would show. Between 1.0 and 1.0009765625
        // the midpoint is 1.00048828125, which a float holds exactly.
        in.push_back(a + (b - a) / 2);
        in.push_back(-(a + (b - a) / 2));
    }
    std::vector<std::uint16_t> out(in.size());
    hvcore::decode::f32_to_f16_n(in.data(), out.data(), in.size());
    // Mismatches are counted and reported once, together with the conversion in use, so a broken
    // path does not print thousands of failures.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < in.size(); ++i) mismatches += out[i] != f32_to_f16(in[i]);
    EXPECT_EQ(mismatches, 0u) << "hardware conversion: " << hvcore::decode::f16c_active();
}

// ---- merged-image container ----

std::vector<std::uint16_t> ramp(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint16_t> px(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = f32_to_f16(static_cast<float>(i) / 8.0f);
    return px;
}

TEST(Container, RoundTripsHeaderPreviewAndPixels) {
    hvtest::TempDir dir;
    const std::string path = (dir / "IMG_1-HDR.hvhdr").string();
    Info in = record(6, 4);
    // The record goes in as "rgb", yet the header and the record read back say "raw":
    // write_container sets the kind itself. The flag hdr likewise comes from its last argument.
    in.kind = "rgb";
    in.pre_mul = {2.1f, 1, 1.4f, 1};
    in.white_level = 16383;
    const auto px = ramp(6, 4);
    auto jpeg = merged::preview_jpeg(in, px, 6, 4);
    ASSERT_TRUE(jpeg) << jpeg.error().text();
    ASSERT_GT(jpeg->size(), 100u);
    ASSERT_TRUE(merged::write_container(path, in, {"/p/a.CR3", "/p/b.CR3"}, *jpeg, px, false));

    auto file = hvcore::fsx::read_file(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(std::string(file->begin(), file->begin() + 7), "HVHDR1\n");
    // The magic is 7 bytes long, so the header length stands at 7 and the JSON begins at 11.
    const std::uint32_t L = u32(*file, 7);
    const std::string head(reinterpret_cast<const char*>(file->data()) + 11, L);
    // Sorted byte-wise: capitals first, so previewLen follows preMul and rawHeight precedes rawWidth.
    EXPECT_LT(head.find("\"preMul\""), head.find("\"previewLen\""));
    EXPECT_LT(head.find("\"previewLen\""), head.find("\"rawHeight\""));
    EXPECT_LT(head.find("\"rawHeight\""), head.find("\"rawWidth\""));
    EXPECT_NE(head.find("\"hdr\":false"), std::string::npos);
    EXPECT_NE(head.find("\"kind\":\"raw\""), std::string::npos);
    EXPECT_NE(head.find("\"sources\":[\"/p/a.CR3\",\"/p/b.CR3\"]"), std::string::npos);
    EXPECT_EQ(head.find(' '), std::string::npos);
    // No padding lies between the parts, unlike in a packed frame: prefix and length 11, header L,
    // preview, then 24 pixels of 6 bytes.
    EXPECT_EQ(file->size(), 11 + L + jpeg->size() + 6 * 4 * 6);

    auto got = merged::info(path);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->width, 6u);
    EXPECT_EQ(got->kind, "raw");
    EXPECT_FALSE(got->hdr);
    EXPECT_EQ(got->pre_mul, in.pre_mul);
    auto pv = merged::preview(path);
    ASSERT_TRUE(pv);
    // The preview comes back byte for byte as it was stored, not encoded again.
    EXPECT_EQ(*pv, *jpeg);

    auto full = merged::packed(path, false);
    ASSERT_TRUE(full) << full.error().text();
    const auto p = parse(*full);
    EXPECT_EQ(full->size(), p.pixel_offset + px.size() * 2);
    // At full size the stored halves are copied into the frame unchanged, so a plain byte
    // comparison is enough.
    EXPECT_EQ(std::memcmp(full->data() + p.pixel_offset, px.data(), px.size() * 2), 0);
    EXPECT_EQ(Info::from_json_text(p.json)->width, 6u);
}

TEST(Container, HalfAveragesBlocksAndDropsOddEdges) {
    hvtest::TempDir dir;
    const std::string path = (dir / "odd.HVHDR").string();
    // With 5 x 3 pixels the half size is 2 x 1: column 4 and row 2 have no partner and do not
    // count.
    auto px = ramp(5, 3);
    // Sources and preview are both empty here, which the writer must accept.
    ASSERT_TRUE(merged::write_container(path, record(5, 3), {}, {}, px, true));
    auto half = merged::packed(path, true);
    ASSERT_TRUE(half) << half.error().text();
    const auto p = parse(*half);
    auto rec = Info::from_json_text(p.json);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->width, 2u);
    EXPECT_EQ(rec->height, 1u);
    // The record in the frame must describe the halved pixels, not the stored ones.
    EXPECT_TRUE(rec->halved);
    EXPECT_TRUE(rec->hdr);
    ASSERT_EQ(half->size(), p.pixel_offset + 2 * 1 * 6);
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 3; ++c) {
            auto at = [&](int xx, int yy) { return f16_to_f32(px[(yy * 5 + xx) * 3 + c]); };
            // The mean is taken on floats and then rounded to a half once. For the first red
            // sample the four values are 0, 0.375, 1.875 and 2.25, which add up to 4.5 and give
            // 1.125.
            const float mean = (at(2 * x, 0) + at(2 * x + 1, 0) + at(2 * x, 1) + at(2 * x + 1, 1)) * 0.25f;
            EXPECT_EQ(u16(*half, p.pixel_offset + (x * 3 + c) * 2), f32_to_f16(mean)) << x << c;
        }
    // previewLen 0: an empty preview, not an error.
    auto pv = merged::preview(path);
    ASSERT_TRUE(pv);
    EXPECT_TRUE(pv->empty());
}

TEST(Container, DamagedFilesGiveTheirErrors) {
    hvtest::TempDir dir;
    const std::string good = (dir / "g.hvhdr").string();
    // The preview is exactly 8 bytes long, which the last part of this test relies on when it
    // edits previewLen.
    ASSERT_TRUE(merged::write_container(good, record(4, 4), {}, hvcore::to_bytes("JPEGDATA"), ramp(4, 4), true));
    auto bytes = *hvcore::fsx::read_file(good);
    const std::uint32_t L = u32(bytes, 7);
    // Uses EXPECT_TRUE because ASSERT_TRUE returns without a value, which does not compile in a
    // lambda that returns a string.
    auto write = [&](const std::string& name, const Bytes& b) {
        std::string p = (dir / name).string();
        EXPECT_TRUE(hvcore::fsx::write_atomic(p, b));
        return p;
    };
    struct Case {
        std::string name;
        Bytes content;
        std::string info_error, packed_error;
    };
    // Ten bytes hold the magic and three of the four length bytes. info and packed report this
    // differently, so the table has a column for each.
    Bytes ten(bytes.begin(), bytes.begin() + 10);
    // Eleven bytes are enough for magic and length, so the wrong magic is what gets reported.
    Bytes magic(11, 'x');
    Bytes head_cut(bytes.begin(), bytes.begin() + 11 + L / 2);
    // One byte short at the end hurts the pixels alone. info does not need them and must still
    // succeed, while packed must fail.
    Bytes pixels_cut(bytes.begin(), bytes.end() - 1);
    const Case cases[] = {
        {"ten.hvhdr", ten, "short file", "not an halvane HDR file"},
        {"magic.hvhdr", magic, "not an halvane HDR file", "not an halvane HDR file"},
        {"head.hvhdr", head_cut, "truncated HDR data", "truncated HDR data"},
        {"pixels.hvhdr", pixels_cut, "", "truncated HDR data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write(c.name, c.content);
        auto i = merged::info(p);
        if (c.info_error.empty()) EXPECT_TRUE(i);
        else {
            ASSERT_FALSE(i);
            EXPECT_EQ(i.error().text(), c.info_error);
        }
        auto k = merged::packed(p, false);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error().text(), c.packed_error);
    }
    // A header claiming an enormous image cannot overflow the size check.
    const std::string huge = (dir / "huge.hvhdr").string();
    // The record claims 2^32 - 1 pixels each way but only four are written, so the writer must not
    // compare the two. The true size, width * height * 6 bytes, does not fit in 64 bits; a wrapped
    // product could pass for a small one.
    ASSERT_TRUE(merged::write_container(huge, record(0xFFFFFFFFu, 0xFFFFFFFFu), {}, {}, ramp(2, 2), true));
    auto hk = merged::packed(huge, true);
    ASSERT_FALSE(hk);
    EXPECT_EQ(hk.error().text(), "truncated HDR data");
    // One pixel wide or high: the full size reads, the half size has no pixels to give.
    for (auto [w, h] : {std::pair{1u, 4u}, std::pair{4u, 1u}}) {
        const std::string thin = (dir / fmt::format("thin{}x{}.hvhdr", w, h)).string();
        ASSERT_TRUE(merged::write_container(thin, record(w, h), {}, {}, ramp(w, h), true));
        EXPECT_TRUE(merged::packed(thin, false));
        auto th = merged::packed(thin, true);
        ASSERT_FALSE(th);
        EXPECT_EQ(th.error().text(), fmt::format("a {}x{} HDR image has no half size", w, h));
    }

    // A preview said to be longer than the file is missing.
    Bytes lying = bytes;
    const std::string head(reinterpret_cast<const char*>(bytes.data()) + 11, L);
    std::string longer = head;
    // The old and new texts are both 14 characters, so the header keeps its length and the L
    // stored before it remains right.
    longer.replace(longer.find("\"previewLen\":8"), 14, "\"previewLen\":9");
    std::memcpy(lying.data() + 11, longer.data(), L);
    // Cuts the file right after the 8 preview bytes. If the pixels stayed, the ninth byte would be
    // there to read and the preview would not be missing.
    lying.resize(11 + L + 8);
    auto pv = merged::preview(write("lying.hvhdr", lying));
    ASSERT_FALSE(pv);
    EXPECT_EQ(pv.error().text(), "missing preview");
}

TEST(Container, WriterNeverSharesATemporaryFile) {
    hvtest::TempDir dir;
    const std::string path = (dir / "x-HDR.hvhdr").string();
    // Another writer's temporary file: ours must not open, truncate or rename it.
    ASSERT_TRUE(hvcore::fsx::write_atomic(path + ".tmp", std::string_view("other writer")));
    ASSERT_TRUE(merged::write_container(path, record(2, 2), {}, {}, ramp(2, 2), true));
    // The other writer's text must still be there after our write has finished.
    EXPECT_EQ(*hvcore::fsx::read_text(path + ".tmp"), "other writer");
    EXPECT_TRUE(merged::info(path));
    std::size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
    // The two files are the finished container and the other writer's .tmp.
    EXPECT_EQ(entries, 2u);  // no temporary file of ours left behind
    // A failed write leaves the earlier file untouched.
    EXPECT_FALSE(merged::write_container((dir / "missing" / "y.hvhdr").string(), record(2, 2), {}, {}, ramp(2, 2), true));
}

TEST(Container, OutputNamesCountUp) {
    hvtest::TempDir dir;
    const fs::path ref = dir / "IMG_1.NEF";
    // The name is built from the reference's stem, next to it in the same directory, and gets no
    // number while it is free.
    EXPECT_EQ(merged::output_path(ref, "Pano"), (dir / "IMG_1-Pano.hvhdr").string());
    std::ofstream(dir / "IMG_1-Pano.hvhdr") << "x";
    // With the plain name and -2 both taken, the next free number is 3.
    std::ofstream(dir / "IMG_1-Pano-2.hvhdr") << "x";
    EXPECT_EQ(merged::output_path(ref, "Pano"), (dir / "IMG_1-Pano-3.hvhdr").string());
    // The extension is matched without regard to case, and only the last one counts, so .hvhdr.tif
    // is not a container.
    EXPECT_TRUE(merged::is_container("/a/B.HvHdR"));
    EXPECT_FALSE(merged::is_container("/a/b.hvhdr.tif"));
}

TEST(Container, PreviewSizes) {
    struct Case {
        std::uint32_t w, h, pw, ph;
    };
    // The longer side is limited to 1024 and the other follows, rounded down: 4000 * 1024 / 6000 =
    // 682.67 gives 682. Smaller images are not enlarged. For 5000 x 1 the short side would come
    // out as 0 and is kept at 1.
    for (const Case c : {Case{6000, 4000, 1024, 682}, Case{800, 600, 800, 600}, Case{5000, 1, 1024, 1}}) {
        auto jpeg = merged::preview_jpeg(record(c.w, c.h), std::vector<std::uint16_t>(std::size_t{c.w} * c.h * 3, 0x3800),
                                      c.w, c.h);
        ASSERT_TRUE(jpeg);
        // SOF0 carries height then width, big-endian.
        const Bytes& j = *jpeg;
        // Starts behind the two-byte start-of-image marker.
        std::size_t i = 2;
        // Walks from marker to marker until a baseline (C0) or progressive (C2) frame header. A
        // segment's length includes its own two bytes but not the marker, hence the extra 2. The
        // bound keeps reads up to i + 8 inside the data.
        while (i + 9 < j.size() && !(j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)))
            i += 2 + (std::size_t{j[i + 2]} << 8 | j[i + 3]);
        ASSERT_LT(i + 9, j.size());
        // After the marker come two length bytes and one precision byte, so the height is at i + 5
        // and the width at i + 7.
        EXPECT_EQ((j[i + 5] << 8 | j[i + 6]), static_cast<int>(c.ph)) << c.w;
        EXPECT_EQ((j[i + 7] << 8 | j[i + 8]), static_cast<int>(c.pw)) << c.w;
    }
}

// The page's reader test parses this frame; the file is kept in the page's sources.
TEST(PackedFrame, PageFixtureMatchesTheWriter) {
    Info r = record(2, 2, "Fixture");
    r.kind = "rgb";
    // Four pixels with easily told values: (1, 0, 0.5), green, blue, and 13107, 26214 and 39321,
    // which are 0.2, 0.4 and 0.6 of 65535.
    const std::vector<std::uint16_t> s = {65535, 0, 32768, 0, 65535, 0, 0, 0, 65535, 13107, 26214, 39321};
    auto f = hvcore::decode::pack_parts(r, s.data(), s.size());
    ASSERT_TRUE(f);
    const fs::path fixture = fs::path(HV_SOURCE_DIR) / "web/src/core/__fixtures__/packed-2x2.bin";
    // Setting the variable rewrites the file first, and the comparison below then runs on what was
    // just written. Without it the test leaves the source tree alone.
    if (std::getenv("HV_WRITE_FIXTURES")) {
        fs::create_directories(fixture.parent_path());
        ASSERT_TRUE(hvcore::fsx::write_atomic(fixture, *f));
    }
    auto on_disk = hvcore::fsx::read_file(fixture);
    ASSERT_TRUE(on_disk) << "run with HV_WRITE_FIXTURES=1 to write " << fixture;
    // The whole frame is compared, JSON included, so a new key or a different number format in the
    // record also calls for a new fixture.
    EXPECT_EQ(*on_disk, *f);
}

}  // namespace
