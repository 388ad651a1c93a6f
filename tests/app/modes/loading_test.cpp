#include "app/modes/loading.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/app.hpp"
#include "app/modes/modes.hpp"
#include "app/state/agent.hpp"
#include "app/temp_home.hpp"
#include "app/widget/view.hpp"
#include "app/widget/widget.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "core/config/config_file.hpp"
#include "core/modes/template_cache.hpp"
#include "shell/fake/fake_shell.hpp"
#include "standins/server/functions/report_functions.hpp"
#include "support/eventually.hpp"
#include "support/signed_in.hpp"
#include "support/stop_request.hpp"

namespace quorvel::modes {
namespace {

using testing::eventually;

TemplateList cached_list() {
    return TemplateList{.templates = {ReportTemplate{.id = "cached", .name = "Lettre en cache", .prompt = "p"}},
                        .default_id = "cached"};
}

class LoadingTest : public ::testing::Test {
protected:
    LoadingTest() {
        standin::install_account_functions(server);
        modes.hooks.on_viewer = [this](const std::optional<std::string>& viewer, const std::string&) {
            viewers.push_back(viewer);
        };
        connect_widget(app);
    }

    std::filesystem::path config_path() const { return home.data() / "config.json"; }
    void sign_in() { ASSERT_TRUE(testing::write_signed_in_config(config_path(), server)); }
    void keep_in_cache(const TemplateList& list) { ASSERT_TRUE(TemplateCache::default_location()->save(list)); }
    std::optional<TemplateList> in_cache() const { return TemplateCache::default_location()->load(); }
    std::vector<std::string> shown_ids() const {
        std::vector<std::string> ids;
        for (const auto& t : modes.templates.get().templates) ids.push_back(t.id);
        return ids;
    }
    std::size_t settings_reads() const { return server.count("getUserSettings"); }

    testing::TempHome home;
    standin::Server server;
    TestClock clock;
    App app{clock};
    shell::FakeShell shell;
    Agent& agent = app.manage<Agent>();
    widget::Widget& widget = app.manage<widget::Widget>(shell);
    Modes& modes = app.manage<Modes>();
    std::vector<std::optional<std::string>> viewers;  // Written by the load task, read after it ended.
    log::Capture log;
};

TEST_F(LoadingTest, OfflineTheCachedListShowsAtOnceAndLoadingIsTriedThreeTimes) {
    sign_in();
    keep_in_cache(cached_list());
    server.script_every("getUserSettings", standin::Reply::error(503, "panne"));

    auto second_attempt = clock.now() + load_waits[1];
    auto load = load_templates(app);
    EXPECT_EQ(shown_ids(), std::vector<std::string>{"cached"});
    EXPECT_TRUE(widget::view(app).mode_label.starts_with("Lettre en cache"));

    ASSERT_TRUE(clock.await_wake_at(second_attempt));
    EXPECT_EQ(settings_reads(), 1u);
    clock.advance(std::chrono::seconds(14));
    ASSERT_TRUE(clock.await_wake_at(second_attempt));
    EXPECT_EQ(settings_reads(), 1u);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock.await_wake_at(second_attempt + load_waits[2]));
    EXPECT_EQ(settings_reads(), 2u);
    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(load.wait());

