/*
 * Checks the HTML made from a report. Consecutive lines of one alignment share a div and are
 * joined by "<br>", while a change of alignment or a table closes it and starts something new.
 * Within a line, colours, emphasis and escaping apply. split_row and is_delimiter_row, on which
 * the tables rest, are tested directly, and plain_text_html is checked for text that is only
 * escaped and broken into lines.
 */
#include "core/report/report_html.hpp"

#include "core/report/tables.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::report_html {
namespace {

// Indentation is written with these because a browser collapses ordinary blanks.
const std::string nbsp = "\u00A0";
// Only the opening tag with its style; each expectation adds the content and the closing tag
// itself.
const std::string cell = R"(<td style="padding:2px 10px 2px 0;vertical-align:top">)";
const std::string table = R"(<table style="border-collapse:collapse;margin:8px 0">)";

struct Case {
    std::string report, html;
};

void expect_html(std::initializer_list<Case> cases) {
    for (const auto& [report, html] : cases) EXPECT_EQ(report_html(report), html) << "report: " << report;
}

TEST(ReportHtml, RendersTheWorkedExample) {
    // Two blanks before "- sous-point" make one level, written as four non-breaking spaces. The
    // centred line closes the first div, so no "<br>" stands before it.
    std::string report =
        "# Compte rendu\n**Indication** : douleur\n- point 1\n  - sous-point\n::center %red%Urgent%red%";
    EXPECT_EQ(
        report_html(report),
        "<div><strong>Compte rendu</strong><br><strong>Indication</strong> : douleur<br>- point 1<br>" + nbsp + nbsp +
            nbsp + nbsp +
            R"(- sous-point</div><div style="text-align:center"><span style="color:#dc2626">Urgent</span></div>)");
}

TEST(ReportHtml, GroupsLinesByAlignment) {
    // An alignment carries on to the next line and ends at a blank line, which then leaves no
    // "<br>": after "::center A", B is centred and C is not. "::left" is the default, so it ends a
    // centred div but adds nothing after a plain line. A marker inside a line is text, and rule
    // lines vanish without a break.
    expect_html({
        {"", ""},
        {"---", ""},
        {"A\n\nB", "<div>A<br><br>B</div>"},
        {"A\r\n", "<div>A<br></div>"},
        {"\n", "<div><br></div>"},
        {" ", "<div><br/></div>"},
        {"::center A\nB\n\nC", R"(<div style="text-align:center">A<br>B</div><div>C</div>)"},
        {"::justify x", R"(<div style="text-align:justify">x</div>)"},
        {"::center a\n::left x", R"(<div style="text-align:center">a</div><div>x</div>)"},
        {"a\n::left b", "<div>a<br>b</div>"},
        {"::right\nx", R"(<div style="text-align:right">x</div>)"},
        {"a ::center b", "<div>a ::center b</div>"},
        {"a\n***\n___\nb", "<div>a<br>b</div>"},
    });
}

TEST(ReportHtml, RendersTables) {
    std::string rows = "<tr>" + cell + "A</td>" + cell + "B</td></tr><tr>" + cell + "1</td>" + cell + "2</td></tr>";
    // A table needs a header row and a delimiter row with a pipe beneath it; otherwise the lines
    // stay text. It also ends the alignment, so the y after it is no longer centred. A short row
    // is not filled up with cells, and "<br>" is a break only inside a cell.
    expect_html({
        {"| A | B |\n|---|---|\n| 1 | 2 |", table + rows + "</table>"},
        {"x\n| A | B |\n|:-:|---\n| 1 | 2\n::center y",
         "<div>x</div>" + table + rows + R"(</table><div style="text-align:center">y</div>)"},
        {"::center x\n| A | B |\n|---|---|\n| 1 | 2 |\ny",
         R"(<div style="text-align:center">x</div>)" + table + rows + "</table><div>y</div>"},
        {"|---|", "<div>|---|</div>"},
        {"| a |\n| b |", "<div>| a |<br>| b |</div>"},
        {"| a |\n---", "<div>| a |</div>"},
        {"| x<br>y | |\n|-|-|\n| **b** |", table + "<tr>" + cell + "x<br>y</td>" + cell + "</td></tr><tr>" + cell +
                                               "<strong>b</strong></td></tr></table>"},
        {"| a\nb |\n|---|\n| 1 |", table + "<tr>" + cell + "a<br>b</td></tr><tr>" + cell + "1</td></tr></table>"},
        {"x<br>y", "<div>x&lt;br&gt;y</div>"},
    });
}

TEST(ReportHtml, SplitsRowsAndRecognisesDelimiters) {
    // One pipe is taken off each end before splitting, so "||" is a single empty cell and "|||" is
    // two.
    EXPECT_EQ(split_row(" | a | b | "), (Row{"a", "b"}));
    EXPECT_EQ(split_row("| a | b"), (Row{"a", "b"}));
    EXPECT_EQ(split_row("|"), (Row{""}));
    EXPECT_EQ(split_row("||"), (Row{""}));
    EXPECT_EQ(split_row("|||"), (Row{"", ""}));
    // "---" passes here, yet "| a |" followed by "---" makes no table, so this test alone does not
    // decide that a table starts.
    for (std::string_view row : {"|---|:-:|", "---", "| :--- | ---: |", "|-|"})
        EXPECT_TRUE(is_delimiter_row(row)) << row;
    // Each cell needs an unbroken run of dashes: colons alone, other text, an empty cell or a
    // blank between dashes all fail.
    for (std::string_view row : {"|:::|", "| - | x |", "||", "| -- - |"}) EXPECT_FALSE(is_delimiter_row(row)) << row;
}

TEST(ReportHtml, RendersColours) {
    // A background and a text colour around the same text share one span. A second text colour
    // replaces the first, and closing it does not bring the first back: in "%red%a%blue%b%blue%c"
    // the c is plain. A colour also ends with its line. Emphasis does not reach across a colour
    // change, so the stars in "**a %red%b** c" stay.
    expect_html({
        {"%bg-yellow%%red%x%red%%bg-yellow%",
         R"(<div><span style="background-color:#fef08a;color:#dc2626">x</span></div>)"},
        {"%red%a%blue%b%blue%c",
         R"(<div><span style="color:#dc2626">a</span><span style="color:#2563eb">b</span>c</div>)"},
        {"%RED%x %green%x", "<div>%RED%x %green%x</div>"},
        {"%white%a\nb", R"(<div><span style="color:#ffffff">a</span><br>b</div>)"},
        {"**a %red%b** c", R"(<div>**a <span style="color:#dc2626">b** c</span></div>)"},
        {"%bg-blue%**x**", R"(<div><span style="background-color:#bfdbfe"><strong>x</strong></span></div>)"},
    });
}

TEST(ReportHtml, RendersEmphasisAndEscapes) {
    // Quotes are left alone in text, where only "<", ">" and "&" are escaped. The tags nest as
    // strong, em, u whatever the order of the marks.
    expect_html({
        {"<b>x</b> a & b", "<div>&lt;b&gt;x&lt;/b&gt; a &amp; b</div>"},
        {"\"q\"", "<div>\"q\"</div>"},
        {"++***a***++ ***++b++*** **++c++** ++**d**++",
         "<div><strong><em><u>a</u></em></strong> <strong><em><u>b</u></em></strong> <strong><u>c</u></strong> "
         "<strong><u>d</u></strong></div>"},
        {"*++a++* ++*b*++ ++c++ __d__ *e* `f`",
         "<div><em><u>a</u></em> <em><u>b</u></em> <u>c</u> <strong>d</strong> <em>e</em> <code>f</code></div>"},
        {"![alt](x.png) [lien](https://e.example) a_b_c", "<div>alt lien a_b_c</div>"},
    });
}

TEST(ReportHtml, RendersHeadingsItemsAndQuotations) {
    std::string one = nbsp + nbsp + nbsp + nbsp, two = one + one;
    // One to five blanks or a tab give one level, six blanks or two tabs give two, and a line that
    // is no list item loses its indentation. Seven "#" are too many for a heading. Text after a
    // quotation sign is not read again for line marks, so "> # x" shows "# x".
    expect_html({
        {"####### x", "<div>####### x</div>"},
        {"   ## x", "<div><strong>x</strong></div>"},
        {"\t- x\n\t\t- y\n      - z\n  plain",
         "<div>" + one + "- x<br>" + two + "- y<br>" + two + "- z<br>plain</div>"},
        {"    * a\n     + b\n 1) c\n12. d", "<div>" + one + "* a<br>" + one + "+ b<br>" + one + "1) c<br>12. d</div>"},
        {"> - x\n> # x\n>texte", "<div>- x<br># x<br>texte</div>"},
        {"# **a** <b>", "<div><strong><strong>a</strong> &lt;b&gt;</strong></div>"},
    });
}

TEST(PlainTextHtml, EscapesEachLine) {
    EXPECT_EQ(plain_text_html("a\nb"), "<div>a<br>b</div>");
    EXPECT_EQ(plain_text_html("x<y"), "<div>x&lt;y</div>");
    // Empty text still gives a div here, whereas report_html returns nothing for it.
    EXPECT_EQ(plain_text_html(""), "<div></div>");
    // Only "\n" breaks a line and the "\r" is kept, unlike in report_html, which drops it.
    EXPECT_EQ(plain_text_html("a\r\nb"), "<div>a\r<br>b</div>");
}

}  // namespace
}  // namespace quorvel::report_html
