/*
 * Follows a browser login from the page address to the code that comes back. A request makes a
 * verifier and a state, puts the verifier's hash and the state in the address, and later takes a
 * code only from a callback with the same state. When a port is set, the browser may answer over
 * local HTTP instead; loopback_callback turns that request into the same custom-scheme address
 * that code_from reads. The reply then sends the browser to the web app's final page, or shows a
 * built-in one.
 */
#include "core/login/login_request.hpp"

#include <gtest/gtest.h>

#include "core/login/callback.hpp"

namespace quorvel::auth {
namespace {

// The callback tests depend on the state alone, so the verifier is a dummy and no port is set.
LoginRequest request_with_state(std::string state) { return {.verifier = "v", .state = std::move(state), .port = {}}; }

TEST(LoginRequest, MakesFreshBase64UrlSecrets) {
    auto first = LoginRequest::make().value();
    auto second = LoginRequest::make().value();
    for (const auto& secret : {first.verifier, first.state, second.verifier, second.state}) {
        // 32 bytes in base64url without padding take 43 characters, as 256 bits at 6 per character
        // round up to 43.
        EXPECT_EQ(secret.size(), 43u);
        EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_NE(first.verifier, second.verifier);
    EXPECT_NE(first.state, second.state);
    EXPECT_NE(first.verifier, first.state);
    EXPECT_FALSE(first.port);
}

TEST(LoginRequest, ChallengeIsTheS256OfTheVerifier) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(LoginRequest, PageAddress) {
    LoginRequest request{.verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", .state = "S", .port = {}};
    // Trailing slashes of the base are dropped before the path is added. The address carries the
    // challenge and not the verifier, and the port appears when it is set.
    EXPECT_EQ(
        request.url("https://app.quorvel.example//"),
        "https://app.quorvel.example/desktop-login?challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&state=S");
    request.port = 50123;
    EXPECT_TRUE(request.url("https://app.quorvel.example").ends_with("&state=S&port=50123"));
}

TEST(LoginRequest, CodeComesOnlyFromItsOwnCallback) {
    const std::string state = "abc";
    struct Row {
        std::string url;
        std::optional<std::string> code;
    };
    const std::string base = "quorvel-agent://auth/callback?";
    // Order does not matter, and of two codes the last one wins. A parameter without "=" voids the
    // whole callback. State is compared after percent-decoding, so "a%62c" matches "abc", but case
    // counts. In the code "+" stays a plus, "%zz" stays as written, and the byte FF, which is not
    // valid UTF-8, becomes the replacement character.
    const Row rows[] = {
        {base + "state=abc&code=a%2Bb", "a+b"},
        {base + "code=x&state=abc&code=y", "y"},
        {base + "code=x&state=abc&flag", std::nullopt},
        {base + "code=x", std::nullopt},
        {base + "state=abc", std::nullopt},
        {base + "state=abd&code=x", std::nullopt},
        {base + "state=ABC&code=x", std::nullopt},
        {base + "code=%zz1&state=abc", "%zz1"},
        {base + "code=a+b&state=abc", "a+b"},
        {base + "code=%C3%A9%FF&state=abc", "é\xEF\xBF\xBD"},
        {base + "state=a%62c&code=x", "x"},
        {"quorvel-agent://auth/callbackX?code=x&state=abc", std::nullopt},
        {"other-scheme://auth/callback?code=x&state=abc", std::nullopt},
        {base, std::nullopt},
    };
    auto request = request_with_state(state);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(request.code_from(row.url), row.code);
    }
}

TEST(LoopbackCallback, OnlyAGetOfTheCallbackPath) {
    struct Row {
        std::string request;
        std::optional<std::string> callback;
    };
    // Method, target and version may be separated by several blanks or a tab. The "?" is required,
    // though the query after it may be empty. It is copied without decoding, since code_from does
    // that. A blank line before the request makes it no callback.
    const Row rows[] = {
        {"GET /callback?code=1&state=2 HTTP/1.1\r\nHost: x\r\n\r\n", "quorvel-agent://auth/callback?code=1&state=2"},
        {"GET  /callback?code=1\tHTTP/1.1\n\n", "quorvel-agent://auth/callback?code=1"},
        {"GET /callback? HTTP/1.1\r\n\r\n", "quorvel-agent://auth/callback?"},
        {"POST /callback?code=1 HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /callback HTTP/1.1\r\n\r\n", std::nullopt},
        {"", std::nullopt},
        {"\r\nGET /callback?code=1 HTTP/1.1\r\n", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(loopback_callback(row.request), row.callback);
    }
}

TEST(LoopbackCallback, DonePageOnlyForAPlainWebAddress) {
    struct Row {
        std::string web_app;
        std::optional<std::string> done;
    };
    // Outer blanks and trailing slashes are trimmed, then the path is added. What is left must be
    // http or https with a host and hold no blank, "?" or "#". The address goes into a Location
    // header, where a line break would start another header.
    const Row rows[] = {
        {"  https://app.quorvel.example/app//  ", "https://app.quorvel.example/app/desktop-login/done"},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000/desktop-login/done"},
        {"ftp://app.quorvel.example", std::nullopt},
        {"https:///app", std::nullopt},
        {"https://", std::nullopt},
        {"https://app.quorvel.example/a b", std::nullopt},
        {"https://app.quorvel.example/#x", std::nullopt},
        {"https://app.quorvel.example/?x", std::nullopt},
        {"https://evil.example\r\nSet-Cookie: x", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.web_app);
        EXPECT_EQ(done_page_url(row.web_app), row.done);
    }
}

TEST(LoopbackCallback, Replies) {
    // The size is in bytes, so the "ç" counts as two. A change to the page's text changes this
    // number and the Content-Length expected below.
    EXPECT_EQ(confirmation_page.size(), 269u);
    // A request that is no callback gets a 404 even when a final page is known.
    EXPECT_EQ(loopback_reply(false, "https://x/done"),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(loopback_reply(true, "https://x/desktop-login/done")
                    .starts_with("HTTP/1.1 302 Found\r\nLocation: https://x/desktop-login/done\r\n"));
    // Without a final page to go to, the reply carries the confirmation page itself.
    auto page = loopback_reply(true, std::nullopt);
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(page.find("Content-Length: 269\r\n"), std::string::npos);
    EXPECT_TRUE(page.ends_with("<p>Connexion reçue. Vous pouvez fermer cet onglet.</p>"));
}

}  // namespace
}  // namespace quorvel::auth
