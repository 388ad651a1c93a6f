/*
 * Covers both ends of the registry fill exchange: the request body built from what the page holds,
 * the error a refused request is turned into, and the reply read back as steps or as a field map.
 * Replies are raw JSON literals and bodies are compared as dumped text, so a change of key order
 * or of an omitted key fails a test. A plan is read whole or refused whole, while a field map
 * keeps each key and merely loses the values it cannot use. The last test covers the two account
 * settings predicates, which read specialty and software separately.
 */
#include <gtest/gtest.h>

#include "core/api/records/fill_plan.hpp"

namespace quorvel::api {
namespace {

using json::Json;
using registry_fvsr::RegistryPageInfo;
using registry_fvsr::RegistryStep;
using registry_fvsr::StepKind;

// Dereferences the result unchecked, so the text passed in must be valid JSON; malformed replies
// go straight to parse_fill_plan instead.
Json parse(std::string_view text) { return *json::parse(text); }

TEST(FillPlanBody, HoldsOptionalKeysOnlyWhenTheyHaveSomething) {
    RegistryPageInfo page{"https://r", {}, {}, {}, std::nullopt, std::nullopt};
    // With nothing to report, "nodes" is still written as an empty list, whereas reportId, fields,
    // node and visibleTabs disappear altogether rather than being sent as null or empty.
    EXPECT_EQ(json::dump(fill_plan_body(std::nullopt, "t", page, std::vector<Json>{})),
              R"({"nodes":[],"text":"t","url":"https://r","waitSeconds":120})");
    // The page's last member, "key", is absent from the expected text, so setting it must not
    // change the body.
    page = {"https://r", {"n1", "n2"}, {"Général"}, {}, "n2", "key"};
    EXPECT_EQ(json::dump(fill_plan_body("r1", "t", page, std::vector<Json>{Json{{"label", "x"}}})),
              R"({"fields":[{"label":"x"}],"node":"n2","nodes":["n1","n2"],"reportId":"r1","text":"t",)"
              R"("url":"https://r","visibleTabs":["Général"],"waitSeconds":120})");
}

TEST(MapPlanError, TurnsOnlyTheNoRegistryRefusalIntoUnknownRegistry) {
    auto http = [](std::uint16_t status, std::optional<std::string> message) {
        return AgentError(AgentError::Http{"registryFillPlan", status, std::move(message)});
    };
    // Blanks and line ends around the message are ignored: "no-registry\n" and "  no-registry "
    // both count as the refusal.
    EXPECT_TRUE(map_plan_error(http(404, "no-registry\n")).is<AgentError::UnknownRegistry>());
    EXPECT_TRUE(map_plan_error(http(404, "  no-registry ")).is<AgentError::UnknownRegistry>());
    // Status and message must both match. A space in place of the hyphen, a 500 with the right
    // text, a 404 without a message and a timeout each keep their kind. Only the variant's index
    // is compared, so the test does not look at the contents of the error that comes back.
    for (const auto& error : {http(404, "no registry"), http(500, "no-registry"), http(404, std::nullopt),
                              AgentError(AgentError::Timeout{120})})
        EXPECT_EQ(map_plan_error(error).value().index(), error.value().index());
}

TEST(ParseFillPlan, ReadsTheStepsAndTheStringTabs) {
    // An empty node is accepted because the key is there. The number among unknownTabs is skipped
    // without failing the plan, and the step's "other" key is ignored.
    auto plan = parse_fill_plan(R"({"node":"","registry":{"name":"FVSR"},"unknownTabs":["A",3,"B"],
        "steps":[{"tab":"T","section":"","label":"L","kind":"select","value":null,"other":1},
                 {"tab":"T","section":"S","label":"M","kind":"text","value":"12","check":"vérifier"}]})");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->registry, "FVSR");
    EXPECT_EQ(plan->node, "");
    EXPECT_EQ(plan->unknownTabs, (std::vector<std::string>{"A", "B"}));
    // A null value and a missing check both read as nullopt, so the two cannot be told apart after
    // parsing.
    const std::vector<RegistryStep> steps = {{"T", "", "L", StepKind::select, std::nullopt, std::nullopt},
                                             {"T", "S", "M", StepKind::text, "12", "vérifier"}};
    EXPECT_EQ(plan->steps, steps);
    // Written back, the two unset members differ: value appears as null while check is left out.
    // This step comes from the expected list, so the line tests to_json by itself.
    EXPECT_EQ(json::dump(steps[0].to_json()), R"({"tab":"T","section":"","label":"L","kind":"select","value":null})");
}

TEST(ParseFillPlan, RefusesAnIncompletePlanWhole) {
    // In turn: no node, a registry that is a string, no steps, a kind with a capital letter, a
    // numeric value, a null document, and text that is not JSON. One bad step is enough to lose
    // the plan, and all these causes give the same error text.
    const char* replies[] = {
        R"({"registry":{"name":"R"},"steps":[]})",
        R"({"node":"n","registry":"R","steps":[]})",
        R"({"node":"n","registry":{"name":"R"}})",
        R"({"node":"n","registry":{"name":"R"},"steps":[{"tab":"T","section":"","label":"L","kind":"Radio"}]})",
        (R"({"node":"n","registry":{"name":"R"},"steps":[{"tab":"T","section":"","label":"L","kind":"radio",)"
         R"("value":3}]})"),
        R"(null)",
        R"(not json)",
    };
    for (const char* reply : replies) {
        auto plan = parse_fill_plan(reply);
        // ASSERT leaves the test here if a plan was read, because the next lines take the error
        // out of the result.
        ASSERT_FALSE(plan) << reply;
        ASSERT_TRUE(plan.error().is<AgentError::Other>());
        EXPECT_EQ(plan.error().as<AgentError::Other>()->text, "registryFillPlan : réponse incomplète");
    }
    // A missing unknownTabs and an empty list of steps are both acceptable, unlike a missing steps
    // key.
    EXPECT_TRUE(parse_fill_plan(R"({"node":"n","registry":{"name":"R"},"steps":[]})")->unknownTabs.empty());
}

// The parsed value would keep the last copy of a repeated key, so that the step would read as one the server
// never plainly sent.
TEST(ParseFillPlan, RefusesAStepThatNamesAKeyTwice) {
    // The repeats are label, value, kind and check. In the second reply the first step is sound
    // and only the second repeats a key, so every step has to be checked. In the fourth, the check
    // nested in "other" lies between the two copies that do clash, so a nested object must not
    // reset or hide the count for its step.
    const char* replies[] = {
        R"({"node":"n","registry":{"name":"R"},"steps":[{"tab":"T","section":"","label":"A","label":"B",)"
        R"("kind":"radio","value":"oui"}]})",
        R"({"node":"n","registry":{"name":"R"},"steps":[{"tab":"T","section":"","label":"L","kind":"text"},)"
        R"({"tab":"T","section":"","label":"M","kind":"text","value":null,"value":"12"}]})",
        R"({"node":"n","steps":[{"kind":"text","tab":"T","section":"","label":"L","kind":"radio"}],)"
        R"("registry":{"name":"R"}})",
        R"({"node":"n","registry":{"name":"R"},"steps":[{"tab":"T","section":"","label":"L","kind":"text",)"
        R"("check":"a","other":{"check":"b"},"check":"c"}]})",
    };
    for (const char* reply : replies) {
        auto plan = parse_fill_plan(reply);
        ASSERT_FALSE(plan) << reply;
        ASSERT_TRUE(plan.error().is<AgentError::Other>());
        EXPECT_EQ(plan.error().as<AgentError::Other>()->text, "registryFillPlan : réponse incomplète");
    }
}

TEST(ParseFillPlan, AcceptsRepeatsOutsideTheStepKeys) {
    const char* replies[] = {
        // An ignored key, and the step keys inside an ignored member, may repeat.
        R"({"node":"n","registry":{"name":"R"},"steps":[{"tab":"T","section":"","label":"L","kind":"text",)"
        R"("x":1,"x":2,"other":{"label":"a","label":"b"},"list":[{"tab":"a","tab":"b"}]}]})",
        // The plan's own members are not steps.
        R"({"node":"n","registry":{"name":"R","name":"R"},"tab":1,"tab":2,)"
        R"("steps":[{"tab":"T","section":"","label":"L","kind":"text"}]})",
        R"({"node":"n","registry":{"name":"R"},"unknownTabs":[{"label":"a","label":"b"}],)"
        R"("steps":[{"tab":"T","section":"","label":"L","kind":"text"}]})",
    };
    for (const char* reply : replies) {
        auto plan = parse_fill_plan(reply);
        ASSERT_TRUE(plan) << reply;
        // One expectation serves all the replies: whatever is repeated around the step, it must
        // read as the same plain text step.
        EXPECT_EQ(plan->steps, (std::vector<RegistryStep>{{"T", "", "L", StepKind::text, std::nullopt, std::nullopt}}))
            << reply;
    }
}

TEST(ParseFieldMap, KeepsTrimmedVisibleTextsOnly) {
    // Each key survives even when its text does not: " diag " becomes "diag", while an empty text,
    // null, a number and a text of blanks alone all become nullopt. Callers can thus tell a field
    // with no text from a field that was not in the reply.
    auto map = parse_field_map(parse(R"({"map":{"Diagnostic":" diag ","Plan":"","Note":null,"N":3,"B":" \n"}})"));
    const FieldMap expected = {{"Diagnostic", "diag"},
                               {"Plan", std::nullopt},
                               {"Note", std::nullopt},
                               {"N", std::nullopt},
                               {"B", std::nullopt}};
    EXPECT_EQ(map, expected);
    // A "map" of the wrong type gives an empty map, not an error.
    EXPECT_TRUE(parse_field_map(parse(R"({"map":["x"]})")).empty());
}

TEST(RadiologySettings, TellEdlAndDiagnosticAccountsApart) {
    struct Case {
        const char* settings;
        bool edl;
        bool diagnostic;
    };
    // The fourth row shows the difference: with specialty "cardiology" and doctorSpecialty
    // "radiology", the edl test still succeeds, but the diagnostic one uses doctorSpecialty only
    // when specialty is empty, as in the third row. The diagnostic test also ignores dpi and
    // refuses "radiology_interventional". Comparisons are case-sensitive.
    const Case cases[] = {
        {R"({"specialty":"radiology","dpi":"edl"})", true, true},
        {R"({"specialty":"radiology_interventional","dpi":"edl"})", true, false},
        {R"({"specialty":"","doctorSpecialty":"radiology","dpi":"edl"})", true, true},
        {R"({"specialty":"cardiology","doctorSpecialty":"radiology","dpi":"edl"})", true, false},
        {R"({"specialty":"radiology","dpi":"EDL"})", false, true},
        {R"({"specialty":"Radiology","dpi":"edl"})", false, false},
        {R"(null)", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_edl_radiology(parse(c.settings)), c.edl) << c.settings;
        EXPECT_EQ(is_diagnostic_radiology(parse(c.settings)), c.diagnostic) << c.settings;
    }
}

}  // namespace
}  // namespace quorvel::api
