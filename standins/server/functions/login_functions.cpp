/*
 * Plays the sign-in service on one JSON object in the store. An e-mailed code or a password opens
 * a web session, a web session obtains a desktop code tied to a challenge, and whoever proves the
 * matching verifier, by exchange or by polling, receives the server's own token. Handlers reach
 * that object through with_sign_in and pass it on to the helpers, which therefore work on the same
 * state within one call.
 */
#include "standins/server/functions/login_functions.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "base/base64.hpp"

namespace quorvel::standin {

namespace {

// Everything the sign-in keeps lives in Store::extra under this key, as JSON:
// {"codes": {email: code}, "sessions": {token: email}, "desktop": {code: {challenge, email, used}}}. A desktop
// code is spent by its one exchange.
constexpr std::string_view key = "signIn";

// Serves as session token and as desktop code alike. The 24 bytes become 32 base64url characters,
// as each 3 bytes give 4.
std::string random_text() {
    std::array<unsigned char, 24> bytes{};
    RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
    return base64url::encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// The SHA-256 digest in base64url, as in the S256 method of PKCE. Challenges are compared as text,
// so the agent has to encode its own in the same form.
std::string challenge_of(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url::encode({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

// Runs `fn` on the kept sign-in state and returns its result by value; the reference that `fn`
// receives is meant for the duration of the call only.
template <class Fn>
auto with_sign_in(Server& server, Fn&& fn) {
    return server.store().with([&](Store& store) {
        auto& kept = store.extra[std::string(key)];
        // On first use the entry is null. All three groups are created together, so the handlers
        // can index and search them without checking first.
        if (!kept.is_object())
            kept = {
                {"codes", json::Json::object()}, {"sessions", json::Json::object()}, {"desktop", json::Json::object()}};
        return fn(kept);
    });
}

// Adds a session beside those the account already has: signing in twice gives two tokens that both
// work.
std::string open_session(json::Json& kept, std::string_view email) {
    auto token = random_text();
    kept["sessions"][token] = email;
    return token;
}

// Keeps the challenge, not the verifier, which the agent shows only when it exchanges or polls.
std::string new_desktop_code(json::Json& kept, std::string_view challenge, std::string_view email) {
    auto code = random_text();
    kept["desktop"][code] = {{"challenge", challenge}, {"email", email}, {"used", false}};
    return code;
}

bool has_at_sign(const std::string& email) { return email.find('@') != std::string::npos; }

Reply send_auth_code(Server& server, const Request& request) {
    auto email = json::string_at(request.json(), "email").value_or("");
    if (!has_at_sign(email)) return Reply::error(400, "email invalide");
    // Nothing is mailed: the code is kept here, where sent_code reads it back for a test.
    with_sign_in(server, [&](json::Json& kept) { return kept["codes"][email] = "4821"; });
    return Reply::json({{"sent", true}});
}

Reply validate_auth_code(Server& server, const Request& request) {
    auto body = request.json();
    auto email = json::string_at(body, "email").value_or("");
    auto code = json::string_at(body, "code").value_or("");
    return with_sign_in(server, [&](json::Json& kept) {
        // An address without a kept code yields no value, which differs from every code, so it is
        // refused like a wrong one. A wrong try leaves the kept code in place; only success erases
        // it.
        if (code.empty() || json::string_at(kept["codes"], email) != code) return Reply::error(401, "code refusé");
        kept["codes"].erase(email);
        return Reply::json({{"token", open_session(kept, email)}});
    });
}

Reply login_with_password(Server& server, const Request& request) {
    auto body = request.json();
    auto email = json::string_at(body, "email").value_or("");
    // The password is compared exactly, outer spaces included, so an agent that trims its input is
    // refused. A missing password is refused too.
    if (email != doctor_email || json::string_at(body, "password") != doctor_password)
        return Reply::error(401, "identifiants refusés");
    return with_sign_in(server, [&](json::Json& kept) { return Reply::json({{"token", open_session(kept, email)}}); });
}

Reply create_desktop_auth_code(Server& server, const Request& request) {
    auto bearer = request.header("authorization").value_or("");
    auto challenge = json::string_at(request.json(), "codeChallenge").value_or("");
    return with_sign_in(server, [&](json::Json& kept) {
        auto token = bearer.starts_with("Bearer ") ? bearer.substr(7) : std::string();
        auto email = json::string_at(kept["sessions"], token);
        // The session is checked before the challenge: a request that lacks both gets 401, not
        // 400.
        if (!email) return Reply::error(401, "session inconnue");
        if (challenge.empty()) return Reply::error(400, "codeChallenge requis");
        return Reply::json({{"code", new_desktop_code(kept, challenge, *email)}});
    });
}

// The agent's session is the stand-in's one token; it now serves the account that signed in last.
Reply session_of(Server& server, json::Json& kept, const json::Json& entry) {
    // Since the token never changes, this entry is what tells accounts apart. After A and then B
    // sign in, viewer_of answers B for the same token.
    kept["sessions"][server.token()] = entry["email"];
    return Reply::json({{"token", server.token()}, {"email", entry["email"]}});
}

Reply exchange_desktop_auth_code(Server& server, const Request& request) {
    auto body = request.json();
    auto code = json::string_at(body, "code").value_or("");
    auto verifier = json::string_at(body, "codeVerifier").value_or("");
    return with_sign_in(server, [&](json::Json& kept) {
        auto found = kept["desktop"].find(code);
        // An unknown code, a spent one and a wrong verifier get the same answer. A wrong verifier
        // doesn't spend the code, so the right one can still exchange it afterwards.
        if (found == kept["desktop"].end() || (*found)["used"] == true ||
            (*found)["challenge"] != challenge_of(verifier))
            return Reply::error(401, "code inconnu, déjà utilisé ou d'une autre demande");
        (*found)["used"] = true;
        return session_of(server, kept, *found);
    });
}

// Polling proves the same verifier as the exchange, so it reads the finished sign-in without spending its code; a
// code spent by an exchange answers 401, as the agent's other road has concluded.
Reply poll_desktop_auth_code(Server& server, const Request& request) {
    auto challenge = challenge_of(json::string_at(request.json(), "codeVerifier").value_or(""));
    return with_sign_in(server, [&](json::Json& kept) {
        for (auto& entry : kept["desktop"]) {
            if (entry["challenge"] != challenge) continue;
            if (entry["used"] == true) return Reply::error(401, "code déjà utilisé");
            return session_of(server, kept, entry);
        }
        // No code for this challenge yet means that the browser's part isn't finished, so the
        // agent is told to go on waiting rather than given an error.
        return Reply::json({{"pending", true}});
    });
}

}  // namespace

void install_login_functions(Server& server) {
    // Registered as open because the agent has no token before it signs in.
    // "createDesktopAuthCode" checks its bearer itself, against the web sessions.
    auto open = [&server](std::string name, Reply (*function)(Server&, const Request&)) {
        server.on(
            std::move(name), [&server, function](const Request& request) { return function(server, request); },
            Access::open);
    };
    open("sendAuthCode", send_auth_code);
    open("validateAuthCode", validate_auth_code);
    open("loginWithPassword", login_with_password);
    open("createDesktopAuthCode", create_desktop_auth_code);
    open("exchangeDesktopAuthCode", exchange_desktop_auth_code);
    open("pollDesktopAuthCode", poll_desktop_auth_code);
}

// Also empty once the code has been validated, since that erases it.
std::string sent_code(Server& server, std::string_view email) {
    return with_sign_in(server, [&](json::Json& kept) { return json::string_at(kept["codes"], email).value_or(""); });
}

// Makes the same entry as "createDesktopAuthCode" but needs no web session, so exchange and
// polling treat both alike.
std::string finish_in_browser(Server& server, std::string_view challenge, std::string_view email) {
    return with_sign_in(server, [&](json::Json& kept) { return new_desktop_code(kept, challenge, email); });
}

}  // namespace quorvel::standin
