/*
 * Checks the text helpers on short literal inputs, Unicode and malformed UTF-8 included; the tests
 * share no state.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace quorvel::text {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\u00A0 \t Dr Müller\u2003\n"), "Dr Müller");
    EXPECT_EQ(trim("\u3000"), "");
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a "), "  a");
}

// The pair \r\n is one break and a lone \r another, so the three breaks here give three newlines,
// not four.
TEST(Text, TurnsEveryLineBreakIntoOneNewline) { EXPECT_EQ(unix_line_ends("a\r\nb\rc\nd"), "a\nb\nc\nd"); }

TEST(Text, CountsScalarsAndUtf16Units) {
    struct Case {
        std::string_view text;
        std::size_t scalars, units;
    };
    // The emoji needs a surrogate pair in UTF-16, so with é it makes 2 scalars but 3 units.
    for (auto [text, scalars, units] : {Case{"abc", 3, 3}, Case{"é", 1, 1}, Case{"😀é", 2, 3}, Case{"", 0, 0}}) {
        EXPECT_EQ(scalar_length(text), scalars) << text;
        EXPECT_EQ(utf16_length(text), units) << text;
    }
}

TEST(Text, MapsCaseFully) {
    EXPECT_EQ(to_upper("straße é"), "STRASSE É");
    EXPECT_EQ(to_lower("ÉCOLE"), "école");
    EXPECT_EQ(ascii_lower("ÉA"), "Éa");
    EXPECT_TRUE(equals_ignoring_ascii_case("Mousepad", "mOUSEPAD"));
}

TEST(Text, ToleratesInvalidUtf8) {
    // In order: a byte UTF-8 never uses, a cut-off sequence, an encoded surrogate and an overlong
    // slash.
    for (std::string_view bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        EXPECT_FALSE(is_valid_utf8(bad));
        EXPECT_TRUE(is_valid_utf8(make_valid_utf8(bad)));
    }
    EXPECT_TRUE(is_valid_utf8("\uFFFD ok"));
    EXPECT_EQ(make_valid_utf8("a\xffz"), "a\uFFFDz");
}

}  // namespace
}  // namespace quorvel::text
