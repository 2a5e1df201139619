/*
 * Checks raw decoding, metadata and preview extraction on DNG files that the fixture writes into a
 * temporary folder, plus one real sample when present. The synthetic picture has four quadrants of
 * known levels, so sampling a quadrant's centre verifies scaling, orientation and pedestal
 * handling at once. Full and half size go through the same helper, which takes over the pixel
 * buffer. The HV_PEDESTAL variable, the pedestal model list and the OpenMP thread count outlive a
 * single call, so tests that depend on them set them explicitly.
 */
#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dng_fixture.hpp"
#include "hvshim.h"

namespace fs = std::filesystem;
using hvfixture::DngOptions;

namespace {

// Declared first in a test, so it is destroyed last, after the objects that use files in it.
// Removal is recursive, and tests need not delete what they write.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/hvshim-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Sets or, with a null value, unsets a variable for one scope and then puts the earlier state
// back. Nested instances for the same name work because they unwind in reverse order.
struct ScopedEnv {
    std::string name;
    // The optional tells a variable that was unset from one that was empty. The text is copied
    // because setenv can invalidate the pointer that getenv returned.
    std::optional<std::string> old;
    ScopedEnv(const char* n, const char* value) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~ScopedEnv() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

struct Decoded {
    int rc = 0;
    hv_info info{};
    std::unique_ptr<uint16_t, void (*)(void*)> px{nullptr, hv_free};
    // Pixels are three interleaved 16-bit samples without row padding: at width 100, pixel (2, 1)
    // starts at sample (100 + 2) * 3 = 306. There is no bounds check, and px must not be null.
    const uint16_t* at(uint32_t x, uint32_t y) const { return px.get() + (std::size_t(y) * info.width + x) * 3; }
};

Decoded decode_file(const fs::path& p, bool half) {
    Decoded d;
    uint16_t* out = nullptr;
    d.rc = hv_decode(p.c_str(), half ? 1 : 0, &d.info, &out);
    // Ownership is taken whatever the return code, so tests can check that px is null after a
    // failure. Judging rc is left to the caller.
    d.px.reset(out);
    return d;
}

fs::path make_dng(const TempDir& dir, const DngOptions& options, const std::string& name = "f.dng") {
    auto p = dir.path / name;
    auto err = hvfixture::write_dng(p, options);
    // A write error is recorded but does not stop the test, and the path is returned regardless.
    // Tests that write several files pass distinct names so that none is overwritten.
    EXPECT_EQ(err, "");
    return p;
}

// The output value of a raw level above black, with LibRaw's scaling of the white level
// to 65535.
double expected(const DngOptions& s, uint16_t level) { return level * 65535.0 / (s.white - s.black); }

// Output quadrant centres in order TL, TR, BL, BR.
std::vector<std::pair<uint32_t, uint32_t>> centres(uint32_t w, uint32_t h) {
    // Quarter points lie far from the borders between quadrants, where interpolation would mix two
    // levels. A 100 x 80 image is sampled at x 25 and 75 and y 20 and 60.
    return {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
}

// The two indices are separate because orientation moves quadrants: out_q says where to look in
// the output, in_q which scene levels should be there. Without rotation they are equal.
void expect_quadrant(const Decoded& d, const DngOptions& s, int out_q, int in_q, const std::string& what) {
    auto [x, y] = centres(d.info.width, d.info.height)[static_cast<std::size_t>(out_q)];
    const auto lv = hvfixture::quadrant_levels(in_q);
    const uint16_t* p = d.at(x, y);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p[c], expected(s, lv[static_cast<std::size_t>(c)]), 3.0)
            << what << " quadrant " << out_q << " channel " << c;
}

// Deflate DNG needs a LibRaw built with zlib (Debian 12's own package is not).
bool libraw_has_zlib() {
#if LIBRAW_MAJOR_VERSION > 0 || LIBRAW_MINOR_VERSION >= 21
    return (libraw_capabilities() & LIBRAW_CAPS_ZLIB) != 0;
#else
    return false;
#endif
}

}  // namespace

TEST(RawDecode, KnownSceneAtFullAndHalfSize) {
    TempDir dir;
    struct Case {
        const char* name;
        bool preview, deflate;
        uint16_t black;
    } cases[] = {
        {"plain", false, false, 0},
        {"black level", false, false, 256},
        {"with preview", true, false, 512},
        {"deflate float", false, true, 256},
    };
    for (const auto& c : cases) {
        if (c.deflate && !libraw_has_zlib()) {
            // Skips this one case with a message instead of the whole test, so the other cases
            // still count.
            std::printf("skipping deflate: LibRaw %s was built without zlib\n", hv_libraw_version());
            continue;
        }
        DngOptions s;
        s.preview = c.preview;
        s.deflate = c.deflate;
        // A higher black level narrows the range that is stretched to 65535. With white at 16383,
        // a level 1000 above black comes out near 4000 for black 0 and near 4064 for black 256.
        s.black = c.black;
        auto path = make_dng(dir, s, std::string(c.name) + ".dng");
        for (bool half : {false, true}) {
            auto d = decode_file(path, half);
            const std::string what = std::string(c.name) + (half ? " half" : " full");
            ASSERT_EQ(d.rc, 0) << what << ": " << hv_strerror(d.rc);
            EXPECT_EQ(d.info.width, half ? s.width / 2 : s.width) << what;
            EXPECT_EQ(d.info.height, half ? s.height / 2 : s.height) << what;
            // The raw dimensions describe the sensor data, so they stay the same at half size.
            EXPECT_EQ(d.info.raw_width, s.width);
            EXPECT_EQ(d.info.raw_height, s.height);
            // Offset 0 and scale 1 make the consumer's correction, (v - offset) * scale, leave
            // values unchanged.
            EXPECT_EQ(d.info.ped_offset, 0.0f);
            EXPECT_EQ(d.info.ped_scale, 1.0f);
            EXPECT_STREQ(d.info.make, "Testmaker");
            EXPECT_STREQ(d.info.model, "Fixture One");
            for (int q = 0; q < 4; ++q) expect_quadrant(d, s, q, q, what);
        }
    }
}

TEST(RawDecode, InfoOnlyMatchesDecodedSizeWithoutPixels) {
    TempDir dir;
    DngOptions s;
    s.black = 128;
    auto path = make_dng(dir, s);
    hv_info i{};
    ASSERT_EQ(hv_info_only(path.c_str(), &i), 0);
    EXPECT_EQ(i.width, s.width);
    EXPECT_EQ(i.height, s.height);
    EXPECT_EQ(i.colors, 3);
    EXPECT_EQ(i.black_level, 128.0f);
    EXPECT_EQ(i.white_level, 16383.0f);
    // As-shot neutral 0.5, 1, 0.8 gives multipliers 2 : 1 : 1.25.
    EXPECT_NEAR(i.cam_mul[0] / i.cam_mul[1], 2.0, 1e-3);
    EXPECT_NEAR(i.cam_mul[2] / i.cam_mul[1], 1.25, 1e-3);
    EXPECT_EQ(i.has_gps, 0);
}

TEST(RawDecode, EveryExifOrientation) {
    TempDir dir;
    // Orientation -> LibRaw flip, and the input quadrant shown at each output quadrant
    // (TL, TR, BL, BR).
    struct Case {
        // In the flip value, 1 mirrors left to right, 2 mirrors top to bottom and 4 swaps the
        // axes. Orientation 6 is flip 6, a quarter turn clockwise: the input's bottom-left
        // quadrant (2) ends up top left, hence 2, 0, 3, 1.
        int orientation, flip;
        int quads[4];
    } cases[] = {
        {1, 0, {0, 1, 2, 3}}, {2, 1, {1, 0, 3, 2}}, {3, 3, {3, 2, 1, 0}}, {4, 2, {2, 3, 0, 1}},
        {5, 4, {0, 2, 1, 3}}, {6, 6, {2, 0, 3, 1}}, {7, 7, {3, 1, 2, 0}}, {8, 5, {1, 3, 0, 2}},
    };
    for (const auto& c : cases) {
        DngOptions s;
        s.orientation = c.orientation;
        auto path = make_dng(dir, s, "o" + std::to_string(c.orientation) + ".dng");
        // Orientations 5 to 8 swap the axes, so the reported width is the stored height.
        const bool turned = c.orientation >= 5;
        hv_info i{};
        ASSERT_EQ(hv_info_only(path.c_str(), &i), 0);
        EXPECT_EQ(i.flip, c.flip) << "orientation " << c.orientation;
        EXPECT_EQ(i.width, turned ? s.height : s.width) << "orientation " << c.orientation;
        for (bool half : {false, true}) {
            auto d = decode_file(path, half);
            ASSERT_EQ(d.rc, 0);
            const uint32_t div = half ? 2 : 1;
            EXPECT_EQ(d.info.width, (turned ? s.height : s.width) / div);
            EXPECT_EQ(d.info.height, (turned ? s.width : s.height) / div);
            for (int q = 0; q < 4; ++q)
                expect_quadrant(d, s, q, c.quads[q], "orientation " + std::to_string(c.orientation));
        }
    }
}

TEST(RawDecode, PedestalRule) {
    TempDir dir;
    DngOptions s;
    s.black = 256;
    auto path = make_dng(dir, s);
    // Clears any value from the surrounding environment, so that the model list alone decides in
    // the first checks.
    ScopedEnv no_env("HV_PEDESTAL", nullptr);

    // Only non-empty pieces count, without trimming.
    hv_set_ped_models("Other Cam;;Testmaker Fixture One;");
    auto listed = decode_file(path, true);
    ASSERT_EQ(listed.rc, 0);
    ASSERT_GT(listed.info.ped_offset, 0.0f);
    EXPECT_GT(listed.info.ped_scale, 1.0f);
    // The consumer's rule recovers the pedestal-free values.
    for (int q = 0; q < 4; ++q) {
        auto [x, y] = centres(listed.info.width, listed.info.height)[static_cast<std::size_t>(q)];
        const auto lv = hvfixture::quadrant_levels(q);
        for (int c = 0; c < 3; ++c) {
            // Undoing the pedestal also multiplies the rounding of the decoded sample by
            // ped_scale, which is why the tolerance is wider than in expect_quadrant.
            const double v = (listed.at(x, y)[c] - listed.info.ped_offset) * listed.info.ped_scale;
            EXPECT_NEAR(v, expected(s, lv[static_cast<std::size_t>(c)]), 6.0) << q << "/" << c;
        }
    }

    // The leading space makes this a different name from "Testmaker Fixture One", so the camera
    // counts as unlisted.
    hv_set_ped_models(" Testmaker Fixture One");
    auto unlisted = decode_file(path, true);
    ASSERT_EQ(unlisted.rc, 0);
    EXPECT_EQ(unlisted.info.ped_offset, 0.0f);
    EXPECT_EQ(unlisted.info.ped_scale, 1.0f);

    hv_set_ped_models("Testmaker Fixture One");
    // The variable wins over the list: the camera is listed here, yet zero or a negative number
    // turns the pedestal off.
    for (const char* off : {"0", "-5"}) {
        ScopedEnv env("HV_PEDESTAL", off);
        auto d = decode_file(path, true);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.info.ped_offset, 0.0f) << off;
    }
    // Null empties the list, so the pedestal in the next block can come only from the variable.
    hv_set_ped_models(nullptr);
    {
        ScopedEnv env("HV_PEDESTAL", "100");
        auto d = decode_file(path, true);
        ASSERT_EQ(d.rc, 0);
        EXPECT_GT(d.info.ped_offset, 0.0f);
    }
    // The block above has ended and the variable is unset again. With the list empty too, nothing
    // asks for a pedestal.
    auto cleared = decode_file(path, true);
    EXPECT_EQ(cleared.info.ped_offset, 0.0f);
}

