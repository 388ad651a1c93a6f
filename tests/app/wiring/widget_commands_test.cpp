#include "agent_fixture.hpp"
#include "app/menus/menus.hpp"
#include "app/radiology/exam.hpp"
#include "app/state/agent.hpp"
#include "app/widget/card.hpp"
#include "app/widget/commands.hpp"
#include "app/widget/popmenu.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/seams.hpp"
#include "base/files.hpp"
#include "base/log.hpp"

namespace quorvel::testing {
namespace {

using namespace widget;

class WidgetCommands : public AgentTest {
protected:
    WidgetCommands() { EXPECT_TRUE(start()); }
    std::string phase() { return last_view()["phase"]; }
    std::size_t view_count() const { return views().size(); }
};

TEST_F(WidgetCommands, CurrentViewIsTheViewThePageWouldReceive) {
    set_phase(app, Done{"Rapport inséré"});
    shell.run_posted();
    auto answered = value(call("current_view"));
    EXPECT_EQ(answered, last_view());
    EXPECT_EQ(answered["phase"], "done");
}

TEST_F(WidgetCommands, DismissClosesOnlyFailuresAndOffers) {
    struct Case {
        Phase phase;
        bool closes;
    };
    const std::vector<Case> cases{
        {Failed{"Échec", std::nullopt}, true},
        {ExamReady{"Examen", "prêt"}, true},
        {Offer{"Mise à jour", "1.2"}, true},
        {Done{"Inséré"}, false},
        {Notice{"Note"}, false},
        {Recording{clock.now()}, false},
        {Transcribing{"Quorvel"}, false},
    };
    int inline_cancelled = 0;
    app.state<CommandHooks>().cancel_inline = [&](App&) { ++inline_cancelled; };
    int failures = 0;
    for (const auto& c : cases) {
        set_phase(app, c.phase);
        failures += std::holds_alternative<Failed>(c.phase);
        call("dismiss");
        shell.run_posted();
        EXPECT_EQ(phase() == "idle", c.closes) << page_name(c.phase);
    }
    EXPECT_EQ(inline_cancelled, failures);
}

// « Fermer » names the card it was clicked on: a card that replaced that one before the page could redraw, with a
// text the doctor has not seen yet, stays.
TEST_F(WidgetCommands, DismissClosesOnlyTheCardThePageShowed) {
    set_phase(app, Failed{"Aucun champ texte actif.", std::string("Compte rendu de Mme Durand")});
    auto seen = revision(app);
    set_phase(app, Failed{"Aucun champ texte actif.", std::string("Compte rendu de M. Martin")});
    call("dismiss", {{"revision", seen}});
    EXPECT_EQ(pending_text(app), "Compte rendu de M. Martin");
    call("dismiss", {{"revision", revision(app)}});
    EXPECT_EQ(pending_text(app), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<Idle>(card(app).card.phase));
}

TEST_F(WidgetCommands, CardActionRunsOnlyForTheCardOnShow) {
    std::vector<std::string> ran;
    app.state<CommandHooks>().card_actions["accessibility"] = [&](App&, const Card&) {
        ran.push_back("accessibility");
    };
    set_phase(app, Failed{"Autorisez l'accessibilité", std::nullopt});
    set_card_action(app, {"accessibility", "Autoriser"});
    call("card_action", {{"id", "update-install"}});
    EXPECT_TRUE(ran.empty());
    call("card_action", {{"id", "accessibility"}});
    EXPECT_EQ(ran.size(), 1u);
    // The card was replaced: its old action id is stale, known as it is.
    set_phase(app, Failed{"Autre échec", std::nullopt});
    call("card_action", {{"id", "accessibility"}});
    EXPECT_EQ(ran.size(), 1u);
}

// The button names the card it was clicked on: a card of another take that came with the same action before the page
// could redraw is not the one the doctor chose, and its text must not be offered as if it were.
TEST_F(WidgetCommands, CardActionRunsOnlyForTheCardThePageShowed) {
    std::vector<std::string> ran;
    app.state<CommandHooks>().card_actions["accessibility"] = [&](App& app, const Card&) {
        ran.push_back(*pending_text(app));
    };
    set_phase(app, Failed{"Autorisez l'accessibilité", std::string("Compte rendu de Mme Durand")});
    set_card_action(app, {"accessibility", "Autoriser"});
    auto seen = revision(app);
    set_phase(app, Failed{"Autorisez l'accessibilité", std::string("Compte rendu de M. Martin")});
    set_card_action(app, {"accessibility", "Autoriser"});
    call("card_action", {{"id", "accessibility"}, {"revision", seen}});
    EXPECT_TRUE(ran.empty());
    call("card_action", {{"id", "accessibility"}, {"revision", revision(app)}});
    EXPECT_EQ(ran, std::vector<std::string>{"Compte rendu de M. Martin"});
}

TEST_F(WidgetCommands, EditPendingKeepsTheEditOfTheCardOnShowOnly) {
    set_phase(app, Failed{"Rien n'a été écrit : champ introuvable", std::string("Texte gardé")});
    auto shown = revision(app);
    call("edit_pending", {{"revision", shown}, {"text", "Texte corrigé"}});
    EXPECT_EQ(pending_text(app), "Texte corrigé");
    call("edit_pending", {{"revision", shown + 1}, {"text", "Perdu"}});
    EXPECT_EQ(pending_text(app), "Texte corrigé");
}

TEST_F(WidgetCommands, ModeMenuOpensAndClosesRefreshingEachTime) {
    popmenu::PopMenu menu{"Mode", {{popmenu::Kind::item, "mode:dictation", "Dictée", std::nullopt, true, true}}};
    app.state<Widget>().sources.mode_menu = [&] { return std::optional(menu); };
    int synced = 0;
    app.state<CommandHooks>().after_mode_menu = [&](App&) { ++synced; };
    auto before = view_count();
    call("show_mode_menu");
    shell.run_posted();
    EXPECT_EQ(popmenu::current(app), menu);
    EXPECT_EQ(last_view()["menu"]["title"], "Mode");
    call("show_mode_menu");
    shell.run_posted();
    EXPECT_FALSE(popmenu::current(app));
    EXPECT_EQ(view_count(), before + 2);
    EXPECT_EQ(synced, 2);
}

// The menu is built from the modes and the account, which takes a moment: a card that a task put up meanwhile (a
// take's failure, a notice) owns the widget, and the menu that the doctor asked for over the idle pill must not wait
// hidden behind it, to spring open once the widget is back at rest.
TEST_F(WidgetCommands, AModeMenuStaysClosedWhenAnotherCardCameWhileItWasBuilt) {
    popmenu::PopMenu menu{"Mode", {{popmenu::Kind::item, "mode:dictation", "Dictée", std::nullopt, true, true}}};
    for (const Phase& meanwhile : std::vector<Phase>{Failed{"Transcription impossible", std::nullopt}, Notice{"Copié"},
                                                     Recording{clock.now()}}) {
        app.state<Widget>().sources.mode_menu = [this, &menu, &meanwhile] {
            set_phase(app, meanwhile);
            return std::optional(menu);
        };
        call("show_mode_menu");
        EXPECT_FALSE(popmenu::current(app)) << log_name(meanwhile);
        app.state<Widget>().sources.mode_menu = [&menu] { return std::optional(menu); };
        set_phase(app, Idle{});
        shell.run_posted();
        EXPECT_TRUE(last_view()["menu"].is_null()) << log_name(meanwhile);
        call("close_menu");  // Each case from a closed menu, whatever the one before left.
    }
    call("show_mode_menu");
    EXPECT_EQ(popmenu::current(app), menu) << "over the card it was asked on, the menu opens";
}

// The tour points at the buttons of the widget as the doctor sees it: a history list open when the tour starts is
// closed on screen too, before the page measures, so that the bubble stands by the pill and not above the list.
TEST_F(WidgetCommands, ATourStartedOverTheHistoryClosesItOnScreenBeforeTheButtonsAreMeasured) {
    call("toggle_history");
    shell.run_posted();
    ASSERT_FALSE(last_view()["history"].is_null());
    auto open_height = shell.window("widget")->frame.height;
    app.state<menus::Hooks>().actions["tour"](app);
    shell.run_posted();
    auto events = shell.window("widget")->events;
    auto measure = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.first == "tour_measure"; });
    ASSERT_NE(measure, events.end());
    auto view_before = std::find_if(std::make_reverse_iterator(measure), events.rend(),
                                    [](const auto& e) { return e.first == "view"; });
    ASSERT_NE(view_before, events.rend());
    EXPECT_TRUE((*json::parse(view_before->second.text))["history"].is_null());
    EXPECT_LT(shell.window("widget")->frame.height, open_height);
}

