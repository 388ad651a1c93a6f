// What the test and demo routines would write into an EHR page, and which routine the environment starts.
#include "app/insertion/demo_fill_plans.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvel::demo_fill {
namespace {

using web_bridge::FillMode;
using web_bridge::WebField;

WebField field(std::string kind, std::string label, std::string placeholder = "") {
    WebField made;
    // The label is copied into the id before the move two lines down, which may leave the
    // parameter empty. Test fields therefore share one string as id and label.
    made.id = label;
    made.kind = std::move(kind);
    made.label = std::move(label);
    made.placeholder = std::move(placeholder);
    return made;
}

// Builds a plan that holds a mode and a text, against the std::nullopt that the tables expect for
// a field left alone.
FieldPlan planned(FillMode mode, std::string text) { return std::pair{mode, std::move(text)}; }

TEST(DemoFillRoutine, IsChosenByTheFirstVariablePresentEvenEmpty) {
    struct Case {
        // Names only, without values: the predicate given to chosen_routine answers presence and
        // nothing else, so a variable set to an empty string counts as present.
        std::set<std::string> set;
        std::optional<Routine> routine;
    };
    // Two rows set two variables to pin the precedence: the demo variable wins over the Axenita
    // one, which wins over the allergy one. The last row is a mere prefix of real names and must
    // choose nothing.
    for (const auto& c : std::initializer_list<Case>{
             {{}, std::nullopt},
             {{"QUORVEL_FILL_DEMO", "QUORVEL_FILL_AXENITA"}, Routine::every_field},
             {{"QUORVEL_FILL_WIDGETS"}, Routine::every_field},
             {{"QUORVEL_FILL_AXENITA", "QUORVEL_TEST_ALLERGY"}, Routine::axenita},
             {{"QUORVEL_TEST_ALLERGY"}, Routine::allergy},
             {{"QUORVEL_FILL"}, std::nullopt},
         })
        EXPECT_EQ(chosen_routine([&](const char* variable) { return c.set.contains(variable); }), c.routine);
}

TEST(DemoFillPage, LeavesThePatientAndSearchBoxesAndFillsTheRestByLabel) {
    auto read_only = field("textarea", "Anamnèse");
    // The flag alone must rule this box out, as a writable textarea gets a text even under an
    // unremarkable label such as "Divers".
    read_only.read_only = true;
    struct Case {
        WebField field;
        FieldPlan plan;
    };
    // The upper-case PATIENT must be recognised whatever its letter case. "Médecin" is skipped for
    // its placeholder, and the placeholder of "Adressé par" likewise decides its text: jj.mm.aaaa
    // hh:mm gives 27.10.2026 08:30. The select's mode, first, goes with an empty text.
    for (const auto& c : std::initializer_list<Case>{
             {field("input", "Nom du PATIENT"), std::nullopt},
             {field("input", "Médecin", "Rechercher un médecin"), std::nullopt},
             {read_only, std::nullopt},
             {field("textarea", "Annuler la saisie"), std::nullopt},
             {field("textarea", "Status local et général"),
              planned(FillMode::replace,
                      "Bon état général. TA 142/88 mmHg, FC 84/min, SpO2 97 % à l'air ambiant, T° 36,8 °C. Cœur : B1 "
                      "B2 réguliers, pas de souffle. Poumons : murmure vésiculaire symétrique, pas de bruit surajouté. "
                      "Mollets souples.")},
             {field("textarea", "Divers"), planned(FillMode::replace, "Sans particularité.")},
             {field("input", "Adressé par", "jj.mm.aaaa hh:mm"), planned(FillMode::replace, "27.10.2026 08:30")},
             {field("checkbox", "Urgence"), planned(FillMode::choose, "true")},
             {field("select", "Service"), planned(FillMode::first, "")},
             {field("autocomplete", "Diagnostic"), planned(FillMode::search, "mar")},
         })
        EXPECT_EQ(page_plan(c.field), c.plan) << c.field.label;
}

TEST(DemoFillMenus, VitalSignsTakeInputsByExactOrLeadingLabel) {
    // "Poids" gets 80 but "Poids (kg)" nothing, while "Température axillaire" still gets 36.8 from
    // its leading word. The select named "Température" is left alone because of its kind. The box
    // labelled "/" takes 88, the second figure of the 142/88 in the page's status text.
    std::vector<WebField> fields{field("input", "Poids (kg)"), field("input", "Pouls (/min)"),
                                 field("input", "Poids"),      field("select", "Température"),
                                 field("input", "/"),          field("input", "Température axillaire")};
    std::vector<FieldPlan> plans;
    for (std::size_t i = 0; i < fields.size(); ++i) plans.push_back(vitals_plan(fields, i));
    EXPECT_EQ(plans, (std::vector<FieldPlan>{std::nullopt, planned(FillMode::replace, "84"),
                                             planned(FillMode::replace, "80"), std::nullopt,
                                             planned(FillMode::replace, "88"), planned(FillMode::replace, "36.8")}));
}

TEST(DemoFillMenus, AllergyFillsItsQuestionsInTheirModes) {
    // The last two fields share a label and differ in kind, so a match on the label alone would
    // wrongly fill the select too.
    std::vector<WebField> fields{field("autocomplete", "Médicament"), field("radio", "Sévérité"),
                                 field("select", "1ère apparition"), field("input", "1ère apparition")};
    EXPECT_EQ(allergy_plan(fields, 0), planned(FillMode::search, "amoxi"));
    EXPECT_EQ(allergy_plan(fields, 1), planned(FillMode::choose, "Moyenne"));
    EXPECT_EQ(allergy_plan(fields, 2), std::nullopt);
    EXPECT_EQ(allergy_plan(fields, 3), planned(FillMode::replace, "03.2019"));
}

TEST(DemoFillMenus, ALifestyleCommentFollowsTheQuestionAfterIt) {
    const FieldPlan smoking = planned(FillMode::replace,
                                      "Deux tentatives de sevrage (2021, 2024) avec rechute. Motivé à réessayer avec "
                                      "des substituts nicotiniques.");
    const FieldPlan food =
        planned(FillMode::replace, "Repas souvent pris à l'extérieur en semaine, peu de fruits et légumes.");
    struct Case {
        std::vector<WebField> after;
        FieldPlan plan;
    };
    // Buttons are passed over in the search for the next question, so "Valider" and "Annuler" give
    // the same result as an empty list: the food text. A checkbox without a label does too.
    // "Sport" is a labelled question with no comment text of its own, so the comment stays
    // untouched.
    for (const auto& c : std::initializer_list<Case>{
             {{field("checkbox", "Ne fume pas")}, smoking},
             {{field("buttons", "Valider"), field("buttons", "Annuler")}, food},
             {{}, food},
             {{field("checkbox", "")}, food},
             {{field("checkbox", "Sport")}, std::nullopt},
         }) {
        // The comment box is the same in each row and sits at index 0, so only the fields appended
        // after it can change the plan.
        std::vector<WebField> fields{field("textarea", "Commentaire")};
        fields.insert(fields.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(lifestyle_plan(fields, 0), c.plan) << c.after.size();
    }
    // Here a leading match is not enough: "Fumeur actif" is ticked, "Fumeur actif depuis" is not.
    std::vector<WebField> others{field("checkbox", "Fumeur actif"), field("input", "Nombre de verres par jour"),
                                 field("checkbox", "Fumeur actif depuis")};
    EXPECT_EQ(lifestyle_plan(others, 0), planned(FillMode::choose, "true"));
    EXPECT_EQ(lifestyle_plan(others, 1), planned(FillMode::replace, "2"));
    EXPECT_EQ(lifestyle_plan(others, 2), std::nullopt);
}

}  // namespace
}  // namespace quorvel::demo_fill
