#pragma once
// A value that can be reached only under its own lock.
#include <mutex>
#include <utility>

namespace quorvel {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // Runs `fn(T&)` under the lock and returns its result.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    template <class Fn>
    decltype(auto) with(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the value with `replacement` and returns the old one.
    T exchange(T replacement) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(replacement));
    }
    // Moves the value out, leaving a default-built one.
    T take() { return exchange(T{}); }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace quorvel
