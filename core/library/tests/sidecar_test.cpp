#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/library/sidecar.hpp"

using hvcore::Json;
namespace fs = std::filesystem;
namespace lib = hvcore::library;

namespace {

using hvtest::slurp;

using hvtest::put;

Json on_disk(const fs::path& p) { return Json::parse(slurp(p)); }

std::string call(const std::string& name, const Json& args) {
    auto r = hvcore::dispatch(name, args, {});
    if (!r) return "ERR " + r.error().text();
    return std::string(r->begin(), r->end());
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

const Json kBase = {{"v", 1}, {"meta", {{"rating", 3}, {"label", nullptr}, {"pick", false}}},
                    {"adjust", {{"exposure", 0.5}}}};

}  // namespace

// Where a record lands: the file part names the sidecar, an alphanumeric tail names
// the entry under "variants"; anything else stays part of the file name.
TEST(Sidecar, AddressDecidesFileAndVariantEntry) {
    hvtest::TempDir d;
    struct Case { std::string address, sidecar, variant; };
    const std::vector<Case> cases = {
        {"IMG.CR3#alt", "IMG.CR3.json", "alt"},
        {"IMG.CR3#alt-1", "IMG.CR3#alt-1.json", ""},
        {"IMG.CR3#", "IMG.CR3#.json", ""},
        {"IMG.CR3#\xC3\xA9", "IMG.CR3#\xC3\xA9.json", ""},
        {"a#1#alt", "a#1.json", "alt"},
    };
    for (const auto& c : cases) {
        std::string addr = (d.path() / c.address).string();
        ASSERT_TRUE(lib::write_sidecar(addr, kBase)) << c.address;
        fs::path side = d.path() / ".halvane" / c.sidecar;
        ASSERT_TRUE(fs::exists(side)) << c.address;
        Json doc = on_disk(side);
        if (c.variant.empty()) EXPECT_EQ(doc, kBase) << c.address;
        else EXPECT_EQ(doc["variants"][c.variant], kBase) << c.address;
        EXPECT_EQ(lib::read_sidecar(addr), kBase) << c.address;
    }
    // A "#" in a folder name never makes a variant: the sidecar sits in that folder.
    fs::create_directories(d / "a#b");
    ASSERT_TRUE(lib::write_sidecar((d / "a#b/IMG.CR3").string(), kBase));
    EXPECT_TRUE(fs::exists(d / "a#b/.halvane/IMG.CR3.json"));
}

TEST(Sidecar, FileIsPrettySortedWithoutTrailingNewlineAndNoTempLeft) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG_0001.CR3").string();
    ASSERT_TRUE(lib::write_sidecar(photo, Json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}));
    EXPECT_EQ(slurp(d / ".halvane/IMG_0001.CR3.json"),
              "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"z\": 1\n}");
    EXPECT_EQ(names_in(d / ".halvane"), std::vector<std::string>{"IMG_0001.CR3.json"});
    EXPECT_EQ(*lib::sidecar_path(photo), d / ".halvane/IMG_0001.CR3.json");
    EXPECT_EQ(*lib::sidecar_path("IMG.CR3"), fs::path("./.halvane/IMG.CR3.json"));
}

