/*
 * Pins the exact HTML that the report renderer gives for web editors, by comparing whole strings.
 * The constants below are the building blocks of the expected output, and each table case pairs an
 * input with its output, so a change to one style shows up in many cases at once. The last tests
 * take such HTML one step further, through open_ended_web, which leaves the final paragraph open.
 */
#include "core/report/report_html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::report_html {
namespace {

const std::string p = R"(<p style="margin-top:0;margin-bottom:0">)";
const std::string p_center = R"(<p style="margin-top:0;margin-bottom:0;text-align:center">)";
const std::string p_right = R"(<p style="margin-top:0;margin-bottom:0;text-align:right">)";
// A blank line still needs content, here a no-break space, since a browser gives an empty
// paragraph no height.
const std::string empty_p = p + "\u00A0</p>";
const std::string neutral = R"(<span style="font-weight:normal;font-style:normal;text-decoration:none">)";
const std::string cell = R"(<td style="padding:2px 10px 2px 0;vertical-align:top">)";
const std::string table = R"(<table style="border-collapse:collapse;margin:8px 0">)";

struct Case {
    std::string input, output;
};

// Alignment lasts from the marker's line to the next blank line or table: in the third case A and
// B are centred and C is not. A final newline starts one more, empty line, and a two-space indent
// becomes four no-break spaces.
TEST(ReportWebHtml, RendersOneParagraphALine) {
    for (const auto& [report, html] : std::initializer_list<Case>{
             {"", ""},
             {"A\n\nB", p + "A</p>" + empty_p + p + "B</p>"},
             {"::center A\nB\n\nC", p_center + "A</p>" + p_center + "B</p>" + empty_p + p + "C</p>"},
             {"::justify A", p + "A</p>"},
             {"::right\nx\ny", p_right + "x</p>" + p_right + "y</p>"},
             {"a\n---\nb", p + "a</p>" + p + "b</p>"},
             {"::center x\n| A |\n|---|\n| 1 |\ny", p_center + "x</p>" + table + "<tr>" + cell + "A</td></tr><tr>" +
                                                        cell + "1</td></tr></table>" + p + "y</p>"},
             {"# Titre\n  - a\r\n", p + "<strong>Titre</strong></p>" + p + "\u00A0\u00A0\u00A0\u00A0- a</p>" + empty_p},
         })
        EXPECT_EQ(report_web_html(report), html) << "report: " << report;
}

// Nesting follows a fixed order, italics outside bold outside underline, whatever the order of the
// markers: the second and third cases both put the underline innermost.
TEST(ReportWebHtml, WritesItalicsForWebEditors) {
    for (const auto& [report, html] : std::initializer_list<Case>{
             {"*a*", p + "<i>a</i></p>"},
             {"++***a***++", p + "<i><strong><u>a</u></strong></i></p>"},
             {"*++a++*", p + "<i><u>a</u></i></p>"},
             {"**a**", p + "<strong>a</strong></p>"},
         })
        EXPECT_EQ(report_web_html(report), html) << "report: " << report;
}

// Empty text still gives one paragraph, where report_web_html gives an empty string.
TEST(PlainTextWebHtml, EscapesEachLineIntoAParagraph) {
    EXPECT_EQ(plain_text_web_html(""), empty_p);
    EXPECT_EQ(plain_text_web_html("a<b\n"), p + "a&lt;b</p>" + empty_p);
    EXPECT_EQ(plain_text_web_html("*x*"), p + "*x*</p>");
}

// The flag chooses the tag for italics, em when false and i when true. A colour that is not closed
// runs to the end.
TEST(InlineHtml, DropsTheMarkerAndKeepsOneLine) {
    EXPECT_EQ(inline_html("::center **x**", false), "<strong>x</strong>");
    EXPECT_EQ(inline_html("::center **x**", true), "<strong>x</strong>");
    EXPECT_EQ(inline_html("*x* & %red%y", false), R"(<em>x</em> &amp; <span style="color:#dc2626">y</span>)");
    EXPECT_EQ(inline_html("*x*", true), "<i>x</i>");
    EXPECT_EQ(inline_html("- a", true), "- a");
}

// The last paragraph loses its own p tags, while earlier ones keep theirs around the neutral span.
// Input that ends in a table has no last paragraph to open, and input that is not made of whole
// paragraphs comes back unchanged.
TEST(OpenEndedWeb, ResetsFormattingAndLeavesTheLastParagraphOpen) {
    for (const auto& [html, open] : std::initializer_list<Case>{
             {"", ""},
             {p + "<strong>A</strong></p>" + p + "B</p>",
              p + neutral + R"(<span style="font-weight:bold">A</span></span></p>)" + neutral + "B</span>"},
             {p + "<i>a</i><u>b</u><em>c</em></p>",
              neutral + R"(<span style="font-style:italic">a</span><span style="text-decoration:underline">b</span>)" +
                  R"(<span style="font-style:italic">c</span></span>)"},
             {p + "a</p>" + table + "<tr></tr></table>", p + neutral + "a</span></p>" + table + "<tr></tr></table>"},
             {"x<p>a", "x<p>a"},
             {"<p</p>", "<p</p>"},
         })
        EXPECT_EQ(open_ended_web(html), open) << "html: " << html;
}

TEST(OpenEndedWeb, OpensTheLastParagraphOfAWebReport) {
    EXPECT_EQ(open_ended_web(report_web_html("**A**\n\n*b*")),
              p + neutral + R"(<span style="font-weight:bold">A</span></span></p>)" + p + neutral +
                  "\u00A0</span></p>" + neutral + R"(<span style="font-style:italic">b</span></span>)");
}

}  // namespace
}  // namespace quorvel::report_html
