#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/login/login_fixture.hpp"
#include "support/valve.hpp"

namespace quorvel::login {
namespace {

using BrowserLogin = testing::LoginTest;

const widget::Phase signed_in = widget::Done{"Connecté · dr.martin@quorvel.example"};

// std::stoi throws on an empty text, so a page URL without a port ends the test by an exception
// instead of giving port 0.
std::uint16_t port_of(const std::string& text) { return static_cast<std::uint16_t>(std::stoi(text)); }

TEST_F(BrowserLogin, OpensThePageAndShowsSigningIn) {
    start_in_browser(app);
    ASSERT_EQ(opened.get().size(), 1u);
    auto url = opened.get().front();
    EXPECT_TRUE(url.starts_with(server.base() + "/app/desktop-login?challenge=")) << url;
    EXPECT_EQ(page_value("state"), login.pending.get()->state);
    // The page gets the challenge derived from the verifier; the verifier itself is kept in the
    // pending request.
    EXPECT_EQ(page_value("challenge"), auth::challenge_of(login.pending.get()->verifier));
    EXPECT_FALSE(page_value("port").empty());
    EXPECT_EQ(phase(), widget::Phase(widget::SigningIn{}));
}

TEST_F(BrowserLogin, LoopbackCallbackCompletesItAlone) {
    start_in_browser(app);
    auto code = finish_in_browser();
    auto answer = browser_get(port_of(page_value("port")), "/callback?code=" + code + "&state=" + page_value("state"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 302 Found\r\nLocation: " + server.base() + "/app/desktop-login/done"));
    ASSERT_TRUE(await_outcomes(1));
    EXPECT_TRUE(concluded().front());
    EXPECT_EQ(config()["account"], "dr.martin@quorvel.example");
    EXPECT_EQ(config()["apiToken"], server.token());
    // The callback is handled on another thread, so the widget may change a moment after the
    // outcome is recorded; hence the wait instead of a single look.
    EXPECT_TRUE(eventually([&] { return phase() == signed_in; }));
    EXPECT_FALSE(login.pending.get());
}

TEST_F(BrowserLogin, LoopbackAnswersOtherRequestsWith404AndGoesOn) {
    start_in_browser(app);
    auto port = port_of(page_value("port"));
    // Browsers ask for the icon by themselves, so the listener must not take its first request for
    // the callback and close.
    EXPECT_TRUE(browser_get(port, "/favicon.ico").starts_with("HTTP/1.1 404 Not Found\r\n"));
    browser_get(port, "/callback?code=" + finish_in_browser() + "&state=" + page_value("state"));
    ASSERT_TRUE(await_outcomes(1));
    EXPECT_TRUE(concluded().front());
}

// The clock stands still in this test, so the poller does not reach its first request and the deep
// link has to conclude without it.
TEST_F(BrowserLogin, DeepLinkCompletesItAlone) {
    start_in_browser(app);
    on_deep_link(app, callback(finish_in_browser(), page_value("state")));
    ASSERT_TRUE(await_outcomes(1));
    EXPECT_TRUE(concluded().front());
    EXPECT_EQ(config()["account"], "dr.martin@quorvel.example");
    EXPECT_EQ(server.count("exchangeDesktopAuthCode"), 1u);
    EXPECT_TRUE(log.contains("sign-in: deep link received, exchanging the code"));
}

TEST_F(BrowserLogin, PollingCompletesItAloneEveryTwoSeconds) {
    auto first_poll = clock.now() + poll_pause;
    start_in_browser(app);
    ASSERT_TRUE(clock.await_wake_at(first_poll));
    EXPECT_EQ(server.count("pollDesktopAuthCode"), 0u);
    clock.advance(poll_pause);
    // A sleeper on the second wake time proves that the first answer has been handled, so the
    // count below is exactly one. With a start at 0 s the polls fall at 2 s and 4 s.
    ASSERT_TRUE(clock.await_wake_at(first_poll + poll_pause));
    EXPECT_EQ(server.count("pollDesktopAuthCode"), 1u);
    finish_in_browser();  // Until now the server answered that the doctor had not signed in yet.
    clock.advance(poll_pause);
    ASSERT_TRUE(await_outcomes(1));
    EXPECT_TRUE(concluded().front());
    EXPECT_EQ(server.count("pollDesktopAuthCode"), 2u);
    // The poll's answer brings the session itself, so this path makes no separate exchange.
    EXPECT_EQ(server.count("exchangeDesktopAuthCode"), 0u);
    EXPECT_TRUE(log.contains("sign-in: code found by polling the server"));
}

TEST_F(BrowserLogin, RacedPathsConcludeExactlyOnce) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Outcomes add up over the rounds, so each round counts from what was there: round 3
        // starts with 3 and has to end with 4.
        auto before = concluded().size();
        // In round 0 the clock does not move between the two starts, so the second one reuses this
        // request and its poller. In later rounds this request has reached reuse_limit by the
        // second start, which replaces it.
        start_in_browser(app);
        if (round > 0) clock.advance(reuse_limit);  // A fresh request each round.
        // The poller of the request open now; an earlier round's may still be on its way out.
        auto first_poll = clock.now() + poll_pause;
        start_in_browser(app);
        auto state = page_value("state");
        auto code = finish_in_browser();
        auto port = port_of(page_value("port"));
        // The poller must be asleep before the clock moves. Otherwise it would count its pause
        // from the later time and miss the race.
        ASSERT_TRUE(clock.await_wake_at(first_poll));
        std::thread browser([&] { browser_get(port, "/callback?code=" + code + "&state=" + state); });
        std::thread link([&] { on_deep_link(app, callback(code, state)); });
        clock.advance(poll_pause);
        browser.join();
        link.join();
        ASSERT_TRUE(await_outcomes(before + 1));
        stop(app);  // Every path has ended: none can conclude a second time.
        EXPECT_EQ(concluded().size(), before + 1);
        EXPECT_TRUE(concluded().back());
    }
}

TEST_F(BrowserLogin, AWrongStateExchangesNothing) {
    start_in_browser(app);
    auto code = finish_in_browser();
    on_deep_link(app, callback(code, "etat-d-un-ancien-lancement"));
    // A wrong state also drops the pending request, so the doctor has to start again rather than
    // retry the link.
    EXPECT_FALSE(login.pending.get());
    EXPECT_EQ(phase(), widget::Phase(widget::Failed{"Lien de connexion expiré (ouvert avant un redémarrage de "
                                                    "l'agent). Cliquez ici puis « Se connecter… » pour recommencer.",
                                                    std::nullopt}));
    // The counts below are final only when the threads have ended, so the stop comes before them.
    stop(app);
    EXPECT_EQ(server.count("exchangeDesktopAuthCode"), 0u);
    EXPECT_TRUE(concluded().empty());
    EXPECT_FALSE(config().contains("apiToken"));
}

TEST_F(BrowserLogin, ADeepLinkWithNothingPendingChangesNothing) {
    on_deep_link(app, callback("x", "y"));
    EXPECT_TRUE(log.contains("sign-in: deep link received, no sign-in in progress"));
    // Unlike a link with a wrong state, one that meets no request leaves the widget alone and only
    // writes to the log.
    EXPECT_EQ(phase(), widget::Phase(widget::Idle{}));
}

TEST_F(BrowserLogin, ReopeningReusesTheRequestUntilItsLimit) {
    start_in_browser(app);
    auto first = login.pending.get()->state;
    clock.advance(reuse_limit - 1s);
    start_in_browser(app);
    EXPECT_EQ(opened.get().size(), 2u);
    EXPECT_EQ(opened.get()[0], opened.get()[1]);
    EXPECT_EQ(login.pending.get()->state, first);
    // The age counts from the request's creation, not from its last reopening: this second brings
    // it to exactly reuse_limit, which is already too old.
    clock.advance(1s);
    start_in_browser(app);
    EXPECT_NE(login.pending.get()->state, first);
    EXPECT_NE(opened.get()[2], opened.get()[0]);
}

// A code that the server no longer knows ends the request, and the widget that waited on « Connexion… » says so;
// another card put up meanwhile stays. Signing in again makes a new request, not the dead page.
TEST_F(BrowserLogin, ACodeTheServerNoLongerKnowsEndsTheRequest) {
    const widget::Phase refused =
        widget::Failed{"Connexion échouée : lien de connexion expiré ou déjà utilisé, recommencez", std::nullopt};
    const widget::Phase other = widget::Done{"Inséré"};
    server.script_every("pollDesktopAuthCode", standin::Reply::error(401, "expiré"));
    std::string first;
    for (bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "waiting on the sign-in" : "another card shown");
        auto polls = server.count("pollDesktopAuthCode");
        auto first_poll = clock.now() + poll_pause;
        start_in_browser(app);
        ASSERT_TRUE(login.pending.get());
        EXPECT_NE(login.pending.get()->state, first) << "a new request, not the dead one";
        first = login.pending.get()->state;
        // This comes after the start, which itself puts the widget on the sign-in and would cover
        // the other card.
        if (!waiting) widget::set_phase(app, other);
        ASSERT_TRUE(clock.await_wake_at(first_poll));
        clock.advance(poll_pause);
        // The count can rise before the answer has been handled, so the wait also asks for the
        // request to be gone.
        ASSERT_TRUE(eventually([&] { return server.count("pollDesktopAuthCode") > polls && !login.pending.get(); }));
        // Once the request's threads are done, so is whatever they had to say.
        clock.advance(request_lifetime);
        ASSERT_TRUE(eventually([&] { return login.workers.running() == 0; }));
        EXPECT_EQ(phase(), waiting ? refused : other);
        EXPECT_TRUE(log.contains("poll: code used elsewhere or expired"));
    }
    EXPECT_TRUE(concluded().empty());
}

// An answer to the poll that is neither pending nor a session (a proxy's page) ends the poller only: the doctor who
// then signs in on the page is still brought back by the deep link.
TEST_F(BrowserLogin, AnIncompletePollAnswerLeavesTheRequestToItsCallback) {
    server.script_every("pollDesktopAuthCode", standin::Reply::text("<html>portail</html>", 200, "text/html"));
    auto first_poll = clock.now() + poll_pause;
    start_in_browser(app);
    ASSERT_TRUE(clock.await_wake_at(first_poll));
    clock.advance(poll_pause);
    ASSERT_TRUE(eventually([&] { return log.contains("poll: code used elsewhere or expired"); }));
    // The log line is the same as for a refused code; the difference is that the request is still
    // pending, so the deep link's state can match it.
    ASSERT_TRUE(login.pending.get());
    on_deep_link(app, callback(finish_in_browser(), page_value("state")));
    ASSERT_TRUE(await_outcomes(1));
    EXPECT_TRUE(concluded().front());
    EXPECT_EQ(config()["account"], "dr.martin@quorvel.example");
    EXPECT_EQ(config()["apiToken"], server.token());
}

TEST_F(BrowserLogin, ListenerAndPollerEndAfterTheirLifetime) {
    auto first_poll = clock.now() + poll_pause;
    start_in_browser(app);
    ASSERT_TRUE(clock.await_wake_at(first_poll));
    clock.advance(request_lifetime);
    auto port = port_of(page_value("port"));
    // Both threads end on their own; the port then refuses the browser.
    EXPECT_TRUE(eventually([&] { return login.workers.running() == 0; }));
    EXPECT_EQ(browser_get(port, "/callback?code=x&state=" + page_value("state")), "");
    // The whole lifetime passes in one step, so the poller wakes once at most and may find its
    // time over before asking.
    EXPECT_LE(server.count("pollDesktopAuthCode"), 1u);
    EXPECT_TRUE(concluded().empty());
}

TEST_F(BrowserLogin, ExchangeFailureShowsInTheWidget) {
    start_in_browser(app);
    server.script_next("exchangeDesktopAuthCode", standin::Reply::error(500, "panne"));
    on_deep_link(app, callback(finish_in_browser(), page_value("state")));
    ASSERT_TRUE(await_outcomes(1));
    ASSERT_FALSE(concluded().front());
    // The outcome carries the bare error; the widget puts "Connexion échouée : " before it.
    EXPECT_EQ(concluded().front().error(), "exchangeDesktopAuthCode : HTTP 500");
    const widget::Phase failed = widget::Failed{"Connexion échouée : exchangeDesktopAuthCode : HTTP 500", std::nullopt};
    EXPECT_TRUE(eventually([&] { return phase() == failed; }));
}

TEST_F(BrowserLogin, ASavedSessionThatCannotBeReadBackIsAFailure) {
    write_config({{"apiBaseUrl", server.base()}, {"webAppUrl", server.base() + "/app"}, {"keepAudio", "oui"}});
    // The broken key also hides the server's address from the reader, so the exchange runs straight.
    auto outcome = finish(app, auth::Login{"jeton", "dr.martin@quorvel.example"});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("Connexion échouée : config.json")) << outcome.error();
    // The phase is kept in a variable because get_if returns a pointer into it.
    auto shown = phase();
    auto* failed = std::get_if<widget::Failed>(&shown);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, outcome.error());
}