// The last step of the tour asks the doctor to drag the widget: the bubble on show goes along, its arrow still on the
// button, while a bubble that the widget's history covers stays hidden.
TEST_F(WidgetCommands, TheTourBubbleOnShowFollowsTheWidgetThatTheDoctorMoves) {
    app.state<menus::Hooks>().actions["tour"](app);
    shell.run_posted();
    call("tour_targets", {{"targets", {{"logo", {290, 10, 34, 34}}}}});
    call("tour_place", {{"height", 120}}, "tour");
    shell.run_posted();
    auto drag = [&](double dx, double dy) {
        auto frame = *shell.frame("widget");
        frame.x += dx;
        frame.y += dy;
        shell.set_frame("widget", frame);
        shell.send_window_event("widget", shell::Moved{frame, /*dragged=*/true});
        shell.run_posted();
    };
    auto placed = shell.window("tour")->frame;
    drag(-500, -300);
    auto followed = shell.window("tour")->frame;
    EXPECT_EQ(followed, (shell::Rect{placed.x - 500, placed.y - 300, placed.width, 120}));
    EXPECT_TRUE(shell.window("tour")->visible);

    call("toggle_history");
    shell.run_posted();
    ASSERT_FALSE(shell.window("tour")->visible);
    drag(-100, 0);
    EXPECT_FALSE(shell.window("tour")->visible) << "shown again over the history";
    EXPECT_EQ(shell.window("tour")->frame, followed);
}

