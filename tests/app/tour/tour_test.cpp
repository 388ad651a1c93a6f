/*
 * Follows the guided tour from the arithmetic of its bubble to the agent's stop. In the fixture's
 * tests the test plays the pages: start asks the widget to measure its buttons, measured answers,
 * placed gives the bubble's height, and next or clicked moves on. What the tour sends is read from
 * the fake shell, whose posted work must run first. Delays pass on the test's clock, which is
 * advanced only once a sleeper waits on it.
 */
#include "app/tour/tour.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "app/modes/saved_state.hpp"
#include "app/state/agent.hpp"
#include "app/temp_home.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/eventually.hpp"

namespace quorvel::tour {
namespace {

using namespace std::chrono_literals;

TEST(TourPlacement, StandsAboveTheWidgetUnlessThereIsNoRoomAndKeepsOnScreen) {
    const shell::Rect screen{0, 0, 1440, 900};
    struct Case {
        std::string name;
        shell::Rect widget;
        double target_x, target_width;
        // The fields are x, y, the arrow's offset and whether the bubble stands below. First case:
        // the button's centre is 1000 + 133 + 17 = 1150, so a bubble 300 wide starts at 1000 with
        // its arrow at 150. Above a widget at y 50 it would start at -68, so it goes below, at
        // 108. At the screen's sides the bubble stops 8 from the edge and the arrow stays within
        // 26 to 274.
        Placement placement;
    } cases[] = {
        {"centred above", {1000, 800, 300, 60}, 133, 34, {1000, 800 + 4 - 2 - 120, 150, false}},
        {"no room above", {1000, 50, 300, 60}, 133, 34, {1000, 50 + 60 - 4 + 2, 150, true}},
        {"target at the far left, widget at the screen's edge", {0, 800, 300, 60}, 2, 10, {8, 682, 26, false}},
        {"target far right, at the screen's edge", {1000, 800, 420, 60}, 400, 20, {1132, 682, 274, false}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(place(test.widget, screen, test.target_x, test.target_width, 120), test.placement) << test.name;
}

class TourTest : public ::testing::Test {
protected:
    TourTest() {
        install(app).hooks.after_tour = [this](App&) { ++after_tours; };
        (void)shell.create_window({.label = "widget", .page = "index.html", .size = {300, 60}});
        shell.set_frame("widget", {1000, 800, 300, 60});
    }
    // Scheduled starts and measures use the app, the clock and the shell, so they are stopped
    // before the members are destroyed.
    ~TourTest() override { stop(app); }

    // The events that a window got since the last look.
    std::vector<std::pair<std::string, json::Json>> events(const std::string& label) {
        shell.run_posted();
        auto window = shell.window(label);
        std::vector<std::pair<std::string, json::Json>> out;
        if (!window) return out;
        for (const auto& [name, payload] : window->events) out.emplace_back(name, *json::parse(payload.text));
        // Stores the new total and takes back the old one: with 5 events of which 3 were seen, the
        // first 3 are dropped. The min keeps the erase in range if the window has fewer events
        // than were seen before.
        auto seen = std::exchange(seen_[label], window->events.size());
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(seen, out.size())));
        return out;
    }
    // Spends all the window's new events, not just the named ones, so a second call finds nothing
    // from the same batch. An event with a null payload is a result; no event is an empty
    // optional.
    std::optional<json::Json> last(const std::string& label, const std::string& name) {
        std::optional<json::Json> found;
        for (const auto& [event, payload] : events(label))
            if (event == name) found = payload;
        return found;
    }
    // Lays the buttons out 40 apart from x = 50, each 34 wide: the first has its centre at 67, the
    // second at 107.
    void measured(std::initializer_list<std::string> ids) {
        Targets targets;
        double x = 10;
        for (const auto& id : ids) targets[id] = {x += 40, 10, 34, 34};
        targets_measured(app, targets);
    }

    // The order of declaration counts: the home comes before anything that could save, the clock
    // before the app and the shell before the widget that takes it.
    testing::TempHome home;
    TestClock clock;
    App app{clock};
    shell::FakeShell shell;
    Agent& agent = app.manage<Agent>();
    widget::Widget& widget = app.manage<widget::Widget>(shell);
    log::Capture log;
    int after_tours = 0;
    std::map<std::string, std::size_t> seen_;
};

TEST_F(TourTest, PointsOnlyAtMeasuredButtonsAndEndsAfterTheLast) {
    start(app);
    EXPECT_TRUE(last("widget", "tour_measure"));
    measured({"record", "logo", "newreport"});
    auto first = last("tour", "tour_step");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["index"], 0);
    // Three buttons were measured but only two are steps: "newreport" has none.
    EXPECT_EQ((*first)["count"], 2);
    EXPECT_EQ((*first)["title"], "Dicter");
    // Saved as soon as the first step shows, whereas "tour_done" waits for the end.
    EXPECT_EQ(modes::saved_state("tour"), json::Json(true));
    EXPECT_TRUE(log.contains("guided tour started"));

