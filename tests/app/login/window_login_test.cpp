#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <thread>

#include "app/login/login_fixture.hpp"
#include "app/wiring/command_table.hpp"
#include "support/valve.hpp"

namespace quorvel::login {
namespace {

using WindowLogin = testing::LoginTest;

const std::string email(standin::doctor_email);

TEST_F(WindowLogin, PasswordIsSentAsTypedAndSignsIn) {
    start(app);
    shell.run_posted();
    ASSERT_TRUE(shell.has_window("login"));
    auto signed_in = login_with_password(app, "  " + email + " ", std::string(standin::doctor_password));
    ASSERT_EQ(signed_in.value_or(""), email);
    EXPECT_EQ(server.last("loginWithPassword")->json(),
              json::Json({{"email", email}, {"password", standin::doctor_password}}));
    EXPECT_EQ(config()["apiToken"], server.token());
    shell.run_posted();
    EXPECT_FALSE(shell.has_window("login"));
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Connecté · " + email}));
}

TEST_F(WindowLogin, EmailedCodeSignsIn) {
    ASSERT_TRUE(login_send_code(app, email));
    EXPECT_EQ(login_with_code(app, email, " " + standin::sent_code(server, email) + " ").value_or(""), email);
    EXPECT_FALSE(log.contains("4821"));
}

TEST_F(WindowLogin, RefusalsGiveThePageItsText) {
    EXPECT_EQ(login_with_password(app, email, "faux").error(), "E-mail ou mot de passe incorrect.");
    EXPECT_EQ(login_with_code(app, email, "0000").error(), "Code incorrect ou expiré.");
    EXPECT_EQ(login_send_code(app, "personne").error(), "Adresse e-mail invalide.");
    server.script_next("loginWithPassword", standin::Reply::error(429, "lent"));
    EXPECT_EQ(login_with_password(app, email, "x").error(),
              "Trop d'essais. Réessayez dans quelques minutes, ou connectez-vous avec un code reçu par e-mail.");
    EXPECT_FALSE(log.contains("faux"));
}

TEST_F(WindowLogin, ASessionThatCannotBeSavedRejectsAndTheWindowStays) {
    open_window(app);
    auto web =
        auth::post(server.base(), "loginWithPassword", {{"email", email}, {"password", standin::doctor_password}});
    auto token = auth::session_token("loginWithPassword", web.value(), "refusé").value();
    std::filesystem::remove(config_path());
    std::filesystem::create_directory(config_path());  // Nothing can be written there.
    auto signed_in = sign_in_window_done(app, server.base(), token);
    ASSERT_FALSE(signed_in);
    EXPECT_TRUE(signed_in.error().starts_with("Connexion échouée : ")) << signed_in.error();
    shell.run_posted();
    EXPECT_TRUE(shell.has_window("login"));
    EXPECT_TRUE(std::holds_alternative<widget::Failed>(phase()));
}

TEST_F(WindowLogin, CommandsAnswerFromTheirTask) {
    commands::Table table;
    add_commands(table);
    auto answered = std::make_shared<Guarded<std::optional<shell::Reply>>>();
    auto call = [&](std::string command, json::Json args) {
        answered->set(std::nullopt);
        shell::Responder reply([answered](shell::Reply answer) { answered->set(std::move(answer)); });
        EXPECT_EQ(table.invoke(app, {"login", std::move(command), std::move(args)}, reply), shell::Dispatch::handled);
        EXPECT_TRUE(eventually([&] { return answered->get().has_value(); }));
        return *answered->get();
    };
    EXPECT_EQ(std::get<shell::Rejection>(call("login_with_code", {{"email", email}})).text,
              "invalid args `code` for command `login_with_code`: command login_with_code missing required key code");
    EXPECT_EQ(std::get<shell::Rejection>(call("login_with_password", {{"email", email}, {"password", "faux"}})).text,
              "E-mail ou mot de passe incorrect.");
    EXPECT_EQ(std::get<shell::JsonText>(call("login_send_code", {{"email", email}})).text, "null");
    auto signed_in = call("login_with_password", {{"email", email}, {"password", standin::doctor_password}});
    EXPECT_EQ(std::get<shell::JsonText>(signed_in).text, json::dump(json::Json(email)));
    table.stop_tasks();
}

// The doctor quits while the server still weighs a sign-in: the quit asks the page's commands to stop, and the
// sign-in ends at once, failed and with no session saved, instead of keeping the ended agent alive for its
// time-outs. Each row holds one of the server's steps.
TEST_F(WindowLogin, AQuitEndsASignInThatWaitsForTheServer) {
    commands::Table table;
    add_commands(table);
    const json::Json password{{"email", email}, {"password", standin::doctor_password}};
    struct Case {
        std::string function, command;
        json::Json args;
    };
    std::deque<testing::Valve> valves;  // Outlive the calls, which the server still answers once they are opened.
    for (const auto& c : std::vector<Case>{
             {"createDesktopAuthCode", "login_with_password", password},
             {"loginWithPassword", "login_with_password", password},
             {"sendAuthCode", "login_send_code", {{"email", email}}},
         }) {
        auto& valve = valves.emplace_back();
        server.on(c.function, valve.holding([](const standin::Request&) { return standin::Reply::json({}); }),
                  standin::Access::open);
        auto answered = std::make_shared<Guarded<std::optional<shell::Reply>>>();
        shell::Responder reply([answered](shell::Reply answer) { answered->set(std::move(answer)); });
        ASSERT_EQ(table.invoke(app, {"login", c.command, c.args}, reply), shell::Dispatch::handled);
        ASSERT_TRUE(valve.await_request()) << c.function;
        std::atomic<bool> stopped = false;
        std::jthread quitting([&] {
            table.stop_tasks();
            stopped = true;
        });
        bool at_once = testing::eventually([&] { return stopped.load(); }, std::chrono::seconds(10));
        valve.open();
        quitting.join();
        EXPECT_TRUE(at_once) << c.function << " held the quit until its time-out";
        auto answer = answered->get();
        ASSERT_TRUE(answer) << c.function;
        EXPECT_TRUE(std::holds_alternative<shell::Rejection>(*answer)) << c.function << " cut short answered a success";
        EXPECT_FALSE(config().contains("apiToken")) << c.function;
    }
}

// « Se connecter… » a second time, while the window lies minimised or behind the program in front, brings that
// same window forward with the keyboard, instead of leaving the doctor with nothing to see.
TEST_F(WindowLogin, OpeningTheWindowAgainBringsTheSameOneForward) {
    open_window(app);
    ASSERT_TRUE(shell.window("login"));
    EXPECT_EQ(shell.window("login")->forward_requests, 0);
    shell.hide("login");  // As minimised: no longer on show.
    open_window(app);
    auto window = shell.window("login");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->forward_requests, 1);
    auto opened = std::ranges::count_if(
        log.lines(), [](const log::Line& line) { return line.message == "sign-in: sign-in window opened"; });
    EXPECT_EQ(opened, 1) << "the window was built once";
}

TEST_F(WindowLogin, ClosingTheWindowReturnsToIdleUnlessTheBrowserSignInIsPending) {
    start(app);
    shell.run_posted();
    close_window(app);
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    // The doctor closes it: the shell tells sign-in.
    start(app);
    shell.run_posted();
    EXPECT_EQ(phase(), widget::Phase(widget::SigningIn{}));
    shell.send_window_event(window_label, shell::Closed{});
    EXPECT_FALSE(shell.has_window(window_label));
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
    start(app);
    shell.run_posted();
    login_in_browser(app);
    shell.run_posted();
    EXPECT_FALSE(shell.has_window("login"));
    EXPECT_EQ(phase(), widget::Phase(widget::SigningIn{}));
}

// Templates and mappings on screen belong to the session before: only the same doctor signing in again keeps
// them while the new session's load runs.
TEST_F(WindowLogin, ASignInSaysWhetherItBringsInAnotherAccount) {
    struct Case {
        std::optional<std::string> account_before;
        std::optional<std::string> token_before;
        Arrival expected;
    };
    const std::string other = "dr.durand@quorvel.example";
    for (const auto& [account, token, expected] : std::vector<Case>{
             {std::nullopt, std::nullopt, Arrival::another_account},
             {email, std::nullopt, Arrival::another_account},  // Signed out by hand: nothing of it is kept.
             {other, "jeton-durand", Arrival::another_account},
             {" DR.Martin@quorvel.example ", "jeton-ancien", Arrival::same_account},
         }) {
        json::Json settings = {{"apiBaseUrl", server.base()}, {"transcriber", "quorvel"}};
        if (account) settings["account"] = *account;
        if (token) settings["apiToken"] = *token;
        write_config(settings);
        std::optional<Arrival> told;
        login.hooks.signed_in = [&](Arrival arrival) { told = arrival; };
        ASSERT_TRUE(finish(app, auth::Login{"jeton", email}));
        EXPECT_EQ(told, expected) << account.value_or("(none)") << " " << token.value_or("(none)");
    }
}

TEST_F(WindowLogin, SignOutRemovesTheSessionOrShowsWhyNot) {
    ASSERT_TRUE(finish(app, auth::Login{"jeton", email}));
    bool forgot = false;
    login.hooks.signed_out = [&] { forgot = true; };
    // The mappings are closed once the token left the file, and uploaded with the session that was there.
    std::optional<std::string> closed_with;
    login.hooks.signing_out = [&](const AgentConfig& before) {
        EXPECT_FALSE(config().contains("apiToken"));
        closed_with = before.api_token;
    };
    ASSERT_TRUE(sign_out(app));
    EXPECT_TRUE(forgot);
    EXPECT_EQ(closed_with, "jeton");
    EXPECT_FALSE(config().contains("apiToken"));
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));

    forgot = false;
    closed_with.reset();
    std::filesystem::remove(config_path());
    std::filesystem::create_directory(config_path());
    auto failed = sign_out(app);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(forgot);
    EXPECT_FALSE(closed_with) << "a sign-out that failed keeps the account's mappings open";
    auto shown = phase();
    ASSERT_TRUE(std::holds_alternative<widget::Failed>(shown));
    EXPECT_TRUE(std::get<widget::Failed>(shown).message.starts_with("Déconnexion échouée : "));

    // A card that holds a text, or a take, keeps the widget.
    for (const widget::Phase& held : {widget::Phase(widget::Failed{"Aucun champ texte actif.", "Texte dicté"}),
                                      widget::Phase(widget::Recording{})}) {
        widget::set_phase(app, held);
        EXPECT_FALSE(sign_out(app));
        EXPECT_EQ(phase(), held);
    }
}

