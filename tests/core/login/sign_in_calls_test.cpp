#include "core/login/sign_in_calls.hpp"

#include <gtest/gtest.h>

#include "core/login/login_request.hpp"
#include "standins/server/functions/login_functions.hpp"
#include "support/standin.hpp"

namespace quorvel::auth {
namespace {

using SignInCalls = testing::StandinTest;

TEST(SignInErrors, ServerMessage) {
    EXPECT_EQ(server_message({{"message", "x"}}), "x");
    // A list gives its first entry if that is a string: {"a", "b"} yields "a", while {1} yields
    // nothing, as do a bare number and a null reply.
    EXPECT_EQ(server_message({{"message", {"a", "b"}}}), "a");
    EXPECT_EQ(server_message({{"message", {1}}}), std::nullopt);
    EXPECT_EQ(server_message({{"message", 5}}), std::nullopt);
    EXPECT_EQ(server_message(json::Json()), std::nullopt);
}

TEST(SignInErrors, StatusesGiveTheFixedTexts) {
    struct Row {
        std::uint16_t status;
        json::Json reply;
        std::string text;
    };
    // 400, 401 and 404 give the text passed in by the caller and 429 has its own. The others name
    // the function and status, and a message in the reply follows after a dash: 503 with
    // "maintenance" ends in "HTTP 503 — maintenance".
    const Row rows[] = {
        {400, nullptr, "E-mail ou mot de passe incorrect."},
        {401, nullptr, "E-mail ou mot de passe incorrect."},
        {404, nullptr, "E-mail ou mot de passe incorrect."},
        {429, nullptr,
         "Trop d'essais. Réessayez dans quelques minutes, ou connectez-vous avec un code reçu par e-mail."},
        {403, nullptr, "loginWithPassword : HTTP 403"},
        {503, {{"message", "maintenance"}}, "loginWithPassword : HTTP 503 — maintenance"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(sign_in_error("loginWithPassword", row.status, row.reply, "E-mail ou mot de passe incorrect.").text(),
                  row.text);
    }
    // The status is a success, so the refusal text "x" stays unused; a token that is the number 5
    // makes the reply incomplete.
    EXPECT_EQ(session_token("validateAuthCode", {200, {{"token", 5}}}, "x").error().text(),
              "réponse de connexion incomplète");
}

TEST_F(SignInCalls, PostSendsTheBearerAndKeepsItOutOfErrors) {
    // The slashes added to the base must not change which function is reached: the request is
    // found below under its plain name.
    auto reply = post(server.base() + "//", "createDesktopAuthCode", {{"codeChallenge", "c"}}, "web-secret");
    ASSERT_TRUE(reply);
    // A 401 is still a reply for post, not an error.
    EXPECT_EQ(reply->status, 401);
    auto sent = server.last("createDesktopAuthCode").value();
    EXPECT_EQ(sent.header("authorization"), "Bearer web-secret");
    EXPECT_TRUE(sent.header("user-agent")->starts_with("QuorvelAgent/"));
    EXPECT_EQ(sent.json(), json::Json({{"codeChallenge", "c"}}));
}

TEST_F(SignInCalls, PasswordTokenBecomesADesktopSession) {
    auto reply = post(server.base(), "loginWithPassword",
                      {{"email", standin::doctor_email}, {"password", standin::doctor_password}});
    // session_token takes the token out of the web reply, and desktop_login turns it into the
    // Login with the server's token and the account's e-mail.
    auto token = session_token("loginWithPassword", reply.value(), "refusé").value();
    auto login = desktop_login(server.base(), token).value();
    EXPECT_EQ(login, (Login{server.token(), std::string(standin::doctor_email)}));
}

TEST_F(SignInCalls, ExchangeFailures) {
    struct Row {
        std::string name;
        standin::Reply reply;
        std::string text;
    };
    // Only the 401 means a dead link. A 500 keeps the function name and status, and a token
    // without an e-mail is an incomplete reply, not half a login.
    const Row rows[] = {
        {"refused", standin::Reply::error(401, "non"), "lien de connexion expiré ou déjà utilisé, recommencez"},
        {"server down", standin::Reply::error(500, "panne"), "exchangeDesktopAuthCode : HTTP 500"},
        {"no email", standin::Reply::json({{"token", "t"}}), "réponse de connexion incomplète"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The scripted reply must be set before each exchange, which then receives it.
        server.script_next("exchangeDesktopAuthCode", row.reply);
        EXPECT_EQ(exchange(server.base(), "code", "verifier").error().text(), row.text);
    }
}

// A refusal whose body the network cut off is still that refusal: the doctor reads why the sign-in failed, and the
// poller hears that its code is dead, instead of a network failure. A success cut short stays a failure.
TEST_F(SignInCalls, ARefusalWhoseBodyIsCutOffIsStillThatRefusal) {
    auto cut = [](standin::Reply reply) {
        reply.cut_after = 4;
        return reply;
    };
    server.script_next("exchangeDesktopAuthCode", cut(standin::Reply::error(401, "code inconnu")));
    EXPECT_EQ(exchange(server.base(), "code", "verifier").error().text(),
              "lien de connexion expiré ou déjà utilisé, recommencez");
    server.script_next("pollDesktopAuthCode", cut(standin::Reply::error(401, "code inconnu")));
    auto polled = poll(server.base(), "verifier");
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().text(), poll_refused);
    server.script_next("validateAuthCode", cut(standin::Reply::error(429, "trop d'essais")));
    // post has no text of its own for a refusal, so the status survives and the unreadable body
    // becomes null.
    auto refused = post(server.base(), "validateAuthCode", {{"email", "x"}, {"code", "1234"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    EXPECT_TRUE(refused->body.is_null());
    // Here the lost body held the token, so the 200 is worth nothing and must count as a network
    // error.
    server.script_next("exchangeDesktopAuthCode", cut(standin::Reply::json({{"token", "t"}, {"email", "e"}})));
    EXPECT_TRUE(exchange(server.base(), "code", "verifier").error().is<AgentError::Network>());
}

TEST_F(SignInCalls, PollIsPendingUntilTheBrowserFinishedAndRefusedOnceExchanged) {
    auto request = LoginRequest::make().value();
    // Pending is a success holding nothing: value() succeeds and gives nullopt.
    EXPECT_EQ(poll(server.base(), request.verifier).value(), std::nullopt);
    auto code = standin::finish_in_browser(server, challenge_of(request.verifier));
    // Polling does not use up the code, since the exchange after it still succeeds.
    EXPECT_EQ(poll(server.base(), request.verifier).value()->token, server.token());
    ASSERT_TRUE(exchange(server.base(), code, request.verifier));
    auto again = poll(server.base(), request.verifier);
    ASSERT_FALSE(again);
    // A dead code is Other and a 502 is Http, so a caller can tell the end of the sign-in from a
    // server fault.
    EXPECT_TRUE(again.error().is<AgentError::Other>());
    server.script_next("pollDesktopAuthCode", standin::Reply::error(502, "proxy"));
    EXPECT_TRUE(poll(server.base(), request.verifier).error().is<AgentError::Http>());
}

TEST_F(SignInCalls, ACodeServesOnlyTheVerifierOfItsChallenge) {
    auto request = LoginRequest::make().value();
    auto other = LoginRequest::make().value();
    auto code = standin::finish_in_browser(server, challenge_of(request.verifier));
    // The order matters: the wrong verifier is refused without using up the code, the right one
    // then succeeds, and the same pair fails the second time.
    EXPECT_FALSE(exchange(server.base(), code, other.verifier));
    EXPECT_TRUE(exchange(server.base(), code, request.verifier));
    EXPECT_FALSE(exchange(server.base(), code, request.verifier));
}

}  // namespace
}  // namespace quorvel::auth
