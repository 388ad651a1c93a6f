#pragma once
// A task is a plain blocking function on a thread of its own. Its handle can be awaited, polled or dropped;
// dropping never cancels, and stopping is only a request that the function reads from its stop_token.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>

namespace quorvel {

namespace task_detail {
// Names the calling thread (as far as the system shows it) and logs an escaped exception as a panic; its text.
void name_thread(const std::string& name);
std::string report_panic(const std::string& name, std::exception_ptr error);

struct Unit {};

template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<T> value;              // Empty when the function ended by an exception.
    std::optional<std::string> failure;  // That exception's text.
    std::stop_source stop;
};
}  // namespace task_detail

template <class T>
class Task {
public:
    using Value = std::conditional_t<std::is_void_v<T>, task_detail::Unit, T>;

    Task() = default;
    explicit Task(std::shared_ptr<task_detail::State<Value>> state) : state_(std::move(state)) {}

    bool valid() const { return state_ != nullptr; }
    bool ready() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }
    // Waits for the end; the value, or none when the task panicked.
    std::optional<Value> wait() const {
        std::unique_lock lock(state_->mutex);
        state_->done_cv.wait(lock, [&] { return state_->done; });
        return state_->value;
    }
    // Waits for the end; what the exception that ended the function said, or none when it returned.
    std::optional<std::string> failure() const {
        std::unique_lock lock(state_->mutex);
        state_->done_cv.wait(lock, [&] { return state_->done; });
        return state_->failure;
    }
    void request_stop() const { state_->stop.request_stop(); }

private:
    std::shared_ptr<task_detail::State<Value>> state_;
};

// Runs `fn(std::stop_token)` on a new thread called `name`. An exception that escapes it is logged with "panic: ".
template <class Fn>
auto spawn(std::string name, Fn fn) -> Task<std::invoke_result_t<Fn, std::stop_token>> {
    using R = std::invoke_result_t<Fn, std::stop_token>;
    using Value = typename Task<R>::Value;
    auto state = std::make_shared<task_detail::State<Value>>();
    std::thread([state, name = std::move(name), fn = std::move(fn)]() mutable {
        task_detail::name_thread(name);
        std::optional<Value> value;
        std::optional<std::string> failure;
        try {
            if constexpr (std::is_void_v<R>) {
                fn(state->stop.get_token());
                value.emplace();
            } else {
                value.emplace(fn(state->stop.get_token()));
            }
        } catch (...) {
            failure = task_detail::report_panic(name, std::current_exception());
        }
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->failure = std::move(failure);
        state->done = true;
        state->done_cv.notify_all();
    }).detach();
    return Task<R>(std::move(state));
}

}  // namespace quorvel
