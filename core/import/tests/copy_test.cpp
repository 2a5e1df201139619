/*
 * Exercises scanning, card import and the hot folder on real files in temporary folders, comparing
 * exact path lists and error texts. The usual course is to write files, set their modification
 * times, call the import function and then compare both its JSON answer and what is on disk. Times
 * are set by hand because they decide scan order, day folders and whether a hot folder photo has
 * settled. A few checks go through the command router instead, to cover argument defaults. The
 * card import tests share a fixture that pins the time zone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "core/base/fsx.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/import/ingest.hpp"
#include "core/lib/router.hpp"

using namespace hvcore;
namespace fs = std::filesystem;

namespace {

// Call this before setting a time: writing updates the modification time. The temporary stream
// closes at the end of its statement, so the data is written out by the time this returns.
void put(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// A failed read becomes a marker text, so a comparison fails with a readable message instead of
// dereferencing an empty result.
std::string slurp(const fs::path& p) {
    auto r = fsx::read_text(p);
    return r ? *r : std::string("<missing>");
}

// Sets access and modification time alike. The ASSERT ends this helper alone, not the test that
// called it.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec = 0) {
    timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0) << p;
}

std::int64_t now_s() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Ages a file by `ms` milliseconds relative to now.
void age_ms(const fs::path& p, std::int64_t ms) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Subtracting in total nanoseconds keeps the borrow right: 100.2 s less 1500 ms is 98700000000
    // ns, which splits into 98 s and 700000000 ns. Taking the milliseconds off the nanosecond
    // field alone could make it negative.
    std::int64_t total = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - ms * 1000000;
    set_mtime(p, total / 1000000000, static_cast<long>(total % 1000000000));
}

std::vector<std::string> names_in(const Json& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.at("name").get<std::string>());
    return out;
}

// Hidden files and folders are included, so a leftover temporary file shows up in the comparison.
// The sort is needed because directory iteration has no defined order.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Sends a command by name as the page would. Errors come back with an "ERR " prefix, so one string
// comparison tells a failure from a reply.
std::string call(const std::string& name, const Json& args) {
    auto r = dispatch(name, args, {});
    if (!r) return "ERR " + r.error().text();
    return std::string(r->begin(), r->end());
}

}  // namespace

// ---------------------------------------------------------------- scanning

TEST(ImportScan, ListsImportablePhotosOnlyOldestFirst) {
    hvtest::TempDir t;
    fs::path card = t / "CARD";
    struct Case {
        std::string rel;
        bool listed;
    };
    // DCIM is depth 0 of the walk, so folder 8 is at depth 8 and still read, while folder 9 is
    // past the limit. The first three rows vary the letter case of the extension.
    const std::vector<Case> cases = {
        {"DCIM/100TEST/IMG_0001.CR3", true},
        {"DCIM/100TEST/IMG.JPEG", true},
        {"DCIM/100TEST/img.Jpg", true},
        {"DCIM/100TEST/IMG.MOV", false},
        {"DCIM/100TEST/notes.txt", false},
        {"DCIM/100TEST/NOEXT", false},
        {"DCIM/100TEST/._IMG_0001.JPG", false},
        {"DCIM/.hidden/IMG_9.JPG", false},
        {"DCIM/1/2/3/4/5/6/7/8/deep8.dng", true},
        {"DCIM/1/2/3/4/5/6/7/8/9/deep9.dng", false},
        {"MISC/outside.jpg", false},  // the DCIM folder is the root when there is one
    };
    std::int64_t base = 1'700'000'000;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The first case holds "x0", two bytes, which is the size checked below.
        put(card / cases[i].rel, "x" + std::to_string(i));
        set_mtime(card / cases[i].rel, base - static_cast<std::int64_t>(i));  // later cases are older
    }
    // The link has an importable name and a valid target, so it would appear as an extra entry if
    // links were followed.
    fs::create_symlink(card / "DCIM/100TEST/IMG_0001.CR3", card / "DCIM/100TEST/link.CR3");

    auto r = import::scan(card);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> expect;
    // Each case is one second older than the one before it, so oldest first is the table read
    // backwards.
    for (auto it = cases.rbegin(); it != cases.rend(); ++it)
        if (it->listed) expect.push_back(fs::path(it->rel).filename().string());
    EXPECT_EQ(names_in(r->at("files")), expect);

    // The last entry is the newest, which is the first row of the table with the unshifted base
    // time.
    const Json& cr3 = r->at("files").back();
    EXPECT_EQ(cr3.at("ext"), "cr3");
    EXPECT_EQ(cr3.at("path"), (card / "DCIM/100TEST/IMG_0001.CR3").string());
    EXPECT_EQ(cr3.at("size"), 2);
    EXPECT_EQ(cr3.at("mtime"), base);

    // Without DCIM the whole card is walked.
    auto whole = import::scan(card / "MISC");
    ASSERT_TRUE(whole);
    EXPECT_EQ(names_in(whole->at("files")), std::vector<std::string>{"outside.jpg"});

    auto missing = import::scan(t / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "folder not found: " + (t / "nope").string());
}

TEST(ImportSources, CardsFirstAndNeverTheRootFileSystem) {
    hvtest::TempDir t;
    fs::create_directories(t / "Backup");
    fs::create_directories(t / "CARD/DCIM");
    // The plain folder is given first, so the card must move ahead of it, and "/" must drop out.
    Json s = import::sources_of({{"Backup", (t / "Backup").string()}, {"CARD", (t / "CARD").string()}, {"root", "/"}});
    EXPECT_EQ(s, (Json{{"volumes",
                        {{{"card", true}, {"name", "CARD"}, {"path", (t / "CARD").string()}},
                         {{"card", false}, {"name", "Backup"}, {"path", (t / "Backup").string()}}}}}));
}

// ---------------------------------------------------------------- card import

class CardImport : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone spelled out in POSIX form needs no time zone database on the machine. The tzset
        // call after it makes the C library take up the new value.
        tz_ = std::make_unique<hvtest::ScopedEnv>("TZ", "XST5");  // five hours behind UTC, no daylight time
        ::tzset();
    }
    void TearDown() override {
        // The override has to end before tzset runs, or the C library would read the test zone
        // again and carry it into later tests.
        tz_.reset();
        ::tzset();
    }

    std::vector<std::string> scan_paths(const fs::path& card) {
        auto r = import::scan(card);
        EXPECT_TRUE(r);
        std::vector<std::string> out;
        for (const auto& f : r->at("files")) out.push_back(f.at("path").get<std::string>());
        return out;
    }

    // Held by pointer so that TearDown can end the override at a chosen moment, ahead of tzset,
    // instead of at the fixture's destruction.
    std::unique_ptr<hvtest::ScopedEnv> tz_;
};

TEST_F(CardImport, DatedFoldersAndASecondRunCopiesNothing) {
    hvtest::TempDir t;
    fs::path card = t / "card", dest = t / "lib";
    // 2024-05-01 23:30 local (UTC-5) is already 2024-05-02 in UTC.
    const std::int64_t late_may_first = 1714624200;  // 2024-05-02T04:30:00Z
    put(card / "DCIM/100CANON/IMG_0001.CR3", "raw-one");
    put(card / "DCIM/100CANON/IMG_0001.JPG", "jpeg-one");
    put(card / "DCIM/101CANON/IMG_0002.NEF", "raw-two!");
    put(card / "DCIM/101CANON/DSC_0003.jpeg", "jpeg-three");
    set_mtime(card / "DCIM/100CANON/IMG_0001.CR3", late_may_first);
    set_mtime(card / "DCIM/100CANON/IMG_0001.JPG", late_may_first);
    set_mtime(card / "DCIM/101CANON/IMG_0002.NEF", late_may_first + 3600);  // 00:30 on the 2nd
    set_mtime(card / "DCIM/101CANON/DSC_0003.jpeg", 1704067200);          // 2023-12-31 19:00 local

    auto first_scan = scan_paths(card);
    ASSERT_EQ(first_scan.size(), 4u);
    // A photo the camera writes while the import screen is open.
    put(card / "DCIM/101CANON/IMG_0004.CR3", "raw-four");
    // Two hours after 23:30 local is 01:30 on the 2nd, so this photo belongs in the 2024-05-02
    // folder, which the first import will already have made.
    set_mtime(card / "DCIM/101CANON/IMG_0004.CR3", late_may_first + 7200);

    // Takes the paths of the first scan, so the photo added since then is not part of this run.
    auto r1 = import::copy(first_scan, dest, true, std::nullopt);
    ASSERT_TRUE(r1) << r1.error().text();
    EXPECT_EQ(r1->at("skipped"), 0);
    EXPECT_EQ(r1->at("copied").size(), 4u);
    EXPECT_EQ(listing(dest), (std::vector<std::string>{
                                 "2023-12-31", "2023-12-31/DSC_0003.jpeg", "2024-05-01", "2024-05-01/IMG_0001.CR3",
                                 "2024-05-01/IMG_0001.JPG", "2024-05-02", "2024-05-02/IMG_0002.NEF"}));
    EXPECT_EQ(slurp(dest / "2024-05-01/IMG_0001.CR3"), "raw-one");

    // The next scan sees the new photo; importing it all copies only that one.
    auto second_scan = scan_paths(card);
    ASSERT_EQ(second_scan.size(), 5u);
    auto r2 = import::copy(second_scan, dest, true, std::nullopt);
    ASSERT_TRUE(r2);
    // The four earlier photos match by name and size inside their own day folders; that works
    // because the same modification time leads to the same folder on each run.
    EXPECT_EQ(r2->at("skipped"), 4);
    EXPECT_EQ(r2->at("copied"), Json::array({(dest / "2024-05-02/IMG_0004.CR3").string()}));

    auto r3 = import::copy(second_scan, dest, true, std::nullopt);
    ASSERT_TRUE(r3);
    EXPECT_EQ(*r3, (Json{{"copied", Json::array()}, {"skipped", 5}}));
    // Three day folders and five photos make eight entries.
    EXPECT_EQ(listing(dest).size(), 8u);  // no temporary files left beside the photos
}

TEST_F(CardImport, DifferentFileOfTheSameNameGetsACounter) {
    hvtest::TempDir t;
    // Sizes decide here: 9 bytes on the card against 17 in the library, so the name is taken by a
    // different photo. The later 16-byte version matches neither the 17-byte file nor the 9-byte
    // "-1" copy and moves on to "-2".
    put(t / "card/IMG_1.CR3", "new photo");
    put(t / "lib/IMG_1.CR3", "older, other size");
    auto r = import::copy({(t / "card/IMG_1.CR3").string()}, t / "lib", false, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("copied"), Json::array({(t / "lib/IMG_1-1.CR3").string()}));
    put(t / "card/IMG_1.CR3", "third size photo");
    r = import::copy({(t / "card/IMG_1.CR3").string()}, t / "lib", false, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("copied"), Json::array({(t / "lib/IMG_1-2.CR3").string()}));
    EXPECT_EQ(slurp(t / "lib/IMG_1.CR3"), "older, other size");
    EXPECT_EQ(slurp(t / "lib/IMG_1-1.CR3"), "new photo");
}

TEST_F(CardImport, BackupCopiesAndRefusesToHideAConflict) {
    hvtest::TempDir t;
    put(t / "card/A.JPG", "photo a");
    put(t / "card/B.JPG", "photo b");
    put(t / "card/C.JPG", "photo c");
    // Seven bytes, like the photo on the card, whereas the C.JPG below has fifteen against seven.
    // That difference is what turns the existing name into a conflict.
    put(t / "bak/B.JPG", "photo b");             // the same file from an earlier backup: fine
    put(t / "bak/C.JPG", "something else!");     // another file under that name
    std::vector<std::string> files = {(t / "card/A.JPG").string(), (t / "card/B.JPG").string(),
                                      (t / "card/C.JPG").string()};
    // Files are handled in the given order, so A and B are finished when C fails. The error does
    // not undo them, as the checks below confirm.
    auto r = import::copy(files, t / "lib", false, (t / "bak").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "backup already holds a different file: " + (t / "bak/C.JPG").string());
    EXPECT_EQ(slurp(t / "bak/A.JPG"), "photo a");
    EXPECT_EQ(slurp(t / "lib/B.JPG"), "photo b");
    EXPECT_EQ(slurp(t / "bak/C.JPG"), "something else!");  // untouched
    // Not imported, so the next run meets the conflict again instead of skipping it.
    EXPECT_FALSE(fs::exists(t / "lib/C.JPG"));

    // An empty backup text means no backup.
    auto plain = import::copy({files[2]}, t / "lib", false, std::string());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->at("copied").size(), 1u);
}

TEST_F(CardImport, FailuresEndTheCallAtThatFile) {
    hvtest::TempDir t;
    put(t / "card/A.JPG", "a");
    fs::create_directories(t / "card/sub");
    // The good file comes first, to show that what was copied before the failure stays in the
    // library.
    auto gone = import::copy({(t / "card/A.JPG").string(), (t / "card/GONE.JPG").string()}, t / "lib", false,
                             std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(t / "lib/A.JPG"));

    // The folder exists, so the path does resolve; the refusal must be about its last part, "..",
    // which is no file name, and not about a missing file.
    auto bad = import::copy({(t / "card/sub/..").string()}, t / "lib", false, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "bad path");

    // The router reads byDate as false unless true, and a non-text backup as none.
    EXPECT_EQ(call("import_copy", {{"files", {(t / "card/A.JPG").string()}},
                                   {"dest", (t / "lib2").string()},
                                   {"backup", 5}}),
              R"({"copied":[")" + (t / "lib2/A.JPG").string() + R"("],"skipped":0})");
}

TEST(ImportCopyNew, NeverLeavesAPartialOrReplacedFile) {
    hvtest::TempDir t;
    put(t / "src.CR3", "whole photo");
    ::chmod((t / "src.CR3").c_str(), 0640);
    // The target's folder must already exist: copy_new does not create it.
    ASSERT_FALSE(import::copy_new(t / "src.CR3", t / "out/x.CR3"));  // no such folder
    fs::create_directories(t / "out");
    ASSERT_TRUE(import::copy_new(t / "src.CR3", t / "out/x.CR3"));
    EXPECT_EQ(slurp(t / "out/x.CR3"), "whole photo");
    // The mask drops the file type and leaves the mode bits. 0640 differs from the common defaults
    // 0644 and 0600, so a copy that ignored the source's mode would be noticed.
    EXPECT_EQ(fs::status(t / "out/x.CR3").permissions() & fs::perms::all, fs::perms(0640));

    put(t / "out/y.CR3", "keep me");
    auto again = import::copy_new(t / "src.CR3", t / "out/y.CR3");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "File exists (os error 17)");
    EXPECT_EQ(slurp(t / "out/y.CR3"), "keep me");

    // A read that fails midway (a folder as the source) leaves neither the name nor a temporary file.
    auto bad = import::copy_new(t / "out", t / "out/z.CR3");
    ASSERT_FALSE(bad);
    // The listing shows hidden names too, so this also proves that the temporary file is gone.
    EXPECT_EQ(listing(t / "out"), (std::vector<std::string>{"x.CR3", "y.CR3"}));
}

// ---------------------------------------------------------------- hot folder

TEST(HotTake, MoveModeTakesSettledPhotosOnly) {
    hvtest::TempDir t;
    fs::path hot = t / "hot", cap = t / "capture/new";  // the capture folder does not exist yet
    // Two photos share a name in different subfolders, which makes the order of taking visible:
    // the older one gets the plain name and the newer one the counter.
    put(hot / "a/IMG_0001.JPG", "older");
    put(hot / "b/IMG_0001.JPG", "newer");
    put(hot / "young.CR3", "still arriving");
    put(hot / "empty.CR3", "");
    put(hot / "notes.txt", "not a photo");
    age_ms(hot / "a/IMG_0001.JPG", 60'000);
    age_ms(hot / "b/IMG_0001.JPG", 30'000);
    // At 1.2 s this one is under the 1.5 s settle time. The empty file is far older than that but
    // is still left, since age alone does not make it a photo worth taking.
    age_ms(hot / "young.CR3", 1'200);
    age_ms(hot / "empty.CR3", 600'000);

    auto r = import::hot_take(hot, cap, 1500, false);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, Json::array({(cap / "IMG_0001.JPG").string(), (cap / "IMG_0001-1.JPG").string()}));
    EXPECT_EQ(slurp(cap / "IMG_0001.JPG"), "older");
    EXPECT_EQ(slurp(cap / "IMG_0001-1.JPG"), "newer");
    // Moving takes the photos away but leaves the subfolders that held them.
    EXPECT_EQ(listing(hot), (std::vector<std::string>{"a", "b", "empty.CR3", "notes.txt", "young.CR3"}));

    // Changing the file's time stands in for waiting: 1.6 s is past the limit, so the same photo
    // is now taken.
    age_ms(hot / "young.CR3", 1'600);
    r = import::hot_take(hot, cap, 1500, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::array({(cap / "young.CR3").string()}));
}

TEST(HotTake, CopyModeTakesEachPhotoOnce) {
    hvtest::TempDir t;
    fs::path hot = t / "hot", cap = t / "cap";
    put(hot / "IMG_1.JPG", "one");
    put(hot / "IMG_2.JPG", "two");
    age_ms(hot / "IMG_1.JPG", 5'000);
    // Its age comes out negative, which is below the settle time, so the first run must leave it.
    set_mtime(hot / "IMG_2.JPG", now_s() + 3600);  // a clock ahead of ours

    auto r = import::hot_take(hot, cap, 1500, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::array({(cap / "IMG_1.JPG").string()}));

    // settle 0 takes everything non-empty at once, even a time in the future.
    r = import::hot_take(hot, cap, 0, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::array({(cap / "IMG_2.JPG").string()}));
    r = import::hot_take(hot, cap, 0, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::array());
    // Each taken photo stays where it was, with a hidden marker beside it that carries its name.
    // The markers are what made the third run come back empty.
    EXPECT_EQ(listing(hot), (std::vector<std::string>{".IMG_1.JPG.halvane-taken", ".IMG_2.JPG.halvane-taken",
                                                      "IMG_1.JPG", "IMG_2.JPG"}));

    // Removing a marker makes its photo eligible again, under a new name.
    fs::remove(hot / ".IMG_1.JPG.halvane-taken");
    r = import::hot_take(hot, cap, 0, true);
    ASSERT_TRUE(r);
    // The earlier copy still holds the plain name. Unlike a card import, which skips a match by
    // name and size, the hot folder gives the photo a counter.
    EXPECT_EQ(*r, Json::array({(cap / "IMG_1-1.JPG").string()}));
}

TEST(HotTake, RefusesFoldersThatAreTheSameOrNested) {
    hvtest::TempDir t;
    fs::create_directories(t / "hot/inner");
    fs::create_directories(t / "cap");
    fs::create_directory_symlink(t / "cap", t / "link");
    put(t / "hot/IMG.JPG", "x");
    age_ms(t / "hot/IMG.JPG", 10'000);
    struct Case {
        fs::path src, dest;
        std::string error;
    };
    // The link case needs paths compared after links are resolved. The "hot/not/yet" case needs
    // the check to work for a capture folder that does not exist yet.
    const std::vector<Case> cases = {
        {t / "missing", t / "cap", "hot folder not found: " + (t / "missing").string()},
        {t / "link", t / "cap", "hot folder must differ from the capture folder"},
        {t / "hot", t / "hot/inner", "capture folder must not lie inside the hot folder"},
        {t / "hot", t / "hot/not/yet", "capture folder must not lie inside the hot folder"},
        {t / "hot/inner", t / "hot", "hot folder must not lie inside the capture folder"},
    };
    for (const auto& c : cases) {
        // With a settle time of 0 the photo is eligible at once, so if it stays put, that is due
        // to the refusal and not to its age.
        auto r = import::hot_take(c.src, c.dest, 0, false);
        ASSERT_FALSE(r) << c.src << " -> " << c.dest;
        EXPECT_EQ(r.error().text(), c.error);
    }
    // A refusal has to come before any effect: the photo has not moved, and the missing capture
    // folder was not created.
    EXPECT_TRUE(fs::exists(t / "hot/IMG.JPG"));
    EXPECT_FALSE(fs::exists(t / "hot/not"));
    // A sibling whose name merely starts the same is not nested.
    auto ok = import::hot_take(t / "hot", t / "hotter", 0, false);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->size(), 1u);
}

TEST(HotTake, RouterWaitsOneAndAHalfSecondsByDefault) {
    hvtest::TempDir t;
    put(t / "hot/IMG.JPG", "x");
    age_ms(t / "hot/IMG.JPG", 1'000);
    Json a = {{"src", (t / "hot").string()}, {"dest", (t / "cap").string()}};
    // At one second old the photo is short of the default 1500 ms. An empty list is a normal
    // answer, not an error, and the photo must stay in place for the next call.
    EXPECT_EQ(call("hot_take", a), "[]");
    // The same photo passes once the limit is 500 ms, which shows that the router hands the given
    // value on in milliseconds.
    a["settle"] = 500;
    EXPECT_EQ(call("hot_take", a), R"([")" + (t / "cap/IMG.JPG").string() + R"("])");
}