// The page's record and the stored variants meet in one document.
TEST(Sidecar, BaseRecordAndStoredVariantsMerge) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    const Json v2 = {{"v", 1}, {"meta", {{"rating", 5}}}, {"adjust", Json::object()}};
    const Json v3 = {{"v", 1}, {"meta", {{"rating", 1}}}, {"adjust", Json::object()}};

    // A variant of a photo without a sidecar starts the document.
    ASSERT_TRUE(lib::write_sidecar(photo + "#v2", v2));
    EXPECT_EQ(lib::read_main(photo), (Json{{"v", 1}, {"variants", {{"v2", v2}}}}));

    // A base record without "variants" keeps the stored ones.
    ASSERT_TRUE(lib::write_sidecar(photo, kBase));
    ASSERT_TRUE(lib::write_sidecar(photo + "#v3", v3));
    Json expect = kBase;
    expect["variants"] = {{"v2", v2}, {"v3", v3}};
    EXPECT_EQ(lib::read_main(photo), expect);
    EXPECT_EQ(lib::read_sidecar(photo + "#v3"), v3);
    EXPECT_TRUE(lib::read_sidecar(photo + "#v9").is_null());  // others exist, this one not

    // Writing the base again replaces its record, not the variants.
    Json edited = kBase;
    edited["meta"]["rating"] = 0;
    ASSERT_TRUE(lib::write_sidecar(photo, edited));
    EXPECT_EQ(lib::read_sidecar(photo)["variants"], expect["variants"]);
    EXPECT_EQ(lib::read_sidecar(photo)["meta"]["rating"], 0);

    // A base record that brings its own "variants" replaces them.
    Json own = kBase;
    own["variants"] = {{"v3", v3}};
    ASSERT_TRUE(lib::write_sidecar(photo, own));
    EXPECT_EQ(lib::read_main(photo), own);

    // Null for a variant removes only that variant.
    ASSERT_TRUE(lib::write_sidecar(photo + "#v3", nullptr));
    Json after = kBase;
    after["variants"] = Json::object();
    EXPECT_EQ(lib::read_main(photo), after);
}

TEST(Sidecar, NullBaseRecordKeepsTheVariants) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    ASSERT_TRUE(lib::write_sidecar(photo, kBase));
    ASSERT_TRUE(lib::write_sidecar(photo + "#v2", kBase));
    ASSERT_TRUE(lib::write_sidecar(photo, nullptr));
    EXPECT_EQ(lib::read_main(photo), (Json{{"v", 1}, {"variants", {{"v2", kBase}}}}));
    EXPECT_EQ(lib::read_sidecar(photo + "#v2"), kBase);

    // Without variants to keep, null is stored as it is.
    std::string other = (d / "B.CR3").string();
    ASSERT_TRUE(lib::write_sidecar(other, kBase));
    ASSERT_TRUE(lib::write_sidecar(other, nullptr));
    EXPECT_EQ(slurp(d / ".halvane/B.CR3.json"), "null");
    // Deleting a variant of a photo that has none leaves an empty "variants".
    ASSERT_TRUE(lib::write_sidecar(other + "#v2", nullptr));
    EXPECT_EQ(lib::read_main(other), (Json{{"v", 1}, {"variants", Json::object()}}));
}

// A damaged sidecar reads as nothing, but its bytes are kept beside it and the app
// log says so before any write replaces it.
TEST(Sidecar, DamagedSidecarIsKeptAsideAndReportedBeforeReplacement) {
    hvtest::TempDir d;
    hvtest::ScopedEnv log("HALVANE_LOG", (d / "app.log").c_str());
    std::string photo = (d / "IMG.CR3").string();
    const std::string torn = "{\"v\": 1, \"meta\": {\"rating\": 4}, \"variants\": {\"v2\": {\"v\"";
    put(d / ".halvane/IMG.CR3.json", torn);
    EXPECT_TRUE(lib::read_sidecar(photo).is_null());
    EXPECT_TRUE(lib::read_sidecar(photo + "#v2").is_null());
    EXPECT_EQ(slurp(d / ".halvane/IMG.CR3.json"), torn);  // reading changes nothing

    ASSERT_TRUE(lib::write_sidecar(photo + "#v3", kBase));
    EXPECT_EQ(lib::read_main(photo), (Json{{"v", 1}, {"variants", {{"v3", kBase}}}}));
    EXPECT_EQ(slurp(d / ".halvane/IMG.CR3.json.damaged"), torn);
    std::string logged = slurp(d / "app.log");
    EXPECT_NE(logged.find("IMG.CR3.json.damaged"), std::string::npos) << logged;

    // A second damage later is kept under the next free name, the first copy stays.
    put(d / ".halvane/IMG.CR3.json", "[1, 2");
    ASSERT_TRUE(lib::write_sidecar(photo, kBase));
    EXPECT_EQ(slurp(d / ".halvane/IMG.CR3.json.damaged"), torn);
    EXPECT_EQ(slurp(d / ".halvane/IMG.CR3.json.damaged.2"), "[1, 2");
    EXPECT_EQ(lib::read_main(photo), kBase);

    // A valid JSON value that is no record (here an array) is kept the same way.
    put(d / ".halvane/IMG.CR3.json", "[\"mine\"]");
    EXPECT_EQ(lib::read_main(photo), Json::array({"mine"}));
    ASSERT_TRUE(lib::write_sidecar(photo + "#v2", kBase));
    EXPECT_EQ(slurp(d / ".halvane/IMG.CR3.json.damaged.3"), "[\"mine\"]");
}

