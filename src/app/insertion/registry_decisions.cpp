/*
 * Turns what the registry route has read into choices and French messages: whether a plan is worth
 * following, how the results of a pass join the steps it was sent, and what the doctor reads at
 * the end. The functions keep no state of their own; what lasts is the RegistryOutcome that
 * callers pass in, grown by add_pass, set_aside_pass, count_unanswered and add_outcome, then read
 * by registry_summary. Its results and its steps are paired by position, so both lists must grow
 * together. Plans follow a separate path, from registry_route_plan into route_plans.
 */
#include "app/insertion/registry_decisions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "app/flow/state.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::insertion {
namespace {

using web_bridge::StepStatus;

// The questions that the card lists in full; beyond them it counts the others.
constexpr std::size_t most_missing_listed = 8;

// Blanks count as no value, so a step that holds just spaces is neither something to enter nor
// something lost.
bool has_text(const std::optional<std::string>& value) { return value && !text::trim(*value).empty(); }

std::string joined(std::span<const std::string> items, std::string_view separator) {
    return fmt::format("{}", fmt::join(items, separator));
}

// Unspecified and NotApplicable are left out along with Filled and Existing: they are no failure
// to write, and counts_of passes over them.
bool not_filled(StepStatus status) {
    return status == StepStatus::UnknownOption || status == StepStatus::Absent || status == StepStatus::Locked ||
           status == StepStatus::Error || status == StepStatus::NotReached;
}

// What a summary counts of the results, each with the step it answers.
struct Counts {
    std::size_t filled = 0;
    std::size_t existing = 0;
    std::vector<std::string> not_filled;
    std::vector<std::string> to_check;
    std::vector<std::string> missing;
};

// Walks the results, not the steps, so a step that got no result is not seen here;
// values_unanswered carries those.
Counts counts_of(const RegistryOutcome& outcome) {
    Counts counts;
    const auto& results = outcome.fill.results;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& result = results[i];
        // Null both when the result lies beyond the steps and when its slot is empty. The pointer
        // looks into outcome, which outlives the loop.
        const auto* step = i < outcome.steps.size() && outcome.steps[i] ? &*outcome.steps[i] : nullptr;
        if (result.status == StepStatus::Filled) ++counts.filled;
        if (result.status == StepStatus::Existing) ++counts.existing;
        // A result without its step still counts: the page said it tried something.
        if (not_filled(result.status) && (!step || has_text(step->value))) counts.not_filled.push_back(result.label);
        // A check is asked for a field that this fill wrote; an Existing field whose step has the
        // same check text is left out.
        if (result.status == StepStatus::Filled && step && has_text(step->check))
            counts.to_check.push_back(fmt::format("{} ({})", result.label, text::trim(*step->check)));
    }
    for (const auto& field : outcome.fill.missing) counts.missing.push_back(field.label);
    return counts;
}

// Up to 8 questions are all named. With 9, the line names 8 and ends in "et 1 autre"; with 11, in
// "et 3 autres".
std::string missing_line(const std::vector<std::string>& missing) {
    constexpr std::string_view start = "🟡 Questions importantes sans réponse dans les documents : ";
    if (missing.size() <= most_missing_listed) return fmt::format("{}{}", start, joined(missing, ", "));
    auto others = missing.size() - most_missing_listed;
    return fmt::format("{}{} et {} {}", start, joined(std::span(missing).first(most_missing_listed), ", "), others,
                       others == 1 ? "autre" : "autres");
}

// The lines of the card, the first one only when the patient changed under the fill.
std::vector<std::string> card_lines(std::string_view name, std::string_view patient, const Counts& counts) {
    // These two lines stand even when nothing was filled, so a card can read "0 champs remplis".
    // The lines after them, but for the closing reminder, depend on a count or list that is not
    // empty.
    std::vector<std::string> lines{fmt::format("{} · patient {}", name, patient),
                                   fmt::format("🟣 {} champs remplis par Quorvel", counts.filled)};
    if (counts.existing > 0)
        lines.push_back(
            fmt::format("🟠 {} déjà remplis, rien dans les documents : laissés tels quels", counts.existing));
    if (!counts.to_check.empty())
        lines.push_back(fmt::format("⚠️ À vérifier : {}", joined(counts.to_check, " ; ")));
    if (!counts.missing.empty()) lines.push_back(missing_line(counts.missing));
    if (!counts.not_filled.empty()) {
        auto many = counts.not_filled.size();
        lines.push_back(
            fmt::format("✖️ {} non rempli{} : {}", many, many == 1 ? "" : "s", joined(counts.not_filled, ", ")));
    }
    lines.emplace_back("Vérifiez aussi la date de l'intervention. Rien n'est enregistré : relisez puis Enregistrer.");
    return lines;
}

