#pragma once
// The browser's frames on their way to the agent: unbounded, first in first out, bodies moved, never copied.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::host {

class FrameQueue {
public:
    void push(std::string body) {
        {
            std::lock_guard lock(mutex_);
            bodies_.push_back(std::move(body));
        }
        ready_.notify_one();
    }
    // The next body, or none once the queue is closed and empty, or when `limit` passed first.
    std::optional<std::string> pop_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, limit, [&] { return !bodies_.empty() || closed_; })) return std::nullopt;
        return take(lock);
    }
    std::optional<std::string> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !bodies_.empty() || closed_; });
        return take(lock);
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::optional<std::string> take(std::unique_lock<std::mutex>&) {
        if (bodies_.empty()) return std::nullopt;
        std::string body = std::move(bodies_.front());
        bodies_.pop_front();
        return body;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> bodies_;
    bool closed_ = false;
};

}  // namespace quorvel::host
