/*
 * Checks how the vision tool is found, how one run of it is started, drained, limited and logged,
 * and how private input files are made. Most tests put a shell script in the tool's place and
 * compare the result with the stub's record of calls and log lines. Whether a label has been
 * answered is remembered between runs and decides the first-run flag, so each test uses labels of
 * its own.
 */
#include "core/vision/runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "core/base/tests/test_support.hpp"
#include "core/vision/tests/stub_tool.hpp"

namespace {

namespace fs = std::filesystem;
namespace vision = hvcore::vision;
using hvtest::StubTool;

TEST(VisionToolSearch, FirstExistingCandidateWins) {
    hvtest::TempDir t;
    // The candidates are empty files, because the search asks only whether one exists.
    hvtest::put(t / "app/halvane-vision", "");
    hvtest::put(t / "mac/Resources/halvane-vision", "");
    hvtest::put(t / "dev/halvane-vision", "");
    hvtest::put(t / "own-tool", "");
    const std::string app = (t / "app").string(), bare = (t / "x/bare").string(), dev = (t / "dev/halvane-vision").string();
    fs::create_directories(t / "x/bare");
    struct Case {
        std::optional<std::string> env;
        std::string exe_dir, dev;
        // Also the switch for the failure branch below.
        std::string want;  // empty: not found
    };
    // The variable comes first, then the program's folder, then the Resources folder next to it,
    // then the development path. An empty variable counts as unset, and an empty folder or
    // development path is passed over.
    const Case cases[] = {
        {(t / "own-tool").string(), app, dev, (t / "own-tool").string()},
        // A variable naming nothing gives way to the tool beside the program.
        {(t / "missing").string(), app, dev, app + "/halvane-vision"},
        {std::nullopt, bare, dev, dev},
        {std::nullopt, (t / "mac/bin").string(), "", (t / "mac/bin/../Resources/halvane-vision").string()},
        {std::string(), "", dev, dev},
        {std::nullopt, bare, "", ""},
    };
    // Needed although it stays empty: "mac/bin/../Resources" resolves on disk only if mac/bin
    // exists. The path found is returned with its ".." intact.
    fs::create_directories(t / "mac/bin");
    for (const auto& c : cases) {
        auto r = vision::find_tool({c.env, c.exe_dir, c.dev});
        if (c.want.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "AI 도우미(halvane-vision)를 찾을 수 없어요");
        } else {
            ASSERT_TRUE(r) << c.want;
            EXPECT_EQ(r->string(), c.want);
        }
    }
}

TEST(VisionToolRun, LogLinesFollowTheOutcome) {
    struct Case {
        const char* label;
        std::string script;
        // -1 stands for a tool ended by a signal, which is still a result and not an error.
        int status;
        std::vector<std::string> log;
    };
    // 900 characters with line breaks: the log shows the last 400, breaks as " | ".
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "line" + std::to_string(i % 10) + "-xx\n";  // 9 characters a line
    const std::string tail = [&] {
        // The final line break is dropped before the cut, so characters 499 to 898 of the 900
        // remain. Breaks are widened to " | " only afterwards, which lets the logged text exceed
        // 400 characters.
        std::string t = lines.substr(lines.size() - 1 - 400, 400);
        std::string out;
        for (char c : t) out += c == '\n' ? std::string(" | ") : std::string(1, c);
        return out;
    }();
    // A success logs only its "vision:" lines, without carriage returns, and nothing if there are
    // none. "no person found" is an ordinary answer and stays out of the log, while other failures
    // are logged with their status or signal.
    const Case cases[] = {
        {"t-quiet", "echo '{}'", 0, {}},
        {"t-notes", "echo 'vision: one' >&2; echo 'other' >&2; printf 'vision: two\\r\\n' >&2; echo '{}'", 0,
         {"vision t-notes: <ms> ms - vision: one | vision: two"}},
        {"t-nobody", "echo 'no person found' >&2; exit 1", 1, {}},
        {"t-failed", "printf '%s' '" + lines + "' >&2; exit 3", 3,
         {"vision t-failed: failed after <ms> ms (exit status: 3): " + tail}},
        {"t-killed", "kill -9 $$", -1, {"vision t-killed: failed after <ms> ms (signal: 9): "}},
    };
    for (const auto& c : cases) {
        StubTool stub(c.script);
        auto r = vision::run_helper(c.label, {"verb", "arg"});
        ASSERT_TRUE(r) << c.label << ": " << r.error().text();
        EXPECT_EQ(r->exit_code, c.status) << c.label;
        auto log = stub.log();
        // The milliseconds vary; the rest of each line does not.
        for (auto& l : log) {
            // Moves past the label and, for a failure, past the 13 characters of "failed after ",
            // so that `at` points to the first digit.
            auto at = l.find(": ") + 2;
            if (l.compare(at, 13, "failed after ") == 0) at += 13;
            auto end = l.find(" ms", at);
            if (end != std::string::npos) l.replace(at, end - at, "<ms>");
        }
        EXPECT_EQ(log, c.log) << c.label;
        EXPECT_EQ(stub.calls(), std::vector<std::string>{"1|verb arg"}) << c.label;
        // Holds for the failed and the killed run too: a label counts as answered once the tool
        // has ended by itself.
        EXPECT_TRUE(vision::answered(c.label)) << c.label;
    }
}

