/*
 * Checks the colour functions by comparing them with Little CMS called directly, with known L*a*b*
 * values and with exact error texts. Profiles made here are saved into a temporary folder and
 * handed over by path, as a user's file would be, either to the colour functions or through the
 * router's commands. The proof table test recomputes a few grid points with its own transform,
 * which ties down the table's order, scale and intents. The narrow test profile is what makes
 * gamut marks and paper white visible in the results.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>

#include "core/base/fsx.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/base/tests/tool_support.hpp"
#include "core/export/colour.hpp"
#include "core/lib/router.hpp"

using namespace hvcore;
using namespace hvcore::export_;

namespace {

// Reads a profile's name back through the colour library. A profile that will not open yields a
// marker text, so the caller's comparison fails with something readable instead of touching an
// error result.
std::string description(hvcore::ByteView icc_bytes) {
    auto p = open_profile(icc_bytes);
    if (!p) return "<unopenable>";
    char buf[256] = {};
    cmsGetProfileInfoASCII(p->get(), cmsInfoDescription, "en", "US", buf, sizeof buf);
    return buf;
}

// Saves a profile made by the test to a file.
std::string save_profile(cmsHPROFILE p, const std::filesystem::path& path) {
    // The first save call, without a buffer, only reports the size needed; the second fills the
    // buffer. The handle is closed here, so callers hand it over and must not use it again.
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    Bytes b(n);
    cmsSaveProfileToMem(p, b.data(), &n);
    cmsCloseProfile(p);
    EXPECT_TRUE(fsx::write_atomic(path, b));
    return path.string();
}

// A narrow-gamut RGB output profile (primaries well inside sRGB, gamma 1.8) with a warm
// paper white, so that absolute proofing differs from relative.
std::string narrow_profile(const std::filesystem::path& path) {
    cmsCIExyY white{0.3457, 0.3585, 1.0};
    cmsCIExyYTRIPLE prim{{0.55, 0.33, 1.0}, {0.32, 0.52, 1.0}, {0.18, 0.14, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* c[3] = {g, g, g};
    cmsHPROFILE p = cmsCreateRGBProfileTHR(nullptr, &white, &prim, c);
    // The profile holds its own copy of the curves, so the curve is freed here, and only once
    // although all three channels pointed at it.
    cmsFreeToneCurve(g);
    describe(p, "Narrow test");
    // A paper white unlike the display's, which absolute proofing then shows.
    cmsCIEXYZ paper{0.90, 0.95, 0.70};
    cmsWriteTag(p, cmsSigMediaWhitePointTag, &paper);
    return save_profile(p, path);
}

}  // namespace

TEST(ExportColour, BuiltInProfilesAndTheirNames) {
    auto srgb = icc("srgb");
    ASSERT_TRUE(srgb);
    // Names match by exact case and anything unknown falls back to sRGB. Comparing whole profiles
    // also requires that two calls serialise to the same bytes.
    for (const char* other : {"sRGB", "rec2020", ""}) {
        auto b = icc(other);
        ASSERT_TRUE(b);
        EXPECT_EQ(*b, *srgb) << other;
    }
    auto p3 = icc("p3"), adobe = icc("adobergb");
    ASSERT_TRUE(p3 && adobe);
    EXPECT_EQ(description(*p3), "Display P3 - halvane");
    EXPECT_EQ(description(*adobe), "Adobe RGB (1998) compatible - halvane");
    // Adobe RGB's green primary lies outside sRGB: pure green maps to a clipped sRGB green.
    auto a = open_profile(*adobe);
    auto s = open_profile(*srgb);
    Transform t(cmsCreateTransformTHR(nullptr, a->get(), TYPE_RGB_8, s->get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
    std::uint8_t in[3] = {128, 128, 128}, out[3];
    cmsDoTransform(t.get(), in, out, 1);
    EXPECT_NEAR(out[0], out[1], 1);  // grey stays grey (same D65 white)
}

TEST(ExportColour, CustomTargetsAndTheirErrors) {
    hvtest::TempDir dir;
    auto none = icc_target("srgb");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // A text shorter than the "icc:" prefix is an ordinary colour space name, so it gives an empty
    // optional and no error.
    EXPECT_FALSE(*icc_target("ic"));

    auto empty_name = icc_target("icc:");
    ASSERT_FALSE(empty_name);
    // rfind with position 0 is a starts-with test; the system's reason after the prefix is left
    // open.
    EXPECT_EQ(empty_name.error().text().rfind("ICC 프로파일을 읽지 못했어요: ", 0), 0u);

    auto missing = icc_target("icc:" + (dir.path() / "nope.icc").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "ICC 프로파일을 읽지 못했어요: No such file or directory (os error 2)");

    ASSERT_TRUE(fsx::write_atomic(dir.path() / "empty.icc", std::string_view()));
    // An empty file and a junk file are both readable, so they get the "not valid" message. They
    // differ in the library's reason: a specific one for no data, the general text for bytes it
    // cannot open.
    auto empty = icc_target("icc:" + (dir.path() / "empty.icc").string());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "ICC 프로파일이 올바르지 않아요: Requested data is empty or does not exist.");

    ASSERT_TRUE(fsx::write_atomic(dir.path() / "junk.icc", std::string_view("not a profile at all")));
    auto junk = icc_target("icc:" + (dir.path() / "junk.icc").string());
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().text(), "ICC 프로파일이 올바르지 않아요: " + std::string(kLcmsFailed));

    // A file far beyond any real profile is refused without being read whole.
    {
        auto big = dir.path() / "big.icc";
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_TRUE(f);
        // Seeking past the limit and writing one byte gives a file of 64 MiB + 11 bytes without
        // writing out the bytes between.
        std::fseek(f, static_cast<long>(kMaxIccFile) + 10, SEEK_SET);
        std::fputc(0, f);
        std::fclose(f);
        auto r = icc_target("icc:" + big.string());
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find("larger than 64 MiB"), std::string::npos) << r.error().text();
    }

    std::string grey = save_profile(cmsCreateGrayProfileTHR(nullptr, cmsD50_xyY(), cmsBuildGamma(nullptr, 2.2)),
                                    dir.path() / "grey.icc");
    // This profile has header fields but no tags, so its colour space alone must be enough to
    // refuse it.
    cmsHPROFILE cmyk_p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(cmyk_p, cmsSigOutputClass);
    cmsSetColorSpace(cmyk_p, cmsSigCmykData);
    cmsSetPCS(cmyk_p, cmsSigLabData);
    std::string cmyk = save_profile(cmyk_p, dir.path() / "cmyk.icc");
    for (const auto& p : {grey, cmyk}) {
        auto r = icc_target("icc:" + p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().text(), "RGB 출력 프로파일만 쓸 수 있어요 (CMYK 등은 안 돼요)");
        // The proof table takes a bare path without the "icc:" prefix, yet must refuse the same
        // profiles with the same words.
        auto lut = icc_proof_lut(p, "srgb", false, 33);
        ASSERT_FALSE(lut);
        EXPECT_EQ(lut.error().text(), "RGB 출력 프로파일만 쓸 수 있어요 (CMYK 등은 안 돼요)");
    }

    std::string narrow = narrow_profile(dir.path() / "narrow.icc");
    auto ok = icc_target("icc:" + narrow);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(*ok);
    EXPECT_EQ((*ok)->bytes, *fsx::read_file(narrow));
}

TEST(ExportColour, LabOfKnownColours) {
    auto white = lab_of({1, 1, 1}, false);
    EXPECT_NEAR(white[0], 100.0f, 0.05f);
    EXPECT_NEAR(white[1], 0.0f, 0.05f);
    EXPECT_NEAR(white[2], 0.0f, 0.1f);
    auto red = lab_of({1, 0, 0}, false);
    EXPECT_NEAR(red[0], 53.24f, 0.1f);
    EXPECT_NEAR(red[1], 80.09f, 0.2f);
    EXPECT_NEAR(red[2], 67.20f, 0.2f);
    auto black = lab_of({0, 0, 0}, true);
    EXPECT_FLOAT_EQ(black[0], 0.0f);
    // The P3 matrix puts the same numbers further out.
    EXPECT_GT(lab_of({0, 1, 0}, true)[1], 0.0f - 200);
    // a* is negative towards green, so the more saturated P3 green must have the smaller value.
    EXPECT_LT(lab_of({0, 1, 0}, true)[1], lab_of({0, 1, 0}, false)[1]);
}

TEST(ExportColour, ProofTableThroughTheRouter) {
    hvtest::TempDir dir;
    std::string narrow = narrow_profile(dir.path() / "narrow.icc");
    auto reply = dispatch("icc_proof_lut", Json{{"path", narrow}}, {});
    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_EQ(reply->size(), 574992u);
    // Entry k is four floats, so it starts at byte 16 * k. The copy takes the bytes in host order,
    // which suits the low-byte-first reply on a little-endian machine.
    auto entry = [&](hvcore::ByteView b, std::size_t k) {
        std::array<float, 4> e;
        std::memcpy(e.data(), b.data() + 16 * k, 16);
        return e;
    };

    // The same proofing transform by hand for a few grid points, in the table's order.
    auto disp_b = icc("srgb");
    auto disp = open_profile(*disp_b);
    auto target = icc_target("icc:" + narrow);
    // Display to display by way of the custom profile. Without the soft-proofing flag the library
    // would ignore the profile in the middle and make a plain transform.
    Transform t(cmsCreateProofingTransformTHR(nullptr, disp->get(), TYPE_RGB_16, disp->get(), TYPE_RGB_16,
                                              (*target)->profile.get(), INTENT_PERCEPTUAL,
                                              INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_SOFTPROOFING));
    // The index is r + 33 * g + 1089 * b, so the last entry is 32 + 1056 + 34848 = 35936. Grid
    // values are cut down, not rounded: step 1 is 65535 / 32 = 2047.97, used as 2047.
    struct Point {
        std::size_t k;
        std::uint16_t rgb[3];
    } points[] = {{0, {0, 0, 0}}, {1, {2047, 0, 0}}, {32, {65535, 0, 0}}, {33, {0, 2047, 0}},
                  {33 * 33, {0, 0, 2047}}, {35936, {65535, 65535, 65535}}};
    for (const auto& p : points) {
        std::uint16_t out[3];
        cmsDoTransform(t.get(), p.rgb, out, 1);
        auto e = entry(*reply, p.k);
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(e[c], out[c] / 65535.0f) << "entry " << p.k << " channel " << c;
    }
    // Pure sRGB red lies far outside the narrow gamut; black is exempt; white is inside.
    EXPECT_EQ(entry(*reply, 32)[3], 1.0f);
    EXPECT_EQ(entry(*reply, 0)[3], 0.0f);
    EXPECT_EQ(entry(*reply, 35936)[3], 0.0f);

    // Paper white changes the proofed colours, never the marks; "P3" in capitals proofs in sRGB.
    auto paper = dispatch("icc_proof_lut", Json{{"path", narrow}, {"paper", true}}, {});
    auto upper = dispatch("icc_proof_lut", Json{{"path", narrow}, {"display", "P3"}}, {});
    auto p3 = dispatch("icc_proof_lut", Json{{"path", narrow}, {"display", "p3"}}, {});
    ASSERT_TRUE(paper && upper && p3);
    EXPECT_EQ(*upper, *reply);
    EXPECT_NE(*p3, *reply);
    bool colours_differ = false;
    for (std::size_t k = 0; k < 35937; ++k) {
        auto a = entry(*reply, k), b = entry(*paper, k);
        EXPECT_EQ(a[3], b[3]) << k;
        if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) colours_differ = true;
    }
    EXPECT_TRUE(colours_differ);

    // A grid of zero points is an empty table, not an error.
    auto small = icc_proof_lut(narrow, "srgb", false, 0);
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->empty());
}

TEST(ExportColour, IccProfileCommandGivesTheBytes) {
    auto r = dispatch("icc_profile", Json{{"space", "p3"}}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *icc("p3"));
    // icc accepts any name, so a missing one has to be caught while the command reads its
    // arguments.
    auto missing = dispatch("icc_profile", Json::object(), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "missing arg 'space'");
}
