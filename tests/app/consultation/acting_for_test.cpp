// The account the doctor works on: the pure decisions, and the realignment of a whole agent on the account that
// the server serves, with its one notice.
#include "app/consultation/acting_for.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/modes/loading.hpp"
#include "app/modes/modes.hpp"
#include "app/state/agent.hpp"
#include "app/widget/card.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "consultation_fixture.hpp"
#include "support/lock_wait.hpp"

namespace quorvel::testing {
namespace {

using Maybe = std::optional<std::string>;

std::string token_with(std::string_view payload) { return "header." + base64url::encode(payload) + ".signature"; }

TEST(TokenEmail, ReadsTheTrimmedLowerCaseEmailClaimOrNothing) {
    struct Case {
        std::string token;
        Maybe email;
    };
    for (const auto& [token, email] : std::vector<Case>{
             {token_with(R"({"email":"  Dr.Martin@Cabinet.CH "})"), "dr.martin@cabinet.ch"},
             {"header." + base64url::encode(R"({"email":"a@b.ch"})"), "a@b.ch"},  // One dot: the rest is the payload.
             {"header." + base64url::encode(R"({"email":"a@b.ch"} )") + "==.sig", "a@b.ch"},  // Padding removed.
             {"sans-point", std::nullopt},
             {"header.%%%.sig", std::nullopt},
             {token_with("pas du json"), std::nullopt},
             {token_with(R"({"email":42})"), std::nullopt},
             {token_with(R"({"email":"   "})"), std::nullopt},
             {token_with(R"({"sub":"x"})"), std::nullopt},
         })
        EXPECT_EQ(account::token_email(token), email) << token;
}

TEST(AccountDecisions, ActingForAndAlignmentWithTheServer) {
    EXPECT_EQ(account::acting_for("Chef@Cabinet.ch ", "moi@cabinet.ch"), "chef@cabinet.ch");
    EXPECT_EQ(account::acting_for("MOI@cabinet.ch", "moi@cabinet.ch"), std::nullopt);
    EXPECT_EQ(account::acting_for("chef@cabinet.ch", std::nullopt), std::nullopt);
    EXPECT_EQ(account::acting_for(" ", "moi@cabinet.ch"), std::nullopt);

    struct Case {
        Maybe saved, viewer, own;
        std::optional<account::AccountSync> decision;
    };
    for (const auto& [saved, viewer, own, decision] : std::vector<Case>{
             {"A@x.ch", " a@x.ch", "a@x.ch", account::AccountSync{}},
             {"b@x.ch", "B@x.ch", "a@x.ch", account::AccountSync{std::nullopt, "b@x.ch", false}},
             {std::nullopt, "b@x.ch", "a@x.ch", account::AccountSync{"b@x.ch", "b@x.ch", false}},
             {"a@x.ch", "b@x.ch", "b@x.ch", account::AccountSync{"b@x.ch", std::nullopt, true}},
             {"a@x.ch", "b@x.ch", std::nullopt, account::AccountSync{"b@x.ch", std::nullopt, true}},
             {"a@x.ch", "  ", "a@x.ch", std::nullopt},
             {"a@x.ch", std::nullopt, "a@x.ch", std::nullopt},
         })
        EXPECT_EQ(account::sync(saved, viewer, own), decision) << saved.value_or("-") << " " << viewer.value_or("-");
}

// A take is for the account it began under, or, begun before the server named its session's account, for the one
// the server named first. It moved away when the account served now is another: a switch in the web application,
// or another doctor signed in.
TEST(AccountDecisions, ATakeMovesAwayFromItsAccountOnlyByARealChange) {
    auto now = [](Maybe account, Maybe token, Maybe named) {
        AgentConfig config;
        config.account = std::move(account);
        config.api_token = std::move(token);
        config.named_account = std::move(named);
        return config;
    };
    struct Case {
        account::RecordedFor began;
        AgentConfig now;
        Maybe account_of;
        bool moved;
    };
    for (const auto& [began, config, account_of, moved] : std::vector<Case>{
             // Named as it began: a switch in the same session, or another doctor's sign-in.
             {{"a@x.ch", "t1", true}, now("b@x.ch", "t1", "a@x.ch"), "a@x.ch", true},
             {{"a@x.ch", "t1", true}, now("b@x.ch", "t2", std::nullopt), "a@x.ch", true},
             {{"a@x.ch", "t1", true}, now(" A@X.ch", "t2", std::nullopt), "a@x.ch", false},
             {{"a@x.ch", "t1", true}, now(std::nullopt, std::nullopt, std::nullopt), "a@x.ch", true},
             // Begun on the e-mail typed at sign-in: the first account named is the take's.
             {{"tapé@x.ch", "t1", false}, now("a@x.ch", "t1", "a@x.ch"), "a@x.ch", false},
             {{"tapé@x.ch", "t1", false}, now("b@x.ch", "t1", "a@x.ch"), "a@x.ch", true},
             {{"tapé@x.ch", "t1", false}, now("tapé@x.ch", "t1", std::nullopt), "tapé@x.ch", false},
             {{"tapé@x.ch", "t1", false}, now("b@x.ch", "t2", "b@x.ch"), "tapé@x.ch", false},
             {{"tapé@x.ch", "t1", false}, now(std::nullopt, std::nullopt, std::nullopt), "tapé@x.ch", true},
             // Begun signed out.
             {{std::nullopt, std::nullopt, false}, now("b@x.ch", "t1", "b@x.ch"), std::nullopt, false},
         }) {
        auto label = began.account.value_or("-") + " → " + config.account.value_or("-");
        EXPECT_EQ(account::account_of(began, config), account_of) << label;
        EXPECT_EQ(account::moved_away(began, config), moved) << label;
        EXPECT_EQ(account::for_its_account(config, began).account, moved ? account_of : config.account) << label;
    }
}

class ActingForTest : public ConsultationTest {
protected:
    void configure(const Maybe& account, const std::string& own) {
        auto config = json::Json{{"transcriber", "quorvel"},
                                 {"apiToken", token_with(json::dump(json::Json{{"email", own}}))},
                                 {"apiBaseUrl", server.base()}};
        if (account) config["account"] = *account;
        ASSERT_TRUE(files::write_atomic(*AgentConfig::default_path(), json::dump(config)));
    }
    Maybe saved_account() { return state().load_config().account; }
    std::string token() { return state().load_config().api_token.value_or(""); }
    Maybe shown() { return app.state<Agent>().acting_for.get(); }
    Maybe followed() {
        return state().store.with([](const consultation::Consultations& store) { return store.account; });
    }
    widget::Phase phase() { return widget::card(app).card.phase; }

