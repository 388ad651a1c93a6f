/*
 * Checks how server records become ReportTemplate values, how a TemplateList sorts out the special
 * ones, and how a saved id turns back into an AgentMode. from_json reads one record, and
 * enabled_templates narrows the server's list to the ids that are switched on. The specialty and
 * the special template ids then decide what the menu shows and which base mode applies.
 * AgentMode::resolve reads the same list, so the menu and the saved mode have to agree on which
 * templates stand for built-in modes.
 */
#include "core/modes/report_template.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using json::Json;

// The default name and type say nothing of radiology, so a template counts as a radiology one only
// where a test asks for it.
ReportTemplate named(std::string id, std::string name = "Modèle", std::optional<std::string> type = std::nullopt) {
    return ReportTemplate{.id = std::move(id), .name = std::move(name), .prompt = "p", .report_type_key = type};
}

// Reduces templates to their ids, so one comparison checks both which were kept and their order.
std::vector<std::string> ids(const std::vector<ReportTemplate>& templates) {
    std::vector<std::string> found;
    for (const auto& t : templates) found.push_back(t.id);
    return found;
}

TEST(ReportTemplateFromServer, NeedsAStringId) {
    // A numeric id or a record that is an array is refused, but an empty string is a valid id and
    // the other fields fall back to defaults.
    EXPECT_FALSE(ReportTemplate::from_json(Json::parse(R"({"id": 4, "name": "x"})"), std::nullopt));
    EXPECT_FALSE(ReportTemplate::from_json(Json::parse(R"(["id"])"), std::nullopt));
    auto empty_id = ReportTemplate::from_json(Json::parse(R"({"id": ""})"), std::nullopt);
    ASSERT_TRUE(empty_id);
    EXPECT_EQ(empty_id->id, "");
    EXPECT_EQ(empty_id->name, "Untitled template");
    EXPECT_EQ(empty_id->prompt, "");
}

TEST(ReportTemplateFromServer, NamesFromTheFirstNonEmptySource) {
    struct Case {
        std::string_view record;
        std::optional<std::string_view> language;
        std::string_view name;
    };
    // The order is name, titles in the given language, English titles when no language is given,
    // title, then the fixed text. A single blank counts as a name, while empty strings and values
    // of the wrong type are passed over. With "it" and only a German title, the German one is not
    // borrowed and the name is "Untitled template".
    for (auto [record, language, name] : std::initializer_list<Case>{
             {R"({"id": "a", "name": " ", "title": "T"})", std::nullopt, " "},
             {R"({"id": "a", "name": "", "titles": {"de": "Bericht", "en": "Report"}})", "de", "Bericht"},
             {R"({"id": "a", "name": "", "titles": {"de": "Bericht", "en": "Report"}})", std::nullopt, "Report"},
             {R"({"id": "a", "name": "", "titles": {"de": "", "en": ""}, "title": "T"})", "de", "T"},
             {R"({"id": "a", "name": "", "titles": {"de": "Bericht"}})", "it", "Untitled template"},
             {R"({"id": "a", "name": 3, "titles": "x", "title": ""})", "fr", "Untitled template"},
         })
        EXPECT_EQ(ReportTemplate::from_json(Json::parse(record), language)->name, name) << record;
}

TEST(ReportTemplateFromServer, ReadsTheOtherFields) {
    // An empty prompt gives way to content. The example keeps its outer blanks and an empty type
    // key stays an empty string, but the source is trimmed: "   " is skipped and " base " becomes
    // "base".
    auto read = ReportTemplate::from_json(Json::parse(R"({"id": "a", "prompt": "", "content": "C",
        "isDefault": true, "customExampleOutput": "  Exemple\n", "reportTypeKey": "", "owner": "o",
        "sourceBaseTemplateId": "   ", "sourceTemplateType": " base ", "extra": 1})"),
                                          std::nullopt)
                    .value();
    EXPECT_EQ(read, (ReportTemplate{.id = "a",
                                    .name = "Untitled template",
                                    .prompt = "C",
                                    .is_default = true,
                                    .example = "  Exemple\n",
                                    .report_type_key = "",
                                    .owner = "o",
                                    .source_base = "base"}));
    // A filled prompt wins over content, "yes" is not taken for true, and an example of blanks
    // alone counts as none.
    auto sparse = ReportTemplate::from_json(Json::parse(R"({"id": "b", "prompt": "P", "content": "C",
        "isDefault": "yes", "customExampleOutput": " \n ", "sourceBaseTemplateId": " s "})"),
                                            std::nullopt)
                      .value();
    EXPECT_EQ(sparse.prompt, "P");
    EXPECT_FALSE(sparse.is_default);
    EXPECT_FALSE(sparse.example);
    EXPECT_EQ(sparse.source_base, "s");
}

