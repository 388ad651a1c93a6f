// The setup window's EHR page: its rows, its beginning beside the widget, its finish, skip and « Plus tard », as
// the page and the EHR guide reach them through a whole agent.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/modes/saved_state.hpp"
#include "app/setup/setup.hpp"
#include "app/temp_home.hpp"
#include "app/tour/tour.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "support/eventually.hpp"

namespace quorvel::setup {
namespace {

using namespace std::chrono_literals;
using S = CheckState;

// Reduces rows to their states in row order; comparing whole lists then catches a missing or extra
// row as well as a wrong state.
std::vector<S> states(const std::vector<Check>& rows) {
    std::vector<S> out;
    for (const auto& row : rows) out.push_back(row.state);
    return out;
}

TEST(DpiSetupSaved, ReadsTheSavedTextAndNothingElse) {
    testing::TempHome home;
    struct Case {
        json::Json saved;
        // "started" reads as pending too. The match is exact: "Done" with a capital gives no
        // value, and neither do a boolean or null, so an unknown text never passes for a real
        // state.
        std::optional<DpiSetup> read;
    } cases[] = {{"pending", DpiSetup::pending}, {"started", DpiSetup::pending}, {"skipped", DpiSetup::skipped},
                 {"done", DpiSetup::done},       {"Done", std::nullopt},         {true, std::nullopt},
                 {nullptr, std::nullopt}};
    for (const auto& test : cases) {
        modes::save_state("dpi_setup", test.saved);
        EXPECT_EQ(saved_dpi_setup(), test.read) << test.saved.dump();
    }
}

TEST(DpiSetupStart, OnlyTheFirstBeginningStartsTheTourOrTheGuide) {
    struct Case {
        bool begun_before, tour_done, mapping_done;
        // The cases read as a priority. A page begun before starts nothing, whatever else is true;
        // otherwise an unfinished tour comes first, even with a mapping (false, false, true gives
        // tour); only after the tour does the mapping choose between the guide and nothing.
        Page2Start start;
    } cases[] = {
        {false, false, false, Page2Start::tour},     {false, false, true, Page2Start::tour},
        {false, true, false, Page2Start::configure}, {false, true, true, Page2Start::nothing},
        {true, false, false, Page2Start::nothing},   {true, true, false, Page2Start::nothing},
    };
    for (const auto& test : cases)
        EXPECT_EQ(name_of(decide_start(test.begun_before, test.tour_done, test.mapping_done)), name_of(test.start))
            << test.begun_before << test.tour_done << test.mapping_done;
}

TEST(DpiSetupRows, FollowTheFactsAndOnlyTheTourIsOptional) {
    struct Case {
        std::string name;
        // The facts are given by position: tour done, EHR seen, mapping done, insertion made. In
        // the last case the EHR was not seen, yet its row is ok because the mapping stands for it.
        DpiFacts facts;
        std::vector<S> states;
    } cases[] = {
        {"nothing yet", {}, {S::optional, S::todo, S::todo, S::todo, S::todo}},
        {"tour done, EHR seen", {true, true, false, false}, {S::ok, S::ok, S::todo, S::todo, S::todo}},
        {"a mapping ticks the EHR, the case and its deletion",
         {false, false, true, false},
         {S::optional, S::ok, S::ok, S::ok, S::todo}},
        {"an insertion counts only with a mapping",
         {false, true, false, true},
         {S::optional, S::ok, S::todo, S::todo, S::todo}},
        {"everything", {true, false, true, true}, {S::ok, S::ok, S::ok, S::ok, S::ok}},
    };
    for (const auto& test : cases) EXPECT_EQ(states(dpi_rows(test.facts)), test.states) << test.name;

    // With no facts at all, no row may offer an action. The order of the ids matters as well:
    // tests below take the EHR row as index 1 and the insertion row as index 4.
    auto rows = dpi_rows({});
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        ids.push_back(row.id);
        EXPECT_FALSE(row.action) << row.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"tour", "ehr", "case", "delete", "insert"}));
    EXPECT_EQ(rows[4].detail,
              "Dans une vraie consultation, cliquez sur « Insérer » : Quorvel remplit vos cases. Un souci ? Écrivez à "
              "support@quorvel.example.");
    EXPECT_EQ(dpi_rows({.tour_done = true}).front().detail, "Visite terminée.");
}

