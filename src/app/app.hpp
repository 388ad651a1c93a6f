#pragma once
// The application handle. Each feature declares its own state object; `App` holds one object of each type and
// hands it out by type, so no header has to know every feature and nothing lives in a mutable global: what lives
// once a process lives once an App, and a test can run a whole agent in its own process.
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/clock.hpp"

namespace quorvel {

class App {
public:
    explicit App(Clock& clock) : clock_(clock) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Clock& clock() const { return clock_; }

    // Registers the one object of type T and returns it. Objects live as long as the App and are never replaced:
    // registering a type twice is a programming error that stops the process. Any thread.
    template <class T, class... Args>
    T& manage(Args&&... args) {
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        std::lock_guard lock(mutex_);
        auto [place, added] = states_.try_emplace(std::type_index(typeid(T)), object);
        if (!added) die("manage() called twice for {}", typeid(T).name());
        return *object;
    }

    // The registered object of type T. Asking for a type that was never registered is a programming error that
    // stops the process. Any thread.
    template <class T>
    T& state() const {
        std::lock_guard lock(mutex_);
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) die("state() called before manage() for {}", typeid(T).name());
        return *static_cast<T*>(found->second.get());
    }

    // Whether an object of type T is registered; for features that register theirs at run time.
    template <class T>
    bool has() const {
        std::lock_guard lock(mutex_);
        return states_.contains(std::type_index(typeid(T)));
    }

private:
    // Logs the message with the readable type name and aborts.
    [[noreturn]] static void die(const char* format, const char* mangled_type);

    Clock& clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quorvel