    EXPECT_EQ(settings_reads(), 3u);
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(log.contains(fmt::format("modèles : chargement impossible (essai {}/3)", attempt)));
    EXPECT_EQ(shown_ids(), std::vector<std::string>{"cached"});
    EXPECT_EQ(in_cache(), cached_list());
}

TEST_F(LoadingTest, AnAttemptThatSucceedsShowsAndCachesTheServerList) {
    sign_in();
    server.script_next("getUserSettings", standin::Reply::error(500, "panne"));

    auto second_attempt = clock.now() + load_waits[1];
    auto load = load_templates(app);
    ASSERT_TRUE(clock.await_wake_at(second_attempt));
    EXPECT_EQ(settings_reads(), 1u);
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(load.wait());

    std::vector<std::string> served = {"standin_consultation", "standin_lettre"};
    EXPECT_EQ(shown_ids(), served);
    ASSERT_TRUE(in_cache());
    EXPECT_EQ(in_cache()->templates, modes.templates.get().templates);
    EXPECT_EQ(viewers.size(), 1u);
    EXPECT_TRUE(log.contains("modèles : 2 chargé(s), spécialité"));
}

TEST_F(LoadingTest, SignedOutTheCachedListGivesWayToTheEmptyList) {
    keep_in_cache(cached_list());
    EXPECT_FALSE(load_templates(app).valid());
    EXPECT_TRUE(shown_ids().empty());
    EXPECT_TRUE(widget::view(app).mode_label.starts_with("Dictée"));
    EXPECT_EQ(server.count("getUserSettings"), 0u);
}

// A list that arrives after the doctor signed out, or after another account signed in, belongs to nobody on
// screen: showing it would offer the old account's templates, and its viewer would switch the account back.
TEST_F(LoadingTest, AListThatArrivesAfterTheSessionEndedIsDropped) {
    struct Case {
        const char* name;
        std::function<void(json::Json&)> change;
        bool reload;  // Sign-out reloads, which shows the empty list.
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"sign-out", [](json::Json& c) { c.erase("apiToken"); }, true, {}},
        {"another token", [](json::Json& c) { c["apiToken"] = "autre-jeton"; }, false, {"cached"}},
        {"another account", [](json::Json& c) { c["account"] = "autre@quorvel.example"; }, false, {"cached"}},
    };
    for (const auto& c : cases) {
        sign_in();
        modes.templates.set({});
        keep_in_cache(cached_list());
        viewers.clear();
        std::promise<void> release;
        auto released = release.get_future().share();
        server.on("getReportPrompts", [released](const standin::Request&) {
            released.wait();
            return standin::Reply::json(
                {{"reportPrompts", json::Json::array({{{"id", "old"}, {"name", "Ancien"}, {"prompt", "p"}}})},
                 {"viewerEmail", "ancien@quorvel.example"}});
        });

        auto asked = server.count("getReportPrompts");  // The earlier cases' requests are counted too.
        auto load = load_templates(app);
        ASSERT_TRUE(eventually([&] { return server.count("getReportPrompts") > asked; })) << c.name;
        ASSERT_TRUE(config::edit(config_path(), c.change)) << c.name;
        if (c.reload) (void)load_templates(app);
        release.set_value();
        ASSERT_TRUE(load.wait()) << c.name;

        EXPECT_EQ(shown_ids(), c.shown) << c.name;
        EXPECT_EQ(in_cache(), cached_list()) << c.name;
        EXPECT_TRUE(viewers.empty()) << c.name;
    }
}

// Two loads whose answers cross, as a menu refresh while the start-up's load still waits on the server: the
// answer asked last is the account as it is now, and the older one that lands after it must neither bring back
// the account it served nor its templates.
TEST_F(LoadingTest, AnAnswerAskedBeforeTheOneShownIsDropped) {
    sign_in();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto answered = std::make_shared<std::atomic<int>>(0);
    server.on("getReportPrompts", [released, answered](const standin::Request&) {
        bool older = (*answered)++ == 0;
        if (older) released.wait();
        const char* id = older ? "ancien" : "nouveau";
        return standin::Reply::json(
            {{"reportPrompts", json::Json::array({{{"id", id}, {"name", id}, {"prompt", "p"}}})},
             {"viewerEmail", fmt::format("{}@quorvel.example", id)}});
    });

    auto older = load_templates(app);
    ASSERT_TRUE(eventually([&] { return server.count("getReportPrompts") == 1; }));
    auto newer = load_templates(app);
    ASSERT_TRUE(newer.wait());
    release.set_value();
    ASSERT_TRUE(older.wait());

    EXPECT_EQ(shown_ids(), std::vector<std::string>{"nouveau"});
    EXPECT_EQ(viewers, (std::vector<std::optional<std::string>>{"nouveau@quorvel.example"}));
    ASSERT_TRUE(in_cache());
    EXPECT_EQ(in_cache()->templates, modes.templates.get().templates);
}

