// The first-run checklist as the setup page polls it: what it asks of the system, and how often.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "app/autostart/autostart.hpp"
#include "app/location/location.hpp"
#include "app/modes/saved_state.hpp"
#include "app/setup/setup.hpp"
#include "app/tour/tour.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/agent_fixture.hpp"
#include "app/wiring/seams.hpp"
#include "app/wiring/startup.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "desktop/desktop_entry.hpp"
#include "desktop/permissions.hpp"
#include "support/eventually.hpp"

namespace quorvel::setup {
namespace {

using namespace std::chrono_literals;

class ChecklistTest : public testing::AgentTest {
protected:
    ChecklistTest() {
        EXPECT_TRUE(start());
        app.state<State>().probes.microphone = [this]() -> std::optional<std::string> {
            ++asked;
            return source.get();
        };
    }
    // A failed move is remembered for as long as the program runs: the next test's agent must not find it.
    ~ChecklistTest() override { location::clear_error(); }

    Check row_of(const std::string& id) {
        for (auto& row : status(app))
            if (row.id == id) return row;
        return {};
    }

    std::string microphone_row() {
        for (const auto& row : status(app))
            if (row.id == "microphone") return row.detail;
        return "no row";
    }

    Guarded<std::optional<std::string>> source{std::string("Micro USB")};
    std::atomic<int> asked = 0;
};

// The page asks every second or so, on the main thread: a slow sound server must not hold it at each look.
TEST_F(ChecklistTest, TheMicrophoneIsAskedOnceAFewSecondsAndBehindTheMainThread) {
    EXPECT_EQ(microphone_row(), "Autorisé · Micro USB");
    source.set(std::nullopt);  // Unplugged.
    clock.advance(4s);
    EXPECT_EQ(microphone_row(), "Autorisé · Micro USB");
    EXPECT_EQ(asked.load(), 1);

    clock.advance(1s);
    EXPECT_EQ(microphone_row(), "Autorisé · Micro USB") << "the last answer shows while the server is asked";
    ASSERT_TRUE(testing::eventually(
        [&] { return microphone_row() == "Aucun micro détecté. Branchez un micro ou un casque."; }));
    EXPECT_EQ(asked.load(), 2);
}

// « Activer » only ever turns the login item on. The start writes the item in the background, and that write may
// land between the row's look and the switch: here it lands from the hook that the switch asks first.
TEST_F(ChecklistTest, ActivatingTheLoginItemNeverTurnsItOff) {
    desktop::LoginItem item;
    ASSERT_TRUE(testing::eventually([&] { return item.enabled().value_or(false); })) << "the start's own write";
    ASSERT_TRUE(item.disable());
    app.state<autostart::State>().temporary_location = [item] {
        EXPECT_TRUE(item.enable("/usr/bin/true"));
        return false;
    };
    act(app, "autostart");
    EXPECT_TRUE(item.enabled().value_or(false));
    EXPECT_EQ(modes::saved_state("autostart"), json::Json(true));
}

// This test program sits in no bundle, so a move fails as a move that cannot copy does.
TEST_F(ChecklistTest, AFailedMoveShowsItsMessageUntilTheDoctorOpensTheFolderToDragItThere) {
    std::vector<std::string> opened, addresses;
    app.state<State>().hooks.open_folder = [&](const std::filesystem::path& folder) {
        opened.push_back(folder.string());
    };
    app.state<State>().hooks.open_url = [&](const std::string& url) { addresses.push_back(url); };
    act(app, "location");
    ASSERT_TRUE(testing::eventually([&] { return location::last_error().has_value(); }));
    EXPECT_EQ(row_of("location"),
              (Check{"location", "Emplacement", CheckState::todo,
                     "Le déplacement a échoué (Quorvel Agent n'est pas dans un paquet .app.). Faites glisser Quorvel "
                     "Agent dans Applications vous-même.",
                     "Ouvrir le dossier Applications"}));
    EXPECT_FALSE(finish(app));
    EXPECT_TRUE(opened.empty());

    act(app, "location");
    const auto applications =
        ::access("/Applications", W_OK) == 0 ? std::filesystem::path("/Applications") : home.path() / "Applications";
    EXPECT_EQ(opened, std::vector{applications.string()});
    EXPECT_TRUE(addresses.empty()) << "a folder is no web address: the browser's opener refuses it";
    EXPECT_EQ(row_of("location"),
              (Check{"location", "Emplacement", CheckState::ok, "Installé dans Applications", std::nullopt}));
}

// The copy of the bundle takes seconds: it runs behind the window, whose row says so meanwhile and offers no
// second move, then shows how the move ended.
TEST_F(ChecklistTest, TheMoveCopiesBehindTheWindowThenShowsHowItEnded) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> moves = 0;
    app.state<State>().move = [&, released](App& moved) {
        ++moves;
        (void)released.wait_for(5s);  // Long enough for the looks below, should the window wait for the copy.
        return location::move_to_applications(moved);
    };
    act(app, "location");
    ASSERT_TRUE(testing::eventually([&] { return moves == 1; }));
    EXPECT_EQ(row_of("location"), (Check{"location", "Emplacement", CheckState::todo,
                                         "Déplacement dans Applications en cours…", std::nullopt}));
    act(app, "location");
    release.set_value();
    ASSERT_TRUE(testing::eventually([&] { return row_of("location").action == "Ouvrir le dossier Applications"; }));
    EXPECT_EQ(row_of("location").detail,
              "Le déplacement a échoué (Quorvel Agent n'est pas dans un paquet .app.). Faites glisser Quorvel Agent "
              "dans Applications vous-même.");
    EXPECT_EQ(moves, 1) << "a second press started a second copy";
}

// A right holds here once its facility answers, and the platform keeps each answer a few seconds: the row's button
// looks again at once, so that the doctor who has just started the missing service sees the row ticked.
TEST(ChecklistRights, ARowsButtonLooksAgainOnceTheFacilityAnswers) {
    for (std::string id : {"accessibility", "screen"}) {
        testing::TempFolder home;
        testing::OwnHome own_home{home.path()};
        TestClock clock;
        shell::FakeShell shell;
        auto context = testing::test_context();
        std::atomic<bool> answers = false;
        auto facility = [&answers] { return answers.load(); };
        auto permissions =
            std::make_shared<desktop::Permissions>(desktop::Facilities{facility, facility, facility}, clock);
        App app{clock};
        (void)wiring::assemble(app, {shell, nullptr, context, {}, nullptr, permissions});
        app.state<wiring::Seams>().trusted = [permissions] { return permissions->is_trusted(false); };
        auto state_of_row = [&] {
            for (const auto& row : status(app))
                if (row.id == id) return row.state;
            return CheckState::optional;
        };

        EXPECT_EQ(state_of_row(), CheckState::todo) << id;
        answers = true;
        EXPECT_EQ(state_of_row(), CheckState::todo) << id << ": the answer kept from the last look";
        act(app, id);
        EXPECT_EQ(state_of_row(), CheckState::ok) << id;
        wiring::stop(app);
    }
}

// A first run from a settled place: the window comes 0.8 s after start-up while the widget stays back, and a finish
// with every row done records it, closes the window, brings the widget back and leads into the tour.
class FirstRunTest : public testing::AgentTest {
protected:
    FirstRunTest() {
        EXPECT_TRUE(files::write_atomic(home.path() / ".config/QuorvelAgent/state.json", "{}"));
        const auto started = clock.now();
        EXPECT_TRUE(start());
        scheduled = clock.await_wake_at(started + 800ms);
        auto& probes = app.state<State>().probes;
        probes.microphone = [] { return std::optional<std::string>("Micro USB"); };
        probes.accessibility = probes.screen_capture = probes.browser_linked = [] { return true; };
        app.state<State>().hooks.ehr_progress = [this](App&) { return progress.get(); };
    }

