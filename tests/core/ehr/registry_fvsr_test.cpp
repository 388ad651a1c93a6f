// The registry block of a surgical report, read into the fill plan of the registry form.
#include "core/ehr/registry_fvsr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quorvel::registry_fvsr {
namespace {

// The heading is part of the search because the same label may occur under several of them. An
// unknown pair fails the test but returns 0, a valid index, so that the caller can go on.
std::size_t index_of(std::string_view heading, std::string_view label) {
    for (std::size_t i = 0; i < field_count; ++i)
        if (fields[i].heading == heading && fields[i].label == label) return i;
    ADD_FAILURE() << "no field " << label;
    return 0;
}

// The steps of the form question `label` (a label may appear under several sections).
std::vector<RegistryStep> steps_for(const std::vector<RegistryStep>& plan, std::string_view section,
                                    std::string_view label) {
    std::vector<RegistryStep> found;
    for (const auto& step : plan)
        if (step.section == section && step.label == label) found.push_back(step);
    return found;
}

// Exactly one step must match. An empty result therefore means an unanswered question, unless the
// recorded failure shows that no step was found.
std::optional<std::string> value_of(const std::vector<RegistryStep>& plan, std::string_view section,
                                    std::string_view label) {
    auto found = steps_for(plan, section, label);
    EXPECT_EQ(found.size(), 1u) << label;
    return found.empty() ? std::nullopt : found.front().value;
}

// Builds the smallest readable block: the header, one heading and one answer line. The heading
// must be one of the table's own, or the answer is not read.
std::string block(std::string_view heading, std::string_view line) {
    return "Données registre FVSR\n" + std::string(heading) + "\n- " + std::string(line) + "\n";
}

TEST(RegistryTable, HoldsSeventyFieldsOfEightyFourSlotsUnderTheSevenHeadings) {
    // One field of the report can feed several questions of the form, which is why there are more
    // slots than fields. The sum over the table must match the constant that sizes the plan.
    std::size_t slots = 0;
    std::set<std::pair<std::string_view, std::string_view>> distinct;
    for (const auto& spec : fields) {
        slots += spec.slot_count;
        EXPECT_NE(std::ranges::find(headings, spec.heading), headings.end()) << spec.label;
        // A field answers one, three or four questions; a new size in the table has to be added
        // here.
        EXPECT_TRUE(spec.slot_count == 1 || spec.slot_count == 3 || spec.slot_count == 4) << spec.label;
        distinct.insert({spec.heading, spec.label});
    }
    EXPECT_EQ(slots, slot_count);
    EXPECT_EQ(distinct.size(), field_count);  // The scan finds each label under its heading.
    // Three spot checks, the last one on the final field, catch a row inserted or moved in the
    // table, which the totals alone might miss.
    EXPECT_EQ(fields[10].slots()[0].label, "Présence d'ascite");
    EXPECT_EQ(fields[60].slots()[3].label, "Taille des fils");
    EXPECT_EQ(fields[69].slots()[0].label, "Maintient SNG en fin d'intervention");
}

TEST(RegistryText, CleansAndNormalisesLines) {
    struct Case {
        std::string_view line, cleaned, normalized;
    };
    // Cleaning removes list marks and markup but keeps case, accents and inner spacing, so answers
    // stay as written. Normalising is for comparison: it lowers case, strips accents, turns œ into
    // oe and the curly apostrophe into a straight one, collapses spaces and drops a final colon or
    // full stop. A colon inside the line stays.
    for (const auto& c : std::initializer_list<Case>{
             {"## **Données registre FVSR** :", "Données registre FVSR :", "donnees registre fvsr"},
             {"  - **ASCITE:**", "ASCITE:", "ascite"},
             {"• Métastases  hépatiques", "Métastases  hépatiques", "metastases hepatiques"},
             {"* Manœuvre de Kocher", "Manœuvre de Kocher", "manoeuvre de kocher"},
             {"Rôle de l\u2019assistant.", "Rôle de l\u2019assistant.", "role de l'assistant"},
             {"Fils : monobrin 4/0", "Fils : monobrin 4/0", "fils : monobrin 4-0"},
         }) {
        EXPECT_EQ(clean_line(c.line), c.cleaned) << c.line;
        EXPECT_EQ(normalize(clean_line(c.line)), c.normalized) << c.line;
    }
}

TEST(RegistryText, WritesSutureCalibresWithADash) {
    struct Case {
        std::string_view text, written;
    };
    // Only a single digit over a lone 0 is a calibre. In 10/0 another digit stands before, in 4/05
    // one stands after, and the date contains 2/0 between other digits, so all three stay
    // unchanged. A letter directly before the digit does not prevent the change.
    for (const auto& c : std::initializer_list<Case>{{"4/0", "4-0"},
                                                     {"monobrin 3 / 0", "monobrin 3-0"},
                                                     {"PDS 5/0 et 4/0", "PDS 5-0 et 4-0"},
                                                     {"10/0", "10/0"},
                                                     {"4/05", "4/05"},
                                                     {"4/1", "4/1"},
                                                     {"12/03/2024", "12/03/2024"},
                                                     {"é4/0", "é4-0"}})
        EXPECT_EQ(slash_zero_to_dash(c.text), c.written) << c.text;
}

TEST(RegistryText, ReadsWholeNumbersAndRefusesDecimals) {
    using Nums = std::optional<std::vector<Num>>;
    struct Case {
        std::string_view text;
        Nums found;
    };
    // Each pair holds the byte offset just past the number and then its value. In "300 à 400 ml"
    // the à takes two bytes, so 400 ends at 10. One decimal, or one value above 32 bits, refuses
    // the whole text, whereas a text without digits gives an empty list.
    for (const auto& c : std::initializer_list<Case>{
             {"1 200 ml", Nums({{5, 1200}})},
             {"1\u202F200\u00A0000", Nums({{12, 1200000}})},
             {"1200 300", Nums({{4, 1200}, {8, 300}})},  // Four digits take no thousands group.
             {"12 3456", Nums({{2, 12}, {7, 3456}})},    // A group is exactly three digits.
             {"300 à 400 ml", Nums({{3, 300}, {10, 400}})},
             {"1,5 l", std::nullopt},
             {"2.5", std::nullopt},
             {"fin.", Nums(std::vector<Num>{})},
             {"4294967295", Nums({{10, 4294967295u}})},
             {"4294967296", std::nullopt},
         })
        EXPECT_EQ(numbers(c.text), c.found) << c.text;
}

TEST(RegistryText, SplitsTheAnswersOfSeveralQuestions) {
    struct Case {
        std::string_view answer;
        std::size_t slots;
        std::vector<std::string> parts;
    };
    // A slash with spaces round it separates answers, so the calibre 4/0 survives as one part. A
    // bare slash splits 2/0/1, which fits the three slots, but 2/0 would give two parts for three
    // slots and stays whole. A lone 0 is repeated for each slot, while "2 ; 1" yields two parts
    // and leaves the third slot to the caller.
    for (const auto& c : std::initializer_list<Case>{
             {"monobrin / PDS / 4/0", 3, {"monobrin", "PDS", "4/0"}},
             {"2/0/1", 3, {"2", "0", "1"}},
             {"2/0", 3, {"2/0"}},
             {"0", 3, {"0", "0", "0"}},
             {"2 ; 1", 3, {"2", "1"}},
             {"résorbable", 4, {"résorbable"}},
         })
        EXPECT_EQ(split_values(c.answer, c.slots), c.parts) << c.answer;
}

TEST(RegistryScan, FindsTheBlockAndEndsItAtTheFirstLineThatIsNotOfIt) {
    std::string narrative = "Compte rendu opératoire.\nSuites simples.\n\n";
    // The blank line between the headings does not end the block. The last line has the shape of
    // an answer, but its label is not one of the Exploration fields, so the block stops before it.
    std::string text = narrative +
                       "**Données registre FVSR**\nGénéral\n- Type de geste : DPC\n\nExploration\n- Ascite : Non  \n"
                       "Conclusion : suites simples\n";
    auto found = scan(text);
    ASSERT_TRUE(found.block);
    // The block starts at the header's bold marks, so cutting it out leaves no markup behind.
    EXPECT_EQ(found.block->first, narrative.size());
    // The end lies just after the answer; the two trailing spaces and the line break are outside.
    EXPECT_EQ(text.substr(found.block->second - 3, 3), "Non");
    EXPECT_EQ(found.values[1], "DPC");
    EXPECT_EQ(found.values[index_of("Exploration", "Ascite")], "Non");
    EXPECT_EQ(std::ranges::count_if(found.values, [](const auto& v) { return v.has_value(); }), 2);
}

TEST(RegistryScan, KnowsTheHeaderWhateverItsMarkupAndCase) {
    // Markup, capitals, missing accents and words after the title are accepted. The last header
    // begins with a D carrying a dot below, which takes three bytes, so its plain form differs in
    // length from the text.
    for (std::string_view header : {"**Données registre FVSR**", "## DONNÉES REGISTRE FVSR :",
                                    "- Donnees registre FVSR (version 2)", "\u1E0Conn\u00E9es registre FVSR"}) {
        auto found = scan("Avant.\n" + std::string(header) + "\nExploration\n- Ascite : Non\n");
        ASSERT_TRUE(found.block) << header;
        // "Avant." and its line break take 7 bytes. The offset refers to the original text, not to
        // the normalised copy used for matching.
        EXPECT_EQ(found.block->first, 7u);
        EXPECT_EQ(found.values[index_of("Exploration", "Ascite")], "Non");
    }
    // The title must match word for word from its start: an extra "du", a missing "Données" or a
    // missing "FVSR" gives no block, although a valid heading and answer follow.
    for (std::string_view other : {"Données du registre FVSR", "Registre FVSR", "Données registre"})
        EXPECT_FALSE(scan(std::string(other) + "\nExploration\n- Ascite : Non\n").block) << other;
}

TEST(RegistryScan, AnswersBeforeAnyHeadingEndTheBlockAtItsHeader) {
    // A label cannot be placed without a heading, so the first answer ends the block right after
    // the header. The valid Exploration section further down is then not read either.
    auto found = scan("Données registre FVSR\n- Ascite : Non\nExploration\n- Ascite : Oui\n");
    ASSERT_TRUE(found.block);
    EXPECT_EQ(found.block->second, std::string_view("Données registre FVSR").size());
    EXPECT_TRUE(std::ranges::none_of(found.values, [](const auto& v) { return v.has_value(); }));
}

TEST(RegistryScan, MatchesLabelsWhateverTheirAccentsCaseAndSpacing) {
    auto text = std::string("Données registre FVSR\nexploration :\n- ASCITE: Oui\n- Metastases  HÉPATIQUES : Non\n") +
                "- Carcinose : Non\n- Ascite : Non\n";
    auto found = scan(text);
    EXPECT_EQ(found.values[index_of("Exploration", "Ascite")], "Oui");  // The unknown label ends the block first.
    EXPECT_EQ(found.values[index_of("Exploration", "Métastases hépatiques")], "Non");
    // A label must match in full: "Carcinose" is only the beginning of this field's label and does
    // not count.
    EXPECT_FALSE(found.values[index_of("Exploration", "Carcinose péritonéale")]);

    // When a label is repeated inside the block, the last answer wins. The answers here have no
    // dash, which is optional.
    auto later = scan("Données registre FVSR\nExploration\nAscite : Non\nAscite : Oui\n");
    EXPECT_EQ(later.values[index_of("Exploration", "Ascite")], "Oui");
}

TEST(RegistrySplit, KeepsTheNarrativeAroundTheBlock) {
    // Without a block the text comes back unchanged, and the missing second part tells the caller
    // so.
    EXPECT_EQ(split("Texte seul."), (std::pair<std::string, std::optional<std::string>>{"Texte seul.", std::nullopt}));
    auto only = split("Données registre FVSR\nGénéral\n- Type de geste : DPC");
    EXPECT_EQ(only.first, "");
    EXPECT_EQ(only.second, "Données registre FVSR\nGénéral\n- Type de geste : DPC");
    auto middle = split("Avant.  \n\nDonnées registre FVSR\nGénéral\n- Type de geste : DPC\n\n  Après.");
    // The spaces and blank lines round the cut are trimmed, and the two halves are joined by a
    // single blank line.
    EXPECT_EQ(middle.first, "Avant.\n\nAprès.");
}

TEST(RegistrySteps, AlwaysGivesEightyFourStepsInTableOrder) {
    auto plan = steps("Pas de bloc registre.");
    // The plan has a step for each slot even when the report has no block. Unanswered questions
    // have no value, so a caller can rely on positions in the plan.
    ASSERT_EQ(plan.size(), slot_count);
    EXPECT_TRUE(std::ranges::none_of(plan, [](const auto& step) { return step.value.has_value(); }));
    EXPECT_EQ(plan[0].label, "Résection pancréatique effectuée");
    EXPECT_EQ(plan[0].kind, StepKind::radio);
    EXPECT_EQ(plan.back().label, "Maintient SNG en fin d'intervention");
    EXPECT_FALSE(plan.back().check);
}

TEST(RegistrySteps, ConvertsCountsAndDurations) {
    struct Case {
        std::string_view label, answer, form_label;
        std::optional<std::string> value;
    };
    const std::optional<std::string> none;
    // Hours are turned into minutes: 3 h 45 is 3 * 60 + 45 = 225. An ambiguous answer gives no
    // value rather than a guess: a decimal, a range such as 90 à 120, minutes of 75 after an hour,
    // or a second hour mark. The thousands space in 1 200 and the bold marks are dropped.
    for (const auto& c : std::initializer_list<Case>{
             {"Pertes sanguines (ml)", "**1 200 ml**", "Pertes sanguines", "1200"},
             {"Pertes sanguines (ml)", "1,5 l", "Pertes sanguines", none},
             {"Pertes sanguines (ml)", "300 à 400 ml", "Pertes sanguines", none},
             {"Durée opératoire (min)", "1h30", "Durée opératoire", "90"},
             {"Durée opératoire (min)", "2 heures", "Durée opératoire", "120"},
             {"Durée opératoire (min)", "3 h 45", "Durée opératoire", "225"},
             {"Durée opératoire (min)", "95 min", "Durée opératoire", "95"},
             {"Durée opératoire (min)", "1 h 75", "Durée opératoire", none},
             {"Durée opératoire (min)", "2,5 h", "Durée opératoire", none},
             {"Durée opératoire (min)", "90 à 120 min", "Durée opératoire", none},
             {"Durée opératoire (min)", "1 h 2 h 3", "Durée opératoire", none},
         }) {
        auto plan = steps(block("Fermeture", std::string(c.label) + " : " + std::string(c.answer)));
        // The form has its own section and question names, so the report's "Fermeture" is looked
        // up as "Module fermeture" and the unit in brackets is gone.
        EXPECT_EQ(value_of(plan, "Module fermeture", c.form_label), c.value) << c.answer;
        // The step exists and keeps its kind even when the answer could not be converted.
        EXPECT_EQ(steps_for(plan, "Module fermeture", c.form_label).front().kind, StepKind::text);
    }
}

TEST(RegistrySteps, FillsEverySlotOfASplitAnswer) {
    // One line answers three questions, with its parts assigned in slot order. The calibre is
    // rewritten with a dash only after the split has kept it whole.
    auto wires = steps(block("Anastomose biliaire", "Fils : monobrin / PDS / 4/0"));
    EXPECT_EQ(value_of(wires, "Anastomose biliaire", "Caractéristiques fils"), "monobrin");
    EXPECT_EQ(value_of(wires, "Anastomose biliaire", "Type de fils utilisés"), "PDS");
    EXPECT_EQ(value_of(wires, "Anastomose biliaire", "Taille des fils"), "4-0");
    EXPECT_FALSE(value_of(wires, "Anastomose pancréatique", "Taille des fils"));  // Another heading's question.

    using Values = std::vector<std::optional<std::string>>;
    const std::optional<std::string> none;
    // A single 0 answers all three blood product questions, while "2 ; 1" leaves the third without
    // a value instead of repeating the last one.
    for (const auto& [answer, expected] : std::initializer_list<std::pair<std::string_view, Values>>{
             {"0", {"0", "0", "0"}}, {"2/0/1", {"2", "0", "1"}}, {"2 ; 1", {"2", "1", none}}}) {
        auto plan = steps(block("Fermeture", "Concentrés globulaires / plaquettaires / PFC : " + std::string(answer)));
        Values got;
        // The values are collected in the order of the parts, so a swap between two products would
        // show up in the comparison.
        for (auto label : {"Nombre de Concentré Globulaire Rouge", "Nombre de Concentré Plaquettaire",
                           "Nombre de Plasma Frais Congelés"})
            got.push_back(value_of(plan, "Module fermeture", label));
        EXPECT_EQ(got, expected) << answer;
    }
}

TEST(RegistrySteps, WordsThatMeanNoAnswerGiveNoValue) {
    // These phrases are recognised despite capitals, accents and a final full stop, and the step
    // is left without a value.
    for (std::string_view answer : {"Non précisé.", "-", "", "Aucune", "sans objet", "Non renseigné"}) {
        auto plan = steps(block("Exploration", "Ascite : " + std::string(answer)));
        EXPECT_FALSE(value_of(plan, "Lésions observées", "Présence d'ascite")) << answer;
    }
    auto plan = steps(block("Exploration", "Ascite : Non"));
    // A plain "Non" is a real answer and must not be mistaken for one of the phrases above.
    EXPECT_EQ(value_of(plan, "Lésions observées", "Présence d'ascite"), "Non");
    EXPECT_EQ(steps_for(plan, "Lésions observées", "Présence d'ascite").front().kind, StepKind::radio);
    auto kept = steps(block("Résection", "Préservation : pylore / 4/0"));
    // This field feeds a single question, so the spaced slash is not a separator and the answer
    // stays in one piece. The calibre in it is still written with a dash.
    EXPECT_EQ(value_of(kept, "Résection ( Duodénopancréatectomie )", "Préservation"), "pylore / 4-0");
    EXPECT_EQ(steps_for(kept, "Résection ( Duodénopancréatectomie )", "Préservation").front().kind,
              StepKind::checkboxes);
}

}  // namespace
}  // namespace quorvel::registry_fvsr
