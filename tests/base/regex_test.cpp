/*
 * Tests the regular expression wrapper: Unicode classes, anchors, replacement templates, searches
 * from an offset, and failures returned as values. A search has two layers of result: the outer
 * one says whether the engine finished, the inner one whether anything matched. Regex is built
 * where it is used or through compile, which reports a faulty pattern, while Pattern serves as a
 * constant shared between threads.
 */
#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quorvel::regex {
namespace {

// A search that gave up is recorded as a failure and yields an empty string, so the calling test
// carries on with its other checks.
std::string replaced(std::string_view pattern, std::string_view subject, std::string_view replacement) {
    auto out = Regex(pattern).replace_all(subject, replacement);
    EXPECT_TRUE(out.has_value()) << pattern;
    return out.value_or("");
}

TEST(Regex, ReadsUnicodeClassesAndLineAnchors) {
    struct Case {
        std::string_view pattern, subject;
        bool expected;
    };
    for (auto [pattern, subject, expected] : {
             Case{R"(^\s+$)", "\u00A0\u2003\t", true},  // White space beyond ASCII.
             Case{R"(^\p{L}+$)", "Lésion", true},       // Letters beyond ASCII.
             Case{R"(\bcenter\b)", "écenter", false},   // "é" is a word character.
             Case{R"(a$)", "a\n", false},               // "$" is the very end without (?m).
             Case{R"((?m)a$)", "a\nb", true},           // ... and every line end with it.
             Case{R"((?m)^b)", "a\r\nb", true},         // Lines end at "\n".
             Case{R"((?m)a$)", "a\rb", false},          // A lone carriage return ends no line.
             Case{R"((?i)<br\s*/?>)", "x<BR />y", true}, Case{R"(([-*_])\1{2,})", "-*-", false},  // Backreferences.
             Case{R"(x(?=\p{L}))", "x1 xé", true},                                                // Look-ahead.
         }) {
        auto found = Regex(pattern).is_match(subject);
        ASSERT_TRUE(found.has_value()) << pattern;
        EXPECT_EQ(*found, expected) << pattern << " on " << subject;
    }
}

TEST(Regex, MatchesAroundInvalidUtf8) {
    auto found = Regex("b+").find("a\xff\xc3 bb");
    ASSERT_TRUE(found.has_value() && found->has_value());
    // Offsets count bytes, invalid ones included: a, 0xff, 0xc3 and the space take 0 to 3, so the
    // match starts at 4.
    EXPECT_EQ((*found)->start(), 4u);
    EXPECT_EQ((*found)->text(), "bb");
    EXPECT_EQ(replaced(".", "\xff", "x"), "\xff");  // An invalid byte is no character.
}

TEST(Regex, ReplacesGroupsLeftToRight) {
    EXPECT_EQ(replaced(R"(\*([^*]+)\*)", "*a* et *b*", "<em>$1</em>"), "<em>a</em> et <em>b</em>");
    EXPECT_EQ(replaced(R"((?m)^(\s*)\*\s+)", "* a\n  * b", "${1}- "), "- a\n  - b");
    EXPECT_EQ(replaced(R"((x)|(y))", "xy", "[$2]"), "[][y]");  // A group that took no part is empty.
    // "$$" yields a single dollar sign, and a "${" that is never closed is copied as it stands.
    EXPECT_EQ(replaced("a", "a", "$$1 ${1"), "$1 ${1");
    EXPECT_EQ(replaced("x*", "ab", "-"), "-a-b-");  // Empty matches step over one character.
    // The step is a whole character, not a byte: an empty match between the two bytes of "é" would
    // split it.
    EXPECT_EQ(replaced("x*", "é", "-"), "-é-");
}

TEST(Regex, SearchesFromAnOffsetWithTheTextBefore) {
    // The look-behind needs the space before the offset to stay visible, which passing a shortened
    // subject would hide. \G holds only where the search starts: from 2 it takes the second c of
    // "xcc", but from 0 it cannot reach the c of "xc".
    Regex after_space(R"((?<= )b|\Gc)");
    auto behind = after_space.find("a b", 2);
    ASSERT_TRUE(behind.has_value() && behind->has_value());
    EXPECT_EQ((*behind)->start(), 2u);
    auto anchored = after_space.find("xcc", 2);
    ASSERT_TRUE(anchored.has_value() && anchored->has_value());
    EXPECT_EQ((*anchored)->start(), 2u);
    EXPECT_FALSE(after_space.find("xc", 0)->has_value());
}

TEST(Regex, GivesUpAsAValue) {
    std::string subject(40, 'a');
    subject += '!';
    // The nested repeats can divide 40 letters in about 2^39 ways, and the final "!" makes each of
    // them fail. The depth limit is set far higher so that the match limit is the one reached.
    Regex runaway(R"((a+)+$)", Limits{.match_limit = 10'000, .depth_limit = 1'000'000});
    auto found = runaway.find(subject);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), GaveUp::MatchLimit);
    auto replaced = runaway.replace_all(subject, "x");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), GaveUp::MatchLimit);
}

TEST(Regex, ReportsPatternFaults) {
    auto compiled = Regex::compile("a(b");
    ASSERT_FALSE(compiled.has_value());
    // Offset 3 is the end of "a(b", where the closing parenthesis was still awaited.
    EXPECT_NE(compiled.error().find("offset 3"), std::string::npos) << compiled.error();
}

inline const Pattern shared_pattern{R"(\+\+([^+]+)\+\+)"};

TEST(Regex, PatternConstantsServeManyThreads) {
    // The results have their full size before any thread starts, and each thread writes only its
    // own element, so no lock is needed.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = shared_pattern->replace_all("++a++ ++b++", "$1").value_or("?"); });
    for (auto& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, "a b");
}

}  // namespace
}  // namespace quorvel::regex