TEST(RawDecode, PedestalSaturatesInsteadOfWrapping) {
    TempDir dir;
    DngOptions s;
    s.black = 256;
    // A red site in the top-left quadrant already at the largest value.
    const uint32_t x = 20, y = 16;
    // Even coordinates hit the red site of a 2 x 2 block. Half size turns each block into one
    // pixel, so site (20, 16) is read back at (10, 8), channel 0.
    s.pokes.push_back({x, y, 65535});
    auto path = make_dng(dir, s);
    // In 16 bits, 65535 + 256 would wrap to 255, just under the black level of 256.
    ScopedEnv env("HV_PEDESTAL", "256");
    auto d = decode_file(path, true);
    ASSERT_EQ(d.rc, 0);
    ASSERT_GT(d.info.ped_offset, 0.0f);
    // Wrapped, the sample would fall below black and come out as 0.
    EXPECT_EQ(d.at(x / 2, y / 2)[0], 65535);
}

TEST(RawDecode, HalfSizeRestoresTheThreadCount) {
    TempDir dir;
    auto path = make_dng(dir, DngOptions{});
    // An explicit count makes a forgotten restore visible: a decode that left its own setting
    // behind would no longer report 3.
    omp_set_num_threads(3);
    auto d = decode_file(path, true);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(omp_get_max_threads(), 3);
    // The count must also be right after a failed open, which takes an early way out of the
    // decode.
    auto missing = decode_file(dir.path / "none.dng", true);
    EXPECT_NE(missing.rc, 0);
    EXPECT_EQ(omp_get_max_threads(), 3);
}

