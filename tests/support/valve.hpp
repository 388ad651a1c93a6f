#pragma once
// Holds a stand-in function's requests until the test opens it, so that a test can act while a call is under way.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "standins/server/server.hpp"

namespace quorvel::testing {

class Valve {
public:
    // A handler that waits at the valve, then answers with `reply`. The handler shares the valve's state, so that a
    // request still leaving the valve when the test ends never touches a valve that has gone.
    standin::Handler holding(standin::Handler reply) {
        return [state = state_, reply](const standin::Request& request) {
            state->pass();
            return reply(request);
        };
    }
    // Blocks the calling request until the valve is open.
    void pass() { state_->pass(); }
    // Blocks in real time (at most 5 s) until a request waits.
    bool await_request() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return state_->waiting > 0; });
    }
    void open() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int waiting = 0;
        bool open = false;

        void pass() {
            std::unique_lock lock(mutex);
            ++waiting;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel::testing