TEST(Sidecar, UnreadableSidecarIsNeverReplacedUnseen) {
    hvtest::TempDir d;
    // A sidecar that is there but cannot be opened (here a link that loops on itself,
    // which a rename would happily replace) must not be overwritten by a fresh record.
    fs::create_directories(d / ".halvane");
    fs::create_symlink("IMG.CR3.json", d / ".halvane/IMG.CR3.json");
    auto st = lib::write_sidecar((d / "IMG.CR3#v2").string(), kBase);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("(os error 40)"), std::string::npos) << st.error().text();
    EXPECT_TRUE(fs::is_symlink(d / ".halvane/IMG.CR3.json"));

    if (::geteuid() == 0) return;  // file permissions do not bind root
    std::string photo = (d / "B.CR3").string();
    ASSERT_TRUE(lib::write_sidecar(photo, kBase));
    fs::path side = d / ".halvane/B.CR3.json";
    ::chmod(side.c_str(), 0);
    auto denied = lib::write_sidecar(photo + "#v2", kBase);
    ::chmod(side.c_str(), 0644);
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().text().find("Permission denied"), std::string::npos);
    EXPECT_EQ(lib::read_main(photo), kBase);
}

TEST(Sidecar, AddressWithoutFileNameIsRefused) {
    hvtest::TempDir d;
    for (std::string bad : {std::string("/"), std::string(""), (d / "sub/").string(),
                            (d / "..").string(), (d / ".").string(), (d / "..#v2").string()}) {
        auto st = lib::write_sidecar(bad, kBase);
        ASSERT_FALSE(st) << bad;
        EXPECT_EQ(st.error().text().rfind("no file name in '", 0), 0u) << st.error().text();
        EXPECT_TRUE(lib::read_sidecar(bad).is_null()) << bad;
    }
    EXPECT_FALSE(fs::exists(d / ".halvane"));
}

TEST(Sidecar, FailedWriteLeavesOldDocumentAndNoTemporaryFile) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    ASSERT_TRUE(lib::write_sidecar(photo, kBase));
    // The sidecar's name is taken by a folder that is not empty: the rename fails.
    fs::create_directories(d / ".halvane/B.CR3.json/inside");
    EXPECT_FALSE(lib::write_main((d / "B.CR3").string(), kBase));
    EXPECT_FALSE(lib::write_sidecar((d / "B.CR3").string(), kBase));
    // Text that is not UTF-8 cannot be serialised; nothing is written.
    EXPECT_FALSE(lib::write_sidecar(photo, Json{{"bad", std::string("\xFF")}}));
    EXPECT_EQ(lib::read_main(photo), kBase);
    EXPECT_EQ(names_in(d / ".halvane"), (std::vector<std::string>{"B.CR3.json", "IMG.CR3.json"}));
}

