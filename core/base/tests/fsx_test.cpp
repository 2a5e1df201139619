/*
 * Exercises atomic file writing, renames that refuse a taken name, and the naming and clean-up of
 * temporary files, all on real files in a fresh folder per test. Content is written to a temporary
 * file and takes its final name on commit, so the tests look at modes, contents and complete
 * folder listings to show both the result and the absence of leftovers. The temporary name carries
 * the writer's process id, and the sweep uses it to tell an abandoned file from one still being
 * written.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/fsx.hpp"
#include "core/base/tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace fsx = hvcore::fsx;
using hvtest::put;
using hvtest::slurp;

// Uses lstat, so a symbolic link would show its own bits and not its target's. A path that cannot
// be read gives 0, which matches none of the modes expected here.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sorted because directory order is unspecified. Hidden names are included, so a forgotten
// temporary file makes a comparison fail.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A process id that belonged to a process which has ended and been reaped.
long finished_pid() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    char* envp[] = {nullptr};
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp) != 0) return -1;
    // Without the wait the child would remain a zombie, and its id would still count as an
    // existing process.
    int st = 0;
    ::waitpid(pid, &st, 0);
    return pid;
}

TEST(AtomicFile, ModesOfNewAndReplacedFiles) {
    hvtest::TempDir t;
    // A new file gets what open(2) would give it.
    ASSERT_TRUE(fsx::write_atomic(t / "new", std::string_view("a")));
    EXPECT_EQ(mode_of(t / "new"), fsx::default_file_mode());
    // A replaced file keeps its own bits.
    put(t / "kept", "old");
    fs::permissions(t / "kept", fs::perms(0640));
    ASSERT_TRUE(fsx::write_atomic(t / "kept", std::string_view("new")));
    EXPECT_EQ(slurp(t / "kept"), "new");
    EXPECT_EQ(mode_of(t / "kept"), 0640u);
    // An explicit mode wins over both, and is there before the first byte.
    put(t / "secret", "old");
    fs::permissions(t / "secret", fs::perms(0644));
    auto f = fsx::AtomicFile::create(t / "secret", {.mode = 0600});
    ASSERT_TRUE(f) << f.error().text();
    // Checked before any write: the content must not be readable under wider bits even for a
    // moment, although the file being replaced has 0644.
    EXPECT_EQ(mode_of(f->temp_path()), 0600u);
    ASSERT_TRUE(f->write(std::string_view("token")));
    ASSERT_TRUE(f->commit());
    EXPECT_EQ(mode_of(t / "secret"), 0600u);
    EXPECT_EQ(slurp(t / "secret"), "token");
}

TEST(AtomicFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    hvtest::TempDir t;
    put(t / "elsewhere/victim", "keep me");
    fs::create_directories(t / "dir");
    fs::create_symlink(t / "elsewhere/victim", t / "dir/photo.xmp");
    // The new file takes over the name in `dir`, so the link itself is replaced and the file it
    // pointed to is not opened.
    ASSERT_TRUE(fsx::write_atomic(t / "dir/photo.xmp", std::string_view("record")));
    EXPECT_EQ(slurp(t / "elsewhere/victim"), "keep me");
    EXPECT_FALSE(fs::is_symlink(t / "dir/photo.xmp"));
    EXPECT_EQ(slurp(t / "dir/photo.xmp"), "record");
    // The link's own bits (0777) are not taken for the new file.
    EXPECT_EQ(mode_of(t / "dir/photo.xmp"), fsx::default_file_mode());
}

TEST(AtomicFile, NoReplaceCommitAndLeftovers) {
    hvtest::TempDir t;
    put(t / "taken", "theirs");
    fs::create_symlink(t / "nowhere", t / "dangling");
    {
        auto f = fsx::AtomicFile::create(t / "taken");
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write(std::string_view("ours")));
        auto st = f->commit(fsx::Commit::no_replace);
        ASSERT_FALSE(st);
        // The error carries no path, so it equals a bare EEXIST.
        EXPECT_EQ(st.error(), hvcore::Error::os(EEXIST));
        EXPECT_EQ(slurp(t / "taken"), "theirs");
        // A dangling link is a taken name too.
        EXPECT_EQ(f->commit_as(t / "dangling", fsx::Commit::no_replace).error(), hvcore::Error::os(EEXIST));
        // A refused commit keeps the temporary file, so the same content can be offered under the
        // next free name without writing it again.
        ASSERT_TRUE(f->commit_as(t / "taken-1", fsx::Commit::no_replace));
        EXPECT_EQ(slurp(t / "taken-1"), "ours");
    }
    {
        // Dropped uncommitted: nothing stays.
        auto f = fsx::AtomicFile::create(t / "dropped");
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write(std::string_view("part")));
    }
    // The full listing proves that neither the committed file nor the dropped one left a temporary
    // name behind.
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"dangling", "taken", "taken-1"}));
    // A folder is not a file to write.
    fs::create_directories(t / "folder");
    EXPECT_FALSE(fsx::write_atomic(t / "folder", std::string_view("x")));
    // The three names from before plus "folder": the refused write cleaned up after itself.
    EXPECT_EQ(names_in(t.path()).size(), 4u);
}

TEST(NoReplaceRename, EveryWayRefusesATakenName) {
    hvtest::TempDir t;
    // Both functions have the same signature and must behave alike, so one body runs over each of
    // them.
    for (auto rename : {&fsx::rename_noreplace, &fsx::rename_holding}) {
        put(t / "a", "a");
        put(t / "b", "b");
        auto st = rename(t / "a", t / "b");
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "File exists (os error 17)");
        EXPECT_EQ(slurp(t / "b"), "b");
        EXPECT_EQ(slurp(t / "a"), "a");
        // The refusal left `a` in place, so the same source can now move to a free name.
        ASSERT_TRUE(rename(t / "a", t / "c"));
        EXPECT_EQ(slurp(t / "c"), "a");
        EXPECT_FALSE(fs::exists(t / "a"));
        // A failed rename leaves no placeholder under the new name.
        EXPECT_FALSE(rename(t / "missing", t / "d"));
        EXPECT_FALSE(fs::exists(t / "d"));
        // The next pass needs `c` to be free again, or its successful rename would be refused; `a`
        // and `b` are written anew.
        fs::remove(t / "b");
        fs::remove(t / "c");
    }
}

TEST(TempNames, OneRuleThatTheSweepRecognises) {
    const long self = static_cast<long>(::getpid());
    std::string name = fsx::temp_template("IMG_0001.CR3");
    EXPECT_EQ(name, ".IMG_0001.CR3.hv" + std::to_string(self) + ".XXXXXX.tmp");
    // Fills in the placeholder as mkstemp would: "XXXXXX.tmp" is the last 10 characters, and the
    // first 6 of them are replaced.
    name.replace(name.size() - 10, 6, "a1B2c3");
    EXPECT_EQ(fsx::temp_owner(name), self);
    // A long name still leaves room for the rest within 255 bytes.
    EXPECT_LE(fsx::temp_template(std::string(255, 'n')).size(), 255u);
    // Near misses, each breaking one part of the rule: the ending, a missing or non-numeric
    // process id, a random part of three characters, no leading dot, or process id 0. The sweep
    // deletes what this rule accepts, so a loose match would cost a user's file.
    for (const char* other : {"IMG_0001.CR3", ".IMG.hv12.abcdef.part", ".IMG.hv.abcdef.tmp", ".IMG.hvx1.abcdef.tmp",
                              ".IMG.hv12.abc.tmp", "IMG.hv12.abcdef.tmp", ".IMG.hv0.abcdef.tmp", ".hald_2_1.abc123.tif"})
        EXPECT_FALSE(fsx::temp_owner(other)) << other;
}

TEST(TempNames, StartUpSweepRemovesOnlyLeftoversOfEndedProcesses) {
    hvtest::TempDir t;
    const long dead = finished_pid();
    ASSERT_GT(dead, 0);
    const std::string self = std::to_string(::getpid());
    const std::string gone = std::to_string(dead);
    put(t / ("import/.IMG_1.CR3.hv" + gone + ".Ab12Cd.tmp"), "several gigabytes, once");
    // This test's own process is the live owner, so this file must survive the sweep.
    put(t / ("import/.IMG_2.CR3.hv" + self + ".Ab12Cd.tmp"), "being written now");
    put(t / "import/IMG_0.CR3", "a photo");
    put(t / ("cache/.t.jpg.hv" + gone + ".zzzzzz.tmp"), "x");
    // The list holds one folder per line. The missing folder must neither stop the sweep nor stay
    // listed.
    put(t / "list", (t / "import").string() + "\n" + (t / "cache").string() + "\n" + (t / "missing").string() + "\n");
    // Two files go, one in `import` and one in `cache`; the photo has no temporary name and is not
    // counted.
    EXPECT_EQ(fsx::sweep_temps(t / "list"), 2u);
    EXPECT_EQ(names_in(t / "import"), (std::vector<std::string>{".IMG_2.CR3.hv" + self + ".Ab12Cd.tmp", "IMG_0.CR3"}));
    EXPECT_TRUE(fs::is_empty(t / "cache"));
    // Only the folder that still holds a live temporary file stays listed.
    EXPECT_EQ(slurp(t / "list"), (t / "import").string() + "\n");
}

TEST(TempNames, RecordedFoldersAreTheOnesWrittenIn) {
    hvtest::TempDir t;
    fs::create_directories(t / "a");
    fs::create_directories(t / "b");
    // Recording has to be switched on before the writes. The `state` folder does not exist yet, so
    // recording must also create it.
    fsx::record_temp_folders(t / "state/list");
    ASSERT_TRUE(fsx::write_atomic(t / "a/one", std::string_view("1")));
    ASSERT_TRUE(fsx::write_atomic(t / "a/two", std::string_view("2")));
    ASSERT_TRUE(fsx::write_atomic(t / "b/three", std::string_view("3"), {.durability = fsx::Durability::cache}));
    fsx::record_temp_folders({});
    // Two writes in `a` give one line, folders appear in the order of first use, and a write with
    // cache durability is recorded as well.
    EXPECT_EQ(slurp(t / "state/list"), (t / "a").string() + "\n" + (t / "b").string() + "\n");
}

}  // namespace
