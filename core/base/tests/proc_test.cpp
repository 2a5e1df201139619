#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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
    // Also where nothing is left to poll: output not captured, or streams closed early.
    struct Case {
        std::vector<std::string> argv;
        bool capture;
    };
    for (const Case& c : {Case{{"sleep", "10"}, true}, Case{{"sleep", "10"}, false},
                          Case{{"sh", "-c", "exec >&- 2>&-; sleep 10"}, true}}) {
        proc::RunOptions o;
        o.timeout = std::chrono::milliseconds(200);
        o.capture = c.capture;
        const auto t0 = std::chrono::steady_clock::now();
        auto r = proc::run(c.argv, o);
        ASSERT_TRUE(r) << c.argv.back();
        EXPECT_TRUE(r->timed_out) << c.argv.back();
        EXPECT_EQ(r->exit_code, -1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8)) << c.argv.back();
    }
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

namespace {

proc::Child::Clock::time_point soon() { return proc::Child::Clock::now() + std::chrono::seconds(20); }

// Whether a process of the group still runs (zombies waiting for their parent do not count).
bool group_runs(pid_t group) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream f(e.path() / "stat");
        std::string stat;
        if (!std::getline(f, stat)) continue;
        // pid (comm) state ppid pgrp ...: comm may hold blanks, so read after its last ')'.
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (rest >> state >> ppid >> pgrp && pgrp == group && state != 'Z') return true;
    }
    return false;
}

// SIGKILL arrives a moment after kill() returns.
bool group_ends(pid_t group) {
    const auto until = proc::Child::Clock::now() + std::chrono::seconds(10);
    while (group_runs(group))
        if (proc::Child::Clock::now() > until) return false;
    return true;
}

}  // namespace

TEST(ProcChild, FramesTravelBothWaysUntilTheEndOfTheStream) {
    auto c = proc::Child::start({"cat"});
    ASSERT_TRUE(c) << c.error().text();
    // An empty frame, a short one, and one larger than a pipe holds (sent while it is read back).
    const std::vector<Bytes> frames = {Bytes{}, to_bytes("hello"), Bytes(300000, 7)};
    Status sent;
    std::thread writer([&] {
        for (const auto& f : frames)
            if (sent) sent = c->send(f, soon());
    });
    for (const auto& f : frames) {
        auto got = c->receive(soon());
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, f);
    }
    writer.join();
    ASSERT_TRUE(sent) << sent.error().text();

    auto none = c->receive(proc::Child::Clock::now() + std::chrono::milliseconds(50));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::cancelled);
    c->close_input();
    auto end = c->receive(soon());
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, ErrorKind::unavailable);
    auto status = c->stop(std::chrono::seconds(5));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST(ProcChild, EndingTheChildEndsEverythingItStarted) {
    pid_t group = -1;
    {
        // The shell starts a sleeper, then says so in a frame.
        auto c = proc::Child::start({"sh", "-c", "sleep 30 & printf '\\005\\000\\000\\000ready'; wait"});
        ASSERT_TRUE(c) << c.error().text();
        group = c->pid();
        auto ready = c->receive(soon());
        ASSERT_TRUE(ready) << ready.error().text();
        EXPECT_EQ(as_text(*ready), "ready");
        EXPECT_TRUE(c->running());
        ASSERT_TRUE(group_runs(group));
    }  // the owner goes away
    EXPECT_TRUE(group_ends(group));

    auto c = proc::Child::start({"sleep", "30"});
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->stop(std::chrono::milliseconds(500)));
    EXPECT_FALSE(c->running());
    EXPECT_FALSE(c->stop(std::chrono::milliseconds(10)));
    EXPECT_FALSE(c->send(to_bytes("x"), soon()));
}

TEST(ProcChild, FrameOverTheLimitIsRefused) {
    proc::Child::Options o;
    o.max_frame = 4;
    auto c = proc::Child::start({"printf", "\\005\\000\\000\\000hello"}, o);
    ASSERT_TRUE(c);
    auto r = c->receive(soon());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::too_large);
    EXPECT_FALSE(proc::Child::start({"no-such-program-hv"}));
}