// The session to end is named by its token: once another one is saved, nothing of the sign-out happens, neither
// in the file nor in the features around it, nor on the widget.
TEST_F(WindowLogin, SignOutOfASessionNoLongerSavedChangesNothing) {
    ASSERT_TRUE(finish(app, auth::Login{"jeton-b", email}));
    auto saved = config();
    bool reached = false;
    login.hooks.signing_out = [&](const AgentConfig&) { reached = true; };
    login.hooks.signed_out = [&] { reached = true; };
    widget::set_phase(app, widget::SigningIn{});
    for (const std::optional<std::string>& ending :
         {std::optional<std::string>("jeton-a"), std::optional<std::string>()}) {
        EXPECT_TRUE(sign_out(app, ending));
        EXPECT_EQ(config(), saved) << ending.value_or("(none)");
        EXPECT_FALSE(reached) << ending.value_or("(none)");
        EXPECT_EQ(phase(), widget::Phase(widget::SigningIn{})) << ending.value_or("(none)");
    }
    EXPECT_TRUE(sign_out(app, "jeton-b"));
    EXPECT_TRUE(reached);
    EXPECT_FALSE(config().contains("apiToken"));
}

// Without a home folder there is no config.json, so no session was ever kept on this computer: signing out is
// then only forgetting the account's templates, and never a failure to show.
class SignOutWithoutConfigFile : public testing::WidgetTest {
protected:
    ~SignOutWithoutConfigFile() override { stop(app); }
    State& login = app.manage<State>(std::nullopt);
};

TEST_F(SignOutWithoutConfigFile, ForgetsTheAccountAndGoesIdle) {
    bool forgot = false, closed = false;
    login.hooks.signed_out = [&] { forgot = true; };
    login.hooks.signing_out = [&](const AgentConfig& before) {
        closed = true;
        EXPECT_FALSE(before.api_token);
    };
    widget::set_phase(app, widget::SigningIn{});
    EXPECT_TRUE(sign_out(app));
    EXPECT_TRUE(forgot);
    EXPECT_TRUE(closed);
    EXPECT_EQ(widget::card(app).card.phase, widget::Phase(widget::Idle{}));
}

}  // namespace
}  // namespace quorvel::login