TEST(DpiSetupPlacement, TakesTheSideThatTheWidgetLeavesFree) {
    const shell::Rect monitor{0, 0, 900, 700};
    struct Case {
        std::string name;
        shell::Rect monitor;
        std::optional<shell::Rect> widget;
        // The full frame is 420 by 640, 16 from the monitor's edges. A widget centred at 100 + 150
        // = 250 lies left of the middle, 450, so the page goes right: 900 - 16 - 420 = 464. A
        // centre of exactly 450, or no widget, puts it on the left. On the small monitor the size
        // shrinks to 400 - 32 = 368 by 500 - 32 = 468.
        shell::Rect frame;
    } cases[] = {
        {"widget on the left half", monitor, shell::Rect{100, 600, 300, 60}, {464, 16, 420, 640}},
        {"widget on the right half", monitor, shell::Rect{500, 600, 300, 60}, {16, 16, 420, 640}},
        {"widget exactly centred", monitor, shell::Rect{300, 600, 300, 60}, {16, 16, 420, 640}},
        {"widget not known", monitor, std::nullopt, {16, 16, 420, 640}},
        {"a small monitor", {0, 0, 400, 500}, std::nullopt, {16, 16, 368, 468}},
        {"a second monitor right of the widget's",
         {1920, 0, 900, 700},
         shell::Rect{1500, 900, 300, 60},
         {2384, 16, 420, 640}},
    };
    // For the second monitor the two rectangles share one desktop: the widget's centre, 1650, is
    // left of the monitor's middle, 2370, so the page stands at 1920 + 900 - 16 - 420 = 2384.
    for (const auto& test : cases) EXPECT_EQ(page2_frame(test.monitor, test.widget), test.frame) << test.name;
}

// A doctor at the EHR page of the setup window, with the EHR guide's answers in the test's hands.
class DpiSetupTest : public testing::AgentTest {
protected:
    // The saved state is written before start(), which reads it. The hooks are replaced before the
    // window opens, so that the page meets the test's answers from its first request.
    DpiSetupTest() {
        // Setup is not finished: start-up holds the widget back and schedules the window.
        EXPECT_TRUE(files::write_atomic(home.path() / ".config/QuorvelAgent/state.json", R"({"dpi_setup":"pending"})"));
        EXPECT_TRUE(start());
        auto& hooks = app.state<State>().hooks;
        hooks.ehr_progress = [this](App&) { return progress.get(); };
        hooks.ehr_after_tour = [this](App&) { ++after_tours; };
        hooks.drop_ehr_invite = [this](App&) { ++dropped_invites; };
        open(app);
    }

    json::Json command(const std::string& name) { return testing::value(call(name, json::Json::object(), "setup")); }
    // Asking for the status is more than a read: the page's poll is also what records an EHR
    // screen in front and asks for attention. Each call here therefore counts as one poll.
    std::vector<std::string> row_states() {
        std::vector<std::string> out;
        for (const auto& row : command("dpi_setup_status"))
            out.push_back(row["id"].get<std::string>() + ":" + row["state"].get<std::string>());
        return out;
    }
    bool held() const { return app.state<widget::Widget>().held; }
    bool window_open() const { return shell.has_window("setup"); }
    // The tour begins 0.7 s after it was asked for.
    bool tour_starts_after(TimePoint asked) {
        if (!clock.await_wake_at(asked + 700ms)) return false;
        clock.advance(700ms);
        return testing::eventually([&] { return tour::running(app); });
    }

    Guarded<EhrProgress> progress;
    // Atomic because a scheduled hand-over raises the count while the test polls it.
    std::atomic<int> after_tours = 0, dropped_invites = 0;
    // As a member it exists before the constructor's body runs, so it also holds the lines logged
    // during start-up.
    log::Capture log;
};

TEST_F(DpiSetupTest, WithoutAPendingPageBeginningChangesNothing) {
    // Null replaces the fixture's pending state with no state at all, which must leave the widget
    // held back and the window where it was.
    modes::save_state("dpi_setup", nullptr);
    auto frame = shell.frame("setup");
    command("dpi_setup_begin");
    EXPECT_TRUE(held());
    EXPECT_EQ(shell.frame("setup"), frame);
    EXPECT_FALSE(log.contains("setup page 2"));
}

