#include "app/update/update.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stop_token>
#include <thread>

#include "app/app.hpp"
#include "app/modes/saved_state.hpp"
#include "app/state/agent.hpp"
#include "app/temp_home.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/eventually.hpp"
#include "support/stop_request.hpp"

namespace quorvel::update {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// An updater whose answers the test sets, and that counts what it was asked.
struct FakeUpdater {
    Guarded<Result<std::optional<Update>, std::string>> found{std::optional<Update>()};
    Guarded<Result<void, std::string>> installed{Result<void, std::string>()};
    std::atomic<int> checks = 0, downloads = 0, installs = 0, restarts = 0, discards = 0;
    Guarded<std::optional<json::Json>> marker_at_install;
    std::atomic<bool> jobs = false;                  // A report job writes in the background.
    std::function<void()> while_installing = [] {};  // What the doctor does while the bundle is unpacked.
    // What the next checks do on their task before they answer, one each, in the order of the checks.
    Guarded<std::deque<std::function<void(std::stop_token)>>> before_answers;

    Hooks hooks() {
        Hooks hooks;
        hooks.obtain = [this]() -> Result<Plugin, std::string> {
            return Plugin{[this](std::stop_token stop) {
                              ++checks;
                              auto before = before_answers.with([](auto& all) {
                                  std::function<void(std::stop_token)> first;
                                  if (!all.empty()) first = std::move(all.front()), all.pop_front();
                                  return first;
                              });
                              if (before) before(stop);
                              return found.get();
                          },
                          [this](const Update& update, std::stop_token) -> Result<std::string, std::string> {
                              ++downloads;
                              return "paquet " + update.version;
                          },
                          [this](const Update&, std::string_view package) {
                              EXPECT_EQ(package, "paquet 0.2.0");
                              marker_at_install.set(modes::saved_state("updatedFrom"));
                              ++installs;
                              while_installing();
                              return installed.get();
                          }};
        };
        hooks.restart = [this] { ++restarts; };
        hooks.discard_set_aside = [this] { ++discards; };
        hooks.jobs_running = [this] { return jobs.load(); };
        return hooks;
    }
};

class UpdateTest : public ::testing::Test {
protected:
    UpdateTest() { install_state(app, updater.hooks(), "0.1.0"); }
    ~UpdateTest() override { stop(app); }

    widget::Phase phase() { return agent.phase.get().phase; }
    void newer_exists() { updater.found.set(std::optional<Update>(Update{"0.2.0", "https://x/p", "sig"})); }

    testing::TempHome home;
    TestClock clock;
    App app{clock};
    shell::FakeShell shell;
    Agent& agent = app.manage<Agent>();
    widget::Widget& widget = app.manage<widget::Widget>(shell);
    FakeUpdater updater;
    log::Capture log;
};

TEST_F(UpdateTest, TheFirstStartOnANewVersionAnnouncesItOnce) {
    modes::save_state("updatedFrom", "0.0.9");
    auto started = clock.now();
    start(app);
    EXPECT_TRUE(modes::saved_state("updatedFrom").is_null());
    EXPECT_TRUE(log.contains("update: 0.0.9 → 0.1.0"));
    ASSERT_TRUE(clock.await_wake_at(started + 2s));
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Done{"Quorvel Agent est à jour (0.1.0)"}); }));
    ASSERT_TRUE(clock.await_wake_at(started + 8s));
    clock.advance(6s);
    ASSERT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Idle{}); }));
}

// The announcement takes down its own card only: a confirmation shown over it has its own moment.
TEST_F(UpdateTest, TheAnnouncementsEndLeavesAConfirmationShownSinceOnShow) {
    modes::save_state("updatedFrom", "0.0.9");
    auto started = clock.now();
    start(app);
    ASSERT_TRUE(clock.await_wake_at(started + 2s));
    clock.advance(2s);
    ASSERT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Done{"Quorvel Agent est à jour (0.1.0)"}); }));
    widget::set_phase(app, widget::Done{"Inséré · Mousepad"});
    ASSERT_TRUE(clock.await_wake_at(started + 8s));
    clock.advance(6s);
    auto announced = [&] { return app.state<State>().tasks.running() == 1; };  // The schedule only.
    ASSERT_TRUE(eventually(announced));
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Inséré · Mousepad"}));
}

TEST_F(UpdateTest, AMarkerOfTheRunningVersionIsClearedSilently) {
    modes::save_state("updatedFrom", "0.1.0");
    start(app);
    EXPECT_TRUE(modes::saved_state("updatedFrom").is_null());
    EXPECT_FALSE(log.contains("→"));
}