// Every writer of one photo, base or variant, ends up in the file.
TEST(Sidecar, ConcurrentWritersNeverLoseAVariant) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    constexpr int kThreads = 8, kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                if (t == 0) {
                    (void)lib::write_sidecar(photo, kBase);  // the base, without "variants"
                } else {
                    Json rec = {{"v", 1}, {"meta", {{"round", r}}}};
                    ASSERT_TRUE(lib::write_sidecar(photo + "#v" + std::to_string(t), rec));
                }
            }
        });
    for (auto& t : threads) t.join();
    Json doc = lib::read_main(photo);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["meta"], kBase["meta"]);
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(doc["variants"]["v" + std::to_string(t)]["meta"]["round"], kRounds - 1) << t;
    EXPECT_EQ(names_in(d / ".halvane"), std::vector<std::string>{"IMG.CR3.json"});
}

TEST(SidecarCommands, RoundTripWithVariantsThroughTheRouter) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG.CR3").string();
    EXPECT_EQ(call("write_sidecar", {{"path", photo}, {"data", kBase}}), R"({"ok":true})");
    EXPECT_EQ(call("write_sidecar", {{"path", photo + "#v2"}, {"data", {{"v", 1}, {"n", 2}}}}),
              R"({"ok":true})");
    EXPECT_EQ(call("write_sidecar", {{"path", photo + "#v3"}, {"data", {{"v", 1}, {"n", 3}}}}),
              R"({"ok":true})");
    Json all = Json::parse(call("read_sidecar", {{"path", photo}}));
    EXPECT_EQ(all["adjust"], kBase["adjust"]);
    EXPECT_EQ(all["variants"].size(), 2u);
    EXPECT_EQ(call("read_sidecar", {{"path", photo + "#v3"}}), R"({"n":3,"v":1})");
    EXPECT_EQ(call("read_sidecar", {{"path", (d / "none.CR3").string()}}), "null");

    // The batch keeps the addresses as sent and leaves out those without a record.
    Json batch = Json::parse(call(
        "read_sidecars", {{"paths", {photo + "#v2", (d / "none.CR3").string(), photo + "#v7"}}}));
    EXPECT_EQ(batch, (Json{{photo + "#v2", {{"n", 2}, {"v", 1}}}}));
    EXPECT_EQ(call("read_sidecars", {{"paths", Json::array()}}), "{}");
    EXPECT_EQ(call("read_sidecars", {{"paths", photo}}),
              "ERR invalid type: string \"" + photo + "\", expected a sequence");
    EXPECT_EQ(call("read_sidecars", Json::object()), "ERR invalid type: null, expected a sequence");
    EXPECT_EQ(call("read_sidecars", {{"paths", {1}}}).rfind("ERR invalid type: integer", 0), 0u);

    // A missing "data" stores null; a missing "path" is refused.
    EXPECT_EQ(call("write_sidecar", {{"path", (d / "C.CR3").string()}}), R"({"ok":true})");
    EXPECT_EQ(slurp(d / ".halvane/C.CR3.json"), "null");
    EXPECT_EQ(call("write_sidecar", {{"data", kBase}}), "ERR missing arg 'path'");
}

// A shared folder's sidecar nested 100,000 deep: opening the folder reads nothing from it and
// lives; the next save keeps it aside like any damaged sidecar.
TEST(Sidecar, DeeplyNestedSidecarIsDamagedNotFatal) {
    hvtest::TempDir d;
    hvtest::ScopedEnv log("HALVANE_LOG", (d / "app.log").c_str());
    std::string photo = (d / "IMG.CR3").string();
    const std::string deep = "{\"v\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    put(d / ".halvane/IMG.CR3.json", deep);
    auto listed = hvcore::dispatch("read_sidecars", Json{{"paths", {photo, photo + "#v2"}}}, {});
    ASSERT_TRUE(listed);
    EXPECT_EQ(std::string(listed->begin(), listed->end()), "{}");
    ASSERT_TRUE(lib::write_sidecar(photo, kBase));
    EXPECT_EQ(slurp(d / ".halvane/IMG.CR3.json.damaged"), deep);
    EXPECT_EQ(lib::read_main(photo), kBase);
}
