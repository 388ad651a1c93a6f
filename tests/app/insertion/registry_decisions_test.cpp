// What the registry route decides from what it read: the plan to follow, and what the doctor is told.
#include "app/insertion/registry_decisions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvel::insertion {
namespace {

using registry_fvsr::RegistryStep;
using registry_fvsr::StepKind;
using web_bridge::StepResult;
using web_bridge::StepStatus;

// The tab, the empty second field and the radio kind are fixed, so tests differ only in label,
// value and check; a step with no value or a blank one stands for a question the documents don't
// answer.
RegistryStep step(std::string label, std::optional<std::string> value, std::optional<std::string> check = {}) {
    return {"Général", "", std::move(label), StepKind::radio, std::move(value), std::move(check)};
}

// The name given here is the one that RegistryRoutePlans expects back from route_plans.
api::FillPlan plan_with(std::vector<RegistryStep> steps, std::vector<std::string> unknown_tabs = {}) {
    return {"Registre FVSR", "n1", std::move(steps), std::move(unknown_tabs)};
}

// The line of a summary card that starts with `start`, or none.
std::optional<std::string> line_of(const std::string& text, std::string_view start) {
    std::size_t from = 0;
    // The bound is `<=` so that an empty text, or the empty piece after a final newline, is still
    // looked at once; substr at exactly size() is valid and gives an empty string.
    while (from <= text.size()) {
        auto end = text.find('\n', from);
        auto line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.starts_with(start)) return line;
        // This must come before the step forward: npos + 1 wraps to 0 and the search would start
        // over without end.
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return std::nullopt;
}

TEST(RegistryPlanChoice, FollowsTheBlockThenAPlanWithSomethingToEnter) {
    using Plan = std::optional<ApiResult<api::FillPlan>>;
    // With the first argument true, the local route is taken although there is no plan result at
    // all.
    EXPECT_TRUE(
        std::holds_alternative<insertion::plan_route::Local>(insertion::registry_route_plan(true, std::nullopt)));
    // std::get throws when another alternative is held, so these lines check the kind of route as
    // well as its text.
    EXPECT_EQ(std::get<insertion::plan_route::Failed>(insertion::registry_route_plan(false, std::nullopt)).why,
              "pas de réponse");
    // An unknown registry has an alternative of its own, whereas any other error, such as "boom"
    // below, becomes Failed with its text kept.
    EXPECT_TRUE(std::holds_alternative<insertion::plan_route::NotKnown>(
        insertion::registry_route_plan(false, Plan(fail(AgentError(AgentError::UnknownRegistry{}))))));
    EXPECT_EQ(std::get<insertion::plan_route::Failed>(
                  insertion::registry_route_plan(false, Plan(fail(AgentError::other("boom")))))
                  .why,
              "boom");
    // A missing value and one made of spaces both count as nothing to enter, so two steps still
    // give Empty.
    EXPECT_TRUE(std::holds_alternative<insertion::plan_route::Empty>(
        insertion::registry_route_plan(false, Plan(plan_with({step("A", std::nullopt), step("B", "  ")})))));
    EXPECT_TRUE(std::holds_alternative<insertion::plan_route::Plan>(
        insertion::registry_route_plan(false, Plan(plan_with({step("A", "Oui")})))));
    // No step at all, yet this is not Empty: an unknown tab is enough to keep the plan.
    EXPECT_TRUE(std::holds_alternative<insertion::plan_route::Plan>(
        insertion::registry_route_plan(false, Plan(plan_with({}, {"Suites"})))));
}

// The results of several pages are weighed together, and the cases go up in rank: unknown
// everywhere, then a failure, then a readable plan with nothing to enter, then a plan that can be
// filled. The highest one present decides the outcome, whatever failed beside it.
TEST(RegistryRoutePlans, TellsWhyNoPageOfTheRouteCanBeFilled) {
    using Results = std::vector<ApiResult<api::FillPlan>>;
    auto unknown = [] { return ApiResult<api::FillPlan>(fail(AgentError(AgentError::UnknownRegistry{}))); };
    auto failed = [](std::string text) { return ApiResult<api::FillPlan>(fail(AgentError::other(std::move(text)))); };
    EXPECT_EQ(insertion::route_plans(Results{unknown(), unknown()}).error(),
              "Ce registre n'est pas encore connu de Quorvel. Rien n'a été écrit.");
    // The failure outranks the unknown registry, and its own text is put in the parentheses.
    EXPECT_EQ(insertion::route_plans(Results{failed("premier"), unknown()}).error(),
              "Le dossier n'a pas pu être lu pour ce registre (premier). Rien n'a été écrit.");
    // The failure "x" is not mentioned here, because one page was read and simply had nothing to
    // enter.
    EXPECT_EQ(insertion::route_plans(Results{failed("x"), plan_with({step("A", std::nullopt)})}).error(),
              "Aucune information de ce registre dans ce dossier. Rien n'a été écrit.");
    auto plans = insertion::route_plans(Results{failed("x"), plan_with({}), plan_with({step("A", "Oui")})});
    ASSERT_TRUE(plans);
    EXPECT_EQ(plans->name, "Registre FVSR");
    // Each result keeps its place: the failed and the empty page leave empty entries, so index 2
    // still means the third page. The size is asserted first because the lines below index into
    // the list.
    ASSERT_EQ(plans->plans.size(), 3u);
    EXPECT_FALSE(plans->plans[0]);
    EXPECT_FALSE(plans->plans[1]);
    EXPECT_TRUE(plans->plans[2]);
}

TEST(RegistryRefusal, NamesTheReasonOfTheExtension) {
    EXPECT_EQ(insertion::registry_refusal("no-page"),
              "eCRF FVSR : la page du patient n'est pas affichée. Rien n'a été écrit.");
    EXPECT_EQ(insertion::registry_refusal("busy"), "Un remplissage de l'eCRF est déjà en cours.");
    // A reason without a sentence of its own is quoted as it came, inside the general message.
    EXPECT_EQ(insertion::registry_refusal("quota"),
              "eCRF FVSR : le remplissage n'a pas pu se faire (quota). Rien n'a été enregistré.");
}

TEST(RegistrySetAside, OnlyAPassOfMissingTabsOnAPageThatNamesNone) {
    auto absent = [](std::string detail) { return StepResult{"T", "L", StepStatus::Absent, std::move(detail)}; };
    web_bridge::RegistryFill reply;
    // The second detail lacks "introuvable" and still counts, while "Onglet Suites" further down
    // does not: the opening guillemet after "Onglet" matters, not the end of the sentence.
    reply.results = {absent("Onglet « Suites » introuvable"), absent("Onglet « X »")};
    EXPECT_TRUE(insertion::set_aside(reply));
    reply.tabs = {"Suites"};
    EXPECT_FALSE(insertion::set_aside(reply));
    reply.tabs.clear();
    // One missing question among the missing tabs is enough to keep the reply from being set
    // aside.
    reply.results.push_back(absent("Question introuvable"));
    EXPECT_FALSE(insertion::set_aside(reply));
    reply.results = {absent("Onglet Suites")};
    EXPECT_FALSE(insertion::set_aside(reply));
    reply.results = {{"T", "L", StepStatus::Absent, std::nullopt}};
    EXPECT_FALSE(insertion::set_aside(reply));
    // A reply without results is not set aside either, so "all of them are missing tabs" must not
    // hold for an empty list.
    reply.results.clear();
    EXPECT_FALSE(insertion::set_aside(reply));
}

// Results and steps are paired by position within one pass, and the passes are appended to the
// same outcome. The first pass has two results for one step, so B gets an empty entry; the second
// starts again at its own first step, so the third result pairs with C. D has no result and adds
// nothing.
TEST(RegistryPairing, AResultBeyondTheStepsSentHasNoStep) {
    insertion::RegistryOutcome outcome;
    std::vector<RegistryStep> first{step("A", "Oui")}, second{step("C", "Non", "à revoir"), step("D", "Oui")};
    insertion::add_pass(outcome, {{"T", "A", StepStatus::Filled, {}}, {"T", "B", StepStatus::Error, {}}}, first);
    add_pass(outcome, {{"T", "C", StepStatus::Filled, {}}}, second);
    ASSERT_EQ(outcome.steps.size(), 3u);
    EXPECT_EQ(outcome.steps[0]->label, "A");
    EXPECT_FALSE(outcome.steps[1]);
    EXPECT_EQ(outcome.steps[2]->label, "C");
    // The error without a step counts as not filled; the check follows its own result.
    outcome.fill.stopped = "patient-changed";
    auto summary = insertion::registry_summary("eCRF FVSR", "42", outcome);
    EXPECT_EQ(line_of(summary.text, "✖️"), "✖️ 1 non rempli : B");
    EXPECT_EQ(line_of(summary.text, "⚠️"), "⚠️ À vérifier : C (à revoir)");
}

TEST(RegistrySummary, ListsEightMissingQuestionsAndCountsTheOthers) {
    // Eight names are written out at most: 9 leaves 9 - 8 = 1, in the singular, and 12 leaves 4,
    // in the plural.
    for (auto [count, tail] :
         std::initializer_list<std::pair<int, std::string_view>>{{8, "Q1, Q2, Q3, Q4, Q5, Q6, Q7, Q8"},
                                                                 {9, "Q1, Q2, Q3, Q4, Q5, Q6, Q7, Q8 et 1 autre"},
                                                                 {12, "Q1, Q2, Q3, Q4, Q5, Q6, Q7, Q8 et 4 autres"}}) {
        insertion::RegistryOutcome outcome;
        outcome.fill.stopped = "patient-changed";
        for (int i = 1; i <= count; ++i) outcome.fill.missing.push_back({"T", "", fmt::format("Q{}", i)});
        auto summary = insertion::registry_summary("eCRF FVSR", "42", outcome);
        EXPECT_TRUE(summary.card);
        EXPECT_EQ(line_of(summary.text, "🟡"),
                  fmt::format("🟡 Questions importantes sans réponse dans les documents : {}", tail));
    }
}

// One field filled or found already filled is enough for the short line, even beside errors. The
// card appears when steps failed and nothing of that kind happened, or when the patient changed,
// which wins over everything else.
TEST(RegistrySummary, IsShortWhenSomethingWasWrittenOrLeftAsItWas) {
    struct Case {
        std::vector<StepStatus> statuses;
        std::optional<std::string> stopped;
        Summary expected;
    };
    // Both card cases below have no field filled, so they can share this heading with its count of
    // 0.
    const std::string base = "eCRF FVSR · patient 42\n🟣 0 champs remplis par Quorvel\n";
    const std::string end =
        "Vérifiez aussi la date de l'intervention. Rien n'est enregistré : relisez puis Enregistrer.";
    // In order: an error beside a filled field stays short; so does an existing value, even when
    // the pass stopped on "no-page"; an unspecified status is not a failure; Error and NotReached
    // both count as not filled, hence 2; and a changed patient gives the card, with its warning
    // ahead of the heading.
    for (const auto& c : std::initializer_list<Case>{
             {{StepStatus::Filled, StepStatus::Error},
              std::nullopt,
              {false, "eCRF FVSR · 1 champs remplis · relisez puis Enregistrer"}},
             {{StepStatus::Existing, StepStatus::Error},
              "no-page",
              {false, "eCRF FVSR · 0 champs remplis · relisez puis Enregistrer"}},
             {{StepStatus::Unspecified},
              std::nullopt,
              {false, "eCRF FVSR · 0 champs remplis · relisez puis Enregistrer"}},
             {{StepStatus::Error, StepStatus::NotReached},
              std::nullopt,
              {true, base + "✖️ 2 non remplis : S0, S1\n" + end}},
             {{StepStatus::Existing},
              "patient-changed",
              {true, "Le patient affiché a changé : remplissage arrêté.\n" + base +
                         "🟠 1 déjà remplis, rien dans les documents : laissés tels quels\n" + end}},
         }) {
        insertion::RegistryOutcome outcome;
        outcome.fill.stopped = c.stopped;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            outcome.fill.results.push_back({"T", fmt::format("S{}", i), c.statuses[i], {}});
            // Every result needs its step at the same index, with a value that isn't blank, or its
            // failure would not be counted, as the next test shows.
            outcome.steps.emplace_back(step(fmt::format("S{}", i), "valeur"));
        }
        EXPECT_EQ(insertion::registry_summary("eCRF FVSR", "42", outcome), c.expected);
    }
}

