#pragma once
// A whole widget without a window shell: the main thread is a queue that the test runs, the window records what it
// was asked to do.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/widget/widget.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"

namespace quorvel::testing {

class QueuedMainThread final : public widget::MainThread {
public:
    Result<void, std::string> post(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        if (refuse_) return fail(std::string("event loop closed"));
        jobs_.push_back(std::move(job));
        return {};
    }
    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }
    // Runs the queued jobs in order, and those that they queue, as the event loop would.
    void run() {
        while (true) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    void refuse(bool refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = refuse;
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool refuse_ = false;
};

class RecordingWindow final : public widget::WidgetWindow {
public:
    bool present = true;
    std::optional<widget::Rect> monitor = widget::Rect{0, 0, 1920, 1080};
    bool refuse_frames = false;
    std::vector<widget::Rect> frames;
    std::vector<json::Json> views;
    int shown = 0, hidden = 0, made_key = 0, keyboard_returns = 0;
    std::function<void()> on_emit;  // Runs inside each emit, as a page's reaction would.

    bool exists() const override { return present; }
    std::optional<widget::Rect> primary_monitor() const override { return monitor; }
    Result<void, std::string> set_frame(const widget::Rect& frame) override {
        frames.push_back(frame);
        if (refuse_frames) return fail(std::string("no such window"));
        return {};
    }
    Result<void, std::string> emit(std::string_view event, const std::string& payload) override {
        EXPECT_EQ(event, "view");
        views.push_back(*json::parse(payload));
        if (on_emit) on_emit();
        return {};
    }
    void show_without_activating() override { ++shown; }
    void hide() override { ++hidden; }
    void make_key() override { ++made_key; }
    void give_keyboard_back() override { ++keyboard_returns; }
};

// Keeps a retry and a payload with the card, as the pipeline does, and counts how the card ended.
class KeptWithCard final : public widget::CardPart {
public:
    void forget(widget::Change change) override {
        std::lock_guard lock(mutex_);
        if (change == widget::Change::replaced) retry_ = false;
        ++(change == widget::Change::replaced ? replaced : messages);
    }
    bool retry_pending() const override {
        std::lock_guard lock(mutex_);
        return retry_;
    }
    void keep_retry() {
        std::lock_guard lock(mutex_);
        retry_ = true;
    }
    int replaced = 0, messages = 0;

private:
    mutable std::mutex mutex_;
    bool retry_ = false;
};

class WidgetTest : public ::testing::Test {
protected:
    WidgetTest() { widget.add_card_part(kept); }

    // Runs what the transitions queued and returns the last view the page received.
    const json::Json& shown_view() {
        main_thread.run();
        EXPECT_FALSE(window.views.empty());
        return window.views.back();
    }

    TestClock clock;
    App app{clock};
    QueuedMainThread main_thread;
    RecordingWindow window;
    Agent& agent = app.manage<Agent>();
    widget::Widget& widget = app.manage<widget::Widget>(main_thread, window);
    std::shared_ptr<KeptWithCard> kept = std::make_shared<KeptWithCard>();
};

}  // namespace quorvel::testing
