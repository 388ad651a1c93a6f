/*
 * Follows a report font from the account settings to the style put around the HTML. from_settings
 * is lenient and leaves out a value it cannot use, and font_style turns the rest into CSS already
 * escaped for an attribute. apply_font and apply_font_inline wrap the HTML in a div or a span, but
 * only if there is a style. The stored form has its own keys and is stricter: a value of the wrong
 * type fails the whole read.
 */
#include "core/report/report_font.hpp"

#include <gtest/gtest.h>

namespace quorvel::report_html {
namespace {

using json::Json;

TEST(ReportFont, ReadsTheAccountSettings) {
    struct Case {
        const char* settings;
        ReportFont font;
    };
    // Each field is judged alone: an empty family is dropped while its size 10.5 is kept. A size
    // must be a number above zero, so "12", true, 0 and -2 give none.
    const Case cases[] = {
        Case{R"({"fontFamily": "Arial", "fontSize": 11})", {"Arial", 11.0}},
        Case{R"({"fontFamily": "", "fontSize": 10.5, "other": 1})", {std::nullopt, 10.5}},
        Case{R"({"fontFamily": 3, "fontSize": "12"})", {}},
        Case{R"({"fontSize": 0})", {}},
        Case{R"({"fontSize": -2})", {}},
        Case{R"({"fontSize": true})", {}},
        Case{R"(["Arial", 11])", {}},
        Case{"null", {}},
    };
    for (const auto& [settings, font] : cases)
        EXPECT_EQ(ReportFont::from_settings(Json::parse(settings)), font) << settings;
}

// Rows give no family as nullptr, no size as 0, and no style as nullptr.
TEST(ReportFont, WritesTheStyle) {
    struct Case {
        const char* family;
        double size;
        const char* css;
    };
    // A known family gets its fallbacks, and its name is quoted if it has blanks. The look-up
    // respects case, so "arial" stands alone like the unknown "Comic Sans". Sizes are written
    // without an exponent, because 1e21 has to come out as plain digits.
    const Case cases[] = {
        {nullptr, 0, nullptr},
        {"Arial", 11, "font-family: Arial, Helvetica, sans-serif; font-size: 11pt"},
        {"Times New Roman", 0, "font-family: &quot;Times New Roman&quot;, Times, serif"},
        {"Microsoft Sans Serif", 0, "font-family: &quot;Microsoft Sans Serif&quot;, Tahoma, Arial, sans-serif"},
        {"Comic Sans", 0, "font-family: Comic Sans"},
        {"arial", 0, "font-family: arial"},
        {nullptr, 10.5, "font-size: 10.5pt"},
        {nullptr, 0.1, "font-size: 0.1pt"},
        {nullptr, 1e21, "font-size: 1000000000000000000000pt"},
    };
    for (const auto& [family, size, css] : cases) {
        ReportFont font;
        // The null test must come first, as a string cannot be assigned from a null pointer.
        if (family) font.family = family;
        if (size > 0) font.size = size;
        EXPECT_EQ(font_style(font), css ? std::optional<std::string>(css) : std::nullopt)
            << (family ? family : "") << size;
    }
}

// A family from the server must not be able to end the style attribute and add markup of its own.
TEST(ReportFont, EscapesFamiliesOutsideTheTable) {
    // The raw string needs the x delimiter because its text contains a closing parenthesis
    // followed by a quote, which would end the plain form early.
    ReportFont font{R"x(X" onmouseover="a()"><img src=x>&)x", std::nullopt};
    EXPECT_EQ(font_style(font), "font-family: X&quot; onmouseover=&quot;a()&quot;&gt;&lt;img src=x&gt;&amp;");
    EXPECT_EQ(apply_font(font, "<b>"),
              R"x(<div style="font-family: X&quot; onmouseover=&quot;a()&quot;&gt;&lt;img src=x&gt;&amp;"><b></div>)x");
}

// Nor may it end the declaration and add properties of its own: such a name is no font's and is left out.
TEST(ReportFont, LeavesOutAFamilyThatCouldEndItsDeclaration) {
    // A semicolon, a brace, a backslash or a line break is enough to drop the family. The
    // backslash counts because "\3b" is a CSS escape for a semicolon. The size is still written,
    // and without one there is no style at all.
    for (const char* family :
         {"Arial; color: red", "Arial} body {color: red", "Arial\\3b color: red", "Arial\ncolor: red"}) {
        EXPECT_EQ(font_style(ReportFont{family, 11.0}), "font-size: 11pt") << family;
        EXPECT_EQ(font_style(ReportFont{family, std::nullopt}), std::nullopt) << family;
    }
}

TEST(ReportFont, WrapsHtmlOnlyWithAStyle) {
    ReportFont font{"Verdana", 12.0};
    EXPECT_EQ(apply_font(font, "<p>x</p>"),
              R"(<div style="font-family: Verdana, Geneva, sans-serif; font-size: 12pt"><p>x</p></div>)");
    EXPECT_EQ(apply_font_inline(font, "x"),
              R"(<span style="font-family: Verdana, Geneva, sans-serif; font-size: 12pt">x</span>)");
    // With no style the HTML comes back unchanged, without an empty wrapper.
    EXPECT_EQ(apply_font(ReportFont{}, "<p>x</p>"), "<p>x</p>");
    EXPECT_EQ(apply_font_inline(ReportFont{}, "x"), "x");
}

TEST(ReportFont, KeepsItsStoredForm) {
    ReportFont font{"Georgia", 10.5};
    // The keys are family and size, not the fontFamily and fontSize of the settings, so the two
    // readers cannot stand in for each other.
    EXPECT_EQ(json::write(font), R"({"family":"Georgia","size":10.5})");
    EXPECT_EQ(json::write(ReportFont{}), R"({"family":null,"size":null})");
    EXPECT_EQ(json::read<ReportFont>(json::write(font)), font);
    struct Case {
        const char* stored;
        std::optional<ReportFont> font;  // None: the read fails.
    };
    // A missing key means no value. An array is read by position and may be short, so [] is an
    // empty font, but a third entry fails the read.
    const Case cases[] = {
        Case{R"({"family": null})", ReportFont{}},
        Case{R"({"size": 12, "other": [1]})", ReportFont{std::nullopt, 12.0}},
        Case{R"(["Arial", 9])", ReportFont{"Arial", 9.0}},
        Case{R"([])", ReportFont{}},
        Case{R"({"family": 3})", std::nullopt},
        Case{R"({"size": "12"})", std::nullopt},
        Case{R"(["Arial", 9, 1])", std::nullopt},
        Case{R"("Arial")", std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        auto read = json::read<ReportFont>(stored);
        EXPECT_EQ(read.has_value(), expected.has_value()) << stored;
        // Values are compared only when both sides have one; a mismatch in presence is already
        // reported above.
        if (read && expected) {
            EXPECT_EQ(*read, *expected) << stored;
        }
    }
}

}  // namespace
}  // namespace quorvel::report_html
