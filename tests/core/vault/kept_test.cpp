/*
 * Checks the rules for a recording kept on disk one at a time: the JSON text of its metadata, how
 * that text is judged when read back, its age, its length, the account it may go with and which
 * failed registrations count as done. Each rule is called directly with literal values, and the
 * current time is passed in as an argument, so nothing here depends on real files, a server or the
 * clock. Rules with many cases have a table that one loop walks.
 */
#include "core/vault/kept.hpp"

#include <gtest/gtest.h>

namespace quorvel::vault {
namespace {

using std::chrono::seconds;

TEST(KeptMetadata, IsCompactInKeyOrderWithNullsForWhatIsUnknown) {
    // An unknown account or report is still written, as null, while a title or m4a flag that was
    // not given has no key at all.
    EXPECT_EQ(metadata_text(new_metadata("a1", std::nullopt, std::nullopt, "2024-01-08T08:00:00.000Z")),
              R"({"account":null,"audioId":"a1","createdAt":"2024-01-08T08:00:00.000Z","reportId":null})");
    auto marked = new_metadata("a1", "r1", "doc@example.org", "t");
    // Set last, yet m4a is expected between createdAt and reportId: sorting decides its place, not
    // the order of insertion.
    marked["m4a"] = true;
    EXPECT_EQ(metadata_text(marked),
              R"({"account":"doc@example.org","audioId":"a1","createdAt":"t","m4a":true,"reportId":"r1"})");
    // A blank title says nothing, and an older reader that knows no title finds the keys it knew.
    EXPECT_EQ(metadata_text(new_metadata("a1", "r1", std::nullopt, "t", "DUPONT Jean")),
              R"({"account":null,"audioId":"a1","createdAt":"t","reportId":"r1","title":"DUPONT Jean"})");
    EXPECT_EQ(metadata_text(new_metadata("a1", "r1", std::nullopt, "t", "  ")),
              R"({"account":null,"audioId":"a1","createdAt":"t","reportId":"r1"})");
}

// A missing or non-string id is kept apart from a wrong one: the number 7 gives "no audio id",
// while "a2" is a string that differs from the expected a1 and makes the whole text unreadable. An
// array is valid JSON but no object, so it is unreadable too.
TEST(KeptMetadata, TrustsOnlyAnObjectNamingItsOwnFile) {
    struct Case {
        std::optional<std::string> text;
        std::string kind;
    };
    for (const auto& [text, kind] : std::vector<Case>{
             {R"({"audioId":"a1"})", "readable"},
             {R"({"audioId":"a1","extra":[1]})", "readable"},
             {R"({"reportId":"r"})", "no audio id"},
             {R"({"audioId":7})", "no audio id"},
             {R"({"audioId":"a2"})", "unreadable"},  // Would name another copy's files.
             {R"({"audioId":"../a1"})", "unreadable"},
             {R"({"audioId":"a1","repo)", "unreadable"},  // Torn.
             {"[]", "unreadable"},
             {std::nullopt, "unreadable"},  // The file could not be read.
         }) {
        auto parsed = text ? json::parse(*text) : std::nullopt;
        auto state = classify(parsed, "a1");
        std::string got = std::holds_alternative<Readable>(state)    ? "readable"
                          : std::holds_alternative<NoAudioId>(state) ? "no audio id"
                                                                     : "unreadable";
        EXPECT_EQ(got, kind) << text.value_or("(unreadable)");
    }
}

// A time equal to now still counts, giving an age of 0 rather than none. The age is empty only
// when neither file has a usable time.
TEST(KeptAge, IsTheYoungerOfTheTwoFilesCountingOnlyPastTimes) {
    WallTime now{seconds(10'000'000)};
    struct Case {
        std::optional<WallTime> metadata, pcm;
        std::optional<Duration> age;
    };
    for (const auto& [metadata, pcm, age] : std::vector<Case>{
             {now - seconds(50), now - seconds(20), seconds(20)},
             {now - seconds(20), now - seconds(50), seconds(20)},
             {now - seconds(50), std::nullopt, seconds(50)},
             {now + seconds(5), now - seconds(50), seconds(50)},  // A time in the future is not an age.
             {now + seconds(5), std::nullopt, std::nullopt},
             {std::nullopt, std::nullopt, std::nullopt},
             {now, now, seconds(0)},
         })
        EXPECT_EQ(age_of(metadata, pcm, now), age);
}

TEST(KeptAge, DecidesTheLaterSweepsAndTheSevenDays) {
    EXPECT_FALSE(too_young(seconds(5), std::nullopt));  // The first sweep takes every copy.
    // The bound is 30 minutes and belongs to the old enough side: 1799 s is too young, 1800 s is
    // not.
    EXPECT_TRUE(too_young(seconds(1799), later_sweep_min_age));
    EXPECT_FALSE(too_young(seconds(1800), later_sweep_min_age));
    // An unknown age is neither too young here nor past giving up below, so such a copy is not
    // held back and not abandoned for its age.
    EXPECT_FALSE(too_young(std::nullopt, later_sweep_min_age));
    // Seven days are 7 * 86,400 = 604,800 s, and that exact age is not yet past the limit.
    EXPECT_FALSE(past_giving_up(seconds(604'800)));
    EXPECT_TRUE(past_giving_up(seconds(604'801)));
    EXPECT_FALSE(past_giving_up(std::nullopt));
}

TEST(KeptDuration, CountsWholeMillisecondsOfPcm) {
    // One second is 16,000 samples of 2 bytes, so 32 bytes make a millisecond. 31,999 bytes give
    // 999 because the started millisecond is dropped.
    EXPECT_EQ(duration_ms(32'000), 1000u);
    EXPECT_EQ(duration_ms(31'999), 999u);
    // One hour. Multiplying this byte count by 1000 before dividing would not fit in 32 bits.
    EXPECT_EQ(duration_ms(115'200'000), 3'600'000u);
}

// The rule is not symmetric: a blank or missing recorded account goes with any configuration, but
// a recorded one is refused when none is configured. Case and surrounding white space, the newline
// included, do not count.
TEST(KeptAccount, GoesOnlyWithTheAccountItWasRecordedFor) {
    using Account = std::optional<std::string>;
    struct Case {
        Account recorded, configured;
        bool sent;
    };
    for (const auto& [recorded, configured, sent] : std::vector<Case>{
             {std::nullopt, "doc@example.org", true},
             {"", "doc@example.org", true},
             {std::nullopt, std::nullopt, true},
             {"Doc@Example.org", "doc@example.ORG", true},
             {"  ", "doc@example.org", true},
             {" doc@example.org", "doc@example.org\n", true},
             {"doc@example.org", "other@example.org", false},
             {"doc@example.org", std::nullopt, false},
         })
        EXPECT_EQ(same_account(recorded, configured), sent) << recorded.value_or("-") << configured.value_or("-");
}

// The status decides, not the mere fact of a server error: 502 and 524 come from a gateway that
// may already have passed the request on, whereas 500 counts as a failure like 400.
TEST(KeptRegistration, CountsAsDoneOnlyWhenTheServerMayHaveIt) {
    struct Case {
        AgentError error;
        bool done;
    };
    for (const auto& [error, done] : std::vector<Case>{
             {AgentError::Timeout{60}, true},
             {AgentError::Http{"setReportAudio", 502, {}}, true},
             {AgentError::Http{"setReportAudio", 524, {}}, true},
             {AgentError::Http{"setReportAudio", 500, {}}, false},
             {AgentError::Http{"setReportAudio", 400, {}}, false},
             {AgentError::Network{"connexion perdue"}, false},
             {AgentError::Unauthorized{}, false},
         })
        EXPECT_EQ(registered_anyway(error), done) << error.text();
}

}  // namespace
}  // namespace quorvel::vault
