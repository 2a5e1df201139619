#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/library/preview.hpp"

using hvcore::Bytes;
using hvcore::Json;
namespace fs = std::filesystem;
namespace lib = hvcore::library;

namespace {

using hvtest::slurp;

Bytes jpeg(std::string_view marker) {
    std::string s = "\xFF\xD8\xFF" + std::string(marker) + "\xFF\xD9";
    return Bytes(s.begin(), s.end());
}

std::string call(const std::string& name, const Json& args, Bytes body = {}) {
    auto r = hvcore::dispatch(name, args, body);
    if (!r) return "ERR " + r.error().text();
    return std::string(r->begin(), r->end());
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(PreviewNames, SavedAndPhoneNamesForPhotosAndVariants) {
    struct Case { std::string address, jpeg, key, phone_jpeg, phone_key; };
    const std::vector<Case> cases = {
        {"Shoot/IMG_1.CR3", "Shoot/.halvane/IMG_1.CR3.preview.jpg", "Shoot/.halvane/IMG_1.CR3.preview.key",
         "Shoot/.halvane/IMG_1.CR3.phone.jpg", "Shoot/.halvane/IMG_1.CR3.phone.key"},
        {"Shoot/IMG_1.CR3#bw", "Shoot/.halvane/IMG_1.CR3_bw.preview.jpg",
         "Shoot/.halvane/IMG_1.CR3_bw.preview.key", "Shoot/.halvane/IMG_1.CR3_bw.phone.jpg",
         "Shoot/.halvane/IMG_1.CR3_bw.phone.key"},
        {"IMG_1.CR3", "./.halvane/IMG_1.CR3.preview.jpg", "./.halvane/IMG_1.CR3.preview.key",
         "./.halvane/IMG_1.CR3.phone.jpg", "./.halvane/IMG_1.CR3.phone.key"},
        // Not a variant: the tail after "#" holds a hyphen.
        {"/p/a#b-c", "/p/.halvane/a#b-c.preview.jpg", "/p/.halvane/a#b-c.preview.key",
         "/p/.halvane/a#b-c.phone.jpg", "/p/.halvane/a#b-c.phone.key"},
        // Only the ending turns into ".phone.": this photo's phone preview must not be
        // the one of a photo called "x.phone.jpg".
        {"/p/x.preview.jpg", "/p/.halvane/x.preview.jpg.preview.jpg", "/p/.halvane/x.preview.jpg.preview.key",
         "/p/.halvane/x.preview.jpg.phone.jpg", "/p/.halvane/x.preview.jpg.phone.key"},
        // Bytes that are not UTF-8 become U+FFFD in the names.
        {"/p/a\xFF.jpg", "/p/.halvane/a\xEF\xBF\xBD.jpg.preview.jpg", "/p/.halvane/a\xEF\xBF\xBD.jpg.preview.key",
         "/p/.halvane/a\xEF\xBF\xBD.jpg.phone.jpg", "/p/.halvane/a\xEF\xBF\xBD.jpg.phone.key"},
    };
    for (const auto& c : cases) {
        auto saved = lib::preview_paths(c.address);
        auto phone = lib::phone_paths(c.address);
        ASSERT_TRUE(saved && phone) << c.address;
        EXPECT_EQ(saved->jpeg, fs::path(c.jpeg)) << c.address;
        EXPECT_EQ(saved->key, fs::path(c.key)) << c.address;
        EXPECT_EQ(phone->jpeg, fs::path(c.phone_jpeg)) << c.address;
        EXPECT_EQ(phone->key, fs::path(c.phone_key)) << c.address;
    }
    for (const char* bad : {"/", "", "/p/", "/p/..", "/p/..#v2"}) {
        EXPECT_FALSE(lib::preview_paths(bad)) << bad;
        EXPECT_FALSE(lib::save_preview(bad, "k", jpeg("x"))) << bad;
        EXPECT_EQ(lib::phone_key(bad), "");
        EXPECT_FALSE(lib::phone_linked(bad));
    }
}

TEST(Preview, LoadsOnlyForTheExactKey) {
    hvtest::TempDir d;
    std::string photo = (d / "Shoot/IMG_1.CR3").string();
    ASSERT_TRUE(lib::save_preview(photo, "k1", jpeg("one")));  // creates the side folder
    EXPECT_EQ(slurp(d / "Shoot/.halvane/IMG_1.CR3.preview.key"), "k1");
    EXPECT_EQ(*lib::load_preview(photo, "k1"), jpeg("one"));
    for (const char* other : {"k1\n", "K1", "k", " k1", ""})
        EXPECT_EQ(lib::load_preview(photo, other).error().text(), "no preview") << other;

    // A variant's preview sits beside the photo's own and does not replace it.
    ASSERT_TRUE(lib::save_preview(photo + "#bw", "k2", jpeg("bw")));
    EXPECT_EQ(*lib::load_preview(photo + "#bw", "k2"), jpeg("bw"));
    EXPECT_EQ(*lib::load_preview(photo, "k1"), jpeg("one"));

    // Only the JPEG, no key: no preview. A key that is not UTF-8: no preview.
    std::ofstream(d / "Shoot/.halvane/B.CR3.preview.jpg") << "jpeg";
    EXPECT_EQ(lib::load_preview((d / "Shoot/B.CR3").string(), "").error().text(), "no preview");
    std::ofstream(d / "Shoot/.halvane/C.CR3.preview.key") << "\xFF";
    EXPECT_EQ(lib::load_preview((d / "Shoot/C.CR3").string(), "\xFF").error().text(), "no preview");
    // The key matches but the JPEG is missing: the system's error.
    std::ofstream(d / "Shoot/.halvane/D.CR3.preview.key") << "k";
    EXPECT_EQ(lib::load_preview((d / "Shoot/D.CR3").string(), "k").error().text(),
              "No such file or directory (os error 2)");
}

// A save that fails between its writes must not leave the new picture under the old key.
TEST(Preview, FailedSaveLoadsAsNoPreviewNotAsTheOldKey) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG_1.CR3").string();
    ASSERT_TRUE(lib::save_preview(photo, "old", jpeg("old")));
    // The key's name becomes a folder that is not empty: writing the new key fails.
    fs::remove(d / ".halvane/IMG_1.CR3.preview.key");
    fs::create_directories(d / ".halvane/IMG_1.CR3.preview.key/x");
    EXPECT_FALSE(lib::save_preview(photo, "new", jpeg("new")));
    fs::remove_all(d / ".halvane/IMG_1.CR3.preview.key");
    ASSERT_TRUE(lib::save_preview(photo, "old", jpeg("old")));
    // Now the JPEG's name is blocked: the old key is withdrawn before the JPEG is written.
    fs::remove(d / ".halvane/IMG_1.CR3.preview.jpg");
    fs::create_directories(d / ".halvane/IMG_1.CR3.preview.jpg/x");
    EXPECT_FALSE(lib::save_preview(photo, "new", jpeg("new")));
    EXPECT_EQ(lib::load_preview(photo, "old").error().text(), "no preview");
}

// Readers racing writers get a picture only together with the key it was saved under.
TEST(Preview, ConcurrentSavesAndLoadsNeverPairAKeyWithAnotherPicture) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG_1.CR3").string();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, hits{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 60; ++i) {
                std::string k = "k" + std::to_string((w * 60 + i) % 4);
                (void)lib::save_preview(photo, k, jpeg("pic-" + k));
            }
        });
    std::thread reader([&] {
        while (!stop) {
            for (int k = 0; k < 4; ++k) {
                std::string key = "k" + std::to_string(k);
                if (auto r = lib::load_preview(photo, key)) {
                    ++hits;
                    if (*r != jpeg("pic-" + key)) ++wrong;
                }
            }
        }
    });
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // After the dust settles the stored key and picture still belong together.
    std::string key = slurp(d / ".halvane/IMG_1.CR3.preview.key");
    EXPECT_EQ(*lib::load_preview(photo, key), jpeg("pic-" + key));
}

