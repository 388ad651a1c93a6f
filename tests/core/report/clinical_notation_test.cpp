// Sizes, grades and comparison signs are what the doctor dictated: no rendering may take them for marks.
#include "core/report/markdown.hpp"
#include "core/report/report_html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// The web form puts a one-line report into a single paragraph that starts with this tag.
const std::string p = R"(<p style="margin-top:0;margin-bottom:0">)";

struct Case {
    std::string_view report, plain, desktop;
};

// Each row: the report, its plain text, and its desktop HTML without the enclosing div. The web paragraph holds
// the same HTML as the desktop line, with "i" for "em".
void expect_renderings(std::initializer_list<Case> cases) {
    for (auto [report, plain, desktop] : cases) {
        EXPECT_EQ(markdown::plain_text(report), plain) << "plain text of " << report;
        EXPECT_EQ(report_html::report_html(report), "<div>" + std::string(desktop) + "</div>") << "html of " << report;
        // The expected text below is one paragraph, which would not fit a report of several lines.
        if (report.find('\n') != std::string_view::npos) continue;
        std::string web = report_html::web_inline(std::string(desktop));
        EXPECT_EQ(report_html::report_web_html(report), p + web + "</p>") << "web html of " << report;
    }
}

TEST(ClinicalNotation, KeepsAStarBetweenDigits) {
    // A star between two digits is a multiplication sign even inside real marks: in "*lésion 12*8
    // mm*" the outer stars make the italics and the middle one stays.
    expect_renderings({
        {"12*8*5 mm", "12*8*5 mm", "12*8*5 mm"},
        {"2*3 et 4*5", "2*3 et 4*5", "2*3 et 4*5"},
        {"**12*8*5 mm**", "12*8*5 mm", "<strong>12*8*5 mm</strong>"},
        {"*lésion 12*8 mm*", "lésion 12*8 mm", "<em>lésion 12*8 mm</em>"},
        {"++**3*4**++", "3*4", "<strong><u>3*4</u></strong>"},
        {"*a* 1*2", "a 1*2", "<em>a</em> 1*2"},
    });
}

TEST(ClinicalNotation, OpensNoItalicsWithAStarBeforeABlankOrASign) {
    // A star opens italics only if text follows at once. In "T2*. Puis *x*" the first star stands
    // before a point and stays; otherwise it would pair with the next one and swallow ". Puis ".
    expect_renderings({
        {"12 * 8 * 5", "12 * 8 * 5", "12 * 8 * 5"},
        {"T2*, T1 et T2*", "T2*, T1 et T2*", "T2*, T1 et T2*"},
        {"T2*; T1*", "T2*; T1*", "T2*; T1*"},
        {"T2*. Puis *x*", "T2*. Puis x", "T2*. Puis <em>x</em>"},
        {"(T2*) et T1*", "(T2*) et T1*", "(T2*) et T1*"},
        {"T2*/T1*", "T2*/T1*", "T2*/T1*"},
    });
}

TEST(ClinicalNotation, KeepsGrades) {
    // A "++" before a blank, a sign or the end of a line is a grade, not an underline. The rule
    // looks past other marks: in "++**, x**++" the bold text starts with a comma, so the plus
    // signs stay and only the bold applies. "++vu++" is still underlined.
    expect_renderings({
        {"Protéines ++, sang +++", "Protéines ++, sang +++", "Protéines ++, sang +++"},
        {"Protéines ++\nsang +++", "Protéines ++\nsang +++", "Protéines ++<br>sang +++"},
        {"ROT ++/++", "ROT ++/++", "ROT ++/++"},
        {"**Protéines ++**, sang +++", "Protéines ++, sang +++", "<strong>Protéines ++</strong>, sang +++"},
        {"a ++; b ++. c ++) d ++", "a ++; b ++. c ++) d ++", "a ++; b ++. c ++) d ++"},
        {"++**, x**++", "++, x++", "++<strong>, x</strong>++"},
        {"++vu++, ++noté++", "vu, noté", "<u>vu</u>, <u>noté</u>"},
    });
}

TEST(ClinicalNotation, KeepsTheSignBeforeANumber) {
    // ">" before a number means "more than" and is kept, with the blanks after it; before a word,
    // as in "> Lésion", it marks a quotation and is dropped. Blanks before the sign go in both
    // forms.
    expect_renderings({
        {"> 12 mm", "> 12 mm", "&gt; 12 mm"},
        {">5 cm", ">5 cm", "&gt;5 cm"},
        {">  7", ">  7", "&gt;  7"},
        {"> 1. Premier", "> 1. Premier", "1. Premier"},
        {"> Lésion", "Lésion", "Lésion"},
        {"  > 3 mm", "> 3 mm", "&gt; 3 mm"},
    });
}

}  // namespace
}  // namespace quorvel
