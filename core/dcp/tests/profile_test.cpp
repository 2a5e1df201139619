/*
 * Builds small DCP profiles with DcpWriter and checks how dcp::parse reads, rejects or repairs
 * them. The listing test instead saves profiles under a temporary home and checks which ones
 * dcp::list and the dcp_list request return, and in what order. That home has to exist before any
 * profile is saved, since both profile folders lie below it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/dcp/profile.hpp"
#include "core/dcp/tests/dcp_writer.hpp"
#include "core/lib/router.hpp"

using namespace hvcore;
using hvtest::DcpWriter;
namespace fs = std::filesystem;

namespace {

// An empty name or camera leaves its tag out altogether. The matrix is written every time because
// a profile without one is rejected.
DcpWriter profile(const std::string& name, const std::string& camera) {
    DcpWriter w;
    if (!name.empty()) w.text(0xC6F8, name);
    if (!camera.empty()) w.text(0xC614, camera);
    w.matrix(0xC621);
    return w;
}

}  // namespace

TEST(Dcp, ParsesTagsInBothByteOrders) {
    for (bool little : {true, false}) {
        DcpWriter w(little);
        w.text(0xC6F8, "  Camera Neutral  ").text(0xC614, "Sony ILCE-7M4").u16(0xC65A, 21).u16(0xC65B, 23);
        // The map has 90 x 30 x 1 entries of three floats, so 8100 values match its dimensions.
        w.matrix(0xC621).matrix(0xC622).u32s(0xC6F9, {90, 30, 1}).floats(0xC6FA, 8100).u32s(0xC7A3, {1});
        w.floats(0xC6FC, 4, 0.25f);
        auto d = dcp::parse(w.bytes());
        ASSERT_TRUE(d) << d.error().text();
        EXPECT_EQ(d->name, "Camera Neutral");
        EXPECT_EQ(d->camera, "Sony ILCE-7M4");
        EXPECT_EQ(d->illum1, 21);
        EXPECT_EQ(d->illum2, 23);
        ASSERT_EQ(d->cm1.size(), 9u);
        EXPECT_DOUBLE_EQ(d->cm1[0], 0.25);
        EXPECT_DOUBLE_EQ(d->cm1[8], 0.0);  // zero denominator
        EXPECT_EQ(d->hsm1.size(), 8100u);
        EXPECT_TRUE(d->hsm_srgb);
        EXPECT_EQ(d->tone, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
    }
}

TEST(Dcp, RejectionsAndRepairs) {
    EXPECT_EQ(dcp::parse(to_bytes("IIRC\0\0\0")).error().text(), "not a DCP");
    EXPECT_EQ(dcp::parse(DcpWriter(true, 43).bytes()).error().text(), "not a DCP (magic 2b)");
    // A missing or unusable matrix is fatal, unlike the bad map below.
    EXPECT_EQ(dcp::parse(DcpWriter().matrix(0xC621, 12).bytes()).error().text(), "DCP has no colour matrix");
    // One float short of 90 x 30 x 1 x 3 = 8100: the map and its dimensions are dropped, but the
    // profile still loads.
    auto bad_map = dcp::parse(profile("P", "X").u32s(0xC6F9, {90, 30, 1}).floats(0xC6FA, 8099).bytes());
    ASSERT_TRUE(bad_map);
    EXPECT_TRUE(bad_map->hsm_dims.empty());
    EXPECT_TRUE(bad_map->hsm1.empty());
    auto unnamed = dcp::parse(profile("", "X").bytes());
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, "Profile");
    // Truncation anywhere never over-reads: every prefix either parses or fails cleanly.
    auto full = profile("Name", "Cam").u32s(0xC6F9, {2, 2, 2}).floats(0xC6FA, 24).bytes();
    for (std::size_t n = 0; n < full.size(); ++n) (void)dcp::parse(ByteView(full.data(), n));
    EXPECT_EQ(dcp::load("/x/a.dng").error().text(), "only .dcp profiles");
}

TEST(Dcp, ListingMatchesRanksAndPrefersTheFirstFolder) {
    hvtest::TempHome home;
    fs::path user = home.path() / "Library/Application Support/Adobe/CameraRaw/CameraProfiles";
    fs::path own = home.path() / "config/halvane/Profiles";
    for (const char* n : {"Camera Vivid", "Camera Portrait", "Adobe Standard", "Camera Portrait 2"})
        profile(n, "Sony ILCE-7M4").save(user / "Sony_ILCE-7M4" / (std::string(n) + ".dcp"));
    // Same profile name as one in the user folder, so only one of the two may be listed. The
    // upper-case extension has to match as well.
    profile("Adobe Standard", "Sony ILCE-7M4").save(own / "Sony_ILCE-7M4 Adobe Standard.DCP");
    profile("Other Camera", "Canon EOS R5").save(own / "Sony_ILCE-7M4 wrong.dcp");  // path matches, camera does not
    profile("Deep", "Sony ILCE-7M4").save(user / "a/b/c/d/Sony_ILCE-7M4 deep.dcp");  // four levels down: not found
    auto entries = dcp::list("SONY", "ILCE-7M4");
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Adobe Standard", "Camera Portrait 2", "Camera Portrait", "Camera Vivid"}));
    // The surviving "Adobe Standard" comes from the user folder, not from own.
    EXPECT_EQ(entries[0].path.find(user.string()), 0u);
    auto r = dispatch("dcp_list", {{"make", "Canon"}, {"model", "Canon EOS R5"}}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin(), r->end()), "[]");  // only the wrong-path file names R5, and its path does not
    // Case is folded, runs of separators become one space, and the ends are trimmed.
    EXPECT_EQ(dcp::name_key("  Sony_ILCE-7M4\tX "), "sony ilce 7m4 x");
}
