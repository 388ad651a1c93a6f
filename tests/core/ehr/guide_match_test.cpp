// The guide must recognise the case's values however the program shows them, and never take a neighbouring
// number or an untouched field for the one the doctor just filled.
#include "core/ehr/guide_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using guide_match::Field;
using guide_match::ItemMatch;

// The key must be one of the case's, since the search result is dereferenced without a test for
// the end.
const guide_case::CaseItem& item(std::string_view key) {
    auto items = guide_case::items();
    return *std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.key == key; });
}

// Node numbers start at 10, so a result that gave the position in the list instead of the node
// would be noticed: the second text is node 11.
std::vector<Field> editable(std::initializer_list<std::string_view> texts) {
    std::vector<Field> fields;
    for (auto text : texts) fields.push_back({std::string(text), fields.size() + 10, true});
    return fields;
}

std::optional<ItemMatch> in_one(std::size_t node) { return ItemMatch{{node}, false}; }

TEST(GuideMatchFolding, ComparesWhatTheDoctorTyped) {
    EXPECT_EQ(guide_match::base("Température\u00a0\u00a037,3"), "température 37.3");
    // A comma becomes a point between two digits, but the digit that ended one decimal does not
    // begin another: the second comma stays.
    EXPECT_EQ(guide_match::base("1,2,3"), "1.2,3");
    EXPECT_EQ(guide_match::base(" A\u2013B l\u2019effort\uFEFF "), "a-b l'effort");
    // The folding of dashes and quotes is limited; this bar and this double quote come through
    // unchanged.
    EXPECT_EQ(guide_match::base("\u2015\u201c"), "\u2015\u201c");
    EXPECT_EQ(guide_match::normalize("[TEST QUORVEL – CAS FICTIF] Hypertension artérielle."),
              "hypertension artérielle.");
    // Both sides are folded, so marker, case and extra spaces make no difference.
    EXPECT_TRUE(guide_match::whole_value("[TEST QUORVEL – CAS FICTIF] Hypertension artérielle.",
                                         "  hypertension   ARTÉRIELLE."));
    // The slash separates two numbers while the point stays inside one; words and units yield no
    // token.
    EXPECT_EQ(guide_match::tokens("TA 137/83, 37.3 °C"), (std::vector<std::string>{"137", "83", "37.3"}));
}

TEST(GuideMatchNumbers, ABloodPressureInOneFieldIsAWholeValue) {
    struct Row {
        std::string_view shown;
        bool found;
    };
    // A digit touching either end spoils the match, as in 1137/83, and so does a decimal point
    // with a digit beyond it. The point in "137/83." has no digit after it and is taken as
    // punctuation.
    for (auto [shown, found] :
         {Row{"137 / 83", true}, Row{"TA 137/83 mmHg", true}, Row{"137/83.", true}, Row{"1137/83", false},
          Row{"0.137/83", false}, Row{"137/830", false}, Row{"137/83.5", false}}) {
        auto fields = editable({shown});
        EXPECT_EQ(guide_match::find_item(fields, item("bp")).has_value(), found) << shown;
    }
}

TEST(GuideMatchNumbers, ABloodPressureMaySitInTwoFields) {
    // The word in front is node 10, so the halves are nodes 11 and 12.
    auto split = editable({"rien", "137", "83"});
    EXPECT_EQ(guide_match::find_item(split, item("bp")), (ItemMatch{{11, 12}, true}));
    EXPECT_EQ(guide_match::find_item(editable({"137", "rien"}), item("bp")), std::nullopt);
    // One field never serves as both halves, even when both values are the same.
    guide_case::CaseItem same = item("bp");
    same.parts = std::pair{std::string_view("80"), std::string_view("80")};
    EXPECT_EQ(guide_match::find_item(editable({"80"}), same), std::nullopt);
}

TEST(GuideMatchNumbers, OtherNumbersAreWholeTokens) {
    struct Row {
        std::string_view key, shown;
        bool found;
    };
    for (auto [key, shown, found] :
         {Row{"heartRate", "71 bpm", true}, Row{"heartRate", "171", false}, Row{"heartRate", "71.5", false},
          Row{"temperature", "37.3", true}, Row{"temperature", "37,3 °C", true}}) {
        auto fields = editable({shown});
        EXPECT_EQ(guide_match::find_item(fields, item(key)).has_value(), found) << key << " in " << shown;
    }
}

TEST(GuideMatchTexts, AFieldHoldsTheTextOrItsLongBeginning) {
    const auto& reason = item("anamnesis");
    std::string folded = guide_match::normalize(reason.text);
    auto beginning = [&](std::size_t scalars) { return std::string(folded.substr(0, scalars)); };  // ASCII start.
    EXPECT_EQ(guide_match::find_item(editable({"", "Note : " + std::string(reason.text) + " fin"}), reason),
              in_one(11));
    EXPECT_EQ(guide_match::find_item(editable({beginning(40)}), reason), in_one(10));
    // Forty characters of the beginning are enough, thirty-nine are not.
    EXPECT_EQ(guide_match::find_item(editable({beginning(39)}), reason), std::nullopt);
    // An empty text is the beginning of any text, so it must be kept from matching.
    EXPECT_EQ(guide_match::find_item(editable({""}), reason), std::nullopt);
}

TEST(GuideMatchTexts, OnlyEditableFieldsAnswerAndTheFirstWins) {
    const auto& plan = item("plan");
    auto fields = editable({plan.text, plan.text});
    EXPECT_EQ(guide_match::find_item(fields, plan), in_one(10));
    fields[0].editable = false;
    EXPECT_EQ(guide_match::find_item(fields, plan), in_one(11));
    fields[1].editable = false;
    EXPECT_EQ(guide_match::find_item(fields, plan), std::nullopt);
    // Unlike the search, this also looks at fields that cannot be edited, and a text standing in
    // two of them is listed once.
    EXPECT_EQ(guide_match::remaining_case_texts_in(fields, guide_case::items()),
              (std::vector<std::string>{std::string(plan.text)}));
}

}  // namespace
}  // namespace quorvel
