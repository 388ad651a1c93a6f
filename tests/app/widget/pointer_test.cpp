#include "app/widget/pointer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/widget/widget.hpp"
#include "base/clock.hpp"
#include "shell/fake/fake_shell.hpp"

namespace quorvel::widget {
namespace {

using shell::Point;

// The widget's content area: 300 x 60 points whose top-left corner is at (100, 200).
const shell::Rect content{100, 200, 300, 60};

TEST(PointerTracker, TellsThePageOnlyOfEntriesExitsAndNewWholePoints) {
    struct Case {
        const char* what;
        Point cursor;
        const char* told;  // The payload sent, or "" when nothing is.
    };
    const std::vector<Case> cases = {
        {"outside from the start", {50, 50}, ""},
        {"enters", {110.4, 220.6}, R"({"x":10.0,"y":21.0})"},
        {"the same rounded point", {110.2, 220.9}, ""},
        {"another whole point", {111.5, 220.9}, R"({"x":12.0,"y":21.0})"},
        {"the left and top edges are inside", {100, 200}, R"({"x":0.0,"y":0.0})"},
        {"leaves by the right edge", {400, 230}, "null"},
        {"stays outside", {500, 230}, ""},
        {"above the top edge", {150, 199.5}, ""},
        {"comes back to the point it left from", {100, 200}, R"({"x":0.0,"y":0.0})"},
        {"leaves by the bottom edge", {150, 260}, "null"},
        {"re-enters near the bottom-right corner", {399.9, 259.9}, R"({"x":300.0,"y":60.0})"},
    };
    PointerTracker tracker;
    for (const auto& c : cases) {
        auto told = tracker.sample(c.cursor, content);
        EXPECT_EQ(told ? json::dump(*told) : "", c.told) << c.what;
    }
}

TEST(PointerTracker, HalfPointsOfAScaleTwoScreenRoundAwayFromZero) {
    // 31 and 9 physical pixels right of and below the corner of a content area at the screen's origin.
    PointerTracker tracker;
    auto told = tracker.sample({31 / 2.0, 9 / 2.0}, {0, 0, 344, 102});
    ASSERT_TRUE(told);
    EXPECT_EQ(json::dump(*told), R"({"x":16.0,"y":5.0})");
}

// The watcher's thread on the test's clock, and its samples taken when the test runs the main thread's queue.
class PointerWatcher : public ::testing::Test {
protected:
    PointerWatcher() {
        app.manage<Widget>(shell);
        watch_pointer(app);
    }

    // Whether the watcher sleeps for a full beat from now.
    bool sleeps_a_beat() const { return clock.await_wake_at(clock.now() + 100ms); }

    // One beat of the watcher, and the sample it queued for the main thread.
    void tick() {
        ASSERT_TRUE(sleeps_a_beat());
        clock.advance(100ms);
        ASSERT_TRUE(shell.await_posted());
        ASSERT_TRUE(sleeps_a_beat());  // Back asleep: it posts nothing more until the next beat.
        EXPECT_EQ(shell.run_posted(), 1);
    }

    // The full beat that follows a sample away from the widget; the watcher then waits for the window's report,
    // or two seconds, and queues nothing meanwhile. Returns the end of that wait.
    TimePoint goes_away() {
        EXPECT_TRUE(sleeps_a_beat());
        clock.advance(100ms);
        auto until = clock.now() + 2s;
        EXPECT_TRUE(clock.await_wake_at(until));
        EXPECT_EQ(shell.run_posted(), 0);
        return until;
    }

    std::vector<std::string> told() const {
        std::vector<std::string> payloads;
        auto widget = shell.window("widget");
        for (const auto& [event, payload] : widget->events)
            if (event == "pointer") payloads.push_back(payload.text);
        return payloads;
    }

    void create_widget() {
        ASSERT_TRUE(shell.create_window({.label = "widget", .page = "index.html", .size = {300, 60}}));
        shell.set_frame("widget", content);
    }

    TestClock clock;
    shell::FakeShell shell;
    App app{clock};
};

TEST_F(PointerWatcher, WaitsForTheWidgetWindowThenSendsOnlyChanges) {
    shell.set_cursor_position(Point{110.4, 220.6});
    tick();  // No widget window yet.
    create_widget();
    tick();
    tick();  // The cursor has not moved.
    shell.set_cursor_position(Point{600, 600});
    tick();
    EXPECT_EQ(told(), (std::vector<std::string>{R"({"x":10.0,"y":21.0})", "null"}));
}

TEST_F(PointerWatcher, AwayFromTheWidgetItSamplesOnlyWhenTheWindowReportsThePointerOrEveryTwoSeconds) {
    create_widget();
    shell.on_window_event("widget", [this](const shell::WindowEvent& event) {
        if (std::holds_alternative<shell::PointerEntered>(event)) pointer_entered(app);
    });
    shell.set_cursor_position(Point{600, 600});
    tick();  // Away from the start.
    auto until = goes_away();
    clock.advance(1s);
    ASSERT_TRUE(clock.await_wake_at(until));
    EXPECT_EQ(shell.run_posted(), 0);

    shell.set_cursor_position(Point{110, 220});
    shell.send_window_event("widget", shell::PointerEntered{});
    ASSERT_TRUE(shell.await_posted());  // At once, not at the next beat.
    ASSERT_TRUE(sleeps_a_beat());
    EXPECT_EQ(shell.run_posted(), 1);
    shell.set_cursor_position(Point{111, 220});
    tick();  // Near the widget: the full beat.
    shell.set_cursor_position(Point{600, 600});
    tick();
    until = goes_away();

    // A pointer that came back unreported is found within two seconds.
    shell.set_cursor_position(Point{120, 230});
    clock.advance(until - clock.now());
    ASSERT_TRUE(shell.await_posted());
    ASSERT_TRUE(sleeps_a_beat());
    EXPECT_EQ(shell.run_posted(), 1);
    EXPECT_EQ(told(), (std::vector<std::string>{R"({"x":10.0,"y":20.0})", R"({"x":11.0,"y":20.0})", "null",
                                                R"({"x":20.0,"y":30.0})"}));
}

TEST_F(PointerWatcher, AnUnreadableCursorSkipsTheSampleAndKeepsWhatThePageKnows) {
    create_widget();
    shell.set_cursor_position(Point{110, 220});
    tick();
    shell.set_cursor_position(std::nullopt);
    tick();
    shell.set_cursor_position(Point{110, 220});
    tick();
    EXPECT_EQ(told(), (std::vector<std::string>{R"({"x":10.0,"y":20.0})"}));
}

}  // namespace
}  // namespace quorvel::widget