// The bubble's height is what the tour page measured; one that no screen could hold (a page fault) must not
// become a window of that height, nor a negative one.
TEST_F(WidgetCommands, TheTourBubbleIsNeverTallerThanItsScreen) {
    app.state<menus::Hooks>().actions["tour"](app);
    shell.run_posted();
    call("tour_targets", {{"targets", {{"logo", {290, 10, 34, 34}}}}});
    auto screen = shell.work_area_of("widget");
    ASSERT_TRUE(screen);
    struct Case {
        double measured, shown;
    };
    for (auto [measured, shown] :
         {Case{1e300, screen->height}, Case{5000, screen->height}, Case{-40, 0}, Case{119.2, 120}}) {
        call("tour_place", {{"height", measured}}, "tour");
        shell.run_posted();
        EXPECT_EQ(shell.window("tour")->frame.height, shown) << measured;
    }
    shell.send_window_event("widget", shell::Moved{*shell.frame("widget")});
    shell.run_posted();
    EXPECT_EQ(shell.window("tour")->frame.height, 120) << "the bubble that follows the widget keeps its height";
}

TEST_F(WidgetCommands, MenuPickClosesTheMenuAndHandsOnTheId) {
    std::vector<std::string> picked;
    app.state<CommandHooks>().on_menu = [&](App&, const std::string& id) { picked.push_back(id); };
    call("show_mode_menu");
    shell.run_posted();
    auto last = last_view()["menu"]["entries"].back();
    ASSERT_EQ(last["enabled"], true);
    const std::string offered = last["id"];
    call("menu_pick", {{"id", offered}});
    EXPECT_FALSE(popmenu::current(app));
    EXPECT_EQ(picked, std::vector<std::string>{offered});
    call("close_menu");
    EXPECT_EQ(picked.size(), 1u);
}

