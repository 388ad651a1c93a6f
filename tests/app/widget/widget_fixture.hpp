#pragma once
// A whole widget on the fake shell: the test runs the main thread's queue, and reads what the page received.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/events.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "shell/fake/fake_shell.hpp"

namespace quorvel::testing {

// Keeps a retry with the card, as the pipeline does, and counts how cards ended.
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
    WidgetTest() {
        EXPECT_TRUE(shell.create_window({.label = "widget", .page = "index.html", .size = {344, 102}}));
        EXPECT_TRUE(shell.make_panel("widget", shell::PanelKind::widget));
        widget.add_card_part(kept);
        shell.on_window_event("widget",
                              [this](const shell::WindowEvent& event) { wiring::on_widget_event(app, event); });
    }

    // Every view the page received, in order.
    std::vector<json::Json> views() const {
        std::vector<json::Json> views;
        auto window = shell.window("widget");
        for (const auto& [event, payload] : window->events)
            if (event == "view") views.push_back(*json::parse(payload.text));
        return views;
    }
    // Runs what the main thread has queued and returns the last view the page received.
    json::Json shown_view() {
        shell.run_posted();
        auto all = views();
        EXPECT_FALSE(all.empty());
        return all.empty() ? json::Json() : all.back();
    }
    shell::Rect frame() const { return *shell.frame("widget"); }
    bool holds_keyboard() const { return shell.window("widget")->editing; }

    TestClock clock;
    App app{clock};
    shell::FakeShell shell;
    Agent& agent = app.manage<Agent>();
    widget::Widget& widget = app.manage<widget::Widget>(shell);
    std::shared_ptr<KeptWithCard> kept = std::make_shared<KeptWithCard>();
};

}  // namespace quorvel::testing
