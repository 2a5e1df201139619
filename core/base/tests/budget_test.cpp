#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/budget.hpp"

namespace {

namespace budget = hvcore::budget;
using namespace std::chrono_literals;

// Restores the process's budget after each test.
class Budget : public ::testing::Test {
protected:
    void SetUp() override { saved_ = budget::limit(); }
    void TearDown() override { budget::set_limit(saved_); }
    std::uint64_t saved_ = 0;
};

// Spins until `cond` holds or a generous while has passed.
template <class F>
bool eventually(F cond) {
    for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(1ms);
    return cond();
}

TEST_F(Budget, WaitsInOrderOfArrivalInsteadOfRefusing) {
    budget::set_limit(100);
    auto first = budget::reserve(60);
    std::mutex mu;
    std::vector<int> order;
    // A large request arrives, then a small one that would fit at once beside the first: it
    // must not overtake (nor fit beside the large one, so the order below is the grant order).
    std::thread large([&] {
        auto r = budget::reserve(80);
        std::lock_guard lk(mu);
        order.push_back(80);
    });
    ASSERT_TRUE(eventually([] { return budget::figures().waited >= 1; }));
    std::thread small([&] {
        auto r = budget::reserve(30);
        std::lock_guard lk(mu);
        order.push_back(30);
    });
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lk(mu);
        EXPECT_TRUE(order.empty());
    }
    first = budget::Reservation();  // released
    large.join();
    small.join();
    EXPECT_EQ(order, (std::vector<int>{80, 30}));
    EXPECT_EQ(budget::figures().held, 0u);
}

TEST_F(Budget, ARequestLargerThanTheBudgetRunsAlone) {
    budget::set_limit(100);
    std::atomic<bool> got{false};
    auto small = budget::reserve(30);
    std::thread huge([&] {
        auto r = budget::reserve(500);
        got = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(got);
    small = budget::Reservation();
    huge.join();
    EXPECT_TRUE(got);
}

TEST_F(Budget, AThreadHoldingBytesIsNeverMadeToWaitForItself) {
    budget::set_limit(100);
    auto outer = budget::reserve(90);
    auto inner = budget::reserve(90);  // would wait for `outer` for ever
    EXPECT_EQ(budget::figures().held, 180u);
    inner = budget::Reservation();
    outer = budget::Reservation();
    EXPECT_EQ(budget::figures().held, 0u);
    EXPECT_EQ(budget::image_bytes(0, 10, 16), 0u);
    EXPECT_EQ(budget::image_bytes(1u << 20, 1u << 20, 1u << 30), UINT64_MAX);
}

}  // namespace
