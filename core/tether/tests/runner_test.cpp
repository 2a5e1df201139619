/*
 * Tests how gphoto2 is located, started and understood. The search is run on folders made for the
 * test, and the commands use either the fake program or ordinary system tools that produce large
 * output, delays and failures. The remaining tests feed recorded text to the functions that
 * classify errors and parse settings, without starting a process.
 */
#include "core/tether/runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/tether/tests/fake.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hvcore::tether;

void touch(const fs::path& p, bool exec = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    if (exec) ::chmod(p.c_str(), 0755);
}

TEST(GphotoSearch, BundlesThenSystemPlacesWithTheirDriverFolders) {
    hvtest::TempDir t;
    // A bundle without the program is passed over for the next one.
    fs::create_directories(t / "empty/lib/libgphoto2/2.5.31");
    touch(t / "full/bin/gphoto2", true);
    // Byte order, not version order: 2.5.4 sorts after 2.5.31.
    fs::create_directories(t / "full/lib/libgphoto2/2.5.31");
    fs::create_directories(t / "full/lib/libgphoto2/2.5.4");
    touch(t / "full/lib/libgphoto2/2.5.9");  // a file, not a driver folder
    // The folders to try come first, then the system programs, with the home folder last. The
    // first bundle has drivers but no bin/gphoto2, so the second is used.
    auto g = find_gphoto({{(t / "empty").string(), (t / "full").string()}, {}, false, ""});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->label, "bundled");
    // The program path is built from the resolved folder, so the expected value has to go through
    // canonical too in case the temporary folder is reached by a link.
    EXPECT_EQ(g->program, fs::canonical(t / "full").string() + "/bin/gphoto2");
    // No port-driver folder: only CAMLIBS.
    EXPECT_EQ(g->env, std::vector<std::string>{"CAMLIBS=" + fs::canonical(t / "full").string() + "/lib/libgphoto2/2.5.4"});

    // System program; a private library folder counts only with the library in it.
    touch(t / "usr/bin/gphoto2", true);
    fs::create_directories(t / "home/.local/halvane-libgphoto2/lib");
    Places sys{{(t / "empty").string()}, {(t / "nowhere/gphoto2").string(), (t / "usr/bin/gphoto2").string()}, false, (t / "home").string()};
    g = find_gphoto(sys);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->label, "system");
    EXPECT_EQ(g->program, (t / "usr/bin/gphoto2").string());
    // The private library folder exists at this point but is empty, so it adds nothing to the
    // environment.
    EXPECT_TRUE(g->env.empty());
    touch(t / "home/.local/halvane-libgphoto2/lib/libgphoto2.so.6");
    // The same places now give another answer, because the library file has appeared and the
    // search looks at the disk again.
    EXPECT_EQ(find_gphoto(sys)->env, std::vector<std::string>{"LD_LIBRARY_PATH=" + (t / "home/.local/halvane-libgphoto2/lib").string()});

    EXPECT_FALSE(find_gphoto({{}, {(t / "nowhere").string()}, false, ""}));
    EXPECT_FALSE(version_dir((t / "nowhere").string()));
}

// gphoto2's messages are matched in English and its drivers come from its bundle, whatever
// the user's own environment says.
TEST(GphotoCommand, ChildEnvironmentAndWorkingFolder) {
    hvtest::FakeGphoto fake;
    hvtest::ScopedEnv lang("LANGUAGE", "ko:en"), all("LC_ALL", "ko_KR.UTF-8"), ld("LD_LIBRARY_PATH", "/opt/elsewhere");
    hvtest::TempDir shoot;
    fake.put("summary.out", "Camera summary:\n");
    auto r = output_timeout(gp_in(shoot.path().string()).arg("--summary"), 5);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->exit_code, 0);
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The test creates the shoot folder alone, so the subfolder the program ran in was made by the
    // code under test.
    EXPECT_EQ(runs[0]["cwd"], (shoot.path() / ".halvane/tether-tmp").string());
    const auto& env = runs[0]["env"];
    EXPECT_EQ(env["LC_ALL"], "C.UTF-8");
    // LANGUAGE has to be removed, not just outweighed: gettext can prefer it to LC_ALL when it
    // chooses the language of messages.
    EXPECT_TRUE(env["LANGUAGE"].is_null());
    EXPECT_TRUE(env["LD_LIBRARY_PATH"].is_null());
    EXPECT_EQ(fs::path(env["CAMLIBS"].get<std::string>()).filename(), "2.5.28");
    EXPECT_EQ(fs::path(env["IOLIBS"].get<std::string>()).filename(), "0.12.1");
}

