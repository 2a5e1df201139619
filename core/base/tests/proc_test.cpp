#include <gtest/gtest.h>

#include "core/base/proc.hpp"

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
