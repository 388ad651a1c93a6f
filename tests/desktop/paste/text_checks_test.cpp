#include "desktop/paste/text_checks.hpp"

#include <gtest/gtest.h>

namespace quorvel::desktop {
namespace {

TEST(TextMatches, IgnoresWhiteSpaceAndTheRestOfTheField) {
    struct Case {
        std::string_view found, expected;
        bool matches;
    };
    for (auto [found, expected, matches] : {
             Case{"Foie normal.\n\nRate normale. suite du champ", "Foie normal.\nRate normale.", true},
             Case{"Foie\u00A0normal\u200B.", "Foie normal.", true}, Case{"Foie normal", "Foie normal.", false},
             Case{"foie normal.", "Foie normal.", false},  // No case folding.
             Case{"   ", " \n ", false},                   // White space only never matches.
         }) {
        EXPECT_EQ(text_matches(found, expected), matches) << found;
    }
}

TEST(GrewEnough, CountsUtf16UnitsWithoutLineBreaks) {
    EXPECT_TRUE(grew_enough(7, " poumon"));
    EXPECT_FALSE(grew_enough(6, " poumon"));
    EXPECT_TRUE(grew_enough(2, "a\nb"));  // Three units, one of them a line break a field may drop.
    EXPECT_TRUE(grew_enough(4, "é😀b"));   // The emoji counts two.
    EXPECT_FALSE(grew_enough(3, "é😀b"));
    EXPECT_TRUE(grew_enough(1, "x"));  // A single character needs one.
    EXPECT_FALSE(grew_enough(0, "x"));
}

TEST(Utf16Slice, ClampsAndMarksACutSurrogatePair) {
    EXPECT_EQ(utf16_slice("ab😀cd", 1, 4), "b😀");
    EXPECT_EQ(utf16_slice("ab😀cd", 3, 99), "\uFFFDcd");
    EXPECT_EQ(utf16_slice("ab😀cd", 0, 3), "ab\uFFFD");
    EXPECT_EQ(utf16_slice("abc", 5, 2), "");
}

TEST(ReadMs, IsSignedWholeMilliseconds) {
    TimePoint t0{};
    EXPECT_EQ(read_ms(t0, t0 + 1999us), 1);
    EXPECT_EQ(read_ms(t0 + 1999us, t0), -1);
}

}  // namespace
}  // namespace quorvel::desktop