TEST(GphotoRun, OutputLimitsAndStartFailures) {
    hvtest::TempHome home;
    hvtest::ScopedEnv log("HALVANE_LOG", (home.path() / "log").c_str());
    // More than a pipe holds comes back whole.
    auto big = output_timeout(Command{{"head", "-c", "1048576", "/dev/zero"}}, 5);
    ASSERT_TRUE(big);
    // One MiB is far beyond the usual 64 KiB pipe buffer on Linux. A runner that read the output
    // after the exit would leave the child blocked on its write until the time limit.
    EXPECT_EQ(big->out.size(), 1048576u);

    const auto t0 = std::chrono::steady_clock::now();
    auto slow = output_timeout(Command{{"sleep", "5"}}, 1);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message, timeout_message(1));
    // The bound leaves slack over the one-second limit yet stays well under the five seconds of
    // the sleep, which proves the child was not waited out.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_NE(hvtest::slurp(home.path() / "log").find("tether timeout: 카메라가 1초 안에"), std::string::npos);

    auto missing = output_timeout(Command{{(home.path() / "no-gphoto2").string()}}, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, kNoGphoto2);
    EXPECT_EQ(missing.error().code.value(), ENOENT);

    // The file is created without an execute bit, so starting it fails with EACCES, where the
    // missing program above gave ENOENT.
    std::ofstream(home.path() / "not-runnable") << "x";
    auto refused = output_timeout(Command{{(home.path() / "not-runnable").string()}}, 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code.value(), EACCES);
    EXPECT_TRUE(refused.error().message.starts_with("시스템이 카메라 연결 도구 실행을 막았어요 (Permission denied")) << refused.error().message;

    // The shell kills itself. Death by a signal still counts as a completed run, so the result
    // holds a value with the signal number in it and no error.
    auto signalled = output_timeout(Command{{"sh", "-c", "kill -9 $$"}}, 5);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(signalled->signal, 9);
}

