// The action buttons of an insertion card: the extension's update followed to its new version, and « Autoriser »
// waiting for the desktop to let the agent type. Each rewrites the same card and leaves its text for « Insérer ».
#include "app/widget/commands.hpp"
#include "bridge/bridge_file.hpp"
#include "flow_fixture.hpp"
#include "support/scripted_browser.hpp"

namespace quorvel::testing {
namespace {

using CardActionsTest = FlowTest;
using Update = web_bridge::ExtensionUpdate;

const std::string update_card = "L'extension est ancienne. Mettez à jour l'extension Quorvel, puis « Insérer ».";

TEST(ExtensionUpdateMessage, TellsWhatTheDoctorDoesNext) {
    struct Case {
        Update answer;
        bool seen;
        std::string start;
    };
    for (const auto& [answer, seen, start] : std::vector<Case>{
             {{Update::Updating{"2.1.0"}}, true, "Extension Quorvel mise à jour ✓ (2.1.0) Rechargez"},
             {{Update::Updating{}}, true, "Extension Quorvel mise à jour ✓ Rechargez"},
             {{Update::Updating{"2.1.0"}}, false, "La nouvelle version de l'extension Quorvel est en cours"},
             {{Update::UpToDate{}}, false, "L'extension Quorvel est déjà la plus récente."},
             {{Update::Throttled{}}, false, "Chrome a vérifié il y a peu"},
             {{Update::OldExtension{}}, false, "Chrome mettra l'extension Quorvel à jour automatiquement."},
             {{Update::Failed{"not linked"}}, false, "Chrome mettra l'extension Quorvel à jour automatiquement."},
         })
        EXPECT_TRUE(flow::extension_update_message(answer, seen).starts_with(start)) << start;
}

TEST_F(CardActionsTest, AnUpdatedExtensionShowsItsNewVersionOnTheSameCard) {
    std::atomic<int> version_reads{0};
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [&](const json::Json& request) {
        auto op = request.value("op", "");
        if (op == "updateCheck") return std::optional(json::Json{{"status", "update_available"}, {"version", "2.1.0"}});
        if (op == "version") return std::optional(json::Json{{"version", ++version_reads < 3 ? "2.0.0" : "2.1.0"}});
        return std::optional(json::Json::object());
    });
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
    flow::show_card_with(app, update_card, "Texte", std::nullopt, false);
    ASSERT_EQ(widget::card_action(app), (widget::CardAction{"extension-update", "Mettre à jour l'extension"}));
    auto revision = widget::revision(app);

    EXPECT_EQ(rejection(*shell.call("widget", "card_action", {{"id", "extension-update"}})), "");
    EXPECT_EQ(widget::card_message(app), "Mise à jour de l'extension Quorvel…");
    EXPECT_FALSE(widget::card_action(app));
    // The extension reads its old version once more, then the new one. Time moves a second at a time, each step
    // once the poll has read again, whatever else sleeps on the clock meanwhile.
    auto updated = [&] { return widget::card_message(app)->starts_with("Extension Quorvel mise à jour"); };
    for (int step = 0; step < 10 && !updated(); ++step) {
        int seen = version_reads;
        clock.advance(1s);
        (void)eventually([&] { return version_reads > seen || updated(); });
    }
    ASSERT_TRUE(eventually(updated));
    EXPECT_EQ(widget::card_message(app),
              "Extension Quorvel mise à jour ✓ (2.1.0) Rechargez la page du logiciel, puis « Insérer ».");
    EXPECT_EQ(widget::revision(app), revision);
    EXPECT_EQ(widget::pending_text(app), "Texte");
}

TEST_F(CardActionsTest, WithoutALinkedBrowserTheUpdateSaysChromeWillDoItItself) {
    flow::show_card_with(app, update_card, "Texte", std::nullopt, false);
    EXPECT_EQ(rejection(*shell.call("widget", "card_action", {{"id", "extension-update"}})), "");
    ASSERT_TRUE(
        eventually([&] { return widget::card_message(app)->starts_with("Chrome mettra l'extension Quorvel à jour"); }));
}

TEST_F(CardActionsTest, AllowWaitsForTheDesktopAndThenSaysSo) {
    desktop->allowed_now = false;
    desktop->report.set({.failure = flow::PasteReport::Failure::no_accessibility});
    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return widget::card_action(app).has_value(); }));
    EXPECT_EQ(widget::card_action(app), (widget::CardAction{"accessibility", "Autoriser"}));

    EXPECT_EQ(rejection(*shell.call("widget", "card_action", {{"id", "accessibility"}})), "");
    EXPECT_FALSE(widget::card_action(app));  // No button while the agent waits.
    auto asked_at = clock.now() + 700ms;
    ASSERT_TRUE(clock.await_wake_at(asked_at));
    clock.advance(700ms);  // Still not allowed: the watcher asks again later.
    ASSERT_TRUE(clock.await_wake_at(asked_at + 700ms));
    desktop->allowed_now = true;
    clock.advance(700ms);
    ASSERT_TRUE(eventually([&] { return widget::card_message(app)->starts_with("Autorisation accordée ✓"); }));
    EXPECT_EQ(widget::pending_text(app), "Texte");
}