// A pick is the doctor's choice of a row that the widget's popup shows: another page cannot send the agent's
// menu ids through it, and a row that a redraw took away (a template of the doctor signed in before) runs nothing.
TEST_F(WidgetCommands, MenuPickRunsOnlyARowThatThePopupShows) {
    std::vector<std::string> picked;
    app.state<CommandHooks>().on_menu = [&](App&, const std::string& id) { picked.push_back(id); };
    call("show_mode_menu");
    shell.run_posted();
    const std::string offered = last_view()["menu"]["entries"].back()["id"];
    struct Row {
        std::string id;
        std::string window;
    };
    for (const auto& [id, window] : std::vector<Row>{{"quit", "widget"},
                                                     {"logout", "widget"},
                                                     {"mode:another-doctors-template", "widget"},
                                                     {offered, "setup"},
                                                     {offered, "tour"}}) {
        call("menu_pick", {{"id", id}}, window);
        EXPECT_TRUE(popmenu::current(app)) << id << " from " << window;
    }
    call("close_menu");
    call("menu_pick", {{"id", offered}});
    EXPECT_TRUE(picked.empty());
}

// The enabled mark says whether a choice can be made: a disabled choice is no pick, while a button or an action
// row, which the page sends whatever it is marked, runs.
TEST_F(WidgetCommands, MenuPickRunsButtonsAndActionsWhateverTheirMark) {
    using popmenu::Kind;
    popmenu::PopMenu menu{"Mode",
                          {{Kind::item, "mode:off", "Hors service", std::nullopt, false, false},
                           {Kind::action, "refresh", "Actualiser les modèles", std::nullopt, false, false},
                           {Kind::button, "login", "Se connecter à Quorvel", std::nullopt, false, false}}};
    app.state<Widget>().sources.mode_menu = [menu] { return std::optional(menu); };
    std::vector<std::string> picked;
    app.state<CommandHooks>().on_menu = [&](App&, const std::string& id) { picked.push_back(id); };
    for (const std::string id : {"mode:off", "refresh", "login"}) {
        if (!popmenu::current(app)) call("show_mode_menu");
        shell.run_posted();
        call("menu_pick", {{"id", id}});
    }
    EXPECT_EQ(picked, (std::vector<std::string>{"refresh", "login"}));
}

// The idle pill says whether pastes into other programs are allowed, and the patient button prepares the exam once
// the radiology system was seen.
TEST_F(WidgetCommands, TheViewTellsTheRightsAndTheExamFeaturesOfTheAgent) {
    bool trusted = false;
    app.state<wiring::Seams>().trusted_at_once = [&] { return trusted; };
    struct Row {
        bool trusted;
        bool radiology_seen;
        std::string title;
    };
    for (const auto& row :
         {Row{false, false, "Accessibilité requise"}, Row{true, false, "Prêt"}, Row{true, true, "Prêt"}}) {
        trusted = row.trusted;
        if (row.radiology_seen) exam::mark_edl_detected(app);
        auto shown = value(call("current_view"));
        EXPECT_EQ(shown["phase"], "idle");
        EXPECT_EQ(shown["title"], row.title);
        EXPECT_EQ(shown["trusted"], row.trusted);
        EXPECT_EQ(shown["examButton"], row.radiology_seen);
    }
}

TEST_F(WidgetCommands, ReportCardOpenIsSavedAndShown) {
    auto before = view_count();
    call("set_report_card_open", {{"open", true}});
    shell.run_posted();
    auto saved = files::read(home.path() / ".config/QuorvelAgent/config.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ((*json::parse(*saved))["reportCardOpen"], true);
    EXPECT_EQ(view_count(), before + 1);
}

TEST_F(WidgetCommands, OpenWebAppOpensTheConfiguredAddress) {
    std::filesystem::create_directories(home.path() / ".config/QuorvelAgent");
    ASSERT_TRUE(files::write_atomic(home.path() / ".config/QuorvelAgent/config.json",
                                    R"({"webAppUrl": "https://app.quorvel.example"})"));
    std::vector<std::string> opened;
    app.state<CommandHooks>().open_url = [&](const std::string& url) { opened.push_back(url); };
    call("open_web_app", {{"ignored", 1}});
    EXPECT_EQ(opened, std::vector<std::string>{"https://app.quorvel.example"});
}

TEST_F(WidgetCommands, LeavingTheConsultationLeavesTheClickLine) {
    log::Capture captured;
    call("leave_consultation");
    EXPECT_TRUE(captured.contains("clic widget : fermer la consultation (phase "));
}

}  // namespace
}  // namespace quorvel::testing
