#pragma once
// For a test's own task: waits in real time until the task is asked to stop. The limit only keeps a broken test
// from hanging; true when the request came.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quorvel::testing {

inline bool await_stop_request(std::stop_token stop, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, stop, limit, [] { return false; }) || stop.stop_requested();
}

}  // namespace quorvel::testing