    static constexpr auto retry = std::chrono::seconds(2);
};

TEST_F(ActingForTest, TheConfigurationFollowsTheServerAndTheChangeIsAnnouncedOnce) {
    configure("a@x.ch", "b@x.ch");
    account::load(app);
    EXPECT_EQ(shown(), "a@x.ch");

    log::Capture lines;
    int reloads = 0;
    app.state<account::State>().hooks.reload_mappings = [&] { ++reloads; };
    account::on_viewer(app, "B@x.ch", token());
    EXPECT_EQ(saved_account(), "b@x.ch");
    EXPECT_TRUE(lines.contains("compte : le serveur agit pour b@x.ch (et non a@x.ch), agent réaligné"));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(shown(), std::nullopt) << "the doctor works on their own account again";

    widget::Notice notice{"Votre compte a changé : vous travaillez maintenant sur le compte de b@x.ch."};
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(4)));
    EXPECT_EQ(phase(), widget::Phase(notice));
    clock.advance(std::chrono::seconds(4));
    EXPECT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Idle{}); }));

    // Told once: the same viewer again writes nothing and shows nothing.
    account::on_viewer(app, "b@x.ch", token());
    consultation::stop(app);
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
}

// The notice takes down its own card only: the same words shown again since stay their whole moment.
TEST_F(ActingForTest, TheNoticesEndLeavesTheSameWordsShownSinceOnShow) {
    widget::Notice notice{"Votre compte a changé : vous travaillez maintenant sur le compte de b@x.ch."};
    account::announce_change(app, notice.message);
    ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(4)));
    ASSERT_EQ(state().workers.running(), 1u) << "the notice's timer is the one task at work";
    widget::set_phase(app, notice);
    auto again = widget::revision(app);
    clock.advance(std::chrono::seconds(4));
    ASSERT_TRUE(eventually([&] { return state().workers.running() == 0; })) << "the timer has ended";
    EXPECT_EQ(widget::revision(app), again);
    EXPECT_EQ(phase(), widget::Phase(notice));
}

TEST_F(ActingForTest, AFirstAlignmentIsSilentAndABusyWidgetIsNeverInterrupted) {
    configure(std::nullopt, "moi@x.ch");
    log::Capture lines;
    account::on_viewer(app, "chef@x.ch", token());
    EXPECT_TRUE(lines.contains("(et non aucun)"));
    EXPECT_EQ(shown(), "chef@x.ch");
    consultation::stop(app);
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{})) << "a first alignment was announced";

    configure("chef@x.ch", "moi@x.ch");
    widget::set_phase(app, widget::Transcribing{"Quorvel"});
    account::on_viewer(app, "autre@x.ch", token());
    EXPECT_EQ(saved_account(), "autre@x.ch");
    for (int attempt = 0; attempt < 90; ++attempt) {
        ASSERT_TRUE(clock.await_wake_at(clock.now() + retry)) << attempt;
        clock.advance(retry);
    }
    consultation::stop(app);  // The notice thread has given up: nothing waits any more.
    EXPECT_EQ(phase(), widget::Phase(widget::Transcribing{"Quorvel"}));
}