TEST(RawThumb, EmbeddedJpegPreviewAndNone) {
    TempDir dir;
    DngOptions s;
    s.preview = true;
    auto with = make_dng(dir, s, "with.dng");
    uint8_t* data = nullptr;
    uint64_t len = 0;
    int is_jpeg = -1;
    hv_info i{};
    ASSERT_EQ(hv_thumb(with.c_str(), &data, &len, &is_jpeg, &i), 0);
    // The preview belongs to hv_free, while the decoded pixels further down belong to
    // hv_jpeg_free. Each buffer goes back through its own library call.
    std::unique_ptr<uint8_t, void (*)(void*)> owner(data, hv_free);
    EXPECT_EQ(is_jpeg, 1);
    ASSERT_GT(len, 4u);
    // FF D8 is the marker that starts a JPEG stream. The length assertion before it makes the
    // indexing valid.
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xD8);
    EXPECT_STREQ(i.make, "Testmaker");
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(hv_jpeg_decode_scaled(data, len, 1000, &rgb, &w, &h), 0);
    std::unique_ptr<uint8_t, void (*)(void*)> rgb_owner(rgb, hv_jpeg_free);
    EXPECT_EQ(w, int(hvfixture::kPreviewWidth));
    EXPECT_EQ(h, int(hvfixture::kPreviewHeight));
    // Samples pixel (24, 16). JPEG is lossy, so the colour may be off by a few steps.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[(16 * w + 24) * 3 + c], hvfixture::kPreviewColour[c], 3);

    auto without = make_dng(dir, DngOptions{}, "without.dng");
    // Still holds the first preview's address, which owner will free. Clearing it makes the null
    // check below mean something.
    data = nullptr;
    hv_info j{};
    EXPECT_EQ(hv_thumb(without.c_str(), &data, &len, &is_jpeg, &j), LIBRAW_NO_THUMBNAIL);
    EXPECT_EQ(data, nullptr);
}

