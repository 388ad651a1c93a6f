#pragma once
// An unbounded channel between threads: any number of senders, one receiver. Sending never waits. When every
// sender is gone the receiver drains what is left and then reads the end; when the receiver is gone every send
// fails, so a producer learns that nobody listens any more.
//
//     auto [sender, receiver] = channel<std::string>();
//     sender.send("a");
//     while (auto text = receiver.receive()) use(*text);
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.hpp"

namespace quorvel {

namespace channel_detail {
template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<T> items;
    int senders = 0;
    bool receiver = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { join(); }
    Sender(const Sender& other) : state_(other.state_) { join(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { leave(); }

    // Queues `item` unless the receiver is gone; never waits.
    bool send(T item) const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver) return false;
        state_->items.push_back(std::move(item));
        state_->changed.notify_all();
        return true;
    }
    // Whether the receiver still exists.
    bool open() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver;
    }

private:
    void join() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void leave() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->changed.notify_all();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next item; none once every sender is gone and nothing is left, or when `stop` is requested.
    std::optional<T> receive(std::stop_token stop = {}) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, stop, [&] { return !state_->items.empty() || state_->senders == 0; });
        return pop();
    }
    // As receive, giving up at `deadline` on `clock`.
    std::optional<T> receive_until(Clock& clock, TimePoint deadline, std::stop_token stop = {}) {
        std::unique_lock lock(state_->mutex);
        clock.wait_until(lock, state_->changed, deadline, std::move(stop),
                         [&] { return !state_->items.empty() || state_->senders == 0; });
        return pop();
    }
    std::optional<T> try_receive() {
        std::lock_guard lock(state_->mutex);
        return pop();
    }
    // Ends the channel from this side: later sends fail, queued items are dropped.
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver = false;
        state_->items.clear();
    }

private:
    std::optional<T> pop() {
        if (state_->items.empty()) return std::nullopt;
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        return item;
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quorvel