TEST_F(UpdateTest, OnlyARequestedCheckTellsThatNothingIsNewerOrThatItFailed) {
    check(app, false);
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    EXPECT_TRUE(log.contains("update: up to date"));
    check(app, true);
    EXPECT_EQ(phase(), widget::Phase(widget::Notice{"Quorvel Agent est à jour"}));

    widget::set_phase(app, widget::Idle{});
    updater.found.set(fail(std::string("HTTP 500")));
    check(app, false);
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    EXPECT_TRUE(log.contains("update check: HTTP 500"));
    check(app, true);
    EXPECT_EQ(phase(), widget::Phase(widget::Notice{"Mise à jour : vérification impossible"}));

    widget::set_phase(app, widget::Recording{clock.now()});  // A requested check while dictating says nothing.
    check(app, true);
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
}

TEST_F(UpdateTest, ADownloadedUpdateIsOfferedAndNotDownloadedAgain) {
    newer_exists();
    check(app, false);
    EXPECT_EQ(ready(app), "0.2.0");
    EXPECT_EQ(phase(), widget::Phase(widget::Offer{"Mise à jour 0.2.0 disponible",
                                                   "Quorvel Agent redémarre en quelques secondes ; vos dossiers et "
                                                   "réglages sont gardés."}));
    EXPECT_EQ(agent.phase.get().action, (widget::CardAction{"update-install", "Installer"}));
    widget::set_phase(app, widget::Idle{});  // "Plus tard".
    check(app, false);
    EXPECT_EQ(updater.downloads, 1);
    EXPECT_TRUE(std::holds_alternative<widget::Offer>(phase()));
    EXPECT_EQ(ready(app), "0.2.0");
}

// The offer's button belongs to the offer: a card that takes the widget as the offer shows keeps its own.
TEST_F(UpdateTest, TheOffersButtonNeverLandsOnTheCardThatReplacedIt) {
    const widget::Failed kept{"Le texte n'a pas pu être collé.", "Compte rendu de consultation"};
    const widget::CardAction allow{"accessibility", "Autoriser"};
    std::atomic<bool> replaced = false;
    shell.on_post([&] {  // The offer has just been shown: its refresh is on the way.
        if (replaced.exchange(true)) return;
        widget::set_phase_with(app, kept, [&](widget::Card& card) { card.action = allow; });
    });
    newer_exists();
    check(app, false);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(phase(), widget::Phase(kept));
    EXPECT_EQ(agent.phase.get().action, allow);
    EXPECT_EQ(ready(app), "0.2.0") << "the menu still offers the update";
}

TEST_F(UpdateTest, InstallsAfterThreeSecondsAndRestarts) {
    newer_exists();
    check(app, false);
    auto asked = clock.now();
    install(app);
    install(app);  // A second choice finds nothing waiting.
    EXPECT_EQ(phase(), widget::Phase(widget::Loading{"Mise à jour en cours…"}));
    EXPECT_EQ(ready(app), std::nullopt);
    ASSERT_TRUE(clock.await_wake_at(asked + 3s));
    clock.advance(3s);
    ASSERT_TRUE(eventually([&] { return updater.restarts == 1; }));
    EXPECT_EQ(updater.installs, 1);
    EXPECT_EQ(updater.marker_at_install.get(), json::Json("0.1.0"));
}

TEST_F(UpdateTest, ADictationStartedMeanwhilePutsTheInstallOff) {
    newer_exists();
    check(app, false);
    auto asked = clock.now();
    install(app);
    widget::set_phase(app, widget::Recording{clock.now()});
    ASSERT_TRUE(clock.await_wake_at(asked + 3s));
    clock.advance(3s);
    ASSERT_TRUE(eventually([&] { return ready(app) == "0.2.0"; })) << "the update goes back to wait";
    EXPECT_TRUE(log.contains("update: install put off (the widget is busy)"));
    EXPECT_EQ(updater.installs, 0);
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));

    auto lines = log.lines().size();
    install(app);  // Busy: the update goes back to wait, silently.
    EXPECT_EQ(ready(app), "0.2.0");
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
}

TEST_F(UpdateTest, AFailedInstallShowsItsCardOverItsOwnOnlyAndKeepsNothing) {
    auto failures = [&] {
        std::size_t count = 0;
        for (const auto& line : log.lines()) count += line.message == "update install: signature invalide";
        return count;
    };
    for (bool take_meanwhile : {false, true}) {
        const auto failed_before = failures();
        SCOPED_TRACE(take_meanwhile ? "a take started while the bundle was unpacked" : "nothing else");
        widget::set_phase(app, widget::Idle{});
        newer_exists();
        updater.installed.set(fail(std::string("signature invalide")));
        updater.while_installing = [&] {
            if (take_meanwhile) widget::set_phase(app, widget::Recording{clock.now()});
        };
        check(app, false);
        auto asked = clock.now();
        install(app);
        ASSERT_TRUE(clock.await_wake_at(asked + 3s));
        clock.advance(3s);
        ASSERT_TRUE(eventually([&] { return failures() == failed_before + 1; }));
        stop(app);  // The install thread has ended: what it did to the widget is done.
        if (take_meanwhile)
            EXPECT_TRUE(std::holds_alternative<widget::Recording>(phase()));
        else
            EXPECT_EQ(phase(),
                      widget::Phase(widget::Failed{"Mise à jour impossible. Réessayez plus tard.", std::nullopt}));
        EXPECT_TRUE(modes::saved_state("updatedFrom").is_null());
        EXPECT_EQ(ready(app), std::nullopt);
        EXPECT_EQ(updater.restarts, 0);
    }
}

