/*
 * Runs the file commands against real files in temporary folders and checks both the reply and
 * what is left on disk. Most tests go through run, which sends arguments and a body to
 * hvcore::dispatch; the kill test calls write_xmp directly and starts this same binary again as a
 * writer. Together they pin the name guards, the overwrite rules, whole-file replacement, the size
 * limits, the order of profile folders and the pixels of the generated LUT image.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/base/fsx.hpp"
#include "core/base/tests/test_support.hpp"
#include "core/lib/files.hpp"
#include "core/lib/router.hpp"

using hvcore::Json;
namespace fs = std::filesystem;

namespace {
// Unlike the arguments, the body is raw bytes; save_pdf takes its document from there. Failures
// become "ERR " plus the text, so one string comparison covers both outcomes.
std::string run(const std::string& cmd, const Json& args, const std::string& body = "") {
    auto b = hvcore::to_bytes(body);
    auto r = hvcore::dispatch(cmd, args, b);
    if (!r) return "ERR " + r.error().text();
    return std::string(r->begin(), r->end());
}
using hvtest::slurp;

// The XMP text of round `n`: large enough that writing it takes a while, and marked
// with its round in every byte, so a file holding parts of two rounds is told apart.
std::string xmp_round(int n) { return std::string(std::size_t(6) << 20, static_cast<char>('a' + n % 26)); }

// Started again as a child by the test below, this binary only overwrites one XMP file
// in a loop until it is killed.
const bool kXmpWriterChild = [] {
    // The variable is both the switch and the target path. In a normal run it is unset, the
    // initialiser returns false and the tests go on. In the child it is set and the loop below
    // does not return, so the child gets no further than this initialiser.
    const char* path = std::getenv("HV_TEST_XMP_WRITER");
    if (!path) return false;
    // Counting starts at 1 because the test itself writes round 0. The result is dropped: the
    // child has no one to report to and ends only when it is killed.
    for (int n = 1;; ++n) (void)hvcore::files::write_xmp(path, xmp_round(n), true);
}();
}  // namespace

TEST(FileCommands, ExtensionGuards) {
    hvtest::TempHome home;
    // This folder is not created, so the guards have to answer from the name or the body alone.
    // save_pdf needs both a .pdf name and a PDF header: "%PDF" without the dash is refused, and so
    // is a proper header under .txt. When read_icc gets a name and a path, the name decides, hence
    // "profile not found: Nope" despite a well-formed path.
    std::string dir = (home.path() / "x").string();
    struct Case { const char* cmd; Json args; std::string body; std::string want; };
    const Case cases[] = {
        {"write_text", {{"path", dir + "/notes.md"}, {"text", "a"}}, "", "ERR only .txt files"},
        {"write_cube", {{"path", dir + "/a.txt"}, {"text", "a"}}, "", "ERR only .cube files"},
        {"write_xmp", {{"path", dir + "/a.txt"}, {"text", "a"}}, "", "ERR only .xmp files"},
        {"save_pdf", {{"path", dir + "/a.pdf"}}, "%PDF", "ERR only PDF documents can be saved here"},
        {"save_pdf", {{"path", dir + "/a.txt"}}, "%PDF-1.4", "ERR only PDF documents can be saved here"},
        {"read_lut", {{"path", dir + "/a.txt"}}, "", "ERR only .cube LUT files are supported"},
        {"read_icc", {{"path", dir + "/a.txt"}}, "", "ERR only .icm / .icc profiles are supported"},
        {"read_icc", {{"name", "../x"}}, "", "ERR bad profile name"},
        {"read_icc", {{"name", "Nope"}, {"path", dir + "/a.icc"}}, "", "ERR profile not found: Nope"},
        {"read_c1profile", {{"name", "a/b"}}, "", "ERR bad profile name"},
        {"read_c1profile", {{"name", "Nope"}}, "", "ERR profile not found: Nope"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.cmd, c.args, c.body), c.want) << c.cmd << " " << c.args.dump();
}

TEST(FileCommands, WritesCreateFoldersAndAnswerThePathAsReceived) {
    hvtest::TempHome home;
    // The folder x does not exist yet and the extension is in capitals; both must be accepted, and
    // the reply must repeat the path with its case unchanged.
    std::string p = (home.path() / "x/Notes.TXT").string();
    EXPECT_EQ(run("write_text", {{"path", p}, {"text", "한글"}}), Json({{"ok", true}, {"path", p}}).dump());
    EXPECT_EQ(slurp(p), "한글");
    std::string pdf = (home.path() / "print/a.PDF").string();
    EXPECT_EQ(run("save_pdf", {{"path", pdf}}, "%PDF-1.7 body"), Json({{"ok", true}, {"path", pdf}}).dump());
    EXPECT_EQ(slurp(pdf), "%PDF-1.7 body");
}

TEST(FileCommands, PdfKeepsAnExistingFileOnlyWhenAsked) {
    hvtest::TempHome home;
    std::string p = (home.path() / "print/Print.pdf").string();
    EXPECT_EQ(run("save_pdf", {{"path", p}, {"noReplace", true}}, "%PDF-1.4 first"), Json({{"ok", true}, {"path", p}}).dump());
    EXPECT_EQ(run("save_pdf", {{"path", p}, {"noReplace", true}}, "%PDF-1.4 second"), "ERR exists");
    EXPECT_EQ(slurp(p), "%PDF-1.4 first");
    // Without the flag the default is to replace, the opposite of write_xmp.
    EXPECT_EQ(run("save_pdf", {{"path", p}}, "%PDF-1.4 third"), Json({{"ok", true}, {"path", p}}).dump());
    EXPECT_EQ(slurp(p), "%PDF-1.4 third");
    std::error_code ec;
    std::size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.path() / "print", ec)) left += e.path().filename() != "Print.pdf";
    EXPECT_EQ(left, 0u) << "a refused write leaves no temporary file";
}

TEST(FileCommands, XmpIsNeverOverwrittenUnlessAsked) {
    hvtest::TempHome home;
    std::string p = (home.path() / "a.xmp").string();
    std::ofstream(p) << "old";
    EXPECT_EQ(run("write_xmp", {{"path", p}, {"text", "new"}}), "ERR exists");
    EXPECT_EQ(run("write_xmp", {{"path", p}}), "ERR exists");  // reported before the text is read
    EXPECT_EQ(slurp(p), "old");
    EXPECT_EQ(run("write_xmp", {{"path", p}, {"text", "new"}, {"overwrite", true}}), Json({{"ok", true}, {"path", p}}).dump());
    EXPECT_EQ(slurp(p), "new");
    // write_xmp does not create the parent folder, unlike write_text and save_pdf. Error 2 is "no
    // such file or directory"; the wording around it is left open.
    EXPECT_NE(run("write_xmp", {{"path", (home.path() / "missing/b.xmp").string()}, {"text", "x"}}).find("os error 2"), std::string::npos);
}

// An overwrite must show either the old text or the new one at the path, even if the writer dies
// at an arbitrary moment.
TEST(FileCommands, XmpOverwriteKilledMidwayLeavesOneWholeFile) {
    hvtest::TempDir dir;
    const std::string p = (dir / "other-app.xmp").string();
    // Round 0 puts a whole file in place first, so the checks hold even when a child is killed
    // before it finishes its first write.
    ASSERT_TRUE(hvcore::files::write_xmp(p, xmp_round(0), false));
    // envp stores a pointer into this string, so it must stay alive and unchanged until the last
    // spawn. The list is the current environment plus this entry, closed by the null pointer that
    // posix_spawn needs.
    std::string env = "HV_TEST_XMP_WRITER=" + p;
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    char arg0[] = "hvcore_tests";
    char* argv[] = {arg0, nullptr};
    // The delays are 40, 77, 114, 151, 188 and 225 ms.
    for (int round = 0; round < 6; ++round) {
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        // Killed at a different point of its writing each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
        ::kill(pid, SIGKILL);
        // Waiting reaps the child and makes sure it has ended before the file is read.
        int st = 0;
        ::waitpid(pid, &st, 0);
        std::string text = slurp(p);
        // Each round has the same length, 6 MiB, so a cut-off file shows in the size and a mixed
        // one in the letters. Stopping here on a wrong size also keeps text[0] from being read out
        // of an empty string.
        ASSERT_EQ(text.size(), xmp_round(0).size()) << "round " << round;
        EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos) << "round " << round << ": two rounds mixed";
    }
    // The killed writers' temporary files are the start-up sweep's; no other file is left.
    for (auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename() != "other-app.xmp") EXPECT_TRUE(hvcore::fsx::temp_owner(e.path().filename().string())) << e.path();
}

TEST(FileCommands, ThePagesWritesReplaceALinkInsteadOfFollowingIt) {
    hvtest::TempHome home;
    hvtest::put(home.path() / "elsewhere/victim.txt", "keep");
    fs::create_directories(home.path() / "x");
    // The four names all link to one victim, so a single read at the end shows whether any of the
    // writes went through its link.
    for (const char* name : {"a.txt", "a.cube", "a.xmp", "a.pdf"})
        fs::create_symlink(home.path() / "elsewhere/victim.txt", home.path() / "x" / name);
    const std::string x = (home.path() / "x").string();
    EXPECT_EQ(run("write_text", {{"path", x + "/a.txt"}, {"text", "t"}}).substr(0, 5), "{\"ok\"");
    EXPECT_EQ(run("write_cube", {{"path", x + "/a.cube"}, {"text", "c"}}).substr(0, 5), "{\"ok\"");
    EXPECT_EQ(run("write_xmp", {{"path", x + "/a.xmp"}, {"text", "m"}, {"overwrite", true}}).substr(0, 5), "{\"ok\"");
    EXPECT_EQ(run("save_pdf", {{"path", x + "/a.pdf"}}, "%PDF-1.4").substr(0, 5), "{\"ok\"");
    EXPECT_EQ(slurp(home.path() / "elsewhere/victim.txt"), "keep");
    EXPECT_EQ(slurp(home.path() / "x/a.xmp"), "m");
    // is_symlink looks at the entry itself, so this shows that the link was replaced by a regular
    // file.
    EXPECT_FALSE(fs::is_symlink(home.path() / "x/a.pdf"));
}

TEST(FileCommands, ReadLimitsAcceptExactlyTheLimit) {
    hvtest::TempHome home;
    std::string cube = (home.path() / "big.CUBE").string();
    // The comma expression creates the empty file first, because resize_file needs an existing
    // one, and then yields its path. 33554432 bytes is 32 MiB, the largest size accepted; one byte
    // more is refused below.
    fs::resize_file((std::ofstream(cube), cube), 33554432);
    EXPECT_EQ(run("read_lut", {{"path", cube}}).substr(0, 9), R"({"text":")");
    fs::resize_file(cube, 33554433);
    EXPECT_EQ(run("read_lut", {{"path", cube}}), "ERR LUT file is too large");
    std::string icc = (home.path() / "p.icc").string();
    std::ofstream(icc) << "ICCDATA";
    EXPECT_EQ(run("read_icc", {{"path", icc}}), R"({"b64":"SUNDREFUQQ=="})");
    // One byte more than 8 MiB.
    fs::resize_file(icc, 8388609);
    EXPECT_EQ(run("read_icc", {{"path", icc}}), "ERR profile is too large");
}

TEST(FileCommands, ProfilesByNameComeFromTheUsersFolders) {
    hvtest::TempHome home;
    fs::path in = home.path() / "config/halvane/CaptureOneProfiles/Input";
    fs::create_directories(in);
    std::ofstream(in / "Cam.icm") << "abc";
    // The name wins over the path, which is not even looked at for existence.
    EXPECT_EQ(run("read_icc", {{"name", "Cam"}, {"path", "/ignored.icc"}}), R"({"b64":"YWJj"})");
    fs::create_directories(home.path() / "config/halvane/c1profiles");
    fs::create_directories(home.path() / "config/halvane/halvane profiles");
    std::ofstream(home.path() / "config/halvane/c1profiles/P.hvc1p") << "second";
    // With only c1profiles holding P, its content is returned. Once "halvane profiles" holds a P
    // too, that one takes precedence, and the earlier answer must not be remembered.
    EXPECT_EQ(run("read_c1profile", {{"name", "P"}}), Json({{"b64", hvcore::files::base64(hvcore::to_bytes("second"))}}).dump());
    std::ofstream(home.path() / "config/halvane/halvane profiles/P.hvc1p") << "first";
    EXPECT_EQ(run("read_c1profile", {{"name", "P"}}), Json({{"b64", hvcore::files::base64(hvcore::to_bytes("first"))}}).dump());
}

TEST(LutHald, SizesNamesAndTheIdentityColours) {
    hvtest::TempHome home;
    struct Case { Json args; const char* name; std::uint32_t w, h; };
    // The image is n*n*block wide and n*block high. The defaults 33 and 3 give 33*33*3 = 3267 by
    // 99. Out-of-range values are clamped, not refused: n 100 becomes 65, n 1 becomes 2 and block
    // 0 becomes 1, and the file name shows the values after clamping.
    for (const auto& c : {Case{Json::object(), "hald_33_3.tif", 3267, 99},
                          Case{{{"n", 100}, {"block", 0}}, "hald_65_1.tif", 4225, 65},
                          Case{{{"n", 1}}, "hald_2_3.tif", 12, 6}}) {
        std::string out = run("lut_hald", c.args);
        std::string path = (home.path() / "cache/halvane" / c.name).string();
        ASSERT_EQ(out, Json(path).dump());
        std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "r"), TIFFClose);
        ASSERT_TRUE(t);
        std::uint32_t w = 0, h = 0;
        std::uint16_t bps = 0, comp = 0;
        TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(t.get(), TIFFTAG_COMPRESSION, &comp);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(bps, 16);
        EXPECT_EQ(comp, COMPRESSION_NONE);
    }
    std::string path = Json::parse(run("lut_hald", {{"n", 2}, {"block", 1}})).get<std::string>();
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "r"), TIFFClose);
    // With n 2 and block 1 a line has 2*2*1 = 4 pixels of three samples. TIFFReadScanline fills a
    // whole line without knowing the buffer's size, so the 12 must follow n and block.
    std::uint16_t row[12];
    const std::uint16_t F = 65535;
    // Red changes fastest, then green, and blue goes up by row: the first row reads black, red,
    // green, yellow, and the second repeats it with blue at full.
    const std::uint16_t want[2][12] = {{0, 0, 0, F, 0, 0, 0, F, 0, F, F, 0}, {0, 0, F, F, 0, F, 0, F, F, F, F, F}};
    for (std::uint32_t y = 0; y < 2; ++y) {
        ASSERT_EQ(TIFFReadScanline(t.get(), row, y, 0), 1);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(row[i], want[y][i]) << "row " << y << " sample " << i;
    }
}
