/*
 * Exercises moving, renaming, exporting and finding photos on real files in temporary folders,
 * mainly to check that a photo's side files follow it and that nothing already present is
 * replaced. Test files hold text naming their source, so the contents afterwards show which file
 * ended up where. One group of tests calls the same operations through the dispatcher to check how
 * arguments are read. The last ones save records while or after photos are renamed, and expect
 * each save to reach the photo under its new name.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/tests/test_support.hpp"
#include "core/exif/write.hpp"
#include "core/lib/router.hpp"
#include "core/library/files.hpp"
#include "core/library/fsops.hpp"
#include "core/library/sidecar.hpp"
#include "core/vision/store.hpp"

using hvcore::Json;
namespace fs = std::filesystem;
namespace lib = hvcore::library;

namespace {

using hvtest::slurp;

using hvtest::put;

// A photo with a sidecar, a mask, a fill and a saved preview, each holding its own name.
void photo_with_side_files(const fs::path& dir, const std::string& name) {
    // The photo's text holds its full path, so two photos of the same name stay distinguishable
    // after a move. The side files' text holds only the old name, which shows that a rename leaves
    // their contents alone. The preview is there because it must not travel.
    put(dir / name, "photo " + (dir / name).string());
    put(dir / ".halvane" / (name + ".json"), "sidecar " + name);
    put(dir / ".halvane" / (name + ".person.mask.png"), "mask " + name);
    put(dir / ".halvane" / (name + ".sky.fill"), "fill " + name);
    put(dir / ".halvane" / (name + ".preview.jpg"), "preview " + name);
}

// Directory iteration has no fixed order, so names are sorted before comparing. Entries starting
// with a dot are included, which lets a test see the side folder and stray temporary files.
std::vector<std::string> sorted_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A folder on the shared-memory file system, which is another device than the temp folder.
class ShmDir {
public:
    // mkdtemp writes the final name into the buffer it is given, hence the mutable string. If it
    // fails the path stays empty, which the test takes as a reason to skip.
    ShmDir() {
        std::string tmpl = "/dev/shm/hvtest.XXXXXX";
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    // Uses the error_code form so that a failed cleanup does not throw out of the destructor.
    ~ShmDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Also false when either path cannot be examined, so callers check first that the paths exist.
bool same_device(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace

TEST(MoveFiles, SameNamesFromTwoFoldersEachKeepTheirSideFiles) {
    hvtest::TempDir t;
    photo_with_side_files(t / "a", "IMG_1.CR3");
    photo_with_side_files(t / "b", "IMG_1.CR3");
    const fs::path dest = t / "dest/new";
    // The parts after # name virtual copies, and the file itself is what moves. The third address
    // is the first photo again, so three addresses make two moves and two answers. The destination
    // does not exist yet and is created.
    auto r = lib::move_files({(t / "a/IMG_1.CR3").string(), (t / "b/IMG_1.CR3#alt").string(),
                              (t / "a/IMG_1.CR3#v2").string()},
                             dest.string());
    ASSERT_TRUE(r) << r.error().text();
    // The second IMG_1.CR3 finds its name taken by the first and gets "-1" before the extension.
    EXPECT_EQ(*r, (std::vector<std::string>{(dest / "IMG_1.CR3").string(), (dest / "IMG_1-1.CR3").string()}));
    EXPECT_EQ(slurp(dest / "IMG_1.CR3"), "photo " + (t / "a/IMG_1.CR3").string());
    EXPECT_EQ(slurp(dest / "IMG_1-1.CR3"), "photo " + (t / "b/IMG_1.CR3").string());
    EXPECT_EQ(sorted_names(dest / ".halvane"),
              (std::vector<std::string>{"IMG_1-1.CR3.json", "IMG_1-1.CR3.person.mask.png", "IMG_1-1.CR3.sky.fill",
                                        "IMG_1.CR3.json", "IMG_1.CR3.person.mask.png", "IMG_1.CR3.sky.fill"}));
    // The side file takes the photo's new number, while its contents still carry the old name.
    EXPECT_EQ(slurp(dest / ".halvane/IMG_1-1.CR3.sky.fill"), "fill IMG_1.CR3");
    // Previews stay behind under the old name.
    for (const char* d : {"a", "b"})
        EXPECT_EQ(sorted_names(t / d / ".halvane"), std::vector<std::string>{"IMG_1.CR3.preview.jpg"}) << d;
    EXPECT_FALSE(fs::exists(t / "a/IMG_1.CR3"));
}

TEST(MoveFiles, NumberedNamesNeverReplaceAnything) {
    hvtest::TempDir t;
    photo_with_side_files(t / "in", "IMG_2.CR3");
    // Moving into its own folder: the photo itself takes the name, so it gets the next one.
    auto r = lib::move_files({(t / "in/IMG_2.CR3").string()}, (t / "in").string());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, std::vector<std::string>{(t / "in/IMG_2-1.CR3").string()});
    // The side files are renamed with the photo even though they stay in the same folder.
    EXPECT_TRUE(fs::exists(t / "in/.halvane/IMG_2-1.CR3.json"));
    EXPECT_FALSE(fs::exists(t / "in/.halvane/IMG_2.CR3.json"));

    // Without an extension: "-N" with no trailing dot. A dangling link counts as taken.
    put(t / "x/notes", "1");
    put(t / "y/notes", "2");
    put(t / "z/notes", "3");
    fs::create_directories(t / "d");
    // The link's target does not exist, so a test that follows links would call the name free and
    // the move would replace the link.
    fs::create_symlink(t / "gone", t / "d/notes-2");
    r = lib::move_files({(t / "x/notes").string(), (t / "y/notes").string(), (t / "z/notes").string()}, (t / "d").string());
    ASSERT_TRUE(r);
    // The first photo takes "notes", the second "notes-1", and the third passes over the link at
    // "notes-2" and ends as "notes-3".
    EXPECT_EQ(*r, (std::vector<std::string>{(t / "d/notes").string(), (t / "d/notes-1").string(), (t / "d/notes-3").string()}));
    EXPECT_TRUE(fs::is_symlink(t / "d/notes-2"));

    // A stale sidecar left at the destination is not adopted: the photo takes a free name.
    photo_with_side_files(t / "p", "IMG_3.CR3");
    put(t / "q/.halvane/IMG_3.CR3.json", "stale");
    r = lib::move_files({(t / "p/IMG_3.CR3").string()}, (t / "q").string());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<std::string>{(t / "q/IMG_3-1.CR3").string()});
    EXPECT_EQ(slurp(t / "q/.halvane/IMG_3.CR3.json"), "stale");
    EXPECT_EQ(slurp(t / "q/.halvane/IMG_3-1.CR3.json"), "sidecar IMG_3.CR3");
}

TEST(MoveFiles, ErrorsStopAtThePhotoAndKeepEarlierMoves) {
    hvtest::TempDir t;
    put(t / "a.jpg", "a");
    // "/" has no file name and stops the batch at the second item. The third file does not exist
    // either, but the error is the one for "/", so it was never reached.
    auto r = lib::move_files({(t / "a.jpg").string(), "/", (t / "b.jpg").string()}, (t / "d").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "bad path");
    EXPECT_TRUE(fs::exists(t / "d/a.jpg"));
    r = lib::move_files({(t / "missing.jpg").string()}, (t / "d").string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("No such file or directory (os error 2)"), std::string::npos) << r.error().text();
    // An ordinary file stands where a parent folder would be needed, so the destination cannot be
    // made and the photo has to stay put.
    put(t / "file", "");
    r = lib::move_files({(t / "d/a.jpg").string()}, (t / "file/sub").string());
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::exists(t / "d/a.jpg"));
}

TEST(MoveFiles, AcrossFileSystemsCopiesFlushesThenRemoves) {
    hvtest::TempDir t;
    ShmDir shm;
    // A plain rename cannot cross file systems, so the copying path runs only when the two folders
    // are on different devices. Without a second device the test would prove nothing and is
    // skipped.
    if (shm.path().empty() || same_device(t.path(), shm.path())) GTEST_SKIP() << "no second file system";
    photo_with_side_files(shm.path() / "card", "DSC_9.NEF");
    const fs::path src = shm.path() / "card/DSC_9.NEF";
    ::chmod(src.c_str(), 0640);
    // A time far in the past, together with the unusual mode 0640, tells a copy that keeps the
    // original's attributes from a freshly made file.
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, src.c_str(), times, 0);
    // Takes the name in advance, so the copying path has to number the photo too, and its side
    // files with it.
    put(t / "dest/DSC_9.NEF", "already here");

    auto r = lib::move_files({src.string()}, (t / "dest").string());
    ASSERT_TRUE(r) << r.error().text();
    const fs::path moved = t / "dest/DSC_9-1.NEF";
    EXPECT_EQ(*r, std::vector<std::string>{moved.string()});
    EXPECT_EQ(slurp(moved), "photo " + src.string());
    EXPECT_EQ(slurp(t / "dest/DSC_9.NEF"), "already here");
    struct stat st {};
    ASSERT_EQ(::stat(moved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(slurp(t / "dest/.halvane/DSC_9-1.NEF.json"), "sidecar DSC_9.NEF");
    EXPECT_EQ(slurp(t / "dest/.halvane/DSC_9-1.NEF.person.mask.png"), "mask DSC_9.NEF");
    // At the source only the preview remains, as after a move within one file system.
    EXPECT_EQ(sorted_names(shm.path() / "card/.halvane"), std::vector<std::string>{"DSC_9.NEF.preview.jpg"});
    // No temporary copy is left anywhere.
    EXPECT_EQ(sorted_names(t / "dest"), (std::vector<std::string>{".halvane", "DSC_9-1.NEF", "DSC_9.NEF"}));

    // Something that cannot be copied stays where it was and leaves nothing behind.
    const fs::path fifo = shm.path() / "card/pipe.jpg";
    // A named pipe has no contents to copy, so the move across devices has to fail without
    // removing the source.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = lib::move_files({fifo.string()}, (t / "dest").string());
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::exists(fifo));
    // The same three names as before the attempt: neither a partial copy nor a reserved name is
    // left.
    EXPECT_EQ(sorted_names(t / "dest"), (std::vector<std::string>{".halvane", "DSC_9-1.NEF", "DSC_9.NEF"}));
}

TEST(RenameFiles, NewBaseNameCarriesSidecarMasksAndFills) {
    hvtest::TempDir t;
    photo_with_side_files(t.path(), "IMG_1.CR3");
    // These mark the limits of what belongs to a photo. A fill goes along even when its middle
    // part is empty ("..fill"), but a mask needs that part, so "IMG_1.CR3.mask.png" stays. IMG_10
    // merely shares the first letters and is another photo, and the phone image stays like the
    // preview.
    for (const char* extra : {"IMG_1.CR3.mask.png", "IMG_1.CR3..fill", "IMG_1.CR3.a.fill", "IMG_10.CR3.a.fill",
                              "IMG_1.CR3.phone.jpg"})
        put(t / ".halvane" / extra, extra);
    // The new name is given without an extension; the photo's own .CR3 is kept, and the "#v1" part
    // is ignored.
    auto r = lib::rename_files({{(t / "IMG_1.CR3#v1").string(), "Bride"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, std::vector<std::string>{(t / "Bride.CR3").string()});
    EXPECT_TRUE(fs::exists(t / "Bride.CR3"));
    EXPECT_EQ(sorted_names(t / ".halvane"),
              (std::vector<std::string>{"Bride.CR3..fill", "Bride.CR3.a.fill", "Bride.CR3.json", "Bride.CR3.person.mask.png",
                                        "Bride.CR3.sky.fill", "IMG_1.CR3.mask.png", "IMG_1.CR3.phone.jpg",
                                        "IMG_1.CR3.preview.jpg", "IMG_10.CR3.a.fill"}));

    // The current name answers the path and touches nothing.
    r = lib::rename_files({{(t / "Bride.CR3").string(), "Bride"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::vector<std::string>{(t / "Bride.CR3").string()});

    // With no extension to keep, the new name is used as it is, with no dot added.
    put(t / "noext", "n");
    r = lib::rename_files({{(t / "noext").string(), "plain"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(fs::exists(t / "plain"));
}

TEST(RenameFiles, BadNamesAndCollisionsTouchNothing) {
    hvtest::TempDir t;
    photo_with_side_files(t.path(), "A.jpg");
    put(t / "B.jpg", "other");
    put(t / "C.jpg", "c");
    // No photo is called Stale.jpg, only this leftover fill. Taking the name would attach another
    // photo's fill to A, so it counts as used.
    put(t / ".halvane/Stale.jpg.sky.fill", "stale");
    struct Case {
        std::string name, error;
    };
    // A name with a slash, a leading dot or nothing in it is refused as such. The collision
    // messages show the full target: "B" is checked as B.jpg, with the extension of the photo
    // being renamed.
    for (const auto& c : {Case{"sub/x", "bad name: sub/x"}, Case{".hidden", "bad name: .hidden"}, Case{"", "bad name: "},
                          Case{"B", "B.jpg already exists"}, Case{"C", "C.jpg already exists"},
                          Case{"Stale", "Stale.jpg already exists"}}) {
        auto r = lib::rename_files({{(t / "A.jpg").string(), c.name}});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(slurp(t / "B.jpg"), "other");
    EXPECT_TRUE(fs::exists(t / "A.jpg"));
    EXPECT_TRUE(fs::exists(t / ".halvane/A.jpg.json"));
    // Earlier items stay renamed when a later one fails.
    auto r = lib::rename_files({{(t / "C.jpg").string(), "D"}, {(t / "A.jpg").string(), "B"}});
    EXPECT_FALSE(r);
    EXPECT_TRUE(fs::exists(t / "D.jpg"));
}

TEST(ExportOriginals, CopiesWithSidecarsAndNeverMixesTwoOriginals) {
    hvtest::TempDir t;
    put(t / "a/IMG_1.CR3", "raw from a");
    put(t / "b/IMG_1.CR3", "raw from b");
    put(t / "a/IMG_1.JPG", "jpeg from a");
    put(t / "a/x.CR3", "x");
    hvcore::exif::Xmp first, second, third;
    first.title = "first";
    second.title = "second";
    third.rating = 2;
    const fs::path dest = t / "out/Originals";
    // x.CR3 comes twice, the second time as a virtual copy with other metadata. IMG_1 comes as two
    // different raws of the same name, then as a JPEG beside the first raw.
    std::vector<std::pair<std::string, std::optional<hvcore::exif::Xmp>>> items = {
        {(t / "a/x.CR3").string(), first},
        {(t / "a/x.CR3#alt").string(), second},
        {(t / "a/IMG_1.CR3").string(), first},
        {(t / "b/IMG_1.CR3").string(), second},
        {(t / "a/IMG_1.JPG").string(), third},
    };
    auto r = lib::export_originals(items, dest.string());
    ASSERT_TRUE(r) << r.error().text();
    // Five items give four paths, because the virtual copy adds no second file. The raw from b is
    // numbered, while the JPEG keeps its name because its extension differs.
    EXPECT_EQ(*r, (std::vector<std::string>{(dest / "x.CR3").string(), (dest / "IMG_1.CR3").string(),
                                            (dest / "IMG_1-1.CR3").string(), (dest / "IMG_1.JPG").string()}));
    // For a file listed twice the first record is kept: the virtual copy's "second" does not
    // replace it.
    EXPECT_EQ(slurp(dest / "x.xmp"), hvcore::exif::xmp_packet(first));
    EXPECT_EQ(slurp(dest / "IMG_1.CR3"), "raw from a");
    EXPECT_EQ(slurp(dest / "IMG_1-1.CR3"), "raw from b");
    // The metadata file follows the exported name, number included, so the two raws do not share
    // one.
    EXPECT_EQ(slurp(dest / "IMG_1-1.xmp"), hvcore::exif::xmp_packet(second));
    // The raw and the JPEG of one shot share a sidecar name; the later one is kept.
    EXPECT_EQ(slurp(dest / "IMG_1.xmp"), hvcore::exif::xmp_packet(third));
    EXPECT_EQ(slurp(t / "a/IMG_1.CR3"), "raw from a");  // originals stay

    // Again with new metadata: nothing is copied, the sidecars follow the metadata.
    items = {{(t / "b/IMG_1.CR3").string(), first}, {(t / "a/x.CR3").string(), std::nullopt}};
    r = lib::export_originals(items, dest.string());
    ASSERT_TRUE(r);
    // The earlier copy of b's raw is found again under its number and answered, instead of being
    // exported once more as a new number.
    EXPECT_EQ(*r, (std::vector<std::string>{(dest / "IMG_1-1.CR3").string(), (dest / "x.CR3").string()}));
    EXPECT_EQ(slurp(dest / "IMG_1-1.xmp"), hvcore::exif::xmp_packet(first));
    EXPECT_EQ(slurp(dest / "x.xmp"), hvcore::exif::xmp_packet(first));  // a null record writes nothing
    // Four photos and three metadata files, the same as after the first export.
    EXPECT_EQ(sorted_names(dest).size(), 7u);

    put(t / "blocker", "");
    // The destination is an ordinary file, so no folder can be made there.
    EXPECT_FALSE(lib::export_originals(items, (t / "blocker").string()));
    EXPECT_EQ(lib::export_originals({{"/", std::nullopt}}, dest.string()).error().text(), "bad path");
    EXPECT_FALSE(lib::export_originals({{(t / "none.CR3").string(), first}}, dest.string()));
    // The metadata of an original that could not be copied must not be left on its own.
    EXPECT_FALSE(fs::exists(dest / "none.xmp"));
}

TEST(FindByStem, WalksDepthFirstWithLimitsAndSkips) {
    hvtest::TempDir t;
    const fs::path d = t.path();
    // Besides plain matches this holds a hidden file, a hidden folder and extensions that must not
    // match. The link to folder b would list its photos twice if it were followed.
    for (const char* f : {"img_0001.CR3", "IMG_0001.JPG", "IMG_0001.PNG", "IMG_0002.HEIC", ".IMG_0001.CR3",
                          ".backup/IMG_0001.CR3", "a/IMG_0001.nef", "b/IMG_0001.dng", "b/c/IMG_0003.jpeg"})
        put(d / f, "x");
    fs::create_directory_symlink(d / "b", d / "linked");
    auto r = lib::find_by_stem(d.string(), {"IMG_0001", "img_0002", "Img_0003", "nothing"}, 400000);
    // Stems match in any letter case and are answered in lower case. Files of a folder come before
    // those of its subfolders, in byte order, so the upper-case JPG precedes the lower-case CR3,
    // and folder b comes before a. The PNG and the HEIC are not answered, and a stem without a
    // match gets no key.
    EXPECT_EQ(r, (Json{{"img_0001",
                        {(d / "IMG_0001.JPG").string(), (d / "img_0001.CR3").string(), (d / "b/IMG_0001.dng").string(),
                         (d / "a/IMG_0001.nef").string()}},
                       {"img_0003", {(d / "b/c/IMG_0003.jpeg").string()}}}));

    // The limit counts every visible regular file: with 2, the third is never looked at.
    r = lib::find_by_stem(d.string(), {"img_0002", "IMG_0001"}, 2);
    // In byte order the first two files are IMG_0001.JPG and IMG_0001.PNG. The PNG is no match but
    // uses up the limit, so img_0001.CR3 is not reached.
    EXPECT_EQ(r, (Json{{"img_0001", {(d / "IMG_0001.JPG").string()}}}));
    EXPECT_EQ(lib::find_by_stem(d.string(), {"img_0001"}, 0), Json::object());
    // A folder that does not exist gives an empty object, not an error.
    EXPECT_EQ(lib::find_by_stem((d / "missing").string(), {"img_0001"}, 10), Json::object());
}

TEST(FindByStem, DescendsSixteenLevelsOnly) {
    hvtest::TempDir t;
    fs::path p = t.path();
    // The file L<n>.CR3 lies n folders below the start, so its number is the depth needed to find
    // it.
    for (int depth = 1; depth <= 20; ++depth) {
        p /= "d" + std::to_string(depth);
        put(p / ("L" + std::to_string(depth) + ".CR3"), "x");
    }
    std::vector<std::string> stems;
    for (int depth = 1; depth <= 20; ++depth) stems.push_back("l" + std::to_string(depth));
    Json r = lib::find_by_stem(t.path().string(), stems, 400000);
    EXPECT_TRUE(r.contains("l16"));
    EXPECT_FALSE(r.contains("l17"));
    // Exactly l1 to l16; the start folder itself holds no file.
    EXPECT_EQ(r.size(), 16u);
}

TEST(FilesRouter, ArgumentRules) {
    hvtest::TempDir t;
    put(t / "A.jpg", "a");
    // Turns either outcome into one string, with errors marked "ERR ", so each rule below is a
    // single comparison.
    auto call = [](const std::string& name, const Json& args) {
        auto r = hvcore::dispatch(name, args, {});
        return r ? std::string(r->begin(), r->end()) : "ERR " + r.error().text();
    };
    // Stems given as one string instead of a list count as none: the answer is empty, not an
    // error.
    EXPECT_EQ(call("find_by_stem", {{"dir", t.path().string()}, {"stems", "A"}}), "{}");
    // A negative limit is accepted and does not stop the search before the first file.
    EXPECT_EQ(call("find_by_stem", {{"dir", t.path().string()}, {"stems", {"a"}}, {"limit", -1}}),
              Json({{"a", {(t / "A.jpg").string()}}}).dump());
    EXPECT_EQ(call("find_by_stem", Json::object()), "ERR missing arg 'dir'");
    // Names must be strings; a number is refused, not converted. A.jpg is still there for the next
    // call to rename.
    EXPECT_EQ(call("rename_files", {{"items", Json::array({Json::array({(t / "A.jpg").string(), 5})})}}),
              "ERR invalid type: integer `5`, expected a string");
    EXPECT_EQ(call("rename_files", {{"items", Json::array({Json::array({(t / "A.jpg").string(), "B"})})}}),
              Json::array({(t / "B.jpg").string()}).dump());
    EXPECT_EQ(call("move_files", {{"paths", {(t / "B.jpg").string()}}, {"dest", (t / "m").string()}}),
              Json::array({(t / "m/B.jpg").string()}).dump());
    // A missing list is reported as null, where find_by_stem above names its missing argument.
    EXPECT_EQ(call("move_files", {{"dest", (t / "m").string()}}), "ERR invalid type: null, expected a sequence");
    EXPECT_EQ(call("export_originals", {{"items", Json::array({Json::array({(t / "m/B.jpg").string(), Json{{"rating", "high"}}})})},
                                        {"dest", (t / "o").string()}}),
              "ERR invalid type: string \"high\", expected i32");
    EXPECT_FALSE(fs::exists(t / "o"));  // refused before anything is written
    EXPECT_EQ(call("export_originals", {{"items", Json::array({Json::array({(t / "m/B.jpg").string(), Json{{"rating", 3}}})})},
                                        {"dest", (t / "o").string()}}),
              Json::array({(t / "o/B.jpg").string()}).dump());
    // Checks the written file, to show that the number passed as an argument reached the metadata.
    EXPECT_NE(slurp(t / "o/B.xmp").find("xmp:Rating=\"3\""), std::string::npos);
    // The folders depend on the machine, so only the start of a JSON list is checked; an error
    // would begin with "ERR".
    auto home = call("home_dirs", Json::object());
    EXPECT_EQ(home.front(), '[');
}

TEST(MoveFiles, NamesThatAreNotUtf8KeepTheirSideFiles) {
    hvtest::TempDir t;
    // The byte FF never occurs in valid UTF-8. The second string is the same name as text, with
    // the bad byte replaced by U+FFFD, which is EF BF BD.
    const std::string raw = "bad\xff.jpg", text = "bad\xEF\xBF\xBD.jpg";
    put(t / "in" / raw, "p");
    // The sidecar is stored under the raw bytes and the mask under the text form, so the move has
    // to look for side files under both.
    put(t / "in/.halvane" / (raw + ".json"), "s");
    put(t / "in/.halvane" / (text + ".a.mask.png"), "m");
    auto r = lib::move_files({(t / "in" / raw).string()}, (t / "out").string());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, std::vector<std::string>{(t / "out" / text).string()});  // answered as text
    EXPECT_TRUE(fs::exists(t / "out" / raw));
    // Each side file keeps the form of name it had: the mask the text, the sidecar the raw bytes.
    EXPECT_EQ(sorted_names(t / "out/.halvane"), (std::vector<std::string>{text + ".a.mask.png", raw + ".json"}));
}


namespace {

// Reads the file from disk instead of calling read_sidecar, so the test sees where a save really
// landed. Empty text gives null, and text that does not parse gives a discarded value instead of
// an exception.
Json sidecar_of(const fs::path& dir, const std::string& name) {
    std::string text = slurp(dir / ".halvane" / (name + ".json"));
    return text.empty() ? Json() : Json::parse(text, nullptr, false);
}

TEST(PhotoLocks, ASaveThatArrivesAfterARenameOrMoveFollowsThePhoto) {
    hvtest::TempDir t;
    const Json rec{{"v", 1}, {"rating", 4}};
    put(t / "in/A.jpg", "photo");
    put(t / "in/.halvane/A.jpg.json", R"({"v":1,"rating":1})");
    ASSERT_TRUE(lib::rename_files({{(t / "in/A.jpg").string(), "B"}}));
    // The page's delayed save still names the old photo, and its variant.
    ASSERT_TRUE(lib::write_sidecar((t / "in/A.jpg").string(), rec));
    // The variant's record goes into the renamed photo's document under "variants", beside the
    // base record saved just before.
    ASSERT_TRUE(lib::write_sidecar((t / "in/A.jpg#v2").string(), Json{{"v", 1}, {"rating", 2}}));
    // A save that created the old sidecar again would leave an orphan here.
    EXPECT_FALSE(fs::exists(t / "in/.halvane/A.jpg.json"));
    Json b = sidecar_of(t / "in", "B.jpg");
    EXPECT_EQ(b["rating"], 4);
    EXPECT_EQ(b["variants"]["v2"]["rating"], 2);
    // A rename and then a move: the chain is followed.
    ASSERT_TRUE(lib::move_files({(t / "in/B.jpg").string()}, (t / "out").string()));
    ASSERT_TRUE(lib::write_sidecar((t / "in/A.jpg").string(), Json{{"v", 1}, {"rating", 5}}));
    // The save names A in the old folder, and the photo has since become B and then moved to
    // "out"; both steps have to be followed.
    EXPECT_EQ(sidecar_of(t / "out", "B.jpg")["rating"], 5);
    // The old side folder is still there but empty, so neither the move nor the late save left
    // anything in it.
    EXPECT_EQ(sorted_names(t / "in/.halvane"), std::vector<std::string>{});
    // A new photo under the old name has saves of its own.
    put(t / "in/A.jpg", "another photo");
    // Once a file exists under the old name again, a save for that name belongs to it and is no
    // longer passed on. The two ratings, 3 and 5, show that the photos stay separate.
    ASSERT_TRUE(lib::write_sidecar((t / "in/A.jpg").string(), Json{{"v", 1}, {"rating", 3}}));
    EXPECT_EQ(sidecar_of(t / "in", "A.jpg")["rating"], 3);
    EXPECT_EQ(sidecar_of(t / "out", "B.jpg")["rating"], 5);
}

TEST(PhotoLocks, SavesRacingRenamesAllLandInTheRenamedPhotosSidecar) {
    hvtest::TempDir t;
    constexpr int kPhotos = 100;
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = "P" + std::to_string(i) + ".jpg";
        put(t / name, "photo");
        // The starting rating is 0, so a save that gets lost shows up at the end as 0 instead of
        // 5.
        put(t / ".halvane" / (name + ".json"), R"({"v":1,"rating":0})");
        put(t / ".halvane" / (name + ".m.mask.png"), "mask");
    }
    // Both threads spin on this flag, so neither gets a head start while the other is being
    // created.
    std::atomic<bool> go{false};
    std::thread saver([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kPhotos; ++i) {
            const std::string p = (t / ("P" + std::to_string(i) + ".jpg")).string();
            // If the save comes first, the rename has to carry the sidecar along; if the rename
            // comes first, the save has to follow the photo. Either way it must succeed. The value
            // n ties the record to its photo, so one landing in another photo's sidecar is
            // noticed.
            EXPECT_TRUE(lib::write_sidecar(p, Json{{"v", 1}, {"rating", 5}, {"n", i}}));
            // Fills are saved through another function but must follow the photo in the same way.
            EXPECT_TRUE(hvcore::vision::save_fill(p, "f", hvcore::to_bytes("fill")));
        }
    });
    std::thread renamer([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kPhotos; ++i)
            EXPECT_TRUE(lib::rename_files({{(t / ("P" + std::to_string(i) + ".jpg")).string(), "R" + std::to_string(i)}}));
    });
    go = true;
    // Both threads have to be finished before the checks, which expect the final state of all the
    // photos.
    saver.join();
    renamer.join();
    // Every save is in the renamed photo's side folder; nothing is left under an old name.
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = "R" + std::to_string(i) + ".jpg";
        Json rec = sidecar_of(t.path(), name);
        EXPECT_EQ(rec["rating"], 5) << name;
        EXPECT_EQ(rec["n"], i) << name;
        EXPECT_TRUE(fs::exists(t / ".halvane" / (name + ".f.fill"))) << name;
        // No save touches the mask, so it can get its new name only from the rename.
        EXPECT_TRUE(fs::exists(t / ".halvane" / (name + ".m.mask.png"))) << name;
    }
    // Any entry not starting with R fails, which covers side files under an old P name as well as
    // stray temporary files.
    for (auto& e : fs::directory_iterator(t / ".halvane"))
        EXPECT_EQ(e.path().filename().string()[0], 'R') << e.path();
}

}  // namespace
