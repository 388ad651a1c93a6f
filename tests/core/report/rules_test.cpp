#include "core/report/rules.hpp"

#include "base/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::report_html {
namespace {

// Nested repetition that backtracks without end on a run of "a" that does not reach the end of the text.
const Rule runaway_rules[] = {
    {regex::Pattern{"b"}, "B"},
    {regex::Pattern{"(a+)+$", nullptr, regex::Limits{.match_limit = 10'000}}, "gone"},
    {regex::Pattern{"c"}, "C"},
};

TEST(Rules, SkipARuleTheEngineGivesUpOnAndKeepTheText) {
    std::string text = "b " + std::string(40, 'a') + "! c";
    log::Capture log;
    EXPECT_EQ(apply_rules(text, runaway_rules), "B " + std::string(40, 'a') + "! C");
    EXPECT_TRUE(log.contains("pattern skipped (match limit reached): (a+)+$")) << log.text();
}

TEST(Rules, TreatAGivenUpSearchAsNoMatch) {
    std::string text = std::string(40, 'a') + "!";
    log::Capture log;
    EXPECT_FALSE(find(runaway_rules[1].pattern, text));
    EXPECT_TRUE(matches(runaway_rules[1].pattern, text, true));
    EXPECT_FALSE(matches(runaway_rules[1].pattern, text, false));
}

}  // namespace
}  // namespace quorvel::report_html