// A report job writes behind a free widget; the restart would end it.
TEST_F(UpdateTest, ARunningReportJobPutsTheInstallAndTheRestartOffAndClearsTheUpdatesCard) {
    newer_exists();
    check(app, false);
    updater.jobs = true;
    install(app);
    EXPECT_TRUE(std::holds_alternative<widget::Offer>(phase())) << "the job counts before the card shows";
    EXPECT_EQ(ready(app), "0.2.0");

    updater.jobs = false;
    auto asked = clock.now();
    install(app);
    updater.jobs = true;  // The job started during the three seconds.
    ASSERT_TRUE(clock.await_wake_at(asked + 3s));
    clock.advance(3s);
    ASSERT_TRUE(eventually([&] { return ready(app) == "0.2.0"; }));
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    EXPECT_EQ(updater.installs, 0);

    updater.jobs = false;
    updater.while_installing = [&] { updater.jobs = true; };  // ... and now while the bundle was unpacked.
    asked = clock.now();
    install(app);
    ASSERT_TRUE(clock.await_wake_at(asked + 3s));
    clock.advance(3s);
    ASSERT_TRUE(eventually([&] { return log.contains("update: installed, restart put off (the widget is busy)"); }));
    stop(app);  // The line comes before the card goes: once the thread has ended, the widget is what it left.
    EXPECT_EQ(updater.installs, 1);
    EXPECT_EQ(updater.restarts, 0);
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    EXPECT_EQ(modes::saved_state("updatedFrom"), json::Json("0.1.0")) << "the next launch announces it";
}

// A quit asked for while the bundle is replaced ends the agent: the new version waits for the next launch.
TEST_F(UpdateTest, AQuitDuringTheInstallIsNotTurnedIntoARestart) {
    newer_exists();
    check(app, false);
    updater.while_installing = [&] { app.state<State>().tasks.request_stop(); };
    auto asked = clock.now();
    install(app);
    ASSERT_TRUE(clock.await_wake_at(asked + 3s));
    clock.advance(3s);
    ASSERT_TRUE(eventually([&] { return log.contains("update: installed, restart put off (the agent quits)"); }));
    stop(app);
    EXPECT_EQ(updater.installs, 1);
    EXPECT_EQ(updater.restarts, 0);
    EXPECT_EQ(modes::saved_state("updatedFrom"), json::Json("0.1.0")) << "the next launch announces it";
}

TEST_F(UpdateTest, TheScheduleChecksAfterHalfAMinuteThenEverySixHours) {
    auto started = clock.now();
    start(app);
    ASSERT_TRUE(clock.await_wake_at(started + 30s));
    EXPECT_EQ(updater.checks, 0);
    clock.advance(30s);
    ASSERT_TRUE(clock.await_wake_at(started + 30s + 6h));
    EXPECT_EQ(updater.checks, 1);
    clock.advance(6h);
    ASSERT_TRUE(clock.await_wake_at(started + 30s + 12h));
    EXPECT_EQ(updater.checks, 2);
}

// The run before went on from the bundle that its update set aside; it has ended once this one starts, and the
// copy goes at once, not half a minute later with the first check.
// A check the doctor asks for from the menu as the agent quits, while the quit waits for a check already on the
// server, is asked to stop at once: it neither holds the quit for its whole download nor outlives the agent.
TEST_F(UpdateTest, ACheckAskedForWhileTheStopWaitsIsAskedToStopAtOnce) {
    auto keep = [this](std::function<void(std::stop_token)> work) {
        updater.before_answers.with([&](auto& all) { all.push_back(std::move(work)); });
        check_now(app);
    };
    EXPECT_TRUE(testing::asked_at_once_while_the_stop_waits(keep, [this] { stop(app); }));
}

TEST_F(UpdateTest, AStartDiscardsTheBundleThatTheRunBeforeRanFrom) {
    auto started = clock.now();
    start(app);
    ASSERT_TRUE(clock.await_wake_at(started + 30s));
    EXPECT_EQ(updater.discards, 1);
    EXPECT_EQ(updater.checks, 0);
}

}  // namespace
}  // namespace quorvel::update
