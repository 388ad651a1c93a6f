#pragma once
// Runs a blocking function under a time limit on a Clock: the caller waits at most `limit` for its value, and a
// function that answers later ends on its own thread and is forgotten. The function must therefore own what it
// reads (copies, shared pointers): it may outlive the caller and whatever the caller held.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>

#include "base/clock.hpp"
#include "base/task.hpp"

namespace quorvel {

// The value of `fn()`, or none when `limit` passed on `clock` (or `stop` was asked) first, or when `fn` threw.
template <class Fn>
auto within(Clock& clock, Duration limit, std::stop_token stop, std::string name, Fn fn)
    -> std::optional<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    struct Answer {
        std::mutex mutex;
        std::condition_variable_any arrived;
        bool done = false;
        std::optional<R> value;
    };
    auto answer = std::make_shared<Answer>();
    (void)spawn(std::move(name), [answer, fn = std::move(fn)](std::stop_token) mutable {
        struct Signal {  // Also when fn throws, so that the waiter does not sit out the whole limit.
            Answer& answer;
            ~Signal() {
                std::lock_guard lock(answer.mutex);
                answer.done = true;
                answer.arrived.notify_all();
            }
        } signal{*answer};
        auto value = fn();
        std::lock_guard lock(answer->mutex);
        answer->value.emplace(std::move(value));
    });
    std::unique_lock lock(answer->mutex);
    if (!clock.wait_for(lock, answer->arrived, limit, std::move(stop), [&] { return answer->done; }))
        return std::nullopt;
    return std::move(answer->value);
}

}  // namespace quorvel
