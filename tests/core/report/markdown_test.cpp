/*
 * Checks how a report loses its marks and becomes plain text, and how table rows broken over
 * several lines are joined beforehand. Table cells end up separated by tabs, list signs become
 * dashes, and character references are decoded. Each row compares the whole result, so blanks and
 * line breaks count as much as words.
 */
#include "core/report/markdown.hpp"

#include "core/report/tables.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::markdown {
namespace {

struct Case {
    std::string_view report, plain;
};

void expect_plain(std::initializer_list<Case> cases) {
    for (auto [report, plain] : cases) EXPECT_EQ(plain_text(report), plain) << "report: " << report;
}

TEST(RepairTables, JoinsARowUpToTheLineThatClosesIt) {
    struct Repair {
        std::string_view text, repaired;
    };
    // A row that starts with "|" takes in the following lines until one ends with "|". Each break
    // becomes "<br>", and blank lines inside it vanish: "| a | b", an empty line and " c |" give
    // "| a | b<br>c |".
    for (auto [text, repaired] : {
             Repair{"", ""},
             Repair{"no table\r\n", "no table\r\n"},  // Without "|" the text stays as it is.
             Repair{"| a | b\r\n\r\n c |\nx", "| a | b<br>c |\nx"},
             Repair{"| a | b\nplain\n| c", "| a | b\nplain\n| c"},  // Nothing closes it: kept.
             Repair{"| a\n| b\n| c |", "| a<br>| b<br>| c |"},
             Repair{"| a |\n| b", "| a |\n| b"},
             Repair{"| a\nx |\n| b", "| a<br>x |\n| b"},
         })
        EXPECT_EQ(report_html::repair_tables(text), repaired) << text;
}

TEST(PlainText, FlattensTables) {
    // Delimiter rows and rows without content disappear, but an empty cell between filled ones
    // keeps its tab, as in "a\t\tb". A break inside a cell becomes a blank, since a line break
    // would split the row.
    expect_plain({
        {"| a | b |\n|---|:-:|\n| 1 | 2 |", "a\tb\n1\t2"},
        {"| a | b\nc |", "a\tb c"},
        {"| a | b", "a\tb"},
        {"x\n|\n||\n|---|\n| - | - |\ny", "x\ny"},
        {"|| a || b ||", "a\t\tb"},
        {"| x<br>y |", "x y"},
    });
}

TEST(PlainText, RemovesMarks) {
    // Marks go only where they act as marks: "%green%" stays as text, four blanks keep "### x"
    // from being a heading, underscores inside a word remain, and "+ 3" is a signed number while
    // "+ item" is a list entry. A fenced block is dropped with its content.
    expect_plain({
        {"", ""},
        {" \n\t\u00A0", ""},
        {"**Bilan** : ++normal++", "Bilan : normal"},
        {"%red%urgent%red%", "urgent"},
        {"%green%", "%green%"},
        {"Texte ::right fin", "Texte fin"},
        {"::center Titre", "Titre"},
        {"### Conclusion", "Conclusion"},
        {"a\n    ### x", "a\n    ### x"},
        {"> Lésion", "Lésion"},
        {"* item\n+ item\n+ 3", "- item\n- item\n+ 3"},
        {"snake_case_name _note_", "snake_case_name note"},
        {"a\n\n\n\n\nb  \nc\t", "a\n\nb\nc"},
        {"<b>Bold</b> and <BR/>next", "Bold and\nnext"},
        {"`code` ![radio](x.png) [lien](https://e.example/a)", "code radio lien"},
        {"a\n```cpp\nb\n```", "a\n\nb"},
        {"a\n---\nb\n***", "a\n\nb"},
        {"__gras__ *it*", "gras it"},
    });
}

TEST(PlainText, DecodesCharacterReferences) {
    // Numbers that name no character stay as written: zero, the surrogate D800, and 1114112, which
    // is 0x110000 and one past the last code point. Decoding happens once, so "&amp;lt;" gives
    // "&lt;" and not "<".
    expect_plain({
        {"&eacute; &#233; &#xE9; &#XE9;", "&eacute; é é é"},
        {"&#xD800; &#1114112; &#x110000;", "&#xD800; &#1114112; &#x110000;"},
        {"a&#0;b &#x0;", "a&#0;b &#x0;"},
        {"a&nbsp;b &lt;x&gt; &amp;lt; &quot;&apos;", "a b <x> &lt; \"'"},
        {"&LT;", "&LT;"},
    });
}

// The rules read across lines, as the server's renderer does: a marker or a rule line takes the blank lines
// before it along, and a lone "*" line joins the next one.
TEST(PlainText, AppliesLineStartRulesAcrossBlankLines) {
    // A rule line takes the blank lines before it but not those after it, so A and B around "---"
    // still end up one blank line apart.
    expect_plain({
        {"A\n\n::center B", "A\nB"},
        {"A\n\n---\n\nB", "A\n\nB"},
        {"A\n \n\t::right B\n::left C", "A\nB\nC"},
        {"A ::left  ::right x", "A  x"},  // The second marker starts where the first one ended.
        {"*\n* b", "- - b"},
        {"a  \n  \nb", "a\n\nb"},
    });
}

}  // namespace
}  // namespace quorvel::markdown
