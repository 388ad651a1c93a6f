#include "base/clock.hpp"

#include <algorithm>
#include <thread>

namespace quorvel {

bool Clock::sleep_until(TimePoint deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    wait_until(lock, cv, deadline, stop, [] { return false; });
    return !stop.stop_requested();
}

namespace {

class RealClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                    std::stop_token stop, const std::function<bool()>& ready) override {
        return cv.wait_until(lock, stop, deadline, ready);
    }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

TestClock::TestClock() : wall_(std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 9h) {}

TimePoint TestClock::now() const {
    std::lock_guard lock(mutex_);
    return TimePoint{} + elapsed_;
}

WallTime TestClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

bool TestClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                           std::stop_token stop, const std::function<bool()>& ready) {
    auto due = [&] { return now() >= deadline; };
    {
        std::lock_guard guard(mutex_);
        ++waiters_;
        sleeping_.push_back({&cv, deadline});
    }
    // advance() wakes every waiter; the short real-time poll only covers a wake-up that falls between the
    // check and the wait, so no outcome depends on it.
    while (!ready() && !due() && !stop.stop_requested()) cv.wait_for(lock, stop, 2ms, [&] { return ready() || due(); });
    {
        std::lock_guard guard(mutex_);
        --waiters_;
        // Threads may share a condition variable with other deadlines: only this wait's own entry goes.
        sleeping_.erase(std::find_if(sleeping_.begin(), sleeping_.end(),
                                     [&](const Sleeper& s) { return s.cv == &cv && s.deadline == deadline; }));
    }
    return ready();
}

void TestClock::advance(Duration step) {
    std::lock_guard lock(mutex_);
    elapsed_ += step;
    wall_ += std::chrono::duration_cast<WallTime::duration>(step);
    for (auto& sleeper : sleeping_) sleeper.cv->notify_all();
}

void TestClock::set_wall(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

int TestClock::waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
}

bool TestClock::await_waiters(int count, std::chrono::milliseconds limit) const {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (waiters() < count) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool TestClock::await_wake_at(TimePoint deadline, std::chrono::milliseconds limit) const {
    auto give_up = std::chrono::steady_clock::now() + limit;
    auto waits_until = [&] {
        std::lock_guard lock(mutex_);
        return std::any_of(sleeping_.begin(), sleeping_.end(),
                           [&](const Sleeper& s) { return s.deadline == deadline; });
    };
    while (!waits_until()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace quorvel
