#pragma once
// The registry fill plan that the server makes for one page of the surgical registry form, the field map of an
// EHR page, and the account-settings tests of the template code.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/records/registry.hpp"

namespace quorvel::api {

struct FillPlan {
    std::string registry;
    std::string node;
    std::vector<registry_fvsr::RegistryStep> steps;
    std::vector<std::string> unknownTabs;
};

json::Json fill_plan_body(const std::optional<std::string>& report_id, std::string_view text,
                          const registry_fvsr::RegistryPageInfo& page,
                          const std::optional<std::vector<json::Json>>& fields);

// The server's refusal of a registry it does not know (404 "no-registry") becomes UnknownRegistry.
AgentError map_plan_error(AgentError error);

// The plan in the reply's text. Fails with "registryFillPlan : réponse incomplète" without a node, a registry name
// or readable steps, a step that names one of its keys twice among them.
ApiResult<FillPlan> parse_fill_plan(std::string_view reply);

// Report heading → the page block that receives it, or none.
using FieldMap = std::unordered_map<std::string, std::optional<std::string>>;
FieldMap parse_field_map(const json::Json& reply);

// An EDL radiology account: a "specialty" (or else "doctorSpecialty") beginning with "radiology", and "dpi" "edl".
bool is_edl_radiology(const json::Json& settings);
// "specialty" exactly "radiology"; "doctorSpecialty" is looked at only when "specialty" is missing or empty.
bool is_diagnostic_radiology(const json::Json& settings);

}  // namespace quorvel::api