    void window_comes() {
        clock.advance(800ms);
        ASSERT_TRUE(testing::eventually([&] {
            shell.run_posted();
            return shell.has_window(std::string(window_label));
        }));
    }
    bool all_done() {
        for (const auto& row : status(app))
            if (row.state == CheckState::todo) return false;
        return true;
    }
    bool held() const { return app.state<widget::Widget>().held; }

    bool scheduled = false;
    Guarded<EhrProgress> progress;
    log::Capture log;
};

TEST_F(FirstRunTest, AFinishedChecklistIsRecordedAndLeadsFromTheWindowIntoTheTour) {
    ASSERT_TRUE(scheduled);
    EXPECT_TRUE(held());
    EXPECT_FALSE(shell.has_window(std::string(window_label)));
    ASSERT_NO_FATAL_FAILURE(window_comes());
    EXPECT_TRUE(log.contains("setup window opened"));
    // Start-up turns the login item on behind the main thread.
    ASSERT_TRUE(testing::eventually([&] { return all_done(); }));

    progress.set({.mapping_done = true});
    const auto finished = clock.now();
    EXPECT_FALSE(finish(app)) << "the page learns of the finish when its window closes";
    EXPECT_EQ(modes::saved_state("welcome"), json::Json(true));
    EXPECT_EQ(saved_dpi_setup(), DpiSetup::done);
    EXPECT_FALSE(shell.has_window(std::string(window_label)));
    EXPECT_FALSE(held());
    ASSERT_TRUE(clock.await_wake_at(finished + 700ms));
    clock.advance(700ms);
    EXPECT_TRUE(testing::eventually([&] { return tour::running(app); }));
}

TEST_F(FirstRunTest, AFinishWithARowToDoChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(window_comes());
    app.state<State>().probes.accessibility = [] { return false; };
    EXPECT_FALSE(finish(app));
    EXPECT_TRUE(modes::saved_state("welcome").is_null());
    EXPECT_TRUE(shell.has_window(std::string(window_label)));
    EXPECT_TRUE(held());
    EXPECT_FALSE(app.state<State>().tour_on_close.load());
}

// The doctor closes the window with its own button: the widget comes back, and no tour is asked for.
TEST_F(FirstRunTest, TheWindowsOwnCloseBringsTheWidgetBackWithoutATour) {
    ASSERT_NO_FATAL_FAILURE(window_comes());
    shell.send_window_event(std::string(window_label), shell::Closed{});
    EXPECT_FALSE(held());
    EXPECT_TRUE(modes::saved_state("welcome").is_null());
    EXPECT_FALSE(tour::running(app));
    EXPECT_FALSE(app.state<State>().tour_on_close.load());
}

}  // namespace
}  // namespace quorvel::setup