TEST(PhonePreview, PublishedWithKeyAndMarkerReported) {
    hvtest::TempDir d;
    std::string photo = (d / "Shoot/IMG_1.CR3").string();
    EXPECT_EQ(call("phone_preview_key", {{"image", photo}}), R"({"key":"","linked":false})");
    EXPECT_EQ(call("save_phone_preview", {{"image", photo}, {"key", "e1"}}, jpeg("p")),
              R"({"ok":true})");
    EXPECT_EQ(slurp(d / "Shoot/.halvane/IMG_1.CR3.phone.jpg"), text(jpeg("p")));
    // The key is read whether or not the folder is linked.
    EXPECT_EQ(call("phone_preview_key", {{"image", photo}}), R"({"key":"e1","linked":false})");
    // The marker may be a file or a folder.
    std::ofstream(d / "Shoot/.halvane/.phone");
    EXPECT_EQ(call("phone_preview_key", {{"image", photo + "#v2"}}), R"({"key":"","linked":true})");
    fs::remove(d / "Shoot/.halvane/.phone");
    fs::create_directory(d / "Shoot/.halvane/.phone");
    EXPECT_EQ(call("phone_preview_key", {{"image", photo}}), R"({"key":"e1","linked":true})");
    // Published by rename: no staging file is left behind, and saved previews are apart.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(d / "Shoot/.halvane")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".phone", "IMG_1.CR3.phone.jpg", "IMG_1.CR3.phone.key"}));
    EXPECT_EQ(lib::load_preview(photo, "e1").error().text(), "no preview");
}

TEST(PreviewCommands, RoundTripAndArguments) {
    hvtest::TempDir d;
    std::string photo = (d / "IMG_1.CR3").string();
    EXPECT_EQ(call("save_preview", {{"image", photo}, {"key", "abc"}}, jpeg("x")), R"({"ok":true})");
    EXPECT_EQ(call("load_preview", {{"image", photo}, {"key", "abc"}}), text(jpeg("x")));
    EXPECT_EQ(call("load_preview", {{"image", photo}, {"key", "abd"}}), "ERR no preview");
    EXPECT_EQ(call("load_preview", {{"image", photo}}), "ERR missing arg 'key'");
    EXPECT_EQ(call("save_preview", {{"key", "abc"}}, jpeg("x")), "ERR missing arg 'image'");
    EXPECT_EQ(call("phone_preview_key", {{"image", 5}}), "ERR missing arg 'image'");
}
