// The registry form: where it stands, the fields of a page, and rounds of fill steps.
#include "base/text.hpp"
#include "bridge/decode.hpp"
#include "bridge/handle.hpp"
#include "bridge/link_state.hpp"

namespace quorvel::web_bridge {
namespace {

using namespace std::chrono_literals;
using json::Json;

// These are the words the page sends in a step's "status". The array spells out its size, so a new
// StepStatus needs an entry here and a larger count; without one, step_of reports that word as
// Error.
constexpr std::array<std::pair<StepStatus, std::string_view>, 9> status_words{{
    {StepStatus::Filled, "filled"},
    {StepStatus::Unspecified, "unspecified"},
    {StepStatus::Existing, "existing"},
    {StepStatus::UnknownOption, "unknown-option"},
    {StepStatus::Absent, "absent"},
    {StepStatus::Locked, "locked"},
    {StepStatus::Error, "error"},
    {StepStatus::NotReached, "not-reached"},
    {StepStatus::NotApplicable, "not-applicable"},
}};

// An entry lacking a string "key" or "page" is dropped, so the route can be shorter than the list
// in the reply. A lacking "folder" only leaves that member empty.
std::vector<RoutePage> route_of(const Json& result) {
    std::vector<RoutePage> route;
    for (const auto& element : decode::objects_at(result, "route")) {
        auto key = json::string_at(element, "key");
        auto page = json::string_at(element, "page");
        if (key && page) route.push_back({*key, json::string_at(element, "folder").value_or(""), *page});
    }
    return route;
}

RegistryPage registry_page_of(const Json& result, bool found) {
    // The values are matched to RegistryPage by position. Several neighbours share a type, so
    // reordering the members there would swap values without a compile error.
    return {found,
            json::string_at(result, "patient").value_or(""),
            json::string_at(result, "url").value_or(""),
            decode::strings_at(result, "nodes"),
            json::string_at(result, "node"),
            decode::strings_at(result, "tabs"),
            route_of(result),
            json::string_at(result, "pageKey")};
}

StepResult step_of(const Json& element) {
    // The step starts as Error and leaves that state only for a known word. For example "status":
    // "done" gives Error with the detail "unknown status: done", and the page's own detail is then
    // not read.
    StepResult step{json::string_at(element, "tab").value_or(""), json::string_at(element, "label").value_or(""),
                    StepStatus::Error, std::nullopt};
    auto word = json::string_at(element, "status").value_or("");
    if (auto status = parse_step_status(word)) {
        step.status = *status;
        step.detail = json::string_at(element, "detail");
    } else {
        step.detail = "unknown status: " + word;
    }
    return step;
}

std::vector<MissingField> missing_of(const Json& result) {
    std::vector<MissingField> missing;
    for (const auto& element : decode::objects_at(result, "missing")) {
        auto label = json::string_at(element, "label");
        if (!label || text::trim(*label).empty()) continue;
        missing.push_back(
            {json::string_at(element, "tab").value_or(""), json::string_at(element, "section").value_or(""), *label});
    }
    return missing;
}

// The page's own refusal inside "result": Rejected with its error, "unknown" without one. A "result" that is null,
// or no object, is none: read as an empty one, a scan would pass for a page without new questions.
BridgeResult<const Json*> accepted_result(const Json& reply, std::string_view op) {
    // The returned pointer refers into the reply, so callers keep the reply in a local variable
    // for as long as they read the result.
    const auto& result = decode::result_of(reply);
    if (!result.is_object()) return fail(BridgeError::protocol(std::string(op) + ": no result"));
    // Only an explicit false is a refusal; a result without "ok" is accepted.
    if (json::bool_at(result, "ok") == false)
        return fail(BridgeError::rejected(json::string_at(result, "error").value_or("unknown")));
    return &result;
}

}  // namespace

std::optional<StepStatus> parse_step_status(std::string_view word) {
    for (const auto& [status, text] : status_words)
        if (text == word) return status;
    return std::nullopt;
}

std::optional<RegistryPage> BridgeHandle::registry_context() const {
    auto reply = roundtrip({{"op", "registryContext"}}, 2s);
    // This flag is shared through inner_ and read by registry_unsupported(). It lets a caller tell
    // an extension that does not know the operation from the other reasons for getting no page.
    auto& unsupported = inner_->registry_unsupported;
    if (!reply) {
        // Any other failure, a time-out for instance, clears the flag, since it does not show that
        // the operation is unknown.
        unsupported = reply.error() == BridgeError::rejected("unknown-op");
        return std::nullopt;
    }
    unsupported = false;
    auto found = reply->find("result");
    if (found == reply->end()) return std::nullopt;
    const auto& result = *found;
    // The refusal can also sit inside "result", where roundtrip does not look, so the same error
    // word is tested a second time at this level.
    if (json::bool_at(result, "ok") == false) {
        unsupported = json::string_at(result, "error") == "unknown-op";
        return std::nullopt;
    }
    // A "found" that is no boolean, null included, says nothing of the page: it is no "found" at all.
    auto on_form = json::bool_at(result, "found");
    if (!on_form) return std::nullopt;
    // A page where the form was not found is still returned when "ecrf" is true, with found set to
    // false. Callers must therefore test found and not just whether a page came back.
    if (!*on_form && !decode::is_true(result, "ecrf")) return std::nullopt;
    return registry_page_of(result, *on_form);
}

BridgeResult<RegistryScan> BridgeHandle::registry_scan(std::string_view patient, std::span<const std::string> tabs,
                                                       std::string_view page) const {
    Json request = {{"op", "registryScan"},
                    {"patient", patient},
                    {"tabs", Json(std::vector<std::string>(tabs.begin(), tabs.end()))},
                    {"page", page}};
    auto reply = TRY(roundtrip(std::move(request), 120s));
    const auto& result = *TRY(accepted_result(reply, "registryScan"));
    return RegistryScan{decode::objects_at(result, "fields"), decode::strings_at(result, "trace"),
                        json::string_at(result, "stopped")};
}

BridgeResult<RegistryFill> BridgeHandle::registry_fill_page(std::string_view page, std::string_view patient,
                                                            std::span<const json::OrderedJson> steps,
                                                            std::span<const KnownStep> known, bool keep) const {
    Json steps_json = Json::array();
    // Json and OrderedJson are different types, so each step is converted through its text. The
    // order of the steps in the array is kept.
    for (const auto& step : steps) steps_json.push_back(Json::parse(json::dump(step)));
    Json known_json = Json::array();
    for (const auto& step : known) known_json.push_back({{"tab", step.tab}, {"label", step.label}});
    Json request = {{"op", "registryFill"}, {"page", page},        {"patient", patient},
                    {"steps", steps_json},  {"known", known_json}, {"keep", keep}};
    auto reply = TRY(roundtrip(std::move(request), 120s));
    const auto& result = *TRY(accepted_result(reply, "registryFill"));
    const auto* results = json::array_at(result, "results");
    // "results" is the one required list: without it the caller could not tell how the steps went.
    // An empty array is accepted, and the members read below may be absent.
    if (!results) return fail(BridgeError::protocol("registryFill: no results"));
    RegistryFill fill;
    // Every element gives one StepResult, even one with an unknown status, so the results keep the
    // number and order of the reply's elements.
    for (const auto& element : *results) fill.results.push_back(step_of(element));
    fill.stopped = json::string_at(result, "stopped");
    fill.discovered = decode::objects_at(result, "discovered");
    fill.trace = decode::strings_at(result, "trace");
    fill.tabs = decode::strings_at(result, "tabs");
    fill.missing = missing_of(result);
    return fill;
}

}  // namespace quorvel::web_bridge
