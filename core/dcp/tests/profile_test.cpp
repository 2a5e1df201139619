#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/dcp/profile.hpp"
#include "core/lib/router.hpp"

using namespace hvcore;
namespace fs = std::filesystem;

namespace {

// Writes a one-directory TIFF-style profile with the given entries, in either byte order.
class DcpWriter {
public:
    explicit DcpWriter(bool little = true, std::uint16_t magic = 0x4352) : little_(little), magic_(magic) {}
    DcpWriter& text(std::uint16_t tag, const std::string& s) {
        Bytes v(s.begin(), s.end());
        v.push_back(0);
        return add(tag, 2, v.size(), v);
    }
    DcpWriter& u16(std::uint16_t tag, std::uint16_t x) { return add(tag, 3, 1, w16(x)); }
    DcpWriter& u32s(std::uint16_t tag, std::vector<std::uint32_t> xs) {
        Bytes v;
        for (auto x : xs) append(v, w32(x));
        return add(tag, 4, xs.size(), v);
    }
    DcpWriter& floats(std::uint16_t tag, std::size_t n, float value = 0.5f) {
        Bytes v;
        std::uint32_t w;
        std::memcpy(&w, &value, 4);
        for (std::size_t i = 0; i < n; ++i) append(v, w32(w));
        return add(tag, 11, n, v);
    }
    DcpWriter& matrix(std::uint16_t tag, std::size_t n = 9, int base = 1) {
        Bytes v;
        for (std::size_t i = 0; i < n; ++i) {
            append(v, w32(static_cast<std::uint32_t>(base + int(i))));
            append(v, w32(i == 8 ? 0 : 4));  // the last one has a zero denominator
        }
        return add(tag, 10, n, v);
    }
    Bytes bytes() const {
        Bytes out;
        out.push_back(little_ ? 'I' : 'M');
        out.push_back(little_ ? 'I' : 'M');
        append(out, w16(magic_));
        append(out, w32(8));
        std::uint32_t data_at = 8 + 2 + 12 * std::uint32_t(entries_.size()) + 4;
        Bytes data;
        append(out, w16(static_cast<std::uint16_t>(entries_.size())));
        for (const auto& e : entries_) {
            append(out, w16(e.tag));
            append(out, w16(e.type));
            append(out, w32(static_cast<std::uint32_t>(e.count)));
            if (e.value.size() <= 4) {
                Bytes f = e.value;
                f.resize(4, 0);
                append(out, f);
            } else {
                append(out, w32(data_at + std::uint32_t(data.size())));
                append(data, e.value);
            }
        }
        append(out, w32(0));
        append(out, data);
        return out;
    }
    void save(const fs::path& p) const {
        fs::create_directories(p.parent_path());
        auto b = bytes();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }

private:
    struct Entry { std::uint16_t tag, type; std::size_t count; Bytes value; };
    DcpWriter& add(std::uint16_t tag, std::uint16_t type, std::size_t count, Bytes v) {
        entries_.push_back({tag, type, count, std::move(v)});
        return *this;
    }
    Bytes w16(std::uint16_t x) const { return little_ ? Bytes{Bytes::value_type(x), Bytes::value_type(x >> 8)} : Bytes{Bytes::value_type(x >> 8), Bytes::value_type(x)}; }
    Bytes w32(std::uint32_t x) const {
        Bytes b(4);
        for (int i = 0; i < 4; ++i) b[little_ ? i : 3 - i] = Bytes::value_type(x >> (8 * i));
        return b;
    }
    static void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
    bool little_;
    std::uint16_t magic_;
    std::vector<Entry> entries_;
};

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
    EXPECT_EQ(dcp::parse(DcpWriter().matrix(0xC621, 12).bytes()).error().text(), "DCP has no colour matrix");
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
    profile("Adobe Standard", "Sony ILCE-7M4").save(own / "Sony_ILCE-7M4 Adobe Standard.DCP");
    profile("Other Camera", "Canon EOS R5").save(own / "Sony_ILCE-7M4 wrong.dcp");  // path matches, camera does not
    profile("Deep", "Sony ILCE-7M4").save(user / "a/b/c/d/Sony_ILCE-7M4 deep.dcp");  // four levels down: not found
    auto entries = dcp::list("SONY", "ILCE-7M4");
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Adobe Standard", "Camera Portrait 2", "Camera Portrait", "Camera Vivid"}));
    EXPECT_EQ(entries[0].path.find(user.string()), 0u);
    auto r = dispatch("dcp_list", {{"make", "Canon"}, {"model", "Canon EOS R5"}}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin(), r->end()), "[]");  // only the wrong-path file names R5, and its path does not
    EXPECT_EQ(dcp::name_key("  Sony_ILCE-7M4\tX "), "sony ilce 7m4 x");
}