TEST_F(DpiSetupTest, BeginningMovesBesideTheWidgetShowsItAndStartsTheTourOnce) {
    shell.set_screen_of("setup", {1920, 0, 900, 700});  // The widget's centre lies left of this monitor's.
    const auto asked = clock.now();
    command("dpi_setup_begin");
    // Same numbers as the second monitor in the placement test.
    EXPECT_EQ(shell.frame("setup"), (shell::Rect{2384, 16, 420, 640}));
    // The hold is lifted within the command itself, but the widget is shown by posted work, so its
    // visibility can be checked only after run_posted.
    EXPECT_FALSE(held());
    shell.run_posted();
    EXPECT_TRUE(shell.window("widget")->visible);
    EXPECT_TRUE(log.contains("setup page 2: Tour"));
    // This flag makes the end of the tour hand over to the EHR guide.
    EXPECT_TRUE(app.state<tour::State>().then_configure.load());
    EXPECT_TRUE(tour_starts_after(asked));

    // The page has begun by now, so a repeated beginning, such as a reloaded page would send,
    // decides on nothing.
    command("dpi_setup_begin");
    EXPECT_TRUE(log.contains("setup page 2: Nothing"));
}

TEST_F(DpiSetupTest, AfterTheTourBeginningHandsOverToTheGuideUnlessAMappingExists) {
    modes::save_state("tour_done", true);
    const auto asked = clock.now();
    command("dpi_setup_begin");
    EXPECT_TRUE(log.contains("setup page 2: Configure"));
    // Waiting for the sleeper first proves that the hand-over is scheduled; the zero count below
    // then shows that it has not run ahead of its delay.
    ASSERT_TRUE(clock.await_wake_at(asked + 700ms));
    EXPECT_EQ(after_tours.load(), 0);
    clock.advance(700ms);
    EXPECT_TRUE(testing::eventually([&] { return after_tours.load() == 1; }));
}

// The doctor begins the EHR page as the agent quits, while the quit waits for the bundle's copy: the hand-over to
// the guide that the page schedules is asked to stop at once, instead of waking after the agent has gone.
TEST_F(DpiSetupTest, AHandOverScheduledWhileTheStopWaitsIsAskedToStopAtOnce) {
    modes::save_state("tour_done", true);
    std::promise<void> release;
    std::atomic<int> moves = 0;
    // This replacement holds the move open until the test releases it, giving the stop something
    // to wait for. The shared future keeps the lambda copyable, and the count goes up before the
    // wait so that the test knows when the move is under way.
    app.state<State>().move = [&moves, released = release.get_future().share()](App&) -> Result<void, std::string> {
        ++moves;
        released.wait();
        return {};
    };
    // The move has to run on another thread: were it run here, the test would block before
    // reaching the release.
    act(app, "location");
    ASSERT_TRUE(testing::eventually([&] { return moves == 1; }));
    // The stop needs a thread of its own, since it returns only after the move that this thread
    // releases further down.
    std::thread stopping([this] { setup::stop(app); });
    // Lets the stop reach its wait: a stop slower than this would hide a fault here, never make a sound stop fail.
    std::this_thread::sleep_for(100ms);
    const auto asked = clock.now();
    // The beginning must fall between the start of the stop and the release; after the release the
    // stop could be over before the hand-over is scheduled.
    command("dpi_setup_begin");
    EXPECT_TRUE(log.contains("setup page 2: Configure"));
    release.set_value();
    stopping.join();
    // With a limit of 0 ms this looks once without waiting. The stop has been joined, so a sleeper
    // found now would be one it left behind.
    EXPECT_FALSE(clock.await_wake_at(asked + 700ms, 0ms)) << "the hand-over still sleeps";
    EXPECT_EQ(after_tours.load(), 0);
}

TEST_F(DpiSetupTest, AnEhrScreenSeenOnceStaysTickedAndTheDoneListAsksForAttentionOnce) {
    EXPECT_EQ(row_states(),
              (std::vector<std::string>{"tour:optional", "ehr:todo", "case:todo", "delete:todo", "insert:todo"}));
    progress.set({.ehr_in_front = true});
    // The poll has to come while the EHR is in front: it is what notes the sighting, and the next
    // line takes the fact away again.
    command("dpi_setup_status");
    progress.set({});
    EXPECT_EQ(row_states()[1], "ehr:ok");
    EXPECT_EQ(shell.window("setup")->attention_requests, 0);

    // The mapping ticks the EHR, case and deletion rows, and the insertion ticks the last. The
    // tour stays optional and does not hold the finished list back.
    progress.set({.ehr_in_front = false, .mapping_done = true});
    setup::on_mapped_insert(app);
    EXPECT_EQ(row_states()[4], "insert:ok");
    // A second poll of the complete list: the count must stay at 1, not rise with each poll.
    command("dpi_setup_status");
    EXPECT_EQ(shell.window("setup")->attention_requests, 1);
}

