#include "core/chablon/chablon.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct InsertedCase {
    std::string_view before, after, sent, block;
};

TEST(InsertedBlock, IsWhatTheInsertionAdded) {
    const InsertedCase cases[] = {
        {"same", "same", "", ""},
        {"", "**Indication**\nxxx", "", "**Indication**\nxxx"},
        {"ab", "aXb", "", "X"},
        {"aa", "aaa", "", "a"},
        // Multi-byte characters are cut whole: "é" and "è" differ only in their last byte.
        {"aé", "aèé", "", "è"},
        {"café", "caféé", "", "é"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(chablon::inserted_block(row.before, row.after, row.sent), row.block) << row.after;
}

// A template that begins like the text after the caret would be found two characters late, cutting its own
// heading in two; the text sent, then the start of a line, tell where it really went.
TEST(InsertedBlock, TakesTheEquivalentPlaceThatMatchesWhatWasSent) {
    std::string before = "Examen\n**Conclusion**\nRAS";
    std::string sent = "**Indication**\nxxx\n";
    std::string after = "Examen\n" + sent + "**Conclusion**\nRAS";
    EXPECT_EQ(chablon::inserted_block(before, after, sent), sent);
    EXPECT_EQ(chablon::inserted_block(before, after, ""), sent) << "a line start wins over the shifted place";
    EXPECT_EQ(chablon::inserted_block("xa", "xaa", "a"), "a");
}

// The radiologist typed beside the caret before the report was read back: the typing is not the template's.
TEST(InsertedBlock, LeavesOutWhatWasTypedBesideTheTextSent) {
    EXPECT_EQ(chablon::inserted_block("Examen\n", "Examen\n**Indication**\nxxx\nRAS", "**Indication**\nxxx\n"),
              "**Indication**\nxxx");
}

// The radiologist edited the report away from the caret while the page wrote the template in its own form (not the
// text sent): the difference runs from the edit to the template, and a block holding the lines between would take
// them away when the filled report replaces it.
TEST(InsertedBlock, IsNoneWhenTheReportChangedElsewhereAndTheTextSentIsNotThere) {
    const InsertedCase cases[] = {
        {"Vu ce jour.\nGenou droit.\n", "Vu ce jour, relu.\nGenou droit.\n- RAS\n", "* RAS", ""},
        {"Vu ce jour.\nGenou droit.\n", "Vu ce jour, relu.\nGenou droit.\n- RAS\n", "", ""},
        {"Vu ce jour.\nGenou droit.", "Vu ce jour.\n- RAS\nGenou droit, relu.", "* RAS", ""},
        // The text sent stands in the difference: it is the block, edit or none.
        {"Vu ce jour.\nGenou droit.\n", "Vu ce jour, relu.\nGenou droit.\n* RAS\n", "* RAS", "* RAS"},
        // Written in the page's own form with nothing else changed: what was added.
        {"Vu ce jour.\n", "Vu ce jour.\n- RAS\n", "* RAS", "- RAS\n"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(chablon::inserted_block(row.before, row.after, row.sent), row.block) << row.after;
}

struct ReplaceCase {
    std::string_view document, block, replacement;
    std::optional<std::string_view> result;
};

TEST(ReplaceBlock, ReplacesOnlyTheOneTrimmedBlock) {
    const ReplaceCase cases[] = {
        {"a\nT\nb", "  \n", "X", std::nullopt},
        {"T x T", "T", "X", std::nullopt},
        {"aaa", "aa", "X", "Xa"},
        {"a\nT\nb", "\nT\n", "  X  ", "a\nX\nb"},
        {"a\nT\nb", "T", " \n ", "a\nb"},
        {"a\nT", "T", "", "a"},
        {"T\nb", "T", "", "\nb"},
        {"a\nT rest", "T", "", "a\n rest"},
        {"a\nT\nb", "U", "X", std::nullopt},
    };
    for (const auto& row : cases) {
        auto result = chablon::replace_block(row.document, row.block, row.replacement);
        if (row.result)
            EXPECT_EQ(result, std::optional<std::string>(std::string(*row.result))) << row.document;
        else
            EXPECT_EQ(result, std::nullopt) << row.document;
    }
}

TEST(IndicationStub, KeepsTheHeadingAndItsDirective) {
    const std::pair<std::optional<std::string>, std::string_view> cases[] = {
        {std::nullopt, "**Indication**\nxxx"},
        {"", "**Indication**\nxxx"},
        {"**Technique**\nxxx", "**Indication**\nxxx"},
        {"## Renseignements cliniques :\r\nxxx", "## Renseignements cliniques :\nxxx"},
        {"**Question clinique** :  \n", "**Question clinique** :\nxxx"},
        {"Indication du jour\nxxx", "**Indication**\nxxx"},
        {"**Indication**\n\n  ::center texte", "**Indication**\n::center xxx"},
        {"**Indication**\n::  \nx", "**Indication**\nxxx"},
        {"**Indication**\nTexte", "**Indication**\nxxx"},
        {"Indication\nA\nIndications\n::justify B", "Indication\nxxx"},
    };
    for (const auto& [example, stub] : cases) EXPECT_EQ(chablon::indication_stub(example), stub);
}

}  // namespace
}  // namespace quorvel
