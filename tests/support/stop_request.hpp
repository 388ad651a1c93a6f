#pragma once
// A test's own tasks and the stop requests they get. Waits are in real time; their limits only keep a broken test
// from hanging.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "support/eventually.hpp"

namespace quorvel::testing {

// For a test's own task: waits until the task is asked to stop; true when the request came.
inline bool await_stop_request(std::stop_token stop, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, stop, limit, [] { return false; }) || stop.stop_requested();
}

// Runs a function on a task of a feature, one that the feature's stop waits for.
using KeepTask = std::function<void(std::function<void(std::stop_token)>)>;

// Whether a task that `keep` starts while `stop` is under way is asked to stop at once. The stop first waits for a
// task that heeds no request until the test lets it go, as one in a call to the server does; the second task,
// started meanwhile, must not wait for that end to be asked. Both have ended when this returns.
inline bool asked_at_once_while_the_stop_waits(const KeepTask& keep, const std::function<void()>& stop) {
    struct Seen {
        std::atomic<bool> held_asked{false};
        std::atomic<bool> late_asked{false};
        std::atomic<bool> late_ended{false};
    };
    auto seen = std::make_shared<Seen>();
    std::promise<void> release;
    keep([seen, released = release.get_future().share()](std::stop_token token) {
        seen->held_asked = await_stop_request(token);
        released.wait();
    });
    std::thread stopping(stop);
    bool under_way = eventually([&] { return seen->held_asked.load(); });
    if (under_way) {
        keep([seen](std::stop_token token) {
            seen->late_asked = await_stop_request(token, std::chrono::seconds(2));
            seen->late_ended = true;
        });
    }
    bool ended_first = under_way && eventually([&] { return seen->late_ended.load(); });
    release.set_value();
    stopping.join();
    return ended_first && seen->late_asked;
}

}  // namespace quorvel::testing
