/*
 * Builds the request for a registry page, turns the reply into a plan or a single kind of failure,
 * and reads field maps and account settings. A reply's text is read twice: first into a JSON
 * value, from which node, registry name and steps are taken, then as a stream of parser events,
 * because a value cannot show that a key came twice. The second pass runs only when the first
 * found readable steps, and a repeat it finds discards them.
 */
#include "core/api/records/fill_plan.hpp"

#include <algorithm>
#include <bitset>
#include <vector>

#include "base/text.hpp"
#include "core/api/records/read.hpp"

namespace quorvel::api {
namespace {

json::Json string_array(std::span<const std::string> items) { return json::Json(items); }

// All or nothing: one unreadable item rejects the whole list, so a plan cannot come back with a
// gap in it. An empty array is a readable list of no steps.
std::optional<std::vector<registry_fvsr::RegistryStep>> read_steps(const json::Json& reply) {
    const auto* items = json::array_at(reply, "steps");
    if (items == nullptr) return std::nullopt;
    std::vector<registry_fvsr::RegistryStep> steps;
    for (const auto& item : *items) {
        auto step = registry_fvsr::RegistryStep::from_json(item);
        if (!step) return std::nullopt;
        steps.push_back(std::move(*step));
    }
    return steps;
}

// Finds a step of the plan's "steps" that names one of the step keys twice, from the parser's events: the parsed
// value would keep only the last copy and pass for a readable step.
class RepeatedStepKey {
public:
    bool found = false;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::Json::number_integer_t) { return true; }
    bool number_unsigned(json::Json::number_unsigned_t) { return true; }
    bool number_float(json::Json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(json::Json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        // Only an object directly inside the "steps" array is a step. Objects nested deeper,
        // within a step's own values, are opened with the flag off, so their keys may repeat step
        // keys freely.
        open_.push_back({.step = !open_.empty() && open_.back().steps});
        return true;
    }
    bool key(std::string& name) {
        auto& object = open_.back();
        // Depth 1 is the plan itself. Each of its keys overwrites the flag, so only the value that
        // follows "steps" directly can be taken for the array.
        if (open_.size() == 1) object.before_steps = name == "steps";
        auto known = std::ranges::find(registry_fvsr::step_keys, name);
        if (!object.step || known == registry_fvsr::step_keys.end()) return true;
        auto index = static_cast<std::size_t>(known - registry_fvsr::step_keys.begin());
        // Plain assignment is enough: a true value stops the parse through the return below, so no
        // later key can reset it.
        found = object.seen.test(index);
        object.seen.set(index);
        return !found;  // One repeat settles it.
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        // The depth test must come first: for a reply that is itself an array nothing is open yet,
        // and back() would have no element to return.
        open_.push_back({.steps = open_.size() == 1 && open_.back().before_steps});
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Open {
        bool steps = false;         // The plan's "steps" array.
        bool step = false;          // An object inside it.
        bool before_steps = false;  // The plan itself, whose last key was "steps".
        // One bit for each entry of step_keys. It belongs to one object, so the same key in two
        // different steps is no repeat.
        std::bitset<registry_fvsr::step_keys.size()> seen;
    };

    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<Open> open_;
};

bool repeats_a_step_key(std::string_view reply) {
    // The parser's own result is ignored, since it is false both for malformed text and for a scan
    // stopped at a repeat; only the flag tells them apart.
    RepeatedStepKey scan;
    (void)json::Json::sax_parse(reply.begin(), reply.end(), &scan);
    return scan.found;
}

bool begins_radiology(const json::Json& settings, std::string_view key) {
    auto value = json::string_at(settings, key);
    return value && value->starts_with("radiology");
}

}  // namespace

// The optional keys are left out rather than sent as null, and an empty list of fields or tabs
// counts as absent.
json::Json fill_plan_body(const std::optional<std::string>& report_id, std::string_view text,
                          const registry_fvsr::RegistryPageInfo& page,
                          const std::optional<std::vector<json::Json>>& fields) {
    json::Json body = {{"text", text}, {"url", page.url}, {"nodes", string_array(page.nodes)}, {"waitSeconds", 120}};
    if (!page.tabs.empty()) body["visibleTabs"] = string_array(page.tabs);
    if (fields && !fields->empty()) body["fields"] = json::Json(*fields);
    if (report_id) body["reportId"] = *report_id;
    if (page.node) body["node"] = *page.node;
    return body;
}

// The message is trimmed before the comparison, so blanks around the word do not matter. A 404
// with another message, or with none, passes through unchanged.
AgentError map_plan_error(AgentError error) {
    if (const auto* http = error.as<AgentError::Http>())
        if (http->status == 404 && http->message && text::trim(*http->message) == "no-registry")
            return AgentError::UnknownRegistry{};
    return error;
}

ApiResult<FillPlan> parse_fill_plan(std::string_view reply_text) {
    auto reply = json::parse(reply_text).value_or(json::Json());
    auto node = json::string_at(reply, "node");
    auto registry = json::string_at(member_or_null(reply, "registry"), "name");
    auto steps = read_steps(reply);
    // Dropping the steps here sends a repeated key into the same failure as missing steps.
    if (steps && repeats_a_step_key(reply_text)) steps.reset();
    if (!node || !registry || !steps) return fail(AgentError::other("registryFillPlan : réponse incomplète"));
    FillPlan plan{*registry, *node, std::move(*steps), {}};
    // Unknown tabs cannot fail the plan: without the list the member stays empty, and items that
    // are not strings are skipped.
    if (const auto* tabs = json::array_at(reply, "unknownTabs"))
        for (const auto& tab : *tabs)
            if (tab.is_string()) plan.unknownTabs.push_back(tab.get<std::string>());
    return plan;
}

FieldMap parse_field_map(const json::Json& reply) {
    FieldMap map;
    if (const auto* entries = json::object_at(reply, "map"))
        for (const auto& [heading, value] : entries->items()) {
            // A heading whose value is blank or not a string stays in the map without a block:
            // {"A": " b ", "C": ""} gives A "b" and C none. A caller can thus tell it from a
            // heading the reply never named.
            auto block = value.is_string() ? text::trim(value.get_ref<const std::string&>()) : std::string_view{};
            map[heading] = block.empty() ? std::nullopt : std::optional<std::string>(block);
        }
    return map;
}

bool is_edl_radiology(const json::Json& settings) {
    // Either setting is enough, so "doctorSpecialty" counts even when "specialty" names another
    // field.
    bool radiology = begins_radiology(settings, "specialty") || begins_radiology(settings, "doctorSpecialty");
    return radiology && json::string_at(settings, "dpi") == "edl";
}

bool is_diagnostic_radiology(const json::Json& settings) {
    auto specialty = json::string_at(settings, "specialty");
    if (specialty && !specialty->empty()) return *specialty == "radiology";
    // A missing setting compares unequal to the word, so the answer is then false.
    return json::string_at(settings, "doctorSpecialty") == "radiology";
}

}  // namespace quorvel::api