TEST(ReportTemplate, RecognisesRadiologyReports) {
    struct Case {
        ReportTemplate candidate;
        bool radiology;
    };
    // The type key must match exactly, so "Radiology_Report" fails there. The id and the name are
    // searched without regard to case, which is why "my_RADIOLOGY_REPORT_2" passes on its id. The
    // name must hold the words with a blank between them: "Radiology-report" does not count.
    for (const auto& [candidate, radiology] : std::initializer_list<Case>{
             {named("a", "A", "radiology_report"), true},
             {named("a", "A", "Radiology_Report"), false},
             {named("my_RADIOLOGY_REPORT_2", "A", "Radiology_Report"), true},
             {named("a", "Thorax Radiology Report"), true},
             {named("a", "RAPPORT DE RADIOLOGIE — thorax"), true},
             {named("a", "Radiology-report"), false},
             {named("a", "Consultation"), false},
         })
        EXPECT_EQ(candidate.is_radiology_report(), radiology) << candidate.id << " " << candidate.name;
}

TEST(EnabledTemplates, KeepsTheEnabledInTheirOrderWithoutPrescriptions) {
    std::vector<ReportTemplate> server = {named("a"), named("tovin_5_6_26_ordonnance"), named("b"), named("c"),
                                          named("tovin_5_6_26_ordonnance_ordoclic")};
    using Ids = std::vector<std::string>;
    // The order comes from the enabled ids, not from the server: b, x, a, b gives b then a, with
    // the unknown x and the second b dropped.
    EXPECT_EQ(ids(mode::enabled_templates(server, Ids{"b", "x", "a", "b"})), (Ids{"b", "a"}));
    // No list of ids at all means every template but the prescriptions, in server order. An empty
    // list, checked last, means none; the two must not be confused.
    EXPECT_EQ(ids(mode::enabled_templates(server, std::nullopt)), (Ids{"a", "b", "c"}));
    // A prescription template stays out even when its id is enabled.
    EXPECT_EQ(ids(mode::enabled_templates(server, Ids{"tovin_5_6_26_ordonnance", "c"})), Ids{"c"});
    EXPECT_TRUE(mode::enabled_templates(server, Ids{}).empty());
}

TEST(TemplateList, TellsRadiologistsAndMediway) {
    // The specialty is compared with its case: "Radiology" does not count, nor do the French
    // spelling and the shortened word.
    for (auto [specialty, radiologist] :
         std::initializer_list<std::pair<std::optional<std::string>, bool>>{{"radiology", true},
                                                                            {"radiology_interventional", true},
                                                                            {"Radiology", false},
                                                                            {"radiologie", false},
                                                                            {"radiolog", false},
                                                                            {std::nullopt, false}}) {
        TemplateList list{.specialty = specialty};
        EXPECT_EQ(list.is_radiologist(), radiologist) << specialty.value_or("none");
        EXPECT_EQ(list.base_mode().is<AgentMode::RadiologyLive>(), radiologist);
    }
    // This comparison ignores case and outer blanks, so " MediWay\t" matches, but the whole word
    // must fit: "mediways" does not.
    for (auto [dpi, mediway] : std::initializer_list<std::pair<std::optional<std::string>, bool>>{
             {"mediway", true}, {" MediWay\t", true}, {"mediways", false}, {std::nullopt, false}})
        EXPECT_EQ(TemplateList{.dpi = dpi}.is_mediway(), mediway) << dpi.value_or("none");
}

