#include "base/task_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/stop_request.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// What one waiting task saw.
struct Waiter {
    std::atomic<bool> asked_to_stop{false};
    std::atomic<bool> ended{false};
};

// Waits until asked to stop, or gives up after a bound.
void wait_for_stop(Waiter& seen, std::stop_token stop) {
    seen.asked_to_stop = testing::await_stop_request(stop);
    seen.ended = true;
}

TEST(TaskList, ATaskKeptOnceTheStopBeganIsAskedToStopAndWaitedFor) {
    TaskList list;
    Waiter seen;
    list.request_stop();
    list.spawn("waiter", [&seen](std::stop_token stop) { wait_for_stop(seen, stop); });
    auto started = std::chrono::steady_clock::now();
    list.wait();
    EXPECT_TRUE(seen.ended);
    EXPECT_TRUE(seen.asked_to_stop);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the task waited out its bound";
}

// A task spawned through the list while the stop is under way is asked to stop before its first step: one that
// looked at its token at once (a load whose first wait is none) would otherwise ask the server after the quit.
TEST(TaskList, ATaskSpawnedOnceTheStopBeganIsAskedToStopBeforeItsFirstStep) {
    TaskList list;
    std::atomic<int> ran_unasked{0};
    for (int i = 0; i < 2000; ++i) {
        list.request_stop();
        list.spawn("eager", [&ran_unasked](std::stop_token stop) { ran_unasked += stop.stop_requested() ? 0 : 1; });
        list.wait();
    }
    EXPECT_EQ(ran_unasked, 0);
}

// A task that keeps another as it ends (a stop that starts an insertion): the wait covers the second one too,
// which is asked to stop as well.
TEST(TaskList, TheStopWaitsForTasksKeptByTheEndingOnes) {
    TaskList list;
    Waiter first;
    Waiter second;
    list.spawn("first", [&](std::stop_token stop) {
        wait_for_stop(first, stop);
        list.spawn("second", [&second](std::stop_token stop) { wait_for_stop(second, stop); });
    });
    list.stop();
    EXPECT_TRUE(first.asked_to_stop);
    EXPECT_TRUE(second.ended) << "the stop returned before the task kept as it went";
    EXPECT_TRUE(second.asked_to_stop);
    EXPECT_EQ(list.running(), 0u);
}

// Once the wait found no task left the stop is over: an agent that goes on keeps its tasks running.
TEST(TaskList, ATaskKeptAfterTheStopEndedRunsAsUsual) {
    TaskList list;
    list.stop();
    std::atomic<bool> go{false};
    Waiter later;
    list.spawn("later", [&](std::stop_token stop) {
        while (!go) std::this_thread::sleep_for(1ms);
        later.asked_to_stop = stop.stop_requested();  // Read once the list is done with the task.
        later.ended = true;
    });
    go = true;
    list.wait();
    EXPECT_TRUE(later.ended);
    EXPECT_FALSE(later.asked_to_stop);
}

}  // namespace
}  // namespace quorvel