// What the widget says of a text that went in, or only in part, or of a text it keeps for « Insérer », stays until
// its own end: the change of account is told after it, never over it. What stays until the doctor's next act may
// stay longer than the few minutes that a busy widget is waited for: the change is never dropped meanwhile.
TEST_F(ActingForTest, TheNoticeWaitsForWhatTheWidgetSaysOfAText) {
    struct Case {
        widget::Phase shown;
        int retries;  // Before its end, 2 s each.
    };
    const Case cases[] = {
        {widget::Done{"Inséré"}, 0},
        {widget::Notice{"Dictée écrite en partie : une partie de la voix n'a été ni entendue ni transcrite."}, 0},
        {widget::Notice{"Attention : le micro ne capte pas votre voix. Rien n'a été écrit."}, 0},
        {widget::Failed{"Aucun champ texte actif.", std::string("Ménisque interne fissuré.")}, 0},
        {widget::Notice{"Dictée écrite en partie : une partie de la voix n'a été ni entendue ni transcrite."}, 120},
        {widget::Failed{"Aucun champ texte actif.", std::string("Ménisque interne fissuré.")}, 120},
    };
    const widget::Notice change{"Votre compte a changé : vous travaillez maintenant sur le compte de b@x.ch."};
    for (const auto& [shown, retries] : cases) {
        SCOPED_TRACE(std::string(widget::log_name(shown)) + " " + std::to_string(retries));
        configure("a@x.ch", "moi@x.ch");
        widget::set_phase(app, shown);
        account::on_viewer(app, "b@x.ch", token());
        for (int attempt = 0; attempt < retries; ++attempt) {
            ASSERT_TRUE(clock.await_wake_at(clock.now() + retry)) << "the notice gave up after " << attempt;
            clock.advance(retry);
        }
        ASSERT_TRUE(clock.await_wake_at(clock.now() + retry)) << "the notice did not wait";
        EXPECT_EQ(phase(), shown);

        widget::set_phase(app, widget::Idle{});  // Its own end, or the doctor's « Insérer ».
        clock.advance(retry);
        ASSERT_TRUE(clock.await_wake_at(clock.now() + std::chrono::seconds(4)));
        EXPECT_EQ(phase(), widget::Phase(change));
        clock.advance(std::chrono::seconds(4));
        EXPECT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Idle{}); }));
    }
}

TEST_F(ActingForTest, AFailedWriteChangesNothing) {
    configure("a@x.ch", "moi@x.ch");
    account::load(app);
    // A configuration that cannot be replaced, even by root: a folder stands in its place.
    auto path = *AgentConfig::default_path();
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    log::Capture lines;
    account::on_viewer(app, "b@x.ch", token());
    consultation::stop(app);
    EXPECT_TRUE(lines.contains("compte : réalignement sur b@x.ch impossible"));
    EXPECT_FALSE(lines.contains("agent réaligné"));
    EXPECT_EQ(shown(), "a@x.ch");
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
}

// A template list asked for under one account can come after the doctor signed in as another: its viewer is the
// old account's, and a take kept later would be filed under it.
TEST_F(ActingForTest, AnAnswerToAnEndedSessionLeavesTheNewOneAlone) {
    configure("a@x.ch", "a@x.ch");
    auto asked_with = token();
    configure("b@x.ch", "b@x.ch");
    account::load(app);
    log::Capture lines;
    account::on_viewer(app, "chef-de-a@x.ch", asked_with);
    consultation::stop(app);
    EXPECT_EQ(saved_account(), "b@x.ch");
    EXPECT_FALSE(lines.contains("agent réaligné"));
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
}

// A load of the templates starts as a server list realigns the account: the load reads the account acted for
// under the lock that the realignment holds, so it never follows the account read before the realignment once the
// realignment followed the new one. The load's reading is held at the account shown until the realignment waits.
TEST_F(ActingForTest, ALoadDuringARealignmentEndsOnTheRealignedAccount) {
    configure("a@x.ch", "b@x.ch");
    account::load(app);
    server.script_every("getUserSettings", standin::Reply::error(503, "panne"));
    const auto asked_with = token();
    auto& modes = app.state<modes::Modes>();
    std::atomic<pid_t> loading{0}, realigning{0};
    Task<void> load;
    std::thread loader, realigner;
    app.state<Agent>().acting_for.with([&](Maybe&) {
        loader = std::thread([&] {
            loading = ::gettid();
            load = modes::load_templates(app);
        });
        EXPECT_TRUE(eventually([&] { return loading.load() != 0 && waits_on_a_lock(loading.load()); }));
        realigner = std::thread([&] {
            realigning = ::gettid();
            std::lock_guard arriving(modes.applying);  // As a server list is taken.
            account::on_viewer(app, "c@x.ch", asked_with);
        });
        EXPECT_TRUE(eventually([&] { return realigning.load() != 0 && waits_on_a_lock(realigning.load()); }));
    });
    loader.join();
    realigner.join();
    if (load.valid()) {
        load.request_stop();
        (void)load.wait();
    }
    EXPECT_EQ(saved_account(), "c@x.ch");
    EXPECT_EQ(followed(), "c@x.ch");
    EXPECT_EQ(shown(), "c@x.ch");
}

}  // namespace
}  // namespace quorvel::testing
