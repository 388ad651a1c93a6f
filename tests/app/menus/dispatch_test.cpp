// A mode chosen in the mode menu, through a whole agent with its live road and the stand-in server: the choice is
// saved for the next start, another doctor's template becomes the account's default here and on the server, the
// consultation follows the new template, and the dictation modes open the live session ahead of the take.
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "app/consultation/consultation.hpp"
#include "app/live/live_fixture.hpp"
#include "app/menus/menus.hpp"
#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/modes/saved_state.hpp"
#include "base/log.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/config/agent_config.hpp"
#include "support/lock_wait.hpp"

namespace quorvel::testing {
namespace {

class MenuDispatchTest : public LiveTest {
protected:
    // The agent runs with the account's templates in.
    void start_with_templates() {
        start();
        ASSERT_TRUE(eventually([&] {
            return app.state<modes::Modes>().templates.with(
                [](const TemplateList& list) { return list.templates.size() >= 2; });
        })) << "the account's templates arrived";
        // What start-up itself asked of the server is over before a test counts.
        ASSERT_TRUE(eventually([&] { return loads_ended(); }));
    }
    bool loads_ended() { return app.state<modes::Modes>().loads.running() == 0; }
    void choose(const std::string& id) {
        menus::on_menu(app, id);
        shell.run_posted();
    }
    // The consequences that the dispatch hands on, in the order it handed them.
    void record_consequences(bool wants_new_draft) {
        auto& hooks = app.state<menus::Hooks>().mode;
        hooks.wants_new_draft = [wants_new_draft](App&) { return wants_new_draft; };
        hooks.new_draft = [this](App&) { handed.push_back("draft"); };
        hooks.rewrite = [this](App&) { handed.push_back("rewrite"); };
        hooks.tell_exam = [this](App&, const std::string& id) { handed.push_back("exam " + id); };
    }
    // The session that start-up opened goes, as after a network change, so that the next one shows.
    void drop_session() {
        ASSERT_TRUE(eventually([&] { return session_installed(); })) << "start-up opened the live session";
        live::controller_of(app)->live().with([](live::Record& record) { record.retire_session(); });
    }
    static std::optional<std::string> saved(std::string_view key) {
        auto value = modes::saved_state(key);
        return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    }
    std::optional<std::string> default_on_server() {
        auto last = server.last("setUserSettings");
        if (!last) return std::nullopt;
        return json::string_at(last->json()["settings"], "defaultReportPromptId");
    }

