#include "core/api/records/fill_plan.hpp"

#include "base/text.hpp"
#include "core/api/records/read.hpp"

namespace quorvel::api {
namespace {

json::Json string_array(std::span<const std::string> items) { return json::Json(items); }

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

bool begins_radiology(const json::Json& settings, std::string_view key) {
    auto value = json::string_at(settings, key);
    return value && value->starts_with("radiology");
}

}  // namespace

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

AgentError map_plan_error(AgentError error) {
    if (const auto* http = error.as<AgentError::Http>())
        if (http->status == 404 && http->message && text::trim(*http->message) == "no-registry")
            return AgentError::UnknownRegistry{};
    return error;
}

ApiResult<FillPlan> parse_fill_plan(const json::Json& reply) {
    auto node = json::string_at(reply, "node");
    auto registry = json::string_at(member_or_null(reply, "registry"), "name");
    auto steps = read_steps(reply);
    if (!node || !registry || !steps) return fail(AgentError::other("registryFillPlan : réponse incomplète"));
    FillPlan plan{*registry, *node, std::move(*steps), {}};
    if (const auto* tabs = json::array_at(reply, "unknownTabs"))
        for (const auto& tab : *tabs)
            if (tab.is_string()) plan.unknownTabs.push_back(tab.get<std::string>());
    return plan;
}

FieldMap parse_field_map(const json::Json& reply) {
    FieldMap map;
    if (const auto* entries = json::object_at(reply, "map"))
        for (const auto& [heading, value] : entries->items()) {
            auto block = value.is_string() ? text::trim(value.get_ref<const std::string&>()) : std::string_view{};
            map[heading] = block.empty() ? std::nullopt : std::optional<std::string>(block);
        }
    return map;
}

bool is_edl_radiology(const json::Json& settings) {
    bool radiology = begins_radiology(settings, "specialty") || begins_radiology(settings, "doctorSpecialty");
    return radiology && json::string_at(settings, "dpi") == "edl";
}

bool is_diagnostic_radiology(const json::Json& settings) {
    auto specialty = json::string_at(settings, "specialty");
    if (specialty && !specialty->empty()) return *specialty == "radiology";
    return json::string_at(settings, "doctorSpecialty") == "radiology";
}

}  // namespace quorvel::api
