/*
 * Runs the sign-in exchanges with the server, each as a blocking POST whose status and JSON body
 * come back as one reply. The callers of that POST judge the status themselves, because a refusal
 * by the server is a reply and not a failure. A browser sign-in ends in a poll or in the exchange
 * of a code; the session token of another sign-in is first turned into a code, then exchanged the
 * same way. A session is accepted only with both its token and its e-mail.
 */
#include "core/login/sign_in_calls.hpp"

#include <fmt/format.h>

#include "build_settings.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/login/login_request.hpp"
#include "net/http_client.hpp"

namespace quorvel::auth {

namespace {

constexpr std::string_view incomplete = "réponse de connexion incomplète";
constexpr std::string_view too_many_tries =
    "Trop d'essais. Réessayez dans quelques minutes, ou connectez-vous avec un code reçu par e-mail.";

// Drops every trailing slash, so a base ending in "/api//" and the function "poll" give
// "/api/poll".
std::string function_url(std::string_view api_base, std::string_view function) {
    while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
    return fmt::format("{}/{}", api_base, function);
}

bool succeeded(std::uint16_t status) { return status >= 200 && status <= 299; }

std::optional<Login> login_of(const json::Json& reply) {
    auto token = json::string_at(reply, "token");
    auto email = json::string_at(reply, "email");
    if (!token || !email) return std::nullopt;
    return Login{*token, *email};
}

}  // namespace

ApiResult<Reply> post(std::string_view api_base, std::string_view function, const json::Json& body,
                      const std::optional<std::string>& bearer, std::chrono::seconds timeout, std::stop_token stop) {
    auto client = net::HttpClient::create(api::user_agent());
    if (!client) return fail(AgentError::Network{"client HTTP indisponible"});
    net::Request request{.method = net::Method::post,
                         .url = function_url(api_base, function),
                         .headers = {{"content-type", "application/json"}},
                         .body = json::dump(body),
                         .timeout = timeout,
                         .stop = std::move(stop)};
    if (bearer) request.headers.push_back({"authorization", fmt::format("Bearer {}", *bearer), true});
    auto response = client->send(request);
    if (!response) {
        // A refusal whose body the network cut off is still that refusal: its status decides, as with QuorvelApi.
        if (auto status = api::error_status_of(response.error())) return Reply{*status, json::Json()};
        return fail(api::from_http_error(response.error(), timeout));
    }
    // A body that is not JSON does not fail the call: it becomes null, and the callers decide by
    // the status and the fields they need.
    return Reply{static_cast<std::uint16_t>(response->status), json::parse(response->body).value_or(json::Json())};
}

std::optional<std::string> server_message(const json::Json& reply) {
    if (auto text = json::string_at(reply, "message")) return text;
    const auto* list = json::array_at(reply, "message");
    if (list && list->is_array() && !list->empty() && list->front().is_string())
        return list->front().get<std::string>();
    return std::nullopt;
}

AgentError sign_in_error(std::string_view function, std::uint16_t status, const json::Json& reply,
                         std::string_view fallback) {
    // For these three statuses the caller's own wording is used and the server's message is
    // dropped.
    if (status == 400 || status == 401 || status == 404) return AgentError::other(std::string(fallback));
    if (status == 429) return AgentError::other(std::string(too_many_tries));
    return AgentError::Http{std::string(function), status, server_message(reply)};
}

ApiResult<std::string> session_token(std::string_view function, const Reply& reply, std::string_view fallback) {
    if (!succeeded(reply.status)) return fail(sign_in_error(function, reply.status, reply.body, fallback));
    auto token = json::string_at(reply.body, "token");
    if (!token) return fail(AgentError::other(std::string(incomplete)));
    return *token;
}

ApiResult<Login> exchange(std::string_view api_base, std::string_view code, std::string_view verifier,
                          std::stop_token stop) {
    auto reply = TRY(post(api_base, "exchangeDesktopAuthCode", {{"code", code}, {"codeVerifier", verifier}},
                          std::nullopt, timeouts::exchange, std::move(stop)));
    // Tested before the general status check, which would also catch 401 and report it as a bare
    // HTTP error.
    if (reply.status == 401) return fail(AgentError::other(std::string(link_refused)));
    if (!succeeded(reply.status)) return fail(AgentError::Http{"exchangeDesktopAuthCode", reply.status, std::nullopt});
    auto login = login_of(reply.body);
    if (!login) return fail(AgentError::other(std::string(incomplete)));
    return *login;
}

ApiResult<std::optional<Login>> poll(std::string_view api_base, std::string_view verifier, std::stop_token stop) {
    auto reply = TRY(post(api_base, "pollDesktopAuthCode", {{"codeVerifier", verifier}}, std::nullopt, timeouts::poll,
                          std::move(stop)));
    // The empty result is kept for a sign-in still pending; a refusal comes back as an error, so
    // the caller can tell waiting from a request that has ended.
    if (reply.status == 401) return fail(AgentError::other(std::string(poll_refused)));
    if (!succeeded(reply.status)) return fail(AgentError::Http{"pollDesktopAuthCode", reply.status, std::nullopt});
    // Compares an optional with true: a missing "pending" does not count as pending, and the reply
    // must then hold a full session.
    if (json::bool_at(reply.body, "pending") == true) return std::optional<Login>();
    auto login = login_of(reply.body);
    if (!login) return fail(AgentError::other(std::string(incomplete)));
    return login;
}

// Plays both ends of the browser flow: it makes a verifier, sends only its challenge under the
// session token to get a code, then redeems that code with the verifier itself. The request's
// state goes unused, as no callback is involved. The two calls each have a 30-second limit, so
// together they can hold the thread for about 60 seconds.
ApiResult<Login> desktop_login(std::string_view api_base, const std::string& token, std::stop_token stop) {
    auto request = LoginRequest::make();
    if (!request) return fail(AgentError::other(request.error()));
    // `stop` is copied here because the exchange below still needs it; moved from, it could no
    // longer end that second call early.
    auto reply = TRY(post(api_base, "createDesktopAuthCode", {{"codeChallenge", challenge_of(request->verifier)}},
                          token, timeouts::call, stop));
    if (!succeeded(reply.status))
        return fail(AgentError::Http{"createDesktopAuthCode", reply.status, server_message(reply.body)});
    auto code = json::string_at(reply.body, "code");
    if (!code) return fail(AgentError::other(std::string(incomplete)));
    return exchange(api_base, *code, request->verifier, std::move(stop));
}

}  // namespace quorvel::auth