    std::vector<std::string> handed;
};

TEST_F(MenuDispatchTest, AnotherTemplateIsSavedBecomesTheDefaultAndStartsADraftWhenNoConsultationIsCurrent) {
    start_with_templates();
    ASSERT_FALSE(consultation::current_id(app));
    choose("mode:standin_lettre");
    EXPECT_EQ(flow::current_mode(app).id(), "standin_lettre");
    EXPECT_EQ(saved("mode"), "standin_lettre");
    EXPECT_EQ(saved("modeWebDefault"), "standin_lettre") << "the default in force when the mode was chosen";
    EXPECT_EQ(flow::templates(app)->default_id, "standin_lettre");
    ASSERT_TRUE(eventually([&] { return server.count("setUserSettings") == 1; }));
    EXPECT_EQ(default_on_server(), "standin_lettre");
    auto draft = consultation::current_id(app);
    EXPECT_TRUE(draft) << "the new template has a draft of its own";

    // The same template again: the keys are written again, the server is not told and nothing is rewritten.
    modes::save_state("mode", json::Json());
    modes::save_state("modeWebDefault", json::Json());
    choose("mode:standin_lettre");
    EXPECT_EQ(saved("mode"), "standin_lettre");
    EXPECT_EQ(saved("modeWebDefault"), "standin_lettre");
    ASSERT_TRUE(eventually([&] { return loads_ended(); }));
    EXPECT_EQ(server.count("setUserSettings"), 1u);
    EXPECT_EQ(consultation::current_id(app), draft);
}

TEST_F(MenuDispatchTest, ANewTemplateRewritesTheOpenReportOrStartsADraftOverAWrittenOne) {
    struct Case {
        bool wants_new_draft;  // No consultation is current, or the current one is written.
        std::vector<std::string> handed;
    };
    start_with_templates();
    for (const auto& [wants_new_draft, expected] :
         {Case{false, {"exam standin_consultation", "rewrite"}}, Case{true, {"exam standin_lettre", "draft"}}}) {
        handed.clear();
        record_consequences(wants_new_draft);
        choose(wants_new_draft ? "mode:standin_lettre" : "mode:standin_consultation");
        EXPECT_EQ(handed, expected) << wants_new_draft;
    }
    // Chosen again, the same template changes nothing: only the exam side hears of it.
    handed.clear();
    choose("mode:standin_lettre");
    EXPECT_EQ(handed, std::vector<std::string>{"exam standin_lettre"});
}

TEST_F(MenuDispatchTest, PlainDictationOpensTheLiveSessionAndRewritesOnlyWhenTheModeChanged) {
    start_with_templates();
    choose("mode:standin_lettre");
    record_consequences(false);
    drop_session();
    choose("mode:dictation");
    EXPECT_EQ(saved("mode"), "dictation");
    EXPECT_EQ(handed, (std::vector<std::string>{"exam dictation", "rewrite"}));
    EXPECT_TRUE(eventually([&] { return session_installed(); })) << "the live session opened ahead of the take";

    handed.clear();
    choose("mode:dictation");
    EXPECT_EQ(handed, std::vector<std::string>{"exam dictation"});
}

TEST_F(MenuDispatchTest, OpeningTheModeMenuFollowsTheWebApplicationAndTheAccount) {
    start_with_templates();
    auto settings_read = server.count("getUserSettings");
    // The doctor picked the letter in the web application since the agent started.
    server.store().with([](standin::Store& store) {
        store.settings["standin@quorvel.example"]["defaultReportPromptId"] = "standin_lettre";
    });
    (void)shell.call("widget", "show_mode_menu", json::Json::object());
    shell.run_posted();
    EXPECT_TRUE(eventually([&] { return flow::templates(app)->default_id == "standin_lettre"; }));
    EXPECT_TRUE(eventually([&] { return loads_ended(); }));
    EXPECT_EQ(server.count("getUserSettings"), settings_read + 2) << "the web app's choice, then the account";
}

TEST_F(MenuDispatchTest, RefreshLoadsTheTemplatesAgainAndLogoutEndsTheSession) {
    start_with_templates();
    auto lists = server.count("getReportPrompts");
    choose("refresh");
    EXPECT_TRUE(eventually([&] { return server.count("getReportPrompts") == lists + 1; }));
    ASSERT_TRUE(eventually([&] { return loads_ended(); }));
    ASSERT_TRUE(QuorvelApi::from_config(AgentConfig::load()));
    choose("logout");
    EXPECT_FALSE(QuorvelApi::from_config(AgentConfig::load())) << "the session left this computer";
    EXPECT_TRUE(eventually([&] { return flow::templates(app)->templates.empty(); })) << "and its templates with it";
}

// The take was started as a plain dictation at the caret: a template chosen while it records is for the next
// take, not a new way of writing this one.
TEST_F(MenuDispatchTest, ATemplateChosenDuringALiveDictationLeavesThatTakeADictation) {
    start_with_templates();
    ASSERT_TRUE(eventually([&] { return session_installed(); }));
    press_key();
    ASSERT_TRUE(std::holds_alternative<widget::Recording>(phase()));
    for (int i = 0; i < 8; ++i) speak();
    choose("mode:standin_lettre");
    ASSERT_EQ(flow::current_mode(app).id(), "standin_lettre");
    press_key();
    ASSERT_TRUE(pasted_once());
    EXPECT_EQ(server.last("formatRadiologyTake")->json()["kind"], "dictation");
}

// The notice of "window_structure" goes once it was seen, but only by itself: a card that came meanwhile (a
// report that failed behind the widget, a newer confirmation) stays for the doctor to read.
TEST_F(MenuDispatchTest, TheWindowStructureNoticeGoesAfterItsTimeAndLeavesACardThatCameMeanwhile) {
    constexpr auto notice_shown = std::chrono::milliseconds(2500);
    start_with_templates();
    for (const auto& meanwhile : std::vector<std::optional<widget::Phase>>{
             std::nullopt, widget::Failed{"Le rapport n'a pas pu être rédigé.", std::nullopt},
             widget::Done{"Inséré"}}) {
        SCOPED_TRACE(meanwhile ? widget::log_name(*meanwhile) : "nothing");
        choose("window_structure");
        ASSERT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Done{"Structure illisible"}); }));
        ASSERT_TRUE(clock.await_wake_at(clock.now() + notice_shown, std::chrono::seconds(5)));
        if (meanwhile) widget::set_phase(app, *meanwhile);
        clock.advance(notice_shown);
        app.state<flow::State>().wait_all();
        EXPECT_EQ(phase(), meanwhile.value_or(widget::Idle{}));
        widget::set_phase(app, widget::Idle{});
    }
}

