#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/base/proc.hpp"
#include "core/base/tests/test_support.hpp"

using namespace hvcore;

TEST(Proc, FeedsInputAndCollectsBothStreams) {
    proc::RunOptions o;
    std::string big(300000, 'a');  // larger than a pipe buffer: input and output must interleave
    o.input = to_bytes(big);
    auto r = proc::run({"sh", "-c", "cat; echo oops >&2; exit 3"}, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out.size(), big.size());
    EXPECT_EQ(std::string(r->err.begin(), r->err.end()), "oops\n");
}

TEST(Proc, TimeLimitKillsTheChild) {
    proc::RunOptions o;
    o.timeout = std::chrono::milliseconds(200);
    auto r = proc::run({"sleep", "10"}, o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit_code, -1);
}

TEST(Proc, MissingProgramIsAnOsError) {
    auto r = proc::run({"no-such-program-hv"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot start no-such-program-hv: No such file or directory (os error 2)");
    EXPECT_FALSE(proc::spawn_detached({"no-such-program-hv"}));
}

TEST(Proc, ArgumentsAreNeverInterpretedByAShell) {
    auto r = proc::run({"printf", "%s", "$(echo injected); rm -rf /nonexistent"});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->out.begin(), r->out.end()), "$(echo injected); rm -rf /nonexistent");
}

TEST(Proc, ChildrenStartWithDefaultSignals) {
    // This process ignores SIGPIPE; a child must not inherit that (nor any blocked signal).
    proc::ignore_sigpipe();
    auto r = proc::run({"cat", "/proc/self/status"});
    ASSERT_TRUE(r);
    std::string status(r->out.begin(), r->out.end());
    for (const char* field : {"SigIgn:", "SigBlk:"}) {
        auto at = status.find(field);
        ASSERT_NE(at, std::string::npos) << field;
        std::istringstream line(status.substr(at + std::string(field).size()));
        std::string mask;
        line >> mask;
        // Signals 1 to 31; the two after them belong to the C library.
        EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7fffffffu, 0u) << field << " " << mask;
    }
}

TEST(Proc, DetachedChildLeadsItsOwnSessionAndIsReaped) {
    hvtest::TempDir t;
    const std::string out = (t / "sid").string();
    // The shell writes its own process id and its session's id.
    ASSERT_TRUE(proc::spawn_detached({"sh", "-c", "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > '" + out + "'; sleep 0.3"}));
    EXPECT_GE(proc::reap_detached(), 1u);
    std::string text;
    for (int i = 0; i < 200 && text.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = hvtest::slurp(out);
    }
    std::istringstream in(text);
    long pid = 0, sid = -1;
    in >> pid >> sid;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(pid, sid);
    for (int i = 0; i < 300 && proc::reap_detached() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(proc::reap_detached(), 0u);
}
