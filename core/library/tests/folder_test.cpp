/*
 * Checks folder listing, parent paths, home places and mounted volumes against real files in
 * temporary folders and against fixed text. The listing tests build a tree, call list_folder on it
 * and compare names, sizes, times and errors. Some of them change the tree and list it again. One
 * test sends the same request through the router, to pin the JSON reply. The HomeDirs tests swap
 * in a temporary home or pass a mount table as a string, so their expected values don't depend on
 * the machine.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/lib/router.hpp"
#include "core/library/folder.hpp"
#include "core/library/names.hpp"

using hvcore::Json;
namespace fs = std::filesystem;
namespace lib = hvcore::library;

namespace {

// Makes the parent folders first, because ofstream doesn't create them. An existing file is
// truncated, and the temporary stream closes at the end of the statement, so the size is on disk
// when the function returns.
void touch(const fs::path& p, std::size_t size = 0) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(size, 'x');
}

std::vector<std::string> names_of(const std::vector<lib::Entry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
}

}  // namespace

TEST(ListFolder, PhotosFoldersHiddenAndLinks) {
    hvtest::TempDir t;
    touch(t / "b.CR3", 3);
    // This name and the next differ only in case, as do two of the folders below, so the test
    // needs a file system that tells case apart.
    touch(t / "A.jpg");
    touch(t / "a.JPG");
    touch(t / "notes.txt");
    touch(t / "README");
    touch(t / ".hidden.jpg");
    touch(t / "IMG_0001.CR3.hvhdr");
    touch(t / ".halvane/A.jpg.json");
    // Four of these seven come back: the dot folder, the .photoslibrary and Preview.app are
    // dropped. Tools.App stays, so the ".app" ending is matched with its case.
    for (const char* d : {"beta", "Alpha", "alpha", "Photos Library.photoslibrary", "Preview.app", "Tools.App", ".git"})
        fs::create_directory(t / d);
    fs::create_symlink(t / "missing.jpg", t / "dead.jpg");  // a broken link with a photo name
    fs::create_symlink(t / "nowhere", t / "dead");          // a broken link without
    fs::create_directory_symlink(t / "beta", t / "linked");  // a link to a folder is not a folder
    std::string name_bad = std::string("bad\xff") + ".png";
    touch(t / name_bad);

    auto r = lib::list_folder(t.path().string());
    ASSERT_TRUE(r) << r.error().text();
    // Images come in byte order: capitals before small letters, and "b.CR3" before "bad" because
    // "." sorts below "a". The invalid byte 0xFF shows as U+FFFD. The link "linked" is in neither
    // list.
    EXPECT_EQ(names_of(r->images),
              (std::vector<std::string>{"A.jpg", "IMG_0001.CR3.hvhdr", "a.JPG", "b.CR3", "bad\xEF\xBF\xBD.png", "dead.jpg"}));
    const auto dirs = names_of(r->dirs);
    ASSERT_EQ(dirs.size(), 4u);
    // Folders sort without regard to case; in byte order "Tools.App" would come before "beta".
    EXPECT_EQ(dirs[2], "beta");
    EXPECT_EQ(dirs[3], "Tools.App");
    // The two names are equal once case is ignored, so either order is accepted.
    EXPECT_TRUE((dirs[0] == "Alpha" && dirs[1] == "alpha") || (dirs[0] == "alpha" && dirs[1] == "Alpha"));

    const auto& b = r->images[3];
    EXPECT_EQ(b.ext, "cr3");
    EXPECT_EQ(b.size, 3u);
    EXPECT_EQ(b.path, (t / "b.CR3").string());
    EXPECT_FALSE(b.isDir);
    EXPECT_GT(b.mtime, 1600000000u);
    EXPECT_EQ(r->images[1].ext, "hvhdr");
    EXPECT_EQ(r->images[5].size, fs::read_symlink(t / "dead.jpg").string().size());  // the link's own size
    EXPECT_TRUE(r->dirs[0].isDir);
    EXPECT_EQ(r->dirs[0].size, 0u);
    EXPECT_EQ(r->dirs[0].ext, "");
    EXPECT_EQ(*r->parent, t.path().parent_path().string());
}

// What the page keeps beside a photo is checked against the listing's size and time, so a
// linked photo must report its target's, and a replaced target must show as changed.
TEST(ListFolder, LinkedPhotosReportTheirTarget) {
    hvtest::TempDir t;
    const auto set_time = [](const fs::path& p, time_t secs) {
        const struct timespec times[2] = {{secs, 0}, {secs, 0}};
        // With flags 0 the call follows links and sets both access and modification time. A failed
        // ASSERT here leaves only the lambda, not the test.
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    };
    // Lists the folder anew on each call, so later calls see changes to the targets. A name that
    // isn't found gives a default Entry. EXPECT is used because ASSERT can't return from a lambda
    // with a value.
    const auto entry = [&](const std::string& name) {
        auto r = lib::list_folder((t / "shoot").string());
        EXPECT_TRUE(r) << r.error().text();
        lib::Entry found;
        if (r)
            for (const auto& e : r->images)
                if (e.name == name) found = e;
        return found;
    };
    touch(t / "store/portrait.png", 1234);
    set_time(t / "store/portrait.png", 1700000000);
    fs::create_directory(t / "shoot");
    fs::create_symlink(t / "store/portrait.png", t / "shoot/portrait.png");
    // The relative target resolves from the link's own folder, so the chain runs
    // shoot/chained.png, shoot/portrait.png, store/portrait.png.
    fs::create_symlink("portrait.png", t / "shoot/chained.png");  // a link to a link, relative
    // A folder with a photo's name: the link to it is listed among the images, though its target
    // is no file.
    fs::create_directory(t / "store/album.jpg");
    fs::create_directory_symlink(t / "store/album.jpg", t / "shoot/album.jpg");
    fs::create_symlink(t / "store/gone.jpg", t / "shoot/dead.jpg");

    for (const char* name : {"portrait.png", "chained.png"}) {
        const auto e = entry(name);
        EXPECT_EQ(e.size, 1234u) << name;
        EXPECT_EQ(e.mtime, 1700000000u) << name;
        EXPECT_FALSE(e.isDir) << name;
    }
    // Neither a link to a folder nor a broken link takes anything from where it points.
    const auto own = [&](const char* name) {
        struct stat st {};
        // lstat reads the link itself, where stat would follow it or fail on the broken one.
        EXPECT_EQ(::lstat((t / "shoot" / name).c_str(), &st), 0);
        return std::pair<std::uint64_t, std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                                       static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    };
    for (const char* name : {"album.jpg", "dead.jpg"}) {
        const auto e = entry(name);
        EXPECT_EQ(std::make_pair(e.size, e.mtime), own(name)) << name;
        EXPECT_FALSE(e.isDir) << name;
    }

    // The target replaced by another file under the same name.
    fs::remove(t / "store/portrait.png");
    touch(t / "store/portrait.png", 99);
    // A fixed later time makes the change visible without waiting for the clock to move on.
    set_time(t / "store/portrait.png", 1710000000);
    const auto after = entry("portrait.png");
    EXPECT_EQ(after.size, 99u);
    EXPECT_EQ(after.mtime, 1710000000u);
    // Once the target is gone the link stays listed, as any broken link.
    fs::remove(t / "store/portrait.png");
    // The size falls from 99 to the length of the link's text, which is what a symlink reports as
    // its own size.
    EXPECT_EQ(entry("portrait.png").size, fs::read_symlink(t / "shoot/portrait.png").string().size());
}

TEST(ListFolder, ErrorsEmptyFoldersAndParents) {
    hvtest::TempDir t;
    auto missing = lib::list_folder((t / "nope").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    touch(t / "file.jpg");
    EXPECT_EQ(lib::list_folder((t / "file.jpg").string()).error().text(), "Not a directory (os error 20)");
    fs::create_directory(t / "empty");
    auto empty = lib::list_folder((t / "empty").string());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->dirs.empty() && empty->images.empty());

    auto root = lib::list_folder("/");
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->parent);
    EXPECT_EQ(lib::to_json(*root)["parent"], Json());

    struct Case {
        const char* in;
        std::optional<std::string> parent;
    };
    // A trailing or doubled slash doesn't count as a level: "/a/b/" and "/a//b" both give "/a".
    // The lone name "a" has an empty parent, which differs from having none, as "/" and "" do.
    for (const auto& c : {Case{"/", std::nullopt}, Case{"", std::nullopt}, Case{"/a", "/"}, Case{"/a/b/", "/a"},
                          Case{"a/b", "a"}, Case{"a", ""}, Case{"/a//b", "/a"}})
        EXPECT_EQ(hvcore::library::names::parent(c.in), c.parent) << c.in;
}

TEST(ListFolder, RouterReplyKeepsThePathAsGiven) {
    hvtest::TempDir t;
    touch(t / "x.png", 2);
    // The trailing slash must survive in the reply and must not be doubled when "x.png" is joined
    // on; the parent is still the folder above.
    std::string given = t.path().string() + "/";
    auto r = hvcore::dispatch("list_folder", Json{{"path", given}}, {});
    ASSERT_TRUE(r) << r.error().text();
    Json j = Json::parse(std::string(r->begin(), r->end()));
    EXPECT_EQ(j["path"], given);
    EXPECT_EQ(j["images"][0]["path"], given + "x.png");
    EXPECT_EQ(j["images"][0]["isDir"], false);
    EXPECT_EQ(j["parent"], t.path().parent_path().string());
    EXPECT_EQ(hvcore::dispatch("list_folder", Json::object(), {}).error().text(), "missing arg 'path'");
}

TEST(HomeDirs, XdgUserFoldersThenHomeFallbacks) {
    hvtest::TempHome home;
    const std::string h = home.path().string();
    fs::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
           "XDG_DESKTOP_DIR=\"$HOME/\"\n"          // switched off
           "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n";
    auto places = lib::home_dirs();
    // A lower bound, since other places may follow; it also guards the indexing below.
    ASSERT_GE(places.size(), 3u);
    EXPECT_EQ(places[0].name, "Home");
    EXPECT_EQ(places[0].path, h);
    EXPECT_EQ(places[1].name, "Pictures");
    EXPECT_EQ(places[1].path, h + "/Bilder");
    // The desktop entry points at the home folder itself and is left out, so Downloads moves up to
    // index 2.
    EXPECT_EQ(places[2].name, "Downloads");
    EXPECT_EQ(places[2].path, "/srv/incoming");

    fs::remove(home.path() / "config/user-dirs.dirs");
    places = lib::home_dirs();
    // Without the file the default names under home are used, and Desktop is back between Pictures
    // and Downloads.
    ASSERT_GE(places.size(), 4u);
    EXPECT_EQ(places[1].path, h + "/Pictures");
    EXPECT_EQ(places[2].path, h + "/Desktop");
    EXPECT_EQ(places[3].path, h + "/Downloads");
}

TEST(HomeDirs, VolumesFromTheMountTable) {
    // The number of optional fields before the lone "-" varies: one in row 60, two in row 61, none
    // in row 62. The file system type must therefore be found from the dash, not by a fixed
    // column.
    const char* table =
        "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "23 22 0:21 / /proc rw shared:12 - proc proc rw\n"
        "60 22 8:17 / /media/kim/CARD\\040A rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
        "61 22 8:33 / /run/media/kim/Backup rw shared:41 master:2 - ext4 /dev/sdc1 rw\n"
        "62 22 0:50 / /mnt/scratch rw - tmpfs tmpfs rw\n"
        "63 22 8:49 / /mnt/photos rw - btrfs /dev/sdd1 rw\n"
        "64 22 0:51 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "65 22 8:17 / /media/kim/CARD\\040A rw - vfat /dev/sdb1 rw\n"
        "garbage line\n";
    auto v = lib::volumes_from_mountinfo(table);
    // Rows 60, 61 and 63 remain, in table order. Row 65 repeats row 60's mount point and is
    // merged. Row 62 is dropped although it lies under /mnt like row 63, so the place alone
    // doesn't decide.
    ASSERT_EQ(v.size(), 3u);
    // The table writes a space as octal \040; it must be decoded before the last path component
    // becomes the name.
    EXPECT_EQ(v[0].name, "CARD A");
    EXPECT_EQ(v[0].path, "/media/kim/CARD A");
    EXPECT_EQ(v[1].path, "/run/media/kim/Backup");
    EXPECT_EQ(v[2].name, "photos");
    lib::mounted_volumes();  // the real table parses without trouble
}
