#pragma once
// All waiting and all time go through one Clock, so that a test can cross minutes or days without sleeping.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace quorvel {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time, for time-outs and delays.
    virtual TimePoint now() const = 0;
    // Calendar time (UTC), for what is written down or shown.
    virtual WallTime wall_now() const = 0;

    // Blocks until `ready()` holds, `deadline` passes on this clock, or `stop` is requested, and returns ready().
    // `lock` holds the mutex that guards what `ready` reads; whoever changes that notifies `cv`.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                            std::stop_token stop, const std::function<bool()>& ready) = 0;

    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Duration timeout,
                  std::stop_token stop, const std::function<bool()>& ready) {
        return wait_until(lock, cv, now() + timeout, std::move(stop), ready);
    }

    // Sleeps until `deadline`; returns false when `stop` was requested first.
    bool sleep_until(TimePoint deadline, std::stop_token stop = {});
    bool sleep_for(Duration duration, std::stop_token stop = {}) { return sleep_until(now() + duration, stop); }
};

// The system's clocks. Lives for the whole process.
Clock& real_clock();

// A clock that moves only when the test says so. Thread-safe.
class TestClock final : public Clock {
public:
    // Starts on a fixed Monday morning, so that no test depends on the hour it runs at.
    TestClock();

    TimePoint now() const override;
    WallTime wall_now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                    std::stop_token stop, const std::function<bool()>& ready) override;

    // Moves both clocks forward and wakes every waiter.
    void advance(Duration step);
    // Sets the calendar time (the monotonic clock is not touched).
    void set_wall(WallTime wall);
    // How many threads wait on this clock right now; lets a test advance once a worker has gone to sleep.
    int waiters() const;
    // The real-time limits below only keep a failing test from hanging: a loaded machine under a sanitizer may
    // take seconds to reach a wait.
    // Blocks (in real time, at most `limit`) until at least `count` threads wait on this clock.
    bool await_waiters(int count, std::chrono::milliseconds limit = 20000ms) const;
    // Blocks (in real time, at most `limit`) until some thread waits on this clock until exactly `deadline`:
    // lets a test tell one loop's sleep from the others'.
    bool await_wake_at(TimePoint deadline, std::chrono::milliseconds limit = 20000ms) const;

private:
    mutable std::mutex mutex_;
    Duration elapsed_{};
    WallTime wall_;
    int waiters_ = 0;
    struct Sleeper {
        std::condition_variable_any* cv;
        TimePoint deadline;
    };
    std::vector<Sleeper> sleeping_;
};

}  // namespace quorvel
