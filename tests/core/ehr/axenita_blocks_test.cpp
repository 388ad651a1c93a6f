// The blocks of an Axenita consultation that a report is written into.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/ehr/axenita_blocks.hpp"

namespace quorvel::axenita {
namespace {

using json::Json;

// Builds an answer as a list of sections, not an object by key, so a test can repeat a key and fix
// the order.
Json sections(std::initializer_list<std::pair<std::string, std::string>> items) {
    Json list = Json::array();
    for (const auto& [key, text] : items) list.push_back({{"key", key}, {"text", text}});
    return {{"sections", list}};
}

TEST(AxenitaBlocks, AnAnswerWithoutSectionsOrHeadingsGivesNothing) {
    EXPECT_TRUE(blocks(Json::object(), {}).empty());
    EXPECT_TRUE(headings(Json::object()).empty());
    // A heading needs a title that is not blank and a text that is a string; each of these two
    // lacks one of them.
    EXPECT_TRUE(headings(Json{{"headings", {{{"title", " "}, {"text", "x"}}, {{"title", "T"}, {"text", 3}}}}}).empty());
}

TEST(AxenitaBlocks, SectionsTakeTheirTitlesAndMergeByTitle) {
    EXPECT_EQ(blocks(sections({{"subjective", " A "}, {"objective", "B"}}), {}),
              (Blocks{{"Subjektiv", "A"}, {"Objektiv", "B"}}));
    // Sections with the same title are joined by an empty line, and a blank text gives no block at
    // all.
    EXPECT_EQ(blocks(sections({{"plan", "x"}, {"plan", "y"}, {"assessment", "  "}}), {}), (Blocks{{"Plan", "x\n\ny"}}));
    // A section without text or with a key that is no string is skipped without spoiling the next
    // one.
    EXPECT_EQ(
        blocks(Json{{"sections", {{{"key", "plan"}}, {{"key", 1}, {"text", "t"}}, {{"key", "plan"}, {"text", "z"}}}}},
               {}),
        (Blocks{{"Plan", "z"}}));
}

// A blank custom title drops its section instead of falling back to the built-in "Objektiv". Keys
// are compared exactly, so "Plan" is unknown although "plan" is not, and "assessment", which has
// no custom title, keeps its built-in one.
TEST(AxenitaBlocks, CustomTitlesDecideForTheirKeysAndUnknownKeysAreDropped) {
    log::Capture logged;
    std::map<std::string, std::string> custom{{"plan", "Procédé"}, {"objective", "  "}, {"subjective", "PROCÉDÉ"}};
    EXPECT_EQ(
        blocks(sections({{"plan", "p"}, {"objective", "o"}, {"subjective", "s"}, {"assessment", "a"}, {"Plan", "P"}}),
               custom),
        (Blocks{{"Procédé", "p"}, {"PROCÉDÉ", "s"}, {"Assessment", "a"}}));  // Beyond ASCII case, two titles.
    // The titles differ only in ASCII case, so they are one block under the spelling met first.
    EXPECT_EQ(blocks(sections({{"plan", "p"}, {"subjective", "s"}}), {{"plan", "Notes"}, {"subjective", "NOTES"}}),
              (Blocks{{"Notes", "p\n\ns"}}));
    EXPECT_TRUE(logged.contains("Axenita : section « objective » sans titre de consultation, ignorée"));
    EXPECT_TRUE(logged.contains("Axenita : section « Plan » sans titre de consultation, ignorée"));
}

TEST(AxenitaBlocks, PlacementGathersHeadingsIntoTheLastOpenBlock) {
    Blocks heads{{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}};
    TitleMap map{{"B", "T1"}, {"D", "T2"}, {"E", "t1"}, {"A", std::nullopt}};
    // A has no target and no block is open yet, so it waits and goes ahead of b in T1. C joins T1,
    // the block open at that moment. Headings without a target keep their name as a label. "t1" is
    // T1 again, so e goes there without one.
    EXPECT_EQ(blocks_by_map(heads, map), (Blocks{{"T1", "A :\na\n\nb\n\nC :\nc\n\ne"}, {"T2", "d"}}));
    Blocks reordered{{"A", "a"}, {"B", "b"}, {"D", "d"}, {"C", "c"}};
    // With C after D, the open block is T2, so the same heading lands elsewhere.
    EXPECT_EQ(blocks_by_map(reordered, map), (Blocks{{"T1", "A :\na\n\nb"}, {"T2", "d\n\nC :\nc"}}));
    // When no heading has a target there is no block to gather into, hence no result.
    EXPECT_EQ(blocks_by_map(heads, {}), std::nullopt);
    EXPECT_EQ(blocks_by_map(heads, {{"A", std::nullopt}}), std::nullopt);
}

TEST(AxenitaBlocks, AKeyOfTheMapDecidesBeforeAnyLooserMatch) {
    Blocks heads{{"Plan", "p"}};
    // The exact key says "no target", and the looser " plan " may not overrule it.
    EXPECT_EQ(blocks_by_map(heads, {{"Plan", std::nullopt}, {" plan ", "Procédé"}}), std::nullopt);
    EXPECT_EQ(blocks_by_map(heads, {{" PLAN ", " Procédé "}}), (Blocks{{"Procédé", "p"}}));
    EXPECT_EQ(blocks_by_map(heads, {{"Plan", "  "}}), std::nullopt);
}

TEST(AxenitaBlocks, SameNameRuleAsksForEveryHeadingInOrder) {
    std::vector<std::string> asked;
    auto placed = blocks_by_title({{"Subjektiv", "s"}, {"Divers", "d"}, {"Plan", "p"}}, [&](const std::string& h) {
        // Records each question, so that the order and the number of calls can be checked as well
        // as the result.
        asked.push_back(h);
        return h != "Divers";
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"Subjektiv", "Divers", "Plan"}));
    EXPECT_EQ(placed, (Blocks{{"Subjektiv", "s\n\nDivers :\nd"}, {"Plan", "p"}}));
}

TEST(AxenitaBlocks, MissedTextIsTheLabelledTextOfTheMissedBlocks) {
    Blocks written{{"Subjektiv", "s"}, {"Plan", "x"}, {"Objektiv", "o"}};
    EXPECT_EQ(missed_text(written, std::vector<std::string>{"pLAN"}), "Plan :\nx");
    // The order is that of the written blocks, not of the missed titles, and an unknown title adds
    // nothing.
    EXPECT_EQ(missed_text(written, std::vector<std::string>{"Objektiv", "Subjektiv", "Autre"}),
              "Subjektiv :\ns\n\nObjektiv :\no");
    EXPECT_EQ(missed_text(written, std::vector<std::string>{"Autre"}), "");
}

}  // namespace
}  // namespace quorvel::axenita
