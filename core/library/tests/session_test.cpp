/*
 * Checks how session folders are created, found, edited and linked to a gallery, working on real
 * files in a temporary folder. Tests share no state: each that touches the disk makes its own
 * folder, builds a session there or plants a hand-written file, calls the library, then reads the
 * result back from disk. Refusals are checked by their exact message, and in several cases also by
 * comparing the file's bytes before and after. The last test sends the same operations through the
 * command router, where arguments arrive as JSON.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/library/session.hpp"

using hvcore::Json;
namespace fs = std::filesystem;
namespace lib = hvcore::library;

namespace {

using hvtest::slurp;

using hvtest::put;

// Counts direct children only, dot files included, so a leftover temporary file raises the number
// even if its name is hidden.
std::size_t entries_in(const fs::path& dir) {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
    return n;
}

// Folds both outcomes into one Json: a refusal becomes {"error": text}, so a test can compare it
// with == just like a reply. A reply that is not JSON makes parse throw and fails the test.
Json call(const std::string& name, const Json& args) {
    auto r = hvcore::dispatch(name, args, {});
    if (!r) return Json{{"error", r.error().text()}};
    return Json::parse(std::string(r->begin(), r->end()));
}

}  // namespace

TEST(Session, SafeFolderNames) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Separators, colons and control characters are dropped first, then the outer blanks, Unicode
    // ones included. The leading dot is judged on what remains: " ../x " becomes "..x" and falls
    // back to "Session", while "x/../y" becomes "x..y" and stays, since its dots no longer form a
    // path step. The bytes C2 85 are the UTF-8 form of the control character U+0085.
    for (auto c : {Case{" /Wedding: Kim ", "Wedding Kim"}, Case{".hidden", "Session"}, Case{"   ", "Session"},
                   Case{"", "Session"}, Case{"a\x01\tb\xc2\x85", "ab"}, Case{"/.x", "Session"},
                   Case{"\u3000서울\u00a0", "서울"}, Case{"..", "Session"}, Case{"a..b", "a..b"},
                   Case{"a\u2028b\u2029c", "abc"}, Case{" ../x ", "Session"}, Case{"x/../y", "x..y"}})
        EXPECT_EQ(lib::safe_folder(c.in, "Session"), c.out) << c.in;
}

TEST(Session, NewSessionMakesRolesAndAPrettySortedFile) {
    hvtest::TempDir t;
    auto s = lib::new_session(t.path().string(), " /Wedding: Kim ", std::nullopt);
    ASSERT_TRUE(s) << s.error().text();
    const fs::path root = t / "Wedding Kim";
    EXPECT_EQ(s->path, root.string());
    EXPECT_EQ(s->capture, (root / "Capture").string());
    for (const char* d : {"Capture", "Selects", "Output", "Trash"}) EXPECT_TRUE(fs::is_directory(root / d)) << d;
    std::string text = slurp(root / "Wedding Kim.hvs");
    EXPECT_NE(text.back(), '\n');
    // rfind with position 0 can match only at the start, so this is a prefix test. It pins the
    // two-space indent and the sorted keys, "app" before "created".
    EXPECT_EQ(text.rfind("{\n  \"app\": \"halvane\",\n  \"created\": \"", 0), 0u) << text;
    EXPECT_NE(text.find("\"folders\": {\n    \"capture\": \"Capture\",\n    \"output\": \"Output\","), std::string::npos);
    Json doc = Json::parse(text);
    EXPECT_EQ(doc["name"], "Wedding Kim");
    EXPECT_EQ(doc["version"], 1);
    // The time needs a numeric offset such as +09:00, so a plain "Z" fails. A fraction may be
    // absent or have exactly 3, 6 or 9 digits.
    EXPECT_TRUE(std::regex_match(doc["created"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
        << doc["created"];
    // Five is the four role folders plus the .hvs file.
    EXPECT_EQ(entries_in(root), 5u);  // no temporary file left behind

    // Role names are cleaned like the session name: no way out of the root.
    auto c = lib::new_session(t.path().string(), "Custom",
                              lib::SessionFolders{"Raw/Cam", "../up", "", "Bin"});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->folders.capture, "RawCam");
    // "../up" loses its slash and becomes "..up", whose leading dot sends it to the role's
    // default. The empty output name falls back the same way.
    EXPECT_EQ(c->folders.selects, "Selects");
    EXPECT_EQ(c->folders.output, "Output");
    EXPECT_EQ(c->folders.trash, "Bin");
    EXPECT_TRUE(fs::is_directory(t / "Custom/RawCam"));
    // This is where "../up" would land if it were joined to the Custom root unchanged.
    EXPECT_FALSE(fs::exists(t / "up"));
}

TEST(Session, NewSessionIntoExistingFoldersAndDuplicates) {
    hvtest::TempDir t;
    put(t / "Shoot/keep.txt", "mine");
    // A folder that exists but holds no session file is taken over, and its contents stay.
    ASSERT_TRUE(lib::new_session(t.path().string(), "Shoot", std::nullopt));
    EXPECT_EQ(slurp(t / "Shoot/keep.txt"), "mine");
    EXPECT_EQ(lib::new_session(t.path().string(), "Shoot", std::nullopt).error().text(), "같은 이름의 세션이 이미 있어요");
    // The .hvsession extension counts as a session too, so no second file may be made beside it.
    put(t / "Old/Old.hvsession", "{}");
    EXPECT_EQ(lib::new_session(t.path().string(), "Old", std::nullopt).error().text(), "같은 이름의 세션이 이미 있어요");
    EXPECT_EQ(slurp(t / "Old/Old.hvsession"), "{}");
    // A regular file holds the root's name, so the folder cannot be created and the call has to
    // report failure.
    put(t / "blocked", "a file where the root should be");
    EXPECT_FALSE(lib::new_session(t.path().string(), "blocked", std::nullopt));
}

TEST(Session, InfoFindsTheSessionUpToThreeLevelsAbove) {
    hvtest::TempDir t;
    ASSERT_TRUE(lib::new_session(t.path().string(), "Shoot", std::nullopt));
    const fs::path root = t / "Shoot";
    fs::create_directories(root / "Capture/day1/sub/deeper");
    // "sub" lies three levels below the root (Capture, day1, sub) and still finds it. "deeper" is
    // the fourth level and gets null.
    Json info = lib::session_info((root / "Capture/day1/sub").string());
    EXPECT_EQ(info["root"], root.string());
    EXPECT_EQ(info["name"], "Shoot");
    EXPECT_EQ(info["kind"], "halvane");
    EXPECT_EQ(info["gallery"], Json());
    EXPECT_EQ(info["folders"]["capture"], "Capture");
    EXPECT_TRUE(lib::session_info((root / "Capture/day1/sub/deeper").string()).is_null());
    EXPECT_EQ(lib::session_info(root.string())["root"], root.string());

    // The file is empty, so its extension alone decides the kind. The name comes from the file,
    // "Studio", not from the folder "C1".
    put(t / "C1/Studio.cosessiondb", "");
    Json c1 = lib::session_info((t / "C1").string());
    // The whole object is compared, so an extra key such as "gallery" would fail here.
    EXPECT_EQ(c1, (Json{{"root", (t / "C1").string()},
                        {"name", "Studio"},
                        {"kind", "captureone"},
                        {"folders", {{"capture", "Capture"}, {"selects", "Selects"}, {"output", "Output"}, {"trash", "Trash"}}}}));
    EXPECT_TRUE(lib::session_info((t / "nowhere").string()).is_null());
}

TEST(Session, InfoReadsOlderFilesDamagedFilesAndHostileFolders) {
    hvtest::TempDir t;
    struct Case {
        const char* file;
        const char* text;
        Json folders_capture;
        Json gallery;
    };
    // Bad values fall back one by one instead of failing the whole read: a number, a climbing path
    // or an absolute path gives the default capture folder. An array of folders is read by
    // position, so "X" is capture. A gallery needs a string id, so 3 gives null, yet an empty
    // string is kept.
    for (const auto& c :
         {Case{"Old.hvsession", R"({"folders":{"capture":"Cam/A/"},"gallery":{"id":"g1","owner":"o"}})", "Cam/A",
               Json{{"id", "g1"}, {"owner", "o"}}},
          Case{"Bad.hvs", "{not json", "Capture", Json()},
          Case{"Arr.hvs", R"({"folders":["X","Y"],"gallery":{"id":""}})", "X", Json{{"id", ""}}},
          Case{"Num.hvs", R"({"folders":{"capture":5},"gallery":{"id":3}})", "Capture", Json()},
          Case{"Esc.hvs", R"({"folders":{"capture":"../../etc"}})", "Capture", Json()},
          Case{"Abs.hvs", R"({"folders":{"capture":"/etc"}})", "Capture", Json()},
          Case{"Top.hvs", "[1,2]", "Capture", Json()}}) {
        // The folder carries the same name as its file, extension included, which keeps each
        // case's session apart from the others.
        fs::path dir = t / c.file;
        put(dir / c.file, c.text);
        Json info = lib::session_info(dir.string());
        ASSERT_TRUE(info.is_object()) << c.file;
        std::string name = c.file;
        EXPECT_EQ(info["name"], name.substr(0, name.find('.'))) << c.file;
        EXPECT_EQ(info["folders"]["capture"], c.folders_capture) << c.file;
        // Indexing a mutable Json gives null for a missing key, so Json() here covers both an
        // absent and a null gallery.
        EXPECT_EQ(info["gallery"], c.gallery) << c.file;
    }
}

TEST(Session, SetFolderStoresTheRelativePathAndKeepsOtherKeys) {
    hvtest::TempDir t;
    ASSERT_TRUE(lib::new_session(t.path().string(), "Shoot", std::nullopt));
    const fs::path root = t / "Shoot";
    const fs::path file = root / "Shoot.hvs";
    Json doc = Json::parse(slurp(file));
    // Neither key is written by a plain new session. They are planted to show that a folder change
    // rewrites the document without losing what it does not handle.
    doc["gallery"] = {{"id", "g"}, {"owner", "me"}};
    doc["extra"] = {1, 2};
    put(file, doc.dump(2));

    auto f = lib::set_session_folder(root.string(), "capture", (root / "Day2/Capture").string());
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(f->capture, "Day2/Capture");
    Json after = Json::parse(slurp(file));
    EXPECT_EQ(after["folders"]["capture"], "Day2/Capture");
    EXPECT_EQ(after["gallery"], doc["gallery"]);
    EXPECT_EQ(after["extra"], doc["extra"]);
    EXPECT_EQ(after["created"], doc["created"]);
    // Still the four role folders and the file: no temporary file is left, and storing
    // "Day2/Capture" did not create Day2.
    EXPECT_EQ(entries_in(root), 5u);

    // Relative folders are taken inside the root and normalised.
    EXPECT_EQ(lib::set_session_folder(root.string(), "output", "Out/./Final/")->output, "Out/Final");
    EXPECT_EQ(lib::set_session_folder(root.string(), "trash", (root / "a/../Bin").string())->trash, "Bin");

    // The link sits inside the root but points to its parent, so "escape/Capture" looks like an
    // inner path and is refused only if links are resolved.
    fs::create_directory_symlink(t.path(), root / "escape");
    struct Case {
        std::string role, folder, error;
    };
    // "../Shoot2" matters because its full path begins with the same text as the root's, so a bare
    // string prefix test would accept it. "x/../../.." climbs two levels above the root. The root
    // itself, written with a trailing slash or as ".", has its own message.
    for (const auto& c : {Case{"capture", (t / "Elsewhere").string(), "세션 안의 폴더만 정할 수 있어요"},
                          Case{"capture", "../Shoot2", "세션 안의 폴더만 정할 수 있어요"},
                          Case{"capture", (root / "x/../../..").string(), "세션 안의 폴더만 정할 수 있어요"},
                          Case{"capture", "escape/Capture", "세션 안의 폴더만 정할 수 있어요"},
                          Case{"capture", root.string() + "/", "세션 폴더 자체는 정할 수 없어요"},
                          Case{"capture", ".", "세션 폴더 자체는 정할 수 없어요"},
                          Case{"cover", "Day3", "bad role: cover"}}) {
        auto r = lib::set_session_folder(root.string(), c.role, c.folder);
        ASSERT_FALSE(r) << c.folder;
        EXPECT_EQ(r.error().text(), c.error) << c.folder;
    }
    // After all the refusals the file still holds the value from the first accepted call.
    EXPECT_EQ(Json::parse(slurp(file))["folders"]["capture"], "Day2/Capture");
}

TEST(Session, SetFolderRefusesFilesItCannotRewriteSafely) {
    hvtest::TempDir t;
    fs::create_directory(t / "Plain");
    EXPECT_EQ(lib::set_session_folder((t / "Plain").string(), "capture", "A").error().text(), "halvane 세션이 아니에요");
    // Valid JSON that is not an object has no place for "folders", so the call fails and the bytes
    // stay as they were. The cut-off document below is treated the same way.
    put(t / "Arr/Arr.hvs", "[\"keep me\"]");
    EXPECT_FALSE(lib::set_session_folder((t / "Arr").string(), "capture", "A"));
    EXPECT_EQ(slurp(t / "Arr/Arr.hvs"), "[\"keep me\"]");
    put(t / "Broken/Broken.hvs", "{\"name\": ");
    EXPECT_FALSE(lib::set_session_folder((t / "Broken").string(), "capture", "A"));
    EXPECT_EQ(slurp(t / "Broken/Broken.hvs"), "{\"name\": ");
    // A null document is the exception: it counts as empty and is filled in. All four roles are
    // written, not just the changed one, and no other key is added.
    put(t / "Null/Null.hvsession", "null");
    auto r = lib::set_session_folder((t / "Null").string(), "selects", "Picks");
    ASSERT_TRUE(r) << r.error().text();
    Json doc = Json::parse(slurp(t / "Null/Null.hvsession"));
    EXPECT_EQ(doc, (Json{{"folders", {{"capture", "Capture"}, {"selects", "Picks"}, {"output", "Output"}, {"trash", "Trash"}}}}));
}

TEST(Session, GalleryLinkCreateAndUnlink) {
    hvtest::TempDir t;
    fs::create_directory(t / "Shoot");
    const std::string root = (t / "Shoot").string();
    Json gallery = {{"id", "abc"}, {"owner", "kim"}};
    // The last argument permits creating a session file. With false, a plain folder is refused;
    // with true, a file named after the folder is made.
    EXPECT_EQ(lib::set_session_gallery(root, gallery, false).error().text(), "halvane 세션이 아니에요");
    auto r = lib::set_session_gallery(root, gallery, true);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (Json{{"ok", true}, {"file", root + "/Shoot.hvs"}}));
    Json doc = Json::parse(slurp(t / "Shoot/Shoot.hvs"));
    EXPECT_EQ(doc["gallery"], gallery);
    EXPECT_EQ(doc["name"], "Shoot");
    EXPECT_EQ(doc["app"], "halvane");
    EXPECT_FALSE(fs::exists(t / "Shoot/Capture"));  // no role folders made here
    EXPECT_EQ(lib::session_info(root)["gallery"], gallery);

    // An empty id means unlink: the "gallery" key is removed altogether and the rest of the
    // document stays.
    ASSERT_TRUE(lib::set_session_gallery(root, Json{{"id", ""}}, false));
    EXPECT_FALSE(Json::parse(slurp(t / "Shoot/Shoot.hvs")).contains("gallery"));
    EXPECT_EQ(Json::parse(slurp(t / "Shoot/Shoot.hvs"))["name"], "Shoot");

    // Permission to create does not extend to a folder that already holds a .cosessiondb file, so
    // no .hvs file may appear beside it.
    put(t / "C1/Studio.cosessiondb", "");
    EXPECT_EQ(lib::set_session_gallery((t / "C1").string(), gallery, true).error().text(), "halvane 세션이 아니에요");
    EXPECT_FALSE(fs::exists(t / "C1/C1.hvs"));
    EXPECT_EQ(lib::set_session_gallery((t / "none").string(), gallery, true).error().text(), "세션 폴더가 없어요");

    // Both kinds present: the current extension wins, the older file is left alone.
    put(t / "Both/B.hvsession", "{}");
    put(t / "Both/Z.hvs", "{}");
    // "B" sorts before "Z", so picking the first name would choose the wrong file. Only preferring
    // the .hvs extension gives Z.
    EXPECT_EQ((*lib::set_session_gallery((t / "Both").string(), gallery, false))["file"], (t / "Both/Z.hvs").string());
    EXPECT_EQ(slurp(t / "Both/B.hvsession"), "{}");

    put(t / "Broken/Broken.hvs", "{oops");
    EXPECT_FALSE(lib::set_session_gallery((t / "Broken").string(), gallery, false));
    EXPECT_EQ(slurp(t / "Broken/Broken.hvs"), "{oops");
}

TEST(Session, RouterRowsReadTheirArguments) {
    hvtest::TempDir t;
    // Malformed folders count as none.
    Json made = call("new_session", {{"parent", t.path().string()}, {"name", "S"}, {"folders", {{"capture", 7}}}});
    EXPECT_EQ(made["folders"]["capture"], "Capture") << made;
    made = call("new_session", {{"parent", t.path().string()}, {"name", "T"}, {"folders", {"Raw"}}});
    // The braces build the array ["Raw"], read by position as in the session file, so its first
    // entry names the capture folder.
    EXPECT_EQ(made["folders"]["capture"], "Raw") << made;
    EXPECT_EQ(call("new_session", {{"parent", t.path().string()}}), (Json{{"error", "missing arg 'name'"}}));
    EXPECT_EQ(call("session_info", {{"path", (t / "S/Capture").string()}})["name"], "S");
    EXPECT_EQ(call("set_session_folder", {{"root", (t / "S").string()}, {"role", "output"}, {"folder", "Final"}})["output"],
              "Final");
    // No create argument is needed here, because S already has its session file.
    EXPECT_EQ(call("set_session_gallery", {{"root", (t / "S").string()}, {"gallery", {{"id", "x"}}}})["ok"], true);
    // "plain" was never created, so the missing folder is reported even though the null gallery
    // asks for no link.
    EXPECT_EQ(call("set_session_gallery", {{"root", (t / "plain").string()}, {"gallery", nullptr}}),
              (Json{{"error", "세션 폴더가 없어요"}}));
}