// A card that replaced the one being watched keeps its own « Autoriser »: its press starts its own wait, even while
// the first card's watcher sleeps before it notices the change.
TEST_F(CardActionsTest, AllowOnACardThatReplacedTheWatchedOneIsNotIgnored) {
    desktop->allowed_now = false;
    desktop->report.set({.failure = flow::PasteReport::Failure::no_accessibility});
    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return widget::card_action(app).has_value(); }));
    EXPECT_EQ(rejection(*shell.call("widget", "card_action", {{"id", "accessibility"}})), "");
    ASSERT_TRUE(clock.await_wake_at(clock.now() + 700ms));
    clock.advance(350ms);  // Half-way through the first watcher's pause.

    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Suite"), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return widget::card_action(app).has_value(); }));
    EXPECT_EQ(rejection(*shell.call("widget", "card_action", {{"id", "accessibility"}})), "");
    EXPECT_FALSE(widget::card_action(app)) << "the press was ignored";
    ASSERT_TRUE(clock.await_wake_at(clock.now() + 700ms));
    desktop->allowed_now = true;
    clock.advance(700ms);
    ASSERT_TRUE(eventually([&] { return widget::card_message(app)->starts_with("Autorisation accordée ✓"); }));
    EXPECT_EQ(widget::pending_text(app), "Suite");
}

TEST_F(CardActionsTest, AllowGivesTheButtonBackAfterThreeMinutesWithoutTheDesktop) {
    desktop->allowed_now = false;
    desktop->report.set({.failure = flow::PasteReport::Failure::no_accessibility});
    flow::insert_with(app, flow::Paste::plain(flow::paste_facts(app), "Texte"), flow::Context{.mode = "dictation"});
    ASSERT_TRUE(eventually([&] { return widget::card_action(app).has_value(); }));
    auto message = widget::card_message(app);
    EXPECT_EQ(rejection(*shell.call("widget", "card_action", {{"id", "accessibility"}})), "");
    EXPECT_EQ(rejection(*shell.call("widget", "card_action", {{"id", "accessibility"}})), "");  // No button: ignored.
    // 180 s are 258 waits of 0.7 s.
    auto pressed = clock.now();
    for (int wait = 1; wait <= 258; ++wait) {
        ASSERT_TRUE(clock.await_wake_at(pressed + wait * 700ms)) << wait;
        clock.advance(700ms);
    }
    ASSERT_TRUE(eventually([&] { return widget::card_action(app).has_value(); }));
    EXPECT_EQ(widget::card_message(app), message);
    EXPECT_TRUE(eventually([&] { return !app.state<flow::State>().watching_accessibility.get(); }));
}

// Between the check of the button and its action, another insertion may put up its own card with the same button:
// the action is handed the card whose button was checked and acts on that one only, so the new card keeps its
// message and its button, and nothing waits for a card that the doctor did not press.
TEST_F(CardActionsTest, AnActionActsOnlyOnTheCardWhoseButtonWasChecked) {
    auto& actions = app.state<widget::CommandHooks>().card_actions;
    for (const std::string action : {"accessibility", "extension-update"}) {
        SCOPED_TRACE(action);
        auto run = actions.at(action);
        auto put_up = [action](App& app, std::string message) {
            flow::show_card_with(app, message, "Texte", std::nullopt, false);
            widget::with_card(app, [&](widget::Card& card) { card.action = widget::CardAction{action, "Bouton"}; });
            return widget::card(app).card;
        };
        widget::Card other;
        // The other card comes at that very moment: after the check, before the action.
        actions[action] = [&, run](App& app, const widget::Card& pressed) {
            other = put_up(app, "Carte d'une autre insertion");
            run(app, pressed);
        };
        put_up(app, update_card);
        EXPECT_EQ(
            rejection(*shell.call("widget", "card_action", {{"id", action}, {"revision", widget::revision(app)}})), "");
        actions[action] = run;
        auto shown = widget::card(app).card;
        EXPECT_EQ(shown.revision, other.revision);
        EXPECT_EQ(shown.phase, other.phase);
        EXPECT_EQ(shown.action, other.action);
        EXPECT_FALSE(app.state<flow::State>().watching_accessibility.get());
    }
}

// The agent quits while a button waits for the desktop or for the extension: the quit does not wait with it, for
// three minutes or thirty seconds.
TEST_F(CardActionsTest, AQuitDoesNotWaitForAButtonsWait) {
    auto browser = ScriptedBrowser::link(*web_bridge::server::bridge_path(), [&](const json::Json& request) {
        auto op = request.value("op", "");
        if (op == "updateCheck") return std::optional(json::Json{{"status", "update_available"}, {"version", "2.1.0"}});
        if (op == "version") return std::optional(json::Json{{"version", "2.0.0"}});  // The new one never comes.
        return std::optional(json::Json::object());
    });
    ASSERT_TRUE(browser);
    ASSERT_TRUE(eventually([&] { return app.state<flow::State>().platform.browser->connected(); }));
    desktop->allowed_now = false;
    struct Case {
        std::string action;
        Duration poll, wait;
    };
    for (const auto& step : std::vector<Case>{{"accessibility", 700ms, 180s}, {"extension-update", 1s, 30s}}) {
        const auto& action = step.action;
        SCOPED_TRACE(action);
        flow::show_card_with(app, update_card, "Texte", std::nullopt, false);
        widget::with_card(app, [&](widget::Card& card) { card.action = widget::CardAction{action, "Bouton"}; });
        auto pressed = clock.now();
        EXPECT_EQ(rejection(*shell.call("widget", "card_action", {{"id", action}})), "");
        ASSERT_TRUE(clock.await_wake_at(pressed + step.poll));

        // A quit that waited for the button's wait would see the clock reach its end; one that does not wait
        // returns within a few milliseconds, which 100 ms steps keep far from it even on a loaded machine.
        run_while_time_passes(
            clock, [&] { flow::stop_all(app); }, 100ms);
        EXPECT_LT(clock.now() - pressed, step.wait);
        EXPECT_EQ(widget::pending_text(app), "Texte");
    }
}

}  // namespace
}  // namespace quorvel::testing
