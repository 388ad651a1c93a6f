#pragma once
// Stopping an agent whose tasks sleep on the test clock: the clock moves on while it stops.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/clock.hpp"

namespace quorvel::testing {

// Runs `work` on a thread of its own while the clock moves on, `step` each millisecond, until it returns: the
// tasks that it waits for may sleep on that clock meanwhile ("Inséré" shows for 2.5 s). A test that measures how
// much of the clock `work` took takes a small step, so that a loaded machine does not make the time up.
inline void run_while_time_passes(TestClock& clock, const std::function<void()>& work,
                                  std::chrono::milliseconds step = std::chrono::seconds(3)) {
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        work();
        ended = true;
    });
    while (!ended) {
        clock.advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
}

}  // namespace quorvel::testing
