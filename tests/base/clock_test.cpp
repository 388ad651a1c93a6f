/*
 * Tests that waits on a hand-moved clock end at an advance, a true predicate or a stop request,
 * and that a task which throws leaves an empty result and a logged panic. The waiting tests share
 * one order: spawn the waiter, let await_waiters or await_wake_at confirm that it waits, then
 * advance, notify or stop.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.hpp"
#include "base/task.hpp"

namespace quorvel {
namespace {

TEST(TestClock, SleepsEndOnlyWhenTheTestAdvances) {
    TestClock clock;
    std::atomic<bool> woke{false};
    auto sleeper = spawn("sleeper", [&](std::stop_token) {
        clock.sleep_for(15min);
        woke = true;
    });
    // The sleep must have begun before the clock moves: one begun after the first advance would
    // count its 15 minutes from the later time, and 14 + 1 would no longer reach its deadline.
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(14min);
    EXPECT_FALSE(sleeper.ready());
    clock.advance(1min);
    sleeper.wait();
    EXPECT_TRUE(woke);
}

TEST(TestClock, WaitEndsWhenReadyOrStopped) {
    TestClock clock;
    std::mutex mutex;
    std::condition_variable_any cv;
    bool flag = false;
    auto waiter = spawn("waiter", [&](std::stop_token stop) {
        std::unique_lock lock(mutex);
        return clock.wait_for(lock, cv, 7 * 24h, stop, [&] { return flag; });
    });
    ASSERT_TRUE(clock.await_waiters(1));
    {
        // The predicate reads flag under this mutex, so it is set under it too; otherwise the
        // change could fall between the waiter's check and its sleep, and the notification would
        // be missed.
        std::lock_guard lock(mutex);
        flag = true;
    }
    cv.notify_all();
    // The optional tells whether the task returned at all, the bool inside whether the predicate
    // held.
    EXPECT_EQ(waiter.wait(), std::optional<bool>(true));

    auto stopped = spawn("stopped", [&](std::stop_token stop) { return clock.sleep_for(1h, stop); });
    ASSERT_TRUE(clock.await_waiters(1));
    stopped.request_stop();
    EXPECT_EQ(stopped.wait(), std::optional<bool>(false));
}

// A test tells one loop's sleep from another's by its deadline, even when both wait on one condition variable.
TEST(TestClock, AWaitThatEndsLeavesTheOthersOnTheSameConditionKnownByTheirDeadlines) {
    TestClock clock;
    std::mutex mutex;
    std::condition_variable_any cv;
    auto waiting_until = [&](TimePoint deadline) {
        return spawn("waiter", [&, deadline](std::stop_token stop) {
            std::unique_lock lock(mutex);
            return clock.wait_until(lock, cv, deadline, stop, [] { return false; });
        });
    };
    auto start = clock.now();
    auto later = waiting_until(start + 2h);
    ASSERT_TRUE(clock.await_wake_at(start + 2h));
    auto sooner = waiting_until(start + 1h);
    ASSERT_TRUE(clock.await_wake_at(start + 1h));
    clock.advance(1h);
    sooner.wait();
    // The first wait has left; what the clock knows of the waits is settled, so nothing needs to be waited for.
    EXPECT_TRUE(clock.await_wake_at(start + 2h, 0ms));
    EXPECT_FALSE(clock.await_wake_at(start + 1h, 0ms));
    // With its deadline still an hour away and a predicate that is never true, this wait needs the
    // stop to end.
    later.request_stop();
    later.wait();
}

TEST(TestClock, StartsOnAFixedDay) {
    TestClock a, b;
    EXPECT_EQ(a.wall_now(), b.wall_now());
}

TEST(Task, APanicIsLoggedAndTheHandleIsEmpty) {
    log::Capture log;
    auto task = spawn("thrower", [](std::stop_token) -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(task.wait(), std::nullopt);
    EXPECT_EQ(task.failure(), "boom");
    EXPECT_TRUE(log.contains("panic: task thrower failed: boom"));
    EXPECT_EQ(spawn("returner", [](std::stop_token) { return 1; }).failure(), std::nullopt);
}

}  // namespace
}  // namespace quorvel