// The account's settings changed in the web application: the reload they start belongs to the refresh, so that
// stopping the loads waits for it too, and no load outlives the agent.
TEST_F(LoadingTest, AReloadForChangedSettingsIsWaitedForWithTheRefresh) {
    sign_in();
    server.on("getUserSettings", [](const standin::Request&) {
        return standin::Reply::json({{"settings", {{"specialty", "radiology"}}}});
    });
    std::promise<void> release;
    auto released = release.get_future().share();
    server.on("getReportPrompts", [released](const standin::Request&) {
        released.wait();
        return standin::Reply::json(
            {{"reportPrompts", json::Json::array({{{"id", "scanner"}, {"name", "Scanner"}, {"prompt", "p"}}})}});
    });
    refresh_account(app);
    ASSERT_TRUE(eventually([&] { return server.count("getReportPrompts") == 1; })) << "the reload is under way";
    EXPECT_GT(modes.loads.running(), 0u) << "the refresh waits for its reload";
    release.set_value();
    stop_loads(app);
    EXPECT_EQ(shown_ids(), std::vector<std::string>{"scanner"}) << "the reload ended before the loads stopped";
}

// The monotonic clock stands still while the computer sleeps: only a wall-clock gap of more than 3 minutes over
// one tick of the watcher means a wake, and a clock put back means nothing.
TEST_F(LoadingTest, TheAccountIsReadAgainAfterTheComputerSlept) {
    sign_in();
    server.on("getUserSettings", [](const standin::Request&) { return standin::Reply::json({{"settings", {}}}); });
    struct Case {
        const char* name;
        Duration jump;  // Of the wall clock, beside the tick itself.
        std::size_t reads;
    };
    const std::vector<Case> cases = {
        {"exactly three minutes", std::chrono::seconds(120), 0},
        {"clock put back", -std::chrono::hours(1), 0},
        {"asleep", std::chrono::seconds(121), 1},
    };
    auto watcher = refresh_after_sleep(app);
    std::size_t reads = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(clock.await_wake_at(clock.now() + wake_tick)) << c.name;
        clock.set_wall(clock.wall_now() + c.jump);
        clock.advance(wake_tick);
        ASSERT_TRUE(clock.await_wake_at(clock.now() + wake_tick)) << c.name << ": the watcher looked";
        stop_loads(app);
        reads += c.reads;
        EXPECT_EQ(settings_reads(), reads) << c.name;
    }
    watcher.request_stop();
    ASSERT_TRUE(watcher.wait());
}

// Only the radiology flags decide a reload, and a reload never comes while the doctor records: it waits, looking
// every second, for the take to end.
TEST_F(LoadingTest, ChangedRadiologyFlagsReloadOnceNoTakeRuns) {
    sign_in();
    apply_list(app, cached_list());
    auto settings = std::make_shared<Guarded<json::Json>>(
        json::Json{{"fontFamily", "Georgia"}, {"fontSize", 18}, {"defaultReportPromptId", "autre"}});
    server.on("getUserSettings", [settings](const standin::Request&) {
        return standin::Reply::json({{"settings", settings->get()}});
    });
    refresh_account(app);
    stop_loads(app);
    EXPECT_EQ(settings_reads(), 1u);
    EXPECT_EQ(server.count("getReportPrompts"), 0u) << "font and default alone reload nothing";
    EXPECT_EQ(shown_ids(), std::vector<std::string>{"cached"});

    settings->set(json::Json{{"specialty", "radiology"}, {"dpi", "edl"}});
    auto taking = std::make_shared<std::atomic<bool>>(true);
    modes.hooks.take_running = [taking] { return taking->load(); };
    refresh_account(app);
    for (int look = 0; look < 3; ++look) {
        ASSERT_TRUE(clock.await_wake_at(clock.now() + take_poll));
        clock.advance(take_poll);
    }
    ASSERT_TRUE(clock.await_wake_at(clock.now() + take_poll));
    EXPECT_EQ(server.count("getReportPrompts"), 0u) << "no reload during the take";
    *taking = false;
    clock.advance(take_poll);
    ASSERT_TRUE(eventually([&] { return server.count("getReportPrompts") == 1; }));
    stop_loads(app);
    EXPECT_EQ(server.count("getReportPrompts"), 1u);
    EXPECT_TRUE(modes.templates.get().edl_radiology);
    EXPECT_TRUE(log.contains("modèles : réglages du compte changés dans l'app web, liste rechargée"));
}

