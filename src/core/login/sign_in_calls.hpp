#pragma once
// The server functions of sign-in. They do not go through QuorvelApi: each call builds its own HTTP client and
// sends one POST to "{api base}/{function}", without a token unless one is given. Every call blocks its thread
// until the answer or its own time-out: never call them on the main thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "core/api/agent_error.hpp"

namespace quorvel::auth {

// The result of any sign-in. The token is a secret: it goes to config.json and nowhere else.
struct Login {
    std::string token;
    std::string email;
    bool operator==(const Login&) const = default;
};

namespace timeouts {
constexpr std::chrono::seconds call{30};
constexpr std::chrono::seconds exchange{30};
constexpr std::chrono::seconds poll{15};
}  // namespace timeouts

struct Reply {
    std::uint16_t status = 0;
    json::Json body;  // Null when the body is not JSON.
};

// One POST of `body`; the bearer token, when given, goes in a header that never reaches a log or an error text.
ApiResult<Reply> post(std::string_view api_base, std::string_view function, const json::Json& body,
                      const std::optional<std::string>& bearer = std::nullopt,
                      std::chrono::seconds timeout = timeouts::call, std::stop_token stop = {});

// "message" when it is a text, or the first element of "message" when that is a list starting with a text.
std::optional<std::string> server_message(const json::Json& reply);
// 400, 401, 404 → Other(fallback); 429 → Other("Trop d'essais …"); else Http(function, status, message).
AgentError sign_in_error(std::string_view function, std::uint16_t status, const json::Json& reply,
                         std::string_view fallback);
// The reply's "token" of a 2xx answer, else the sign-in error.
ApiResult<std::string> session_token(std::string_view function, const Reply& reply, std::string_view fallback);

// What poll fails with when the server refuses the verifier (401): its code was used elsewhere or has expired.
inline constexpr std::string_view poll_refused = "lien de connexion expiré ou déjà utilisé";
// What the exchange of such a code fails with, and what the doctor is told of a request that it ended.
inline constexpr std::string_view link_refused = "lien de connexion expiré ou déjà utilisé, recommencez";

// Trades a one-time code (from the browser or from createDesktopAuthCode) for a session.
ApiResult<Login> exchange(std::string_view api_base, std::string_view code, std::string_view verifier,
                          std::stop_token stop = {});
// The session of a browser sign-in finished elsewhere; none while it is still pending.
// Ends early, as a network error, once `stop` is asked.
ApiResult<std::optional<Login>> poll(std::string_view api_base, std::string_view verifier, std::stop_token stop = {});
// Turns the session token of a password or e-mail-code sign-in into a desktop session. Ends early, as a network
// error, once `stop` is asked.
ApiResult<Login> desktop_login(std::string_view api_base, const std::string& token, std::stop_token stop = {});

}  // namespace quorvel::auth