bool has_value(const registry_fvsr::RegistryStep& step) { return has_text(step.value); }

}  // namespace

// The tests go from the outside in: a local block wins without a look at the server plan, an empty
// optional means that no answer came, and then comes the error inside the answer. UnknownRegistry
// has its own alternative; other errors keep their text in Failed.
PlanRoute registry_route_plan(bool local_block, const std::optional<ApiResult<api::FillPlan>>& plan) {
    if (local_block) return plan_route::Local{};
    if (!plan) return plan_route::Failed{"pas de réponse"};
    if (!*plan) {
        if ((*plan).error().is<AgentError::UnknownRegistry>()) return plan_route::NotKnown{};
        return plan_route::Failed{(*plan).error().text()};
    }
    const auto& found = **plan;
    // Unknown tabs make a plan worth following even when no step has a value; without them, at
    // least one step must have something to enter.
    if (!found.unknownTabs.empty() || std::ranges::any_of(found.steps, has_value)) return plan_route::Plan{found};
    return plan_route::Empty{};
}

// The plans keep one slot per result in the same order, so that index i is still page i: a page
// that was not read, or has nothing to enter, leaves an empty slot instead of shortening the list.
Result<RoutePlans, std::string> route_plans(std::span<const ApiResult<api::FillPlan>> results) {
    auto is_error = [](const auto& result) { return !result.has_value(); };
    // all_of is true of an empty list, while front() below needs an element. An empty list
    // therefore skips this block and ends at the none_of test, with the "Aucune information"
    // message.
    if (!results.empty() && std::ranges::all_of(results, is_error)) {
        auto unknown = [](const auto& result) { return result.error().template is<AgentError::UnknownRegistry>(); };
        // One error of another kind is enough to give the message below instead, which quotes the
        // first page's error, whichever kind that one is.
        if (std::ranges::all_of(results, unknown))
            return fail(std::string("Ce registre n'est pas encore connu de Quorvel. Rien n'a été écrit."));
        auto first = results.front().error().text();
        log::warn(flow::log_target, "registre : dossier non lu ({})", first);
        return fail(fmt::format("Le dossier n'a pas pu être lu pour ce registre ({}). Rien n'a été écrit.", first));
    }
    RoutePlans plans;
    for (const auto& result : results) {
        if (result && plans.name.empty()) plans.name = result->registry;
        if (!result) {
            log::warn(flow::log_target, "registre : une page non lue ({})", result.error().text());
            plans.plans.emplace_back();
            continue;
        }
        auto route = registry_route_plan(false, result);
        plans.plans.push_back(std::holds_alternative<plan_route::Plan>(route)
                                  ? std::optional(std::get<plan_route::Plan>(std::move(route)).plan)
                                  : std::nullopt);
    }
    if (std::ranges::none_of(plans.plans, [](const auto& plan) { return plan.has_value(); }))
        return fail(std::string("Aucune information de ce registre dans ce dossier. Rien n'a été écrit."));
    return plans;
}

// A reason without a sentence of its own is quoted in the last message, so a new one still reaches
// the doctor.
std::string registry_refusal(std::string_view reason) {
    if (reason == "no-page") return "eCRF FVSR : la page du patient n'est pas affichée. Rien n'a été écrit.";
    if (reason == "busy") return "Un remplissage de l'eCRF est déjà en cours.";
    if (reason == "no-focus")
        return "eCRF FVSR : mettez la fenêtre de l'eCRF au premier plan, puis « Insérer ». Rien n'a été écrit.";
    return fmt::format("eCRF FVSR : le remplissage n'a pas pu se faire ({}). Rien n'a été enregistré.", reason);
}

// The results must not be empty, since all_of would hold for none. A single result with another
// status, or Absent for another cause, keeps the whole pass.
bool set_aside(const web_bridge::RegistryFill& reply) {
    constexpr std::string_view tab_not_found = "Onglet « ";
    auto tab_missing = [&](const web_bridge::StepResult& result) {
        // The prefix is 10 bytes long in UTF-8, where « takes two. The match rests on the wording
        // of the detail: were it to change, such passes would no longer be set aside.
        return result.status == StepStatus::Absent && result.detail && result.detail->size() >= 10 &&
               result.detail->starts_with(tab_not_found);
    };
    return reply.tabs.empty() && !reply.results.empty() && std::ranges::all_of(reply.results, tab_missing);
}

