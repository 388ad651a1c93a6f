#pragma once
// The decisions of the registry route, as pure functions of what the route read: which plan to follow, which
// results of a pass count, how each result pairs with the step it answers, and what the doctor is told.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "bridge/registry_records.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/records/fill_plan.hpp"

namespace quorvel::insertion {

inline constexpr std::string_view local_registry_name = "eCRF FVSR";
inline constexpr std::string_view update_extension_text = "Mettez à jour l'extension Quorvel";

// Where the plan for the page in front comes from.
namespace plan_route {
struct Plan {  // A server plan worth sending.
    api::FillPlan plan;
};
struct Local {};  // The report's own registry block.
struct NotKnown {};
struct Failed {
    std::string why;
};
struct Empty {};  // The server plan has nothing to enter.
}  // namespace plan_route
using PlanRoute =
    std::variant<plan_route::Plan, plan_route::Local, plan_route::NotKnown, plan_route::Failed, plan_route::Empty>;

PlanRoute registry_route_plan(bool local_block, const std::optional<ApiResult<api::FillPlan>>& plan);

// The plans of a route of pages: the registry's name and, per page, the plan worth following.
struct RoutePlans {
    std::string name;
    std::vector<std::optional<api::FillPlan>> plans;
};
// The message that ends the route when no page can be planned. Logs the errors it sets aside.
Result<RoutePlans, std::string> route_plans(std::span<const ApiResult<api::FillPlan>> results);

// The message of the extension's refusal to fill.
std::string registry_refusal(std::string_view reason);

// What the fill passes gathered: the results that count, and beside each the step that it answers. A page may
// answer more results than it was sent steps: those have no step.
struct RegistryOutcome {
    web_bridge::RegistryFill fill;
    std::vector<std::optional<registry_fvsr::RegistryStep>> steps;
    // Steps with a value whose results were set aside: the page had not their tab, and they went nowhere.
    std::size_t values_set_aside = 0;
    // Steps with a value that no result answers: the page stopped before them, or their page never opened.
    std::size_t values_unanswered = 0;
    // Questions that the plan or the page named could not be read or planned: whatever the report says of them
    // reached no field.
    bool questions_unread = false;
};

// A pass whose results are all "tab not found" on a page that names no tab: the page shows other questions than
// the plan expected, and these results say nothing about the form.
bool set_aside(const web_bridge::RegistryFill& reply);
// Adds one pass's results with the steps sent in that pass, position by position, and counts the steps with a
// value beyond the last result.
void add_pass(RegistryOutcome& outcome, std::vector<web_bridge::StepResult> results,
              std::span<const registry_fvsr::RegistryStep> sent);
// Counts the values of a pass whose results were set aside.
void set_aside_pass(RegistryOutcome& outcome, std::span<const registry_fvsr::RegistryStep> sent);
// Counts the values of steps that no result answers.
void count_unanswered(RegistryOutcome& outcome, std::span<const registry_fvsr::RegistryStep> steps);
void add_outcome(RegistryOutcome& outcome, RegistryOutcome more);

// "Filled", "UnknownOption", ...: the name that the log writes for a status.
std::string_view status_name(web_bridge::StepStatus status);
// "eCRF FVSR : {tab} / {label} : {status} ({detail})".
std::string step_log_line(const web_bridge::StepResult& result);
// "{page} ({i}/{n})", with i counted from 1.
std::string route_label(std::string_view page, std::size_t index, std::size_t count);

// What the doctor is told once the form was filled: a short line that shows for a moment, or a card that stays.
struct Summary {
    bool card = false;
    std::string text;
    bool operator==(const Summary&) const = default;
};
Summary registry_summary(std::string_view name, std::string_view patient, const RegistryOutcome& outcome);

}  // namespace quorvel::insertion