// The value is a single space. Were this absent result counted as not filled, nothing would have
// been written and the card would appear, as it does for Error and NotReached above.
TEST(RegistrySummary, AStepWithoutAValueIsNeverCountedAsNotFilled) {
    insertion::RegistryOutcome outcome;
    outcome.fill.results = {{"T", "Vide", StepStatus::Absent, {}}};
    outcome.steps = {step("Vide", " ")};
    EXPECT_FALSE(insertion::registry_summary("eCRF FVSR", "42", outcome).card);
}

TEST(RegistryLog, WritesEachResultWithItsStatusName) {
    EXPECT_EQ(insertion::step_log_line({"Général", "Ascite", StepStatus::UnknownOption, "Peut-être"}),
              "eCRF FVSR : Général / Ascite : UnknownOption (Peut-être)");
    // Without a detail the parentheses are left out altogether.
    EXPECT_EQ(insertion::step_log_line({"Général", "Ascite", StepStatus::NotApplicable, std::nullopt}),
              "eCRF FVSR : Général / Ascite : NotApplicable");
    // The position passed in counts from zero and is shown from one, so index 2 of 3 reads 3/3.
    EXPECT_EQ(insertion::route_label("Suites", 2, 3), "Suites (3/3)");
}

}  // namespace
}  // namespace quorvel::insertion