TEST_F(BrowserLogin, SignedInMessageGivesWayToIdle) {
    auto idle_at = clock.now() + signed_in_shown;
    ASSERT_TRUE(finish(app, auth::Login{"jeton", "dr.martin@quorvel.example"}));
    EXPECT_EQ(phase(), signed_in);
    ASSERT_TRUE(clock.await_wake_at(idle_at));
    clock.advance(signed_in_shown - 1ms);
    EXPECT_EQ(phase(), signed_in);
    clock.advance(1ms);
    EXPECT_TRUE(eventually([&] { return phase() == widget::Phase(widget::Idle{}); }));
}

// Two sign-ins conclude at once, the window's and the browser's, each of its own account: the widget says
// "Connecté" for the account whose session config.json keeps, never for the one that the other replaced.
TEST_F(BrowserLogin, TwoSignInsConcludingAtOnceShowTheAccountThatStays) {
    testing::Valve first_reload;
    std::atomic<int> reloads = 0;
    login.hooks.signed_in = [&](Arrival) {
        // Only the first caller gets 0 from the counter and waits in the valve; the second gets 1
        // and goes straight on. The counter is atomic because the two calls come from different
        // threads.
        if (reloads++ == 0) first_reload.pass();
    };
    std::thread replaced([&] { (void)finish(app, auth::Login{"jeton-martin", "dr.martin@quorvel.example"}); });
    // The first sign-in must be held in the valve before the second starts. If the second came
    // first, it would block this very thread, which is the one that opens the valve.
    ASSERT_TRUE(first_reload.await_request());
    ASSERT_TRUE(finish(app, auth::Login{"jeton-durand", "dr.durand@quorvel.example"}));
    first_reload.open();
    replaced.join();
    // The hook runs after the session is saved: the held sign-in wrote its token before the valve,
    // so it does not overwrite this one when released.
    EXPECT_EQ(config()["apiToken"], "jeton-durand");
    EXPECT_EQ(phase(), widget::Phase(widget::Done{"Connecté · dr.durand@quorvel.example"}));
}

TEST_F(BrowserLogin, NoSecretReachesTheLog) {
    start_in_browser(app);
    // A copy, because the pending request is emptied when the sign-in concludes and its secrets
    // are still needed for the search below.
    auto request = *login.pending.get();
    auto code = finish_in_browser();
    on_deep_link(app, callback(code, request.state));
    ASSERT_TRUE(await_outcomes(1));
    stop(app);
    auto text = log.text();
    // This line shows that the log did record the sign-in; in an empty log the searches below
    // would prove nothing.
    EXPECT_TRUE(log.contains("sign-in: signed in"));
    for (const auto& secret : {request.verifier, request.state, code, server.token(), page_value("challenge")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace quorvel::login