TEST_F(DpiSetupTest, FinishingWaitsForEveryRowButTheTourThenClosesWithoutATour) {
    // A refused finish answers false and leaves both the window and the saved state as they were.
    EXPECT_EQ(command("dpi_setup_finish"), false);
    EXPECT_TRUE(window_open());
    EXPECT_EQ(saved_dpi_setup(), DpiSetup::pending);

    progress.set({.mapping_done = true});
    on_mapped_insert(app);
    EXPECT_EQ(command("dpi_setup_finish"), true);
    EXPECT_FALSE(window_open());
    EXPECT_FALSE(held());
    EXPECT_EQ(saved_dpi_setup(), DpiSetup::done);
    EXPECT_TRUE(log.contains("setup page 2: terminée"));
    // Finishing must not leave a tour to be started by the closing window, although the tour row
    // was never ticked.
    EXPECT_FALSE(app.state<State>().tour_on_close.load());
}

TEST_F(DpiSetupTest, SkippingClosesLeavesTheGuideOutAndStillOffersTheTour) {
    // Set as if a beginning had chosen the tour; skipping must clear it, or the end of the tour
    // would still lead to the guide.
    app.state<tour::State>().then_configure.store(true);
    const auto asked = clock.now();
    command("dpi_setup_skip");
    EXPECT_EQ(saved_dpi_setup(), DpiSetup::skipped);
    EXPECT_TRUE(log.contains("setup page 2: passée"));
    EXPECT_FALSE(app.state<tour::State>().then_configure.load());
    EXPECT_EQ(dropped_invites.load(), 1);
    EXPECT_FALSE(window_open());
    EXPECT_TRUE(tour_starts_after(asked));
}

TEST_F(DpiSetupTest, PlusTardLeavesOnlyAPendingPage) {
    dpi_later(app);
    EXPECT_EQ(saved_dpi_setup(), DpiSetup::skipped);
    EXPECT_TRUE(log.contains("setup page 2: passée (« Plus tard »)"));
    EXPECT_FALSE(window_open());
    // Unlike the skip command, this way out leaves no tour to follow the closing.
    EXPECT_FALSE(app.state<State>().tour_on_close.load());

    // The first half closed the window, so it is opened again to show that a page already done
    // keeps both its window and its state.
    open(app);
    modes::save_state("dpi_setup", "done");
    dpi_later(app);
    EXPECT_TRUE(window_open());
    EXPECT_EQ(saved_dpi_setup(), DpiSetup::done);
}

TEST_F(DpiSetupTest, OpeningTheWindowAgainBringsTheSameOneForward) {
    ASSERT_TRUE(shell.window(std::string(window_label)));
    // The fixture's first open created the window without a request to bring it forward, so the 1
    // below comes from the second open alone.
    EXPECT_EQ(shell.window(std::string(window_label))->forward_requests, 0);
    shell.hide(std::string(window_label));  // As minimised: no longer on show.
    open(app);
    auto window = shell.window(std::string(window_label));
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->forward_requests, 1);
}

TEST_F(DpiSetupTest, TheFirstMappedInsertionIsNotedOncePerInstallation) {
    on_mapped_insert(app);
    on_mapped_insert(app);
    EXPECT_EQ(modes::saved_state("dpi_insert_ok"), json::Json(true));
    // Lines are counted one by one because contains() cannot tell one note from two.
    std::size_t noted = 0;
    for (const auto& line : log.lines())
        if (line.message == "setup page 2: premier « Insérer » par le mapping réussi") ++noted;
    EXPECT_EQ(noted, 1u);
}

TEST_F(DpiSetupTest, StatusRowsReachThePageInTheirDeclaredKeyOrder) {
    auto reply = call("dpi_setup_status", json::Json::object(), "setup");
    // The reply is checked as raw text, since looking values up by key would not notice a changed
    // order.
    const auto* text = std::get_if<shell::JsonText>(&reply);
    ASSERT_TRUE(text);
    // Cuts after the first closing brace, leaving the list's opening bracket and the first row.
    // This works because that row holds no nested object: its action is null.
    EXPECT_EQ(text->text.substr(0, text->text.find('}') + 1),
              R"([{"id":"tour","title":"Découvrir le widget","state":"optional","detail":"Facultatif. Suivez les )"
              R"(bulles au-dessus du widget : elles présentent chacun de ses boutons.","action":null})");
}

}  // namespace
}  // namespace quorvel::setup