TEST(VisionToolRun, BothStreamsAreDrainedWhileTheToolRuns) {
    // Far more than a pipe holds on standard error, little on standard output.
    StubTool stub("head -c 6000000 /dev/zero | tr '\\0' 'e' >&2; echo '{\"ok\":1}'");
    // If the two streams were read one after the other, the tool would block on a full error pipe
    // and never reach its answer.
    auto r = vision::run_helper("t-chatty", {"verb"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->exit_code, 0);
    // The result keeps the whole error text; only the log line is shortened.
    EXPECT_EQ(r->err.size(), 6000000u);
    EXPECT_EQ(std::string(r->out.begin(), r->out.end()), "{\"ok\":1}\n");
}

TEST(VisionToolRun, FirstRunFlagUntilALabelAnswersWithoutAStageTimeOut) {
    // Both verbs print the same answer and exit with 0, so the time-out note is the only
    // difference between them.
    StubTool stub("if [ \"$1\" = slow ]; then echo 'vision: stage timed out after 10.0s, skipping the rest' >&2; fi; echo null");
    // A stage time-out leaves the label unanswered even with status 0, so the flag stays.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(vision::run_helper("t-first", {"slow"}));
    EXPECT_FALSE(vision::answered("t-first"));
    ASSERT_TRUE(vision::run_helper("t-first", {"fast"}));
    EXPECT_TRUE(vision::answered("t-first"));
    ASSERT_TRUE(vision::run_helper("t-first", {"fast"}));
    // The flag is settled when a run starts. The third run is therefore still flagged although it
    // is the one that answers, and only the fourth goes without.
    EXPECT_EQ(stub.calls(), (std::vector<std::string>{"1|slow", "1|slow", "1|fast", "|fast"}));
}

TEST(VisionToolRun, KilledAtTheLimitAndReaped) {
    // `exec` turns the shell into the sleep, so the process id written is that of the process
    // still running when the limit is reached.
    StubTool stub("echo $$ > \"$D/pid\"; exec sleep 60");
    const auto t0 = std::chrono::steady_clock::now();
    auto r = vision::run_helper("t-hang", {"body"}, std::chrono::seconds(1));
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "AI 도우미가 1초 안에 답하지 않아 멈췄어요");
    // Loose enough for a busy machine, yet far below the 60 seconds the script would take by
    // itself.
    EXPECT_LT(took, std::chrono::seconds(20));
    const int pid = std::stoi(hvtest::slurp(stub / "pid"));
    // Reaped before the run returned: the process no longer exists, not even as a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    // Signal 0 only probes, and it would still succeed on a zombie, so ESRCH shows that the
    // process was waited for.
    EXPECT_EQ(errno, ESRCH);
    const auto log = stub.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("vision t-hang: failed after ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(" ms: AI 도우미가 1초 안에 답하지 않아 멈췄어요"), std::string::npos) << log[0];
    // Killed runs leave the label unanswered: the next run is flagged again.
    EXPECT_FALSE(vision::answered("t-hang"));
    stub.set("echo null");
    ASSERT_TRUE(vision::run_helper("t-hang", {"body"}));
    EXPECT_EQ(stub.calls().back(), "1|body");
}

TEST(VisionToolRun, StartFailuresAreLoggedAndLeaveTheLabelUnanswered) {
    StubTool stub("echo null");
    ::chmod((stub / "halvane-vision").c_str(), 0644);
    // Without its execute bit the tool is found but cannot be started, which gives an error
    // instead of a result with an exit status.
    auto r = vision::run_helper("t-unstartable", {"horizon"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::permission_denied)) << r.error().text();
    ASSERT_EQ(stub.log().size(), 1u);
    EXPECT_EQ(stub.log()[0].rfind("vision t-unstartable: failed after ", 0), 0u);
    EXPECT_FALSE(vision::answered("t-unstartable"));
}

TEST(VisionTempFiles, PrivateInputsAreNewFilesOnlyTheUserReads) {
    const std::string photo = "\xFF\xD8\xFFprivate photo";
    auto a = vision::write_private("body.jpg", hvcore::ByteView(reinterpret_cast<const std::uint8_t*>(photo.data()), photo.size()));
    // Asks for the same name again, this time with no content: the file is still made, and under a
    // different path.
    auto b = vision::write_private("body.jpg", {});
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    const auto name = a->filename().string();
    EXPECT_EQ(name.rfind("halvane-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 9), "-body.jpg");
    EXPECT_EQ(a->parent_path(), fs::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(a->c_str(), &st), 0);
    // Masked to the permission bits, since st_mode also carries the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(hvtest::slurp(*a), photo);
    vision::remove_quietly(*a);
    vision::remove_quietly(*b);
    EXPECT_FALSE(fs::exists(*a));
}

}  // namespace
