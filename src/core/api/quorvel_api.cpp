/*
 * Sends the server's named functions as JSON POSTs and sorts what comes back into a reply or an
 * AgentError. The calls by name build their address from the base and, like post(), end in
 * post_for_text(), the one place here that sends a request. Settings are changed on copies, which
 * share the HTTP client, so a QuorvelApi in use on another thread is not altered.
 */
#include "core/api/quorvel_api.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "build_settings.hpp"

namespace quorvel {

std::string api::user_agent() { return fmt::format("QuorvelAgent/{} (desktop)", build::version); }

namespace {

// Fractions are cut off, so 1,500 ms is reported as 1 s.
std::uint64_t whole_seconds(Duration timeout) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
}

// The server's "message": a string as it is, an array as its strings joined by ", " (even none of them).
std::optional<std::string> message_of(const json::Json& body) {
    if (!body.is_object()) return std::nullopt;
    auto found = body.find("message");
    if (found == body.end()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    if (!found->is_array()) return std::nullopt;
    std::string joined;
    for (const auto& item : *found) {
        // Items that are not strings are skipped: ["a", 3, "b"] gives "a, b".
        if (!item.is_string()) continue;
        if (!joined.empty()) joined += ", ";
        joined += item.get<std::string>();
    }
    return joined;
}

// A 401 becomes Unauthorized whatever its body says, and its message is dropped. `body` may be
// null, which gives an Http error without a message.
AgentError refusal_of(std::string_view name, long status, const json::Json& body) {
    if (status == 401) return AgentError::Unauthorized{};
    return AgentError::Http{std::string(name), static_cast<std::uint16_t>(status), message_of(body)};
}

}  // namespace

// ---- Building ----

QuorvelApi QuorvelApi::create(std::string base, std::string api_url, std::string token) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    QuorvelApi api;
    api.base_ = std::move(base);
    api.api_url_ = std::move(api_url);
    api.token_ = std::move(token);
    // The constructor is private and leaves this pointer null, and post_for_text() uses it
    // unchecked, so a client has to start from create() or from a copy of one that did.
    api.client_ = net::HttpClient::create(api::user_agent());
    return api;
}

QuorvelApi QuorvelApi::text_field(std::string name) const {
    QuorvelApi copy = *this;
    copy.text_field_ = std::move(name);
    return copy;
}

// The last limit set wins, even when it is longer than the one before.
QuorvelApi QuorvelApi::waiting_at_most(Duration limit) const {
    QuorvelApi copy = *this;
    copy.longest_wait_ = limit;
    return copy;
}

QuorvelApi QuorvelApi::stopping_with(std::stop_token stop) const {
    QuorvelApi copy = *this;
    copy.stop_ = std::move(stop);
    return copy;
}

// ---- Named functions ----

ApiResult<json::Json> QuorvelApi::call(std::string_view name, const json::Json& body) const {
    return call_with_timeout(name, body, default_timeout);
}

ApiResult<json::Json> QuorvelApi::call_with_timeout(std::string_view name, const json::Json& body,
                                                    Duration timeout) const {
    return post(fmt::format("{}/{}", base_, name), name, body, timeout);
}

ApiResult<std::string> QuorvelApi::call_for_text(std::string_view name, const json::Json& body,
                                                 Duration timeout) const {
    return post_for_text(fmt::format("{}/{}", base_, name), name, body, timeout);
}

ApiResult<json::Json> QuorvelApi::post(const std::string& url, std::string_view name, const json::Json& body,
                                       Duration timeout) const {
    // A 2xx reply that is not JSON becomes a null value, not an error, so the readers of replies
    // must cope with null.
    return json::parse(TRY(post_for_text(url, name, body, timeout))).value_or(json::Json());
}

ApiResult<std::string> QuorvelApi::post_for_text(const std::string& url, std::string_view name, const json::Json& body,
                                                 Duration timeout) const {
    // The bearer token goes with each request sent here, to a full address given to post() as well
    // as to one under the base. Signed addresses go through put(), which sends none.
    net::Request request{
        .method = net::Method::post,
        .url = url,
        .headers = {{"Authorization", "Bearer " + token_, /*sensitive=*/true}, {"Content-Type", "application/json"}},
        .body = json::dump(body),
        .timeout = wait_for(timeout),
        .stop = stop_,
    };
    auto response = client_->send(request);
    if (!response) {
        // The head may have arrived although the transfer failed: a 503 cut short stays Http 503
        // without its message, and a 401 stays Unauthorized.
        auto status = api::error_status_of(response.error());
        // The error gets the caller's own time-out, not the shorter wait that wait_for() may have
        // set.
        if (!status) return fail(api::from_http_error(response.error(), timeout));
        return fail(refusal_of(name, *status, json::Json()));
    }
    // Redirect statuses count as refusals too. The body is parsed only for its message.
    if (response->status < 200 || response->status > 299)
        return fail(refusal_of(name, response->status, json::parse(response->body).value_or(json::Json())));
    return std::move(response->body);
}

ApiResult<std::string> QuorvelApi::transcript_of(const json::Json& reply) const {
    auto value = json::string_at(reply, text_field_);
    if (!value) return fail(AgentError::other(fmt::format("champ « {} » absent de la réponse", text_field_)));
    auto transcript = text::trim(*value);
    // A transcript of nothing but white space is an error, so a caller that gets a value has some
    // text.
    if (transcript.empty()) return fail(AgentError::other("transcription vide"));
    return std::string(transcript);
}

namespace api {

std::optional<std::uint16_t> error_status_of(const net::Error& error) {
    if (!error.status || *error.status < 400) return std::nullopt;
    return static_cast<std::uint16_t>(*error.status);
}

AgentError from_http_error(const net::Error& error, Duration timeout) {
    if (error.kind == net::Error::Kind::timeout) return AgentError::Timeout{whole_seconds(timeout)};
    return AgentError::Network{error.text};
}

}  // namespace api
}  // namespace quorvel