// With 5 steps sent and 3 results, the first 3 pair up and the last 2 go to count_unanswered. With
// 3 steps and 5 results, the last 2 results get an empty step. Either way both lists grow by the
// number of results.
void add_pass(RegistryOutcome& outcome, std::vector<web_bridge::StepResult> results,
              std::span<const registry_fvsr::RegistryStep> sent) {
    for (std::size_t i = 0; i < results.size(); ++i) {
        outcome.fill.results.push_back(std::move(results[i]));
        outcome.steps.push_back(i < sent.size() ? std::optional(sent[i]) : std::nullopt);
    }
    if (results.size() < sent.size()) count_unanswered(outcome, sent.subspan(results.size()));
}

// Steps without a value are not counted: they had nothing to lose, and a count above zero can turn
// the summary into a card.
void set_aside_pass(RegistryOutcome& outcome, std::span<const registry_fvsr::RegistryStep> sent) {
    outcome.values_set_aside += std::size_t(std::ranges::count_if(sent, has_value));
}

void count_unanswered(RegistryOutcome& outcome, std::span<const registry_fvsr::RegistryStep> steps) {
    outcome.values_unanswered += std::size_t(std::ranges::count_if(steps, has_value));
}

// Leaves the stopped and missing of outcome.fill as they are: a caller that wants those of the
// added outcome must take them before moving it in.
void add_outcome(RegistryOutcome& outcome, RegistryOutcome more) {
    std::ranges::move(more.fill.results, std::back_inserter(outcome.fill.results));
    std::ranges::move(more.steps, std::back_inserter(outcome.steps));
    outcome.values_set_aside += more.values_set_aside;
    outcome.values_unanswered += more.values_unanswered;
    outcome.questions_unread = outcome.questions_unread || more.questions_unread;
}

std::string_view status_name(StepStatus status) {
    // The status serves as index, so this order must follow the enumerators of StepStatus, and a
    // status added there needs its name here.
    static constexpr std::array<std::string_view, 9> names{"Filled",        "Unspecified", "Existing",
                                                           "UnknownOption", "Absent",      "Locked",
                                                           "Error",         "NotReached",  "NotApplicable"};
    return names[static_cast<std::size_t>(status)];
}

std::string step_log_line(const web_bridge::StepResult& result) {
    auto detail = result.detail ? fmt::format(" ({})", *result.detail) : std::string();
    return fmt::format("eCRF FVSR : {} / {} : {}{}", result.tab, result.label, status_name(result.status), detail);
}

std::string route_label(std::string_view page, std::size_t index, std::size_t count) {
    return fmt::format("{} ({}/{})", page, index + 1, count);
}

// The two stops are tested first because they call for a card however many fields were filled.
Summary registry_summary(std::string_view name, std::string_view patient, const RegistryOutcome& outcome) {
    auto counts = counts_of(outcome);
    if (outcome.fill.stopped == "patient-changed") {
        auto lines = card_lines(name, patient, counts);
        lines.insert(lines.begin(), "Le patient affiché a changé : remplissage arrêté.");
        return {true, joined(lines, "\n")};
    }
    // The page's patient number became unreadable after some fields were written: the fill stopped short, and what
    // went in and what did not stay on show with the text.
    if (outcome.fill.stopped == "no-patient") return {true, joined(card_lines(name, patient, counts), "\n")};
    // Nothing written and something that should have been: that is no success, and the text must stay at hand.
    bool values_went_nowhere =
        outcome.values_set_aside > 0 || outcome.values_unanswered > 0 || outcome.questions_unread;
    // For example, 0 filled, 0 existing and 2 values unanswered give a card, while 1 filled with
    // the same 2 unanswered gives the short line.
    if (counts.filled == 0 && counts.existing == 0 && (!counts.not_filled.empty() || values_went_nowhere))
        return {true, joined(card_lines(name, patient, counts), "\n")};
    return {false, fmt::format("{} · {} champs remplis · relisez puis Enregistrer", name, counts.filled)};
}

}  // namespace quorvel::insertion
