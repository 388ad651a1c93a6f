/*
 * Checks how a template record is read with its fallbacks, which templates an account gets, which
 * report font its settings give and how the live address is extended. Reading a template needs a
 * string id, even an empty one; the other fields are optional.
 */
#include <gtest/gtest.h>

#include "core/api/records/live_token.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
namespace {

json::Json parse(std::string_view text) { return *json::parse(text); }

TEST(ReportTemplateFromJson, NamesAndPromptsByTheirFallbacks) {
    struct Case {
        const char* record;
        std::optional<std::string> language;
        std::string name;
        std::string prompt;
    };
    // A name that is not empty wins, even if it is only blanks. Otherwise the title in the asked
    // language is tried, then the English one: "de" gives "Title" in the second row. The plain
    // title serves when neither exists, and the fixed text comes last. An empty prompt falls back
    // to the content.
    const Case cases[] = {
        {R"({"id":"a","name":"","titles":{"fr":"Titre","en":"Title"},"prompt":"","content":"c"})", "fr", "Titre", "c"},
        {R"({"id":"a","titles":{"fr":"Titre","en":"Title"}})", "de", "Title", ""},
        {R"({"id":"a","titles":{"fr":"Titre"},"title":"T"})", std::nullopt, "T", ""},
        {R"({"id":"a","name":"  ","prompt":"p","content":"c"})", "fr", "  ", "p"},
        {R"({"id":"a","titles":{"fr":"Titre"}})", "de", "Untitled template", ""},
    };
    for (const auto& c : cases) {
        auto t = ReportTemplate::from_json(parse(c.record), c.language);
        ASSERT_TRUE(t) << c.record;
        EXPECT_EQ(t->name, c.name) << c.record;
        EXPECT_EQ(t->prompt, c.prompt) << c.record;
    }
    EXPECT_FALSE(ReportTemplate::from_json(parse(R"({"id":3})"), std::nullopt));
    EXPECT_EQ(ReportTemplate::from_json(parse(R"({"id":""})"), std::nullopt)->id, "");
}

TEST(ReportTemplateFromJson, ReadsTheOptionalFields) {
    auto t = ReportTemplate::from_json(
        parse(R"({"id":"a","isDefault":"yes","customExampleOutput":" ex ","reportTypeKey":"","owner":"o",
                  "sourceBaseTemplateId":"  ","sourceTemplateType":" base "})"),
        std::nullopt);
    // The text "yes" is not a boolean, so the flag is unknown rather than true.
    EXPECT_EQ(t->is_default, std::nullopt);
    EXPECT_EQ(t->example, " ex ");
    EXPECT_EQ(t->report_type_key, "");
    EXPECT_EQ(t->owner, "o");
    // Blank sourceBaseTemplateId gives way to sourceTemplateType, which is trimmed; the example
    // above keeps its blanks.
    EXPECT_EQ(t->source_base, "base");
    EXPECT_EQ(ReportTemplate::from_json(parse(R"({"id":"a","customExampleOutput":" \n"})"), {})->example, std::nullopt);
}

TEST(EnabledTemplates, FollowsTheAccountsOrderAndDropsPrescriptions) {
    auto list = [](std::initializer_list<const char*> ids) {
        std::vector<ReportTemplate> templates;
        for (const char* id : ids) templates.push_back({id, id, "", {}, {}, {}, {}, {}});
        return templates;
    };
    auto ids = [](const std::vector<ReportTemplate>& templates) {
        std::vector<std::string> out;
        for (const auto& t : templates) out.push_back(t.id);
        return out;
    };
    auto server = list({"a", "b", "tovin_5_6_26_ordonnance", "c", "tovin_5_6_26_ordonnance_ordoclic"});
    using Ids = std::vector<std::string>;
    // The account's ids set the order. "x" is unknown to the server and skipped, and the
    // prescription id is dropped although the account lists it.
    EXPECT_EQ(ids(mode::enabled_templates(server, Ids{"b", "x", "a", "tovin_5_6_26_ordonnance"})), (Ids{"b", "a"}));
    // Without an account list, the server's order holds and both prescription ids still go.
    EXPECT_EQ(ids(mode::enabled_templates(server, std::nullopt)), (Ids{"a", "b", "c"}));
}

TEST(ReportFont, TakesAFamilyAndAPositiveSize) {
    EXPECT_EQ(ReportFont::from_settings(parse(R"({"fontFamily":"Arial","fontSize":11})")), (ReportFont{"Arial", 11.0}));
    // An empty family or a zero size leaves that member unset.
    EXPECT_EQ(ReportFont::from_settings(parse(R"({"fontFamily":"","fontSize":0})")), ReportFont{});
    EXPECT_EQ(ReportFont::from_settings(parse(R"("x")")), ReportFont{});
}

TEST(RelayUrl, AppendsTheFinalWaitWithTheRightSeparator) {
    EXPECT_EQ(live::relay_url_with_final_wait("wss://r/live"), "wss://r/live?finalWaitMs=8000");
    EXPECT_EQ(live::relay_url_with_final_wait("wss://r/live?k=1"), "wss://r/live?k=1&finalWaitMs=8000");
}

}  // namespace
}  // namespace quorvel
