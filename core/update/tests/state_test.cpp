/*
 * Pins down Slot, the state that one thread changes while others wait on it, without a server or
 * an install folder. A phase change raises seq by one, and wait and wait_async answer as soon as
 * the seq they were given is not the current one. apply, retry and stop are signals outside that
 * count and end wait_apply or sleep_or_retry. The time bounds carry the proof: a long limit with a
 * short upper bound shows an early wake, a lower bound shows a wait that ran its course.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/base/tests/test_support.hpp"
#include "core/update/state.hpp"

using namespace std::chrono_literals;
using hvcore::update::Slot;
using hvcore::update::State;

namespace {

// Measures on the steady clock, so a change of the system time cannot upset the bounds.
auto timed(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - t0;
}

}  // namespace

// Compares the reply as text, since the order of the keys would be lost in a comparison of parsed
// JSON.
TEST(UpdateState, GoesToThePageInItsOwnKeyOrderWithBlockingFromThePhase) {
    Slot s(202612180820ull);
    auto bytes = hvcore::update::reply_bytes(hvcore::update::to_json(s.snapshot()));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              R"({"seq":0,"phase":"off","build":202612180820,"target":0,"version":"","notes":"","done":0,"total":0,)"
              R"("error":"","blocking":false,"detail":""})");
    for (auto [phase, blocking] : {std::pair{"idle", false}, {"checking", false}, {"recheck", true}, {"ok", false},
                                   {"offline", false}, {"bad", false}, {"download", true}, {"unpack", true},
                                   {"ready", true}, {"install", true}, {"restart", true}, {"error", true}}) {
        s.phase(phase);
        EXPECT_EQ(s.snapshot().blocking, blocking) << phase;
    }
    // The slot starts at 0 and the loop set twelve phases.
    EXPECT_EQ(s.snapshot().seq, 12u);
}

TEST(UpdateState, LongPollReturnsAtOnceForAnotherSeqAndWaitsOutTheCurrentOne) {
    Slot s(1);
    s.phase("idle");
    // One phase was set, so seq is 1 and a caller that last saw 0 is behind and gets its answer
    // without waiting.
    EXPECT_LT(timed([&] { EXPECT_EQ(s.wait(0, 5s).seq, 1u); }), 1s);
    EXPECT_GE(timed([&] { EXPECT_EQ(s.wait(1, 300ms).seq, 1u); }), 300ms);
    EXPECT_FALSE(s.changed_since(1));
    // A change wakes a waiter at once.
    auto waiter = std::async(std::launch::async, [&] { return s.wait(1, 10s).phase; });
    // Gives the waiter time to block. Should it start late, it finds seq 2 instead of 1 and
    // returns at once, so the result is the same.
    std::this_thread::sleep_for(50ms);
    s.phase("checking");
    ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), "checking");
}

TEST(UpdateState, ApplyAndRetryAnswerWithoutCountingAChange) {
    hvtest::TempHome home;
    Slot s(1);
    s.phase("ready");
    EXPECT_EQ(s.apply(), (hvcore::Json{{"ok", true}, {"phase", "ready"}}));
    EXPECT_EQ(s.retry(), (hvcore::Json{{"ok", true}}));
    EXPECT_EQ(s.snapshot().seq, 1u);
    // Neither wakes a long poll into a new reply.
    EXPECT_GE(timed([&] { EXPECT_EQ(s.wait(1, 200ms).seq, 1u); }), 200ms);
}

TEST(UpdateState, GoAheadEndsTheWaitOnceAndAnEarlyOneCanBeCleared) {
    Slot s(1);
    EXPECT_GE(timed([&] { EXPECT_FALSE(s.wait_apply(200ms)); }), 200ms);
    s.apply();
    // A go-ahead given before the wait is remembered and ends it, which is why clear_go_ahead
    // exists for one that came too early.
    EXPECT_TRUE(s.wait_apply(10s));
    EXPECT_FALSE(s.wait_apply(50ms));  // consumed
    s.apply();
    s.clear_go_ahead();
    EXPECT_FALSE(s.wait_apply(50ms));
    auto waiter = std::async(std::launch::async, [&] { return s.wait_apply(10s); });
    std::this_thread::sleep_for(50ms);
    s.apply();
    EXPECT_TRUE(waiter.get());
}

// A retry is a flag and not a count: the first sleep uses up both requests and the second runs its
// full time.
TEST(UpdateState, RetryAskedBeforeASleepEndsItAndTwoCountAsOne) {
    hvtest::TempHome home;
    Slot s(1);
    s.retry();
    s.retry();
    EXPECT_LT(timed([&] { EXPECT_TRUE(s.sleep_or_retry(3h)); }), 1s);
    EXPECT_GE(timed([&] { EXPECT_FALSE(s.sleep_or_retry(200ms)); }), 150ms);  // kept on the wall clock
    auto sleeper = std::async(std::launch::async, [&] { return s.sleep_or_retry(3h); });
    std::this_thread::sleep_for(50ms);
    s.retry();
    ASSERT_EQ(sleeper.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(sleeper.get());
}

TEST(UpdateState, ParkedPollIsAnsweredByAChangeOrItsLimitHoldingNoThread) {
    Slot s(1);
    s.phase("idle");
    // A promise takes one value, so a callback that ran twice would throw.
    std::promise<std::uint64_t> at_once, on_change, at_limit;
    s.wait_async(0, 10s, [&](State st) { at_once.set_value(st.seq); });
    EXPECT_EQ(at_once.get_future().get(), 1u);
    auto changed = on_change.get_future();
    s.wait_async(1, 10s, [&](State st) { on_change.set_value(st.seq); });
    // Still unanswered after 100 ms: the poll is parked, because 1 is the current seq.
    EXPECT_EQ(changed.wait_for(100ms), std::future_status::timeout);
    s.phase("checking");
    ASSERT_EQ(changed.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(changed.get(), 2u);
    auto limited = at_limit.get_future();
    // No change comes, so after its limit the poll is answered with the state as it stands, still
    // at seq 2.
    s.wait_async(2, 200ms, [&](State st) { at_limit.set_value(st.seq); });
    ASSERT_EQ(limited.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(limited.get(), 2u);
}

TEST(UpdateState, StopEndsBothWaitsOfTheUpdaterThreadForGood) {
    hvtest::TempHome home;
    Slot s(1);
    auto sleeper = std::async(std::launch::async, [&] { return s.sleep_or_retry(3h); });
    auto waiter = std::async(std::launch::async, [&] { return s.wait_apply(1h); });
    std::this_thread::sleep_for(50ms);
    s.stop();
    ASSERT_EQ(sleeper.wait_for(2s), std::future_status::ready);
    ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(sleeper.get());
    EXPECT_FALSE(waiter.get());
    // Neither a go-ahead nor a retry counts once the program quits.
    s.apply();
    s.retry();
    // Unlike a go-ahead, a stop is not used up by the wait it ends, so later waits of hours return
    // false at once.
    EXPECT_LT(timed([&] {
                  EXPECT_FALSE(s.wait_apply(1h));
                  EXPECT_FALSE(s.sleep_or_retry(3h));
              }),
              1s);
}