// Another account's list comes while a template of the list before is being chosen (placed at the first step that
// follows the look at the list): that list keeps its own mode and default, the choice is not saved for the next
// start, and the server hears of no default.
TEST_F(MenuDispatchTest, ATemplateOfTheListBeforeNeverBecomesTheModeOrTheDefaultOfAListThatCameMeanwhile) {
    start_with_templates();
    auto settings_stored = server.count("setUserSettings");
    auto other = *flow::templates(app);
    other.viewer_email = "autre@quorvel.example";
    other.default_id = "standin_consultation";
    record_consequences(true);
    std::optional<AgentMode> theirs;
    app.state<menus::Hooks>().mode.forget_prepared = [&](App& app) {
        modes::apply_list(app, other);
        theirs = flow::current_mode(app);
    };
    choose("mode:standin_lettre");
    EXPECT_NE(saved("mode"), "standin_lettre") << "the next start would give it to the list that came";
    EXPECT_TRUE(handed.empty()) << "neither the exam side nor the consultation hears of it";
    ASSERT_TRUE(theirs);
    EXPECT_NE(theirs->id(), "standin_lettre");
    EXPECT_EQ(flow::current_mode(app).id(), theirs->id()) << "not the list before's « standin_lettre »";
    EXPECT_EQ(flow::templates(app)->default_id, "standin_consultation");
    ASSERT_TRUE(eventually([&] { return loads_ended(); }));
    EXPECT_EQ(server.count("setUserSettings"), settings_stored);
}

// A list is installed before its mode, both under the lock that installs lists: the mode menu, built while an
// install is half done, would show the new list with the mode of the list before. Here the install waits on its
// lock between the two, as another account's list does at a sign-in.
TEST_F(MenuDispatchTest, TheModeMenuShowsAListWithTheModeInstalledWithIt) {
    start_with_templates();
    choose("mode:standin_lettre");
    auto& modes = app.state<modes::Modes>();
    auto next = *flow::templates(app);
    next.viewer_email = "autre@quorvel.example";
    std::erase_if(next.templates, [](const ReportTemplate& t) { return t.id == "standin_lettre"; });
    auto next_mode = AgentMode::resolve("standin_consultation", next);

    std::unique_lock installing(modes.applying);
    modes.templates.set(next);
    std::atomic<pid_t> builder{0};
    auto menu = std::async(std::launch::async, [&app = app, &builder] {
        builder = ::gettid();
        return menus::mode_popmenu(app);
    });
    ASSERT_TRUE(eventually(
        [&] { return menu.wait_for(0s) == std::future_status::ready || (builder != 0 && waits_on_a_lock(builder)); }));
    modes.mode.set(next_mode);
    installing.unlock();

    std::vector<std::string> checked;
    for (const auto& entry : menu.get().entries)
        if (entry.checked && entry.id) checked.push_back(*entry.id);
    EXPECT_EQ(checked, std::vector<std::string>{"mode:standin_consultation"});
}

// How often the saved state was put in place since the watch began.
int state_replacements(int watch) {
    int replaced = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string_view(event->name) == "state.json") ++replaced;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    return replaced;
}

