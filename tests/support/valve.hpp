#pragma once
// Holds a stand-in function's requests until the test opens it, so that a test can act while a call is under way.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "standins/server/server.hpp"

namespace quorvel::testing {

class Valve {
public:
    // A handler that waits at the valve, then answers with `reply`.
    standin::Handler holding(standin::Handler reply) {
        return [this, reply](const standin::Request& request) {
            pass();
            return reply(request);
        };
    }
    // Blocks the calling request until the valve is open.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Blocks in real time (at most 5 s) until a request waits.
    bool await_request() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

}  // namespace quorvel::testing