TEST(RawDecode, TruncatedAndCorruptedFilesGiveErrors) {
    TempDir dir;
    DngOptions s;
    s.preview = true;
    auto good = make_dng(dir, s, "good.dng");
    std::vector<char> bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto write = [&](const std::string& name, const std::vector<char>& b) {
        auto p = dir.path / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
        return p;
    };
    // Cut short: the structure is gone, every entry must refuse it.
    for (std::size_t n : {std::size_t(0), std::size_t(7), std::size_t(64)}) {
        auto p = write("cut" + std::to_string(n) + ".dng", std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
        hv_info i{};
        EXPECT_NE(hv_info_only(p.c_str(), &i), 0) << n;
        auto d = decode_file(p, true);
        EXPECT_NE(d.rc, 0) << n;
        EXPECT_EQ(d.px.get(), nullptr);
    }
    // Cut anywhere else, or with bytes overwritten: an error or a decode, never a crash or
    // an over-read (the sanitizer build checks the latter).
    std::vector<std::vector<char>> damaged;
    // Gives about seven cuts spread over the file. The loop runs only for files over 128 bytes, so
    // the step is at least 18 and cannot be zero.
    for (std::size_t n = 128; n < bytes.size(); n += bytes.size() / 7)
        damaged.emplace_back(bytes.begin(), bytes.begin() + static_cast<long>(n));
    // Starts after the 8-byte TIFF header, so the file is still recognised and the damage lands in
    // what follows. The odd step hits fields at varying alignments: 8, 45, 82 and so on.
    for (std::size_t at = 8; at < 600 && at < bytes.size(); at += 37) {
        auto b = bytes;
        for (std::size_t k = at; k < at + 4 && k < b.size(); ++k) b[k] = static_cast<char>(0xFF);
        damaged.push_back(std::move(b));
    }
    int i = 0;
    for (const auto& b : damaged) {
        auto p = write("bad" + std::to_string(i++) + ".dng", b);
        // The result is ignored because both outcomes are fine for damaged data; the call just has
        // to return.
        hv_info info{};
        (void)hv_info_only(p.c_str(), &info);
        for (bool half : {true, false}) {
            auto d = decode_file(p, half);
            // Return code and buffer must agree: pixels on success, null on failure. The same
            // holds for the preview below, which is freed only on success.
            if (d.rc == 0) ASSERT_NE(d.px.get(), nullptr);
            else EXPECT_EQ(d.px.get(), nullptr);
        }
        uint8_t* data = nullptr;
        uint64_t len = 0;
        int is_jpeg = 0;
        hv_info t{};
        int rc = hv_thumb(p.c_str(), &data, &len, &is_jpeg, &t);
        if (rc == 0) hv_free(data);
        else EXPECT_EQ(data, nullptr);
    }
    auto missing = decode_file(dir.path / "missing.dng", false);
    EXPECT_EQ(missing.rc, LIBRAW_IO_ERROR);
    EXPECT_STRNE(hv_strerror(missing.rc), "");
}

TEST(RawSamples, BlackmagicDngDecodes) {
    const fs::path file = fs::path(HV_SAMPLES_DIR) / "blackmagic-pocket-cinema-4k.dng";
    // The sample is optional, so its absence skips the test and does not fail it.
    if (!fs::exists(file)) GTEST_SKIP() << "samples folder missing";
    hv_info i{};
    ASSERT_EQ(hv_info_only(file.c_str(), &i), 0);
    EXPECT_EQ(i.raw_width, 4128u);
    EXPECT_EQ(i.raw_height, 2176u);
    EXPECT_EQ(i.flip, 0);
    auto d = decode_file(file, true);
    ASSERT_EQ(d.rc, 0) << hv_strerror(d.rc);
    // Compares the half-size decode with the full size that hv_info_only reported for the same
    // file.
    EXPECT_EQ(d.info.width, i.width / 2);
    EXPECT_EQ(d.info.height, i.height / 2);
    EXPECT_GT(d.info.width, d.info.height);
    // Not blank: the mean and the spread of the green channel.
    double sum = 0, sq = 0;
    const std::size_t n = std::size_t(d.info.width) * d.info.height;
    for (std::size_t k = 0; k < n; ++k) {
        const double g = d.px.get()[k * 3 + 1];
        sum += g, sq += g * g;
    }
    // The spread is the root of the mean square minus the squared mean. Samples 0 and 200 give a
    // mean of 100, a mean square of 20000 and a spread of 100. A flat image gives about 0 and
    // fails the check below.
    const double mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
    EXPECT_GT(mean, 100.0);
    EXPECT_GT(sd, 50.0);
}

TEST(RawDecode, WideSonyFrameIsCroppedToItsVisibleSize) {
    TempDir dir;
    struct Case {
        // The crop from 8704 x 5824 to 8640 x 5760 follows the sensor's axes, so orientation 6
        // reports the same size with the sides swapped. A stored width of exactly 8640 keeps its
        // full height of 5824.
        uint32_t width;
        int orientation;
        uint32_t info_w, info_h;
        bool decode;
    } cases[] = {
        {8704, 1, 8640, 5760, true},
        {8704, 6, 5760, 8640, true},
        {8640, 1, 8640, 5824, false},  // exactly 8640 wide: not the rule
    };
    for (const auto& c : cases) {
        DngOptions s;
        s.make = "Sony";
        s.model = "ILCE-1M2";
        s.width = c.width;
        s.height = 5824;
        s.orientation = c.orientation;
        auto path = make_dng(dir, s);
        hv_info i{};
        ASSERT_EQ(hv_info_only(path.c_str(), &i), 0);
        EXPECT_EQ(i.width, c.info_w) << c.width << "/" << c.orientation;
        EXPECT_EQ(i.height, c.info_h) << c.width << "/" << c.orientation;
        // Decoding confirms that the pixels are cropped as well as the reported size: upright,
        // half size is 4320 x 2880.
        if (c.decode) {
            auto d = decode_file(path, true);
            ASSERT_EQ(d.rc, 0);
            EXPECT_EQ(d.info.width, c.info_w / 2);
            EXPECT_EQ(d.info.height, c.info_h / 2);
        }
        // Each frame holds over 50 million samples, so it is deleted at once and not kept until
        // the folder is removed.
        std::filesystem::remove(path);
    }
}