    placed(app, 119);
    auto arrow = last("tour", "tour_arrow");
    ASSERT_TRUE(arrow);
    EXPECT_EQ(shell.window("tour")->frame.height, 119);
    EXPECT_TRUE(shell.window("tour")->visible);

    next(app);
    auto second = last("tour", "tour_step");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["title"], "Quorvel");
    EXPECT_EQ((*second)["last"], true);
    next(app);
    EXPECT_FALSE(running(app));
    EXPECT_EQ(modes::saved_state("tour_done"), json::Json(true));
    EXPECT_EQ(last("widget", "tour_focus"), json::Json());
    shell.run_posted();
    EXPECT_FALSE(shell.window("tour")->visible);
}

TEST_F(TourTest, TheBubbleStaysOnTheMonitorThatHoldsTheWidget) {
    // The button's centre, 2400 + 50 + 17 = 2467, lies far beyond the primary screen's right edge
    // at 1440, so limits taken from the wrong screen would show in x.
    shell.set_primary_screen(shell::Rect{0, 0, 1440, 900});
    shell.set_screen_of("widget", {1440, 0, 1920, 1080});
    shell.set_frame("widget", {2400, 980, 300, 60});
    start(app);
    measured({"record"});
    placed(app, 120);
    shell.run_posted();
    auto bubble = shell.window("tour")->frame;
    EXPECT_GE(bubble.x, 1440 + 8) << "not pushed back onto the primary monitor";
    EXPECT_LE(bubble.x + bubble.width, 1440 + 1920 - 8);
    EXPECT_EQ(bubble.y, 980 + 4 - 2 - 120) << "above the widget";
}

TEST_F(TourTest, TheBubbleKeepsOffTheDesktopsPanels) {
    shell.set_screen_of("widget", {0, 0, 1440, 900});
    // The work area decides, not the whole screen: above the widget the bubble would start at 150
    // + 4 - 2 - 120 = 32, over the panel that ends at 40. Sideways, 67 - 150 = -83 is pushed to
    // 68.
    shell.set_work_area_of("widget", {60, 40, 1380, 860});  // A panel along the top, a dock on the left.
    shell.set_frame("widget", {0, 150, 300, 60});
    start(app);
    measured({"chip"});
    placed(app, 120);
    auto arrow = last("tour", "tour_arrow");
    ASSERT_TRUE(arrow);
    EXPECT_EQ((*arrow)["below"], true) << "no room above the widget under the top panel";
    auto bubble = shell.window("tour")->frame;
    EXPECT_EQ(bubble.y, 150 + 60 - 4 + 2);
    EXPECT_EQ(bubble.x, 60 + 8) << "not under the dock";
}

TEST_F(TourTest, NothingToPointAtEndsTheTourWithoutSavingAndHandsOver) {
    // Even a tour that showed nothing has to pass on to the guide, or the setup would stop there.
    app.state<State>().then_configure = true;
    start(app);
    measured({"newreport"});
    EXPECT_FALSE(running(app));
    EXPECT_TRUE(log.contains("guided tour: no button to point at"));
    EXPECT_TRUE(modes::saved_state("tour").is_null());
    EXPECT_TRUE(modes::saved_state("tour_done").is_null());
    EXPECT_EQ(after_tours, 1);
}

TEST_F(TourTest, OnlyAClickOnTheRingedButtonMovesOnAndTheWidgetIsMeasuredAgainLater) {
    start(app);
    measured({"chip", "record"});
    // Spends the earlier events, so that the empty list below speaks of the wrong click alone.
    events("widget");
    clicked(app, "record");  // Not the ringed one.
    EXPECT_TRUE(events("widget").empty());
    auto clicked_at = clock.now();
    clicked(app, "chip");
    EXPECT_EQ(last("widget", "tour_focus"), json::Json());
    // The ring goes at once, but the new measure is asked for 500 ms after the click. The woken
    // sleeper posts that request from elsewhere, hence await_posted before the events are read.
    ASSERT_TRUE(clock.await_wake_at(clicked_at + 500ms));
    clock.advance(500ms);
    ASSERT_TRUE(shell.await_posted());
    EXPECT_TRUE(last("widget", "tour_measure"));
    measured({"chip", "record"});
    EXPECT_EQ((*last("tour", "tour_step"))["title"], "Dicter");
}