// The web application's choice is followed for the accounts that choose templates there, and never under an open
// consultation; the account refresh that opening the menu starts too is skipped under one as well.
TEST_F(LoadingTest, OpeningTheModeMenuFollowsTheWebAppOnlyWhereItMayChangeTheList) {
    sign_in();
    server.on("getUserSettings", [](const standin::Request&) {
        return standin::Reply::json({{"settings", {{"defaultReportPromptId", "web"}}}});
    });
    struct Case {
        const char* name;
        std::optional<std::string> specialty;
        bool consultation_open;
        std::size_t reads;  // The sync's and the refresh's.
        std::optional<std::string> default_id;
    };
    const std::vector<Case> cases = {
        {"radiologist", "radiology", false, 1, "cached"},
        {"consultation open", std::nullopt, true, 0, "cached"},
        {"followed", std::nullopt, false, 2, "web"},
    };
    for (const auto& c : cases) {
        auto list = cached_list();
        list.specialty = c.specialty;
        apply_list(app, list);
        modes.hooks.consultation_open = [open = c.consultation_open] { return open; };
        auto before = settings_reads();
        auto sync = sync_from_web_app(app);
        refresh_account(app);
        if (sync.valid()) {
            ASSERT_TRUE(sync.wait()) << c.name;
        }
        stop_loads(app);
        EXPECT_EQ(settings_reads() - before, c.reads) << c.name;
        EXPECT_EQ(modes.templates.get().default_id, c.default_id) << c.name;
    }
}

TEST_F(LoadingTest, AServerListWithoutTemplatesKeepsTheKnownOnesAndTakesTheFlags) {
    apply_list(app, cached_list());
    on_live_list(app, TemplateList{.specialty = "radiology", .edl_radiology = true, .viewer_email = "v@x"});
    auto shown = modes.templates.get();
    EXPECT_EQ(shown_ids(), std::vector<std::string>{"cached"});
    EXPECT_EQ(shown.default_id, "cached");
    EXPECT_EQ(shown.specialty, "radiology");
    EXPECT_TRUE(shown.edl_radiology);
    EXPECT_EQ(shown.viewer_email, std::nullopt);
}