TEST(TemplateList, ListsTheMenuTemplatesAndFindsTheSpecialOnes) {
    TemplateList list{.templates = {named("tovin_5_6_26_dictation"), named("a"), named("r", "R", "radiology_report")}};
    // Reads the list through a reference, so the second call sees the specialty set in between.
    auto menu_ids = [&] {
        std::vector<std::string> found;
        for (const auto* t : list.menu_templates()) found.push_back(t->id);
        return found;
    };
    // The menu leaves out the template that stands for a built-in mode of this user: dictation
    // without a specialty, the radiology report for a radiologist.
    EXPECT_EQ(menu_ids(), (std::vector<std::string>{"a", "r"}));
    list.specialty = "radiology";
    EXPECT_EQ(menu_ids(), (std::vector<std::string>{"tovin_5_6_26_dictation", "a"}));
    EXPECT_EQ(list.dictation_template()->id, "tovin_5_6_26_dictation");
    EXPECT_EQ(list.radiology_template()->id, "r");
    // Null is the answer when no template fits, so a caller must check before using it.
    EXPECT_EQ(TemplateList{}.radiology_template(), nullptr);
}

TEST(AgentMode, ResolvesTheSavedMode) {
    auto a = named("a"), b = named("b"), dictation = named("tovin_5_6_26_dictation"),
         r = named("r", "R", "radiology_report");
    // The default is b, not the first template, so the rows can tell a fallback to the default
    // from a fallback to the first one.
    TemplateList general{.templates = {dictation, a, b}, .default_id = "b"};
    TemplateList radiologist{.templates = {a, r}, .specialty = "radiology"};
    TemplateList only_dictation{.templates = {dictation}};
    struct Case {
        std::optional<std::string> saved;
        const TemplateList& list;
        AgentMode expected;
    };
    // A saved id holds only if it suits the user. A radiologist's "dictation" gives RadiologyLive,
    // and so does "r", since that template stands for the live mode. For the general list,
    // "radiology_live" falls back to the default b. If the default is the unknown "x", the first
    // template other than dictation is taken, here a. With dictation alone or no templates, the
    // result is Dictation.
    for (const auto& [saved, list, expected] : std::initializer_list<Case>{
             {std::nullopt, radiologist, AgentMode::RadiologyLive{}},
             {"dictation", radiologist, AgentMode::RadiologyLive{}},
             {"radiology_live", radiologist, AgentMode::RadiologyLive{}},
             {"a", radiologist, AgentMode::Template{a}},
             {"r", radiologist, AgentMode::RadiologyLive{}},
             {"dictation", general, AgentMode::Dictation{}},
             {"tovin_5_6_26_dictation", general, AgentMode::Dictation{}},
             {"a", general, AgentMode::Template{a}},
             {"radiology_live", general, AgentMode::Template{b}},
             {std::nullopt, general, AgentMode::Template{b}},
             {std::nullopt, TemplateList{.templates = {dictation, a, b}, .default_id = "x"}, AgentMode::Template{a}},
             {std::nullopt, only_dictation, AgentMode::Dictation{}},
             {"tovin_5_6_26_dictation", only_dictation, AgentMode::Dictation{}},
             {std::nullopt, TemplateList{}, AgentMode::Dictation{}},
         })
        EXPECT_EQ(AgentMode::resolve(saved, list), expected) << saved.value_or("none");
}

TEST(AgentMode, IdentifiesItself) {
    // The two fixed ids are the strings resolve accepts as saved modes, so changing one here
    // without the other would lose the user's choice.
    EXPECT_EQ(AgentMode(AgentMode::Dictation{}).id(), "dictation");
    EXPECT_EQ(AgentMode(AgentMode::RadiologyLive{}).id(), "radiology_live");
    EXPECT_EQ(AgentMode(AgentMode::Template{named("t1")}).id(), "t1");
}

}  // namespace
}  // namespace quorvel
