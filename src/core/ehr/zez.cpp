/*
 * Builds one JSON request holding the screenshot and two questions for each field, gets it
 * answered, and reads the zones out of the reply. locate runs the whole path: a configured key
 * sends the request directly through send, with retries, and without one through_server uses the
 * signed-in session. Both roads yield the same kind of JSON, which parse_answer reads leniently;
 * locate then turns any missing zone into an error. The names given in the fields tie questions to
 * answers, so they must be distinct.
 */
#include "core/ehr/zez.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "core/api/account_functions.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/report_requests.hpp"
#include "core/config/agent_config.hpp"
#include "net/http_client.hpp"

namespace quorvel::zez {

namespace {

constexpr std::string_view log_target = "quorvel_agent::zez";
constexpr std::string_view visible_question = "Is this visible, not hidden or cut off? ";

// Absent for a missing key, a parent that is no object, or a value of another type: the text "0.5"
// is not converted.
std::optional<double> number(const json::Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// Yields a shared null for whatever is missing, so lookups can be chained without a check at each
// level. Otherwise the reference points into `object`, which must outlive it.
const json::Json& member(const json::Json& object, std::string_view key) {
    static const json::Json null;
    if (!object.is_object()) return null;
    auto found = object.find(key);
    return found == object.end() ? null : *found;
}

std::optional<Found> zone_of(const json::Json& answers, const std::string& name) {
    const auto& entry = member(answers, name);
    const auto& box = member(entry, "box");
    auto left = number(box, "left"), top = number(box, "top");
    auto right = number(box, "right"), bottom = number(box, "bottom");
    // One missing edge discards the whole box, since the zero defaults of Found would otherwise
    // pass for real coordinates. A missing confidence or visibility score does not.
    if (!left || !top || !right || !bottom) return std::nullopt;
    return Found{.confidence = number(entry, "confidence"),
                 .left = *left,
                 .top = *top,
                 .right = *right,
                 .bottom = *bottom,
                 .visible = number(member(answers, name + "_visible"), "noul").value_or(0)};
}

// The user's key goes only where nobody on the way can read it: over TLS, or to this machine.
bool may_carry_key(std::string_view url) {
    if (url.starts_with("https://")) return url.size() > 8;
    for (std::string_view local : {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:", "http://localhost:"})
        if (url.starts_with(local)) return true;
    return false;
}

net::Request direct_request(const ZezConfig& config, std::string_view key, const json::Json& request) {
    return net::Request{.method = net::Method::post,
                        .url = config.endpoint,
                        .headers = {{"Authorization", "Bearer " + std::string(key), /*sensitive=*/true},
                                    {"TypeSafe-Danger-Zone-Images", "true"},
                                    {"X-OpenRouter-Title", "Quorvel"},
                                    {"Content-Type", "application/json"}},
                        .body = json::dump(request),
                        .timeout = attempt_timeout};
}

// One attempt; an address that cannot carry the key fails as an unreachable one does.
Result<net::Response, net::Error> attempt(const net::HttpClient& client, const ZezConfig& config,
                                          const net::Request& request) {
    if (!may_carry_key(config.endpoint))
        return fail(net::Error{
            .kind = net::Error::Kind::network,
            .text = fmt::format("{} : adresse refusée (https requis)", net::loggable_address(config.endpoint))});
    return client.send(request);
}

// Turns a reply into a result by its status alone. A 2xx body passes as it is, even a null one,
// which parse_answer later reads as no zones. For other statuses the text at error.message is kept
// if there is one; a null body simply gives none.
ApiResult<json::Json> answer_of(long status, const json::Json& body) {
    if (status >= 200 && status <= 299) return body;
    std::optional<std::string> message;
    if (const auto& text = member(member(body, "error"), "message"); text.is_string()) message = text;
    return fail(AgentError::Http{"Zez", static_cast<std::uint16_t>(status), std::move(message)});
}

ApiResult<json::Json> through_server(const json::Json& request) {
    auto client = QuorvelApi::from_config(AgentConfig::load());
    if (!client) return fail(AgentError::other("Zez : connectez-vous à Quorvel"));
    return api::zez(*client, request);
}

}  // namespace

json::Json request_body(std::string_view model, std::string_view png, std::span<const FieldRequest> fields) {
    json::Json questions = json::Json::object();
    for (const auto& field : fields) {
        questions[field.name] = {{"type", "box"}, {"instructions", field.instructions}};
        // The suffix must match the one zone_of looks up. A field "a" takes the keys "a" and
        // "a_visible", so no other field may be called "a_visible": one question would overwrite
        // the other.
        questions[field.name + "_visible"] = {{"type", "noul"},
                                              {"instructions", std::string(visible_question) + field.instructions}};
    }
    return {{"model", model},
            {"state", {{"screen", "capture"}}},
            {"assets", {{"capture", {{"type", "image"}, {"format", "png"}, {"data_base64", api::base64(png)}}}}},
            {"questions", std::move(questions)}};
}

Zones parse_answer(const json::Json& answer, std::span<const FieldRequest> fields) {
    const auto& answers = member(answer, "answers");
    Zones zones;
    for (const auto& field : fields)
        if (auto zone = zone_of(answers, field.name)) zones.insert_or_assign(field.name, *zone);
    return zones;
}

ApiResult<json::Json> send(const ZezConfig& config, std::string_view key, const json::Json& request, Clock& clock) {
    auto client = net::HttpClient::create(api::user_agent());
    // Prepared once and sent unchanged at each attempt, so the picture is serialised a single
    // time.
    auto prepared = direct_request(config, key, request);
    // The loop has no bound of its own; it ends by a return, at the latest when `tried` reaches
    // `attempts`. With three attempts of 20 s and two pauses of 0.8 s, that is about 61.6 s at
    // worst.
    for (int tried = 1;; ++tried) {
        auto response = attempt(*client, config, prepared);
        // Any complete reply ends the loop, an error status such as 500 included: only an attempt
        // without a reply is repeated. A body that is not JSON becomes null.
        if (response) return answer_of(response->status, json::parse(response->body).value_or(json::Json()));
        // The model answered with an error status and its body broke off: that answer stands, unread.
        if (auto status = api::error_status_of(response.error())) return answer_of(*status, json::Json());
        log::warn(log_target, "Zez : tentative {} sans réponse ({})", tried, response.error().text);
        // Tested before the pause, so the last failure is returned without a useless wait.
        if (tried == attempts) return fail(api::from_http_error(response.error(), attempt_timeout));
        clock.sleep_for(retry_pause);
    }
}

ApiResult<Zones> locate(const ZezConfig& config, std::string_view png, std::span<const FieldRequest> fields,
                        Clock& clock) {
    auto request = request_body(config.model, png, fields);
    auto key = config.key();
    auto answer = TRY(key ? send(config, *key, request, clock) : through_server(request));
    auto zones = parse_answer(answer, fields);
    // Zones are keyed by name, so two fields sharing a name would count as one and fail here even
    // when both were answered.
    if (zones.size() < fields.size())
        return fail(AgentError::other(fmt::format("Zez : réponse sans les zones demandées ({})", json::dump(answer))));
    return zones;
}

}  // namespace quorvel::zez
