/*
 * Runs a function under a time limit on a test clock and checks the outcomes: its value, nothing
 * at the limit, nothing on a throw.
 */
#include "base/within.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <stdexcept>

namespace quorvel {
namespace {

TEST(Within, GivesTheValueThatComesInTime) {
    TestClock clock;
    EXPECT_EQ(within(clock, 4s, {}, "quick", [] { return 42; }), 42);
}

// The caller goes on at the limit; the late function ends on its own and its value is dropped.
TEST(Within, GivesUpAtTheLimitOnTheClock) {
    TestClock clock;
    auto release = std::make_shared<std::latch>(1);
    auto ended = std::make_shared<std::latch>(1);
    auto limit = clock.now() + 4s;
    auto waiter = spawn("waiter", [&](std::stop_token) {
        // The latches are shared pointers captured by value, because this function is still
        // running when the call to within has returned.
        return within(clock, 4s, {}, "slow", [release, ended] {
            release->wait();
            ended->count_down();
            return 7;
        });
    });
    // Were the clock advanced before the wait began, the 4s could count from the later time and
    // never run out.
    ASSERT_TRUE(clock.await_wake_at(limit));
    clock.advance(4s);
    auto answer = waiter.wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    release->count_down();
    ended->wait();
}

TEST(Within, AFunctionThatThrowsGivesNothingAtOnce) {
    TestClock clock;
    auto answer = within(clock, 4s, {}, "throws", []() -> int { throw std::runtime_error("boom"); });
    EXPECT_FALSE(answer);
}

}  // namespace
}  // namespace quorvel