TEST_F(TourTest, AnOpenHistoryHidesTheBubbleAndItsClosingShowsTheSameStep) {
    start(app);
    measured({"chip", "record"});
    // Gives the tour a first layout to compare with; the next call changes it and opens the
    // history.
    widget_changed(app, "300x60:idle", false);
    events("widget");
    widget_changed(app, "300x400:idle", true);
    auto seen = events("widget");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<std::string, json::Json>{"tour_focus", json::Json()}));
    measured({"chip", "record"});
    EXPECT_EQ(last("widget", "tour_focus"), json::Json());  // Still covered.
    widget_changed(app, "300x60:idle", false);
    measured({"chip", "record"});
    EXPECT_EQ(last("widget", "tour_focus"), json::Json("chip"));
}

// A widget that grows moves its buttons too: the bubble waits for their new measure instead of pointing from the
// new frame at where the buttons stood in the old one.
TEST_F(TourTest, AWidgetThatChangedItsLayoutMovesTheBubbleOnlyOnceMeasuredAgain) {
    start(app);
    measured({"record"});
    placed(app, 120);
    // Records the present layout, so that the later "400x100:recording" counts as a change.
    widget_changed(app, "300x60:idle", false);
    shell.run_posted();
    const auto before = shell.window("tour")->frame;

    shell.set_frame("widget", {900, 760, 400, 100});
    widget_changed(app, "400x100:recording", false);
    widget_moved(app);
    shell.run_posted();
    EXPECT_EQ(shell.window("tour")->frame, before);

    Targets grown{{"record", {300, 30, 34, 34}}};
    targets_measured(app, grown);
    placed(app, 120);
    shell.run_posted();
    EXPECT_EQ(shell.window("tour")->frame.y, 760 + 4 - 2 - 120) << "not placed from the new measure";
    // The centre of the grown widget's button on the screen, 900 + 300 + 17 = 1217, seen from the
    // bubble's left edge.
    EXPECT_EQ((*last("tour", "tour_arrow"))["arrowX"], 900 + 300 + 17 - shell.window("tour")->frame.x);
}

TEST_F(TourTest, AHeldWidgetStartsNoTourAndASkipWithoutTourSavesNothing) {
    widget.held = true;
    start(app);
    EXPECT_FALSE(running(app));
    app.state<State>().then_configure = true;
    // No tour ran, so none is saved as done, yet the hand-over still takes place.
    finish(app);
    EXPECT_TRUE(modes::saved_state("tour_done").is_null());
    EXPECT_EQ(after_tours, 1);
}

// The setup asks for the tour as the agent quits, while the quit waits for a tour start still closing the history:
// that second start is asked to stop at once, instead of waking after the agent has gone to start a tour in it.
TEST_F(TourTest, AStartAskedForWhileTheStopWaitsIsAskedToStopAtOnce) {
    std::promise<void> release;
    std::atomic<int> closings = 0;
    app.state<State>().hooks.close_history = [&closings, released = release.get_future().share()](App&) {
        // Only the first closing blocks. Were the second start to run, it would pass straight
        // through and raise the count to 2, which the last check would catch.
        if (++closings == 1) released.wait();
    };
    auto asked = clock.now();
    start_soon(app);
    ASSERT_TRUE(clock.await_wake_at(asked + 700ms));
    clock.advance(700ms);
    ASSERT_TRUE(testing::eventually([&] { return closings == 1; }));
    std::thread stopping([this] { stop(app); });
    // Lets the stop reach its wait: a stop slower than this would hide a fault here, never make a sound stop fail.
    std::this_thread::sleep_for(100ms);
    // Asked for before the release, while the first start still keeps the stop waiting.
    start_soon(app);
    release.set_value();
    stopping.join();
    EXPECT_EQ(clock.waiters(), 0);  // The second start sleeps no more on the clock.
    EXPECT_EQ(closings, 1);
}

}  // namespace
}  // namespace quorvel::tour