// The templates kept over an empty answer are the shown account's: when the server now serves another account,
// they would be used for its reports, so its empty list is shown as it came, and cached in place of theirs.
TEST_F(LoadingTest, AnEmptyListOfAnotherAccountReplacesTheKnownTemplates) {
    struct Case {
        const char* name;
        std::optional<std::string> shown_viewer;
        std::optional<std::string> received_viewer;
        bool kept;
    };
    const Case cases[] = {
        {"another account", "dr.a@x.ch", "dr.b@x.ch", false},
        {"the same account, written otherwise", "dr.a@x.ch", " Dr.A@X.ch ", true},
        {"the server names no account", "dr.a@x.ch", std::nullopt, true},
        {"the shown list names no account", std::nullopt, "dr.b@x.ch", true},
    };
    for (const auto& c : cases) {
        auto shown = cached_list();
        shown.viewer_email = c.shown_viewer;
        std::filesystem::remove(TemplateCache::default_location()->path);
        apply_list(app, shown);
        on_live_list(app, TemplateList{.default_id = "b-default",
                                       .specialty = "radiology",
                                       .edl_radiology = true,
                                       .viewer_email = c.received_viewer});
        auto now = modes.templates.get();
        EXPECT_EQ(shown_ids(), c.kept ? std::vector<std::string>{"cached"} : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(now.default_id, c.kept ? std::optional<std::string>("cached") : "b-default") << c.name;
        EXPECT_EQ(now.viewer_email, c.kept ? c.shown_viewer : c.received_viewer) << c.name;
        EXPECT_TRUE(now.edl_radiology) << c.name;
        EXPECT_FALSE(modes.mode.get().is<AgentMode::Template>() && !c.kept) << c.name;
        if (c.kept)
            EXPECT_EQ(in_cache(), std::nullopt) << c.name;
        else
            EXPECT_EQ(in_cache(), now) << c.name;
    }
}

TEST_F(LoadingTest, SettingTheDefaultCachesOnlyAChange) {
    apply_list(app, cached_list());
    EXPECT_FALSE(set_default_id(app, "cached"));
    EXPECT_FALSE(in_cache());
    EXPECT_TRUE(set_default_id(app, std::nullopt));
    ASSERT_TRUE(in_cache());
    EXPECT_EQ(in_cache()->default_id, std::nullopt);
}

// The web application's choice that arrives after a sign-out is the old account's: neither shown nor cached.
TEST_F(LoadingTest, ASelectedTemplateThatArrivesAfterASignOutIsDropped) {
    sign_in();
    apply_list(app, cached_list());
    std::promise<void> release;
    auto released = release.get_future().share();
    server.on("getUserSettings", [released](const standin::Request&) {
        released.wait();
        return standin::Reply::json({{"settings", {{"defaultReportPromptId", "ancien"}}}});
    });
    auto sync = sync_selected_template(app);
    ASSERT_TRUE(eventually([&] { return server.count("getUserSettings") > 0; }));
    ASSERT_TRUE(config::edit(config_path(), [](json::Json& c) { c.erase("apiToken"); }));
    forget_account(app, std::nullopt);
    release.set_value();
    ASSERT_TRUE(sync.wait());
    EXPECT_EQ(modes.templates.get().default_id, std::nullopt);
    EXPECT_EQ(in_cache(), std::nullopt);
    EXPECT_TRUE(log.contains("modèle sélectionné dans l'app web : session terminée, ignoré"));
}

// A sign-in that ends while the quit stops the loads starts its session's load then: that load gives up before it
// asks the server, and the stop waits for it, so that it never runs on past the App.
TEST_F(LoadingTest, ALoadStartedWhileTheLoadsStopGivesUpAtOnce) {
    sign_in();
    // Stands for the sign-in: it ends as the stop asks it to, and starts the load as it goes.
    modes.loads.spawn("sign-in", [this](std::stop_token stop) {
        if (testing::await_stop_request(stop)) reload_for_session(app);
    });
    stop_loads(app);
    EXPECT_EQ(settings_reads(), 0u);
    EXPECT_EQ(server.count("getReportPrompts"), 0u);
    EXPECT_EQ(modes.loads.running(), 0u);

    // The stop is over: a later load runs as before.
    reload_for_session(app);
    ASSERT_TRUE(eventually([&] { return shown_ids().size() == 2; }));
    stop_loads(app);
}

// After a sign-out nothing of the old account stays: neither its list on screen nor its cache for the next
// start. After a sign-in the new session's list is loaded, and stop_loads ends that load.
TEST_F(LoadingTest, SignOutForgetsTheAccountsListAndSignInLoadsTheNewOne) {
    keep_in_cache(cached_list());
    apply_list(app, cached_list());
    forget_account(app, std::nullopt);
    EXPECT_TRUE(shown_ids().empty());
    EXPECT_EQ(in_cache(), std::nullopt);
    EXPECT_EQ(server.count("getUserSettings"), 0u);

    sign_in();
    reload_for_session(app);
    ASSERT_TRUE(eventually([&] { return shown_ids().size() == 2; }));
    EXPECT_EQ(shown_ids(), (std::vector<std::string>{"standin_consultation", "standin_lettre"}));
    stop_loads(app);
    EXPECT_EQ(modes.loads.running(), 0u);
}

// A forget belongs to the session that its sign-in or sign-out left configured: once another one is, the list
// and the cache may be that one's already, and stay as they are; its own sign-in forgets and loads for itself.
TEST_F(LoadingTest, AForgetForASessionNoLongerConfiguredLeavesTheListAndTheCache) {
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> forget_for;
        bool forgets;
    };
    const std::vector<Case> cases = {
        {"a sign-out, once signed in again", [] { return std::optional<std::string>(); }, false},
        {"a sign-in of another session", [] { return std::optional<std::string>("jeton-ancien"); }, false},
        {"the sign-in of the session configured", [this] { return std::optional(server.token()); }, true},
    };
    sign_in();
    // The load that a forget starts brings nothing back that the test would have to wait for.
    server.script_every("getUserSettings", standin::Reply::error(503, "indisponible"));
    for (const auto& c : cases) {
        keep_in_cache(cached_list());
        apply_list(app, cached_list());
        auto asked = settings_reads();
        forget_account(app, c.forget_for());
        EXPECT_EQ(shown_ids().empty(), c.forgets) << c.name;
        EXPECT_EQ(in_cache().has_value(), !c.forgets) << c.name;
        // Only a forget that took place loads the session's list.
        if (!c.forgets) {
            EXPECT_EQ(settings_reads(), asked) << c.name;
        }
        stop_loads(app);
    }
}

}  // namespace
}  // namespace quorvel::modes