// The saved mode counts only beside the web default it was chosen under. Written apart, a restart or a look at
// the saved state between the two writes would find the new mode beside the default of an earlier choice, and give
// the doctor's plain dictation up for the account's default template.
TEST_F(MenuDispatchTest, AChoiceIsSavedTogetherWithTheWebDefaultItWasChosenUnder) {
    // Nothing that start-up writes once is left to write while the choice is watched.
    modes::save_state("autostart", true);
    modes::save_state("accessibilityAsked", true);
    start_with_templates();
    choose("mode:standin_lettre");
    modes::save_state("modeWebDefault", "standin_consultation");  // The web application's default moved since.

    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, paths::data_folder()->c_str(), IN_MOVED_TO), 0);
    choose("mode:dictation");
    EXPECT_EQ(state_replacements(watch), 1) << "the mode and its web default in one write";
    ::close(watch);
    EXPECT_EQ(saved("mode"), "dictation");
    EXPECT_EQ(saved("modeWebDefault"), "standin_lettre");
}

class RadiologistDispatchTest : public MenuDispatchTest {
protected:
    RadiologistDispatchTest() {
        serve_radiologist(json::Json::array({{{"id", "irm_genou"},
                                              {"name", "IRM du genou"},
                                              {"prompt", "IRM."},
                                              {"customExampleOutput", "**Résultats**\nxxx"}},
                                             {{"id", "lettre"}, {"name", "Lettre"}, {"prompt", "L."}}}));
    }
};

TEST_F(RadiologistDispatchTest, AnExamTemplateWaitsForTheNextTakeWithoutSavingOrTellingTheExam) {
    start_with_templates();
    ASSERT_TRUE(flow::templates(app)->is_radiologist());
    record_consequences(false);
    int forgotten = 0;
    app.state<menus::Hooks>().mode.forget_prepared = [&](App&) { ++forgotten; };
    modes::save_state("mode", std::string("radiology_live"));
    drop_session();
    log::Capture logs;
    choose("mode:irm_genou");
    EXPECT_TRUE(logs.contains("chablon choisi : « IRM du genou », pour la prochaine prise"));
    EXPECT_EQ(flow::current_mode(app).id(), "irm_genou");
    EXPECT_EQ(saved("mode"), "radiology_live") << "the saved state is not touched";
    EXPECT_TRUE(handed.empty()) << "neither the exam side nor the consultation hears of it";
    EXPECT_EQ(forgotten, 1);
    EXPECT_TRUE(eventually([&] { return session_installed(); })) << "the live session opened ahead of the take";
    EXPECT_EQ(server.count("setUserSettings"), 0u);
}

TEST_F(RadiologistDispatchTest, AnExamTemplateOfTheListBeforeNeverBecomesTheModeOfAListThatCameMeanwhile) {
    start_with_templates();
    auto other = *flow::templates(app);
    other.viewer_email = "autre@quorvel.example";
    other.templates.erase(other.templates.begin());
    std::optional<AgentMode> theirs;
    app.state<menus::Hooks>().mode.forget_prepared = [&](App& app) {
        modes::apply_list(app, other);
        theirs = flow::current_mode(app);
    };
    choose("mode:irm_genou");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(flow::current_mode(app).id(), theirs->id()) << "not « IRM du genou »";
}

TEST_F(RadiologistDispatchTest, PlainDictationIsSavedAsItsResolvedIdToldToTheExamAndWarmsTheSession) {
    start_with_templates();
    choose("mode:lettre");
    record_consequences(true);
    drop_session();
    choose("mode:dictation");
    EXPECT_EQ(saved("mode"), "radiology_live") << "a radiologist's dictation is the live one";
    EXPECT_EQ(handed, (std::vector<std::string>{"exam radiology_live", "rewrite"}));
    EXPECT_TRUE(eventually([&] { return session_installed(); }));
    EXPECT_EQ(server.count("setUserSettings"), 0u) << "a radiologist's choice is not the account's default";
}

}  // namespace
}  // namespace quorvel::testing