TEST(GphotoErrors, ClassifiedByWhatTheProgramSays) {
    using namespace hvtest::gp_text;
    struct Case {
        std::string text, code, msg_start;
    };
    // The full card keeps the general code "error" but has a message of its own, so the message
    // must be checked as well as the code.
    const Case cases[] = {
        {kBanner + kNoCamera, "nocamera", "카메라를 찾지 못했어요"},
        {kBanner + kNoCameraModel, "nocamera", "카메라를 찾지 못했어요"},
        {kBanner + kClaimed, "busy", "다른 앱이 카메라를 쓰고 있어요"},
        {kBanner + kUnplugged, "nocamera", "카메라를 찾지 못했어요"},
        {kBanner + kCardFull, "error", "카메라 메모리 카드가 가득 찼어요"},
        {"*** Error ***\nPTP I/O in Progress\n", "busy", "다른 앱이"},
        // Busy is tested before permission; the last line skips the "***" lines.
        {"*** a\nCould Not Claim it: Permission Denied\n*** b\n", "busy", "다른 앱이"},
        {"LIBUSB_ERROR_ACCESS\n*** Error ***\n", "permission", "USB 카메라에 접근할 권한이 없어요. udev"},
        {kIoProblem + "\nsomething odd\r\n", "error", "카메라와 통신하지 못했어요: something odd"},
        {"", "error", "카메라와 통신하지 못했어요: "},
    };
    for (const auto& c : cases) {
        auto p = classify_error(c.text);
        EXPECT_EQ(p.code, c.code) << c.text;
        EXPECT_TRUE(p.msg.starts_with(c.msg_start)) << c.text << " -> " << p.msg;
    }
    EXPECT_EQ(classify_error("").msg, "카메라와 통신하지 못했어요: ");
    // For a permission problem the message ends with the line that matched, not with the first
    // line of the text.
    EXPECT_TRUE(classify_error("x\nLIBUSB_ERROR_ACCESS here\n").msg.ends_with("(LIBUSB_ERROR_ACCESS here)"));

    // A claim error is narrower than "busy": "PTP I/O in Progress" is classified as busy above but
    // is not a failed claim.
    EXPECT_TRUE(is_claim_error(kClaimed));
    EXPECT_TRUE(is_claim_error("LIBUSB_ERROR_BUSY"));
    EXPECT_FALSE(is_claim_error("PTP I/O in Progress"));

    // The failure's own line: the one after the banner, else the coded line, else the last.
    EXPECT_EQ(error_line(kBanner + kUnplugged), "PTP No Device");
    // The coded line is returned without the spaces that pad its end.
    EXPECT_EQ(error_line(kIoProblem), "*** Error (-7: 'I/O problem') ***");
    EXPECT_EQ(error_line("first\nsecond\n"), "second");
    EXPECT_EQ(error_line(""), "");
}

TEST(GphotoConfig, BlocksRangesAndMissingNames) {
    const std::string text =
        "Label: ISO Speed\nReadonly: 0\nType: RADIO\nCurrent: 400\nChoice: 0 Auto\nChoice: 1 100\nChoice: 2 400\nEND\n"
        "shutterspeed not found in configuration tree.\n"
        "Label: Exposure Compensation\nReadonly: 1\nType: RANGE\nCurrent: 0.33333\nBottom: -1.0\nTop: 1.0\nStep: 0.333333\nEND\n"
        "Label: Half\nCurrent: x\n";  // no END: dropped
    // Blocks are paired with the requested names by position. The "not found" line uses up
    // shutterspeed's turn; without that, the second block would be taken for shutterspeed.
    auto items = parse_config(text, {"iso", "shutterspeed", "exposurecompensation", "f"});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].first, "iso");
    EXPECT_EQ(items[0].second.label, "ISO Speed");
    EXPECT_EQ(items[0].second.current, "400");
    EXPECT_EQ(items[0].second.choices, (std::vector<std::string>{"Auto", "100", "400"}));
    EXPECT_FALSE(items[0].second.readonly);
    EXPECT_EQ(items[1].first, "exposurecompensation");
    EXPECT_TRUE(items[1].second.readonly);
    EXPECT_EQ(items[1].second.current, "0.333");
    // A range becomes a list of choices. From -1 in steps of 0.333333 the fourth value is
    // -0.000001, which must print as "0" and not "-0", and the seventh is 0.999998, which prints
    // as "1".
    EXPECT_EQ(items[1].second.choices, (std::vector<std::string>{"-1", "-0.667", "-0.333", "0", "0.333", "0.667", "1"}));

    // Values are rounded to three decimals and trailing zeros dropped: -2.4996 becomes -2.500 and
    // prints as "-2.5". A number too large for 64 bits ends at the largest signed value.
    const std::pair<double, const char*> nums[] = {{0.5, "0.5"}, {1.0 / 3, "0.333"}, {2.0, "2"}, {-2.4996, "-2.5"}, {0.0004, "0"}, {1e30, "9223372036854775807"}};
    for (const auto& [x, want] : nums) EXPECT_EQ(fmt_num(x), want) << x;
}

}  // namespace
