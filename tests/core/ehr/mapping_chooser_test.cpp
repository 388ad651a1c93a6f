/*
 * Checks which mapping is picked for a screen from a list of personal, shared and rejected ones.
 * Lists are built from short JSON pieces, and the pick is compared by name. The newest personal
 * mapping is the baseline, a shared one replaces it only by covering all its active targets and
 * more, and rejected ones never count.
 */
#include "core/ehr/mapping_chooser.hpp"

#include <gtest/gtest.h>

namespace quorvel::ehr_mapping {
namespace {

// A mapping of screen "s" named `name`, with the status, the extra members and the active targets given as
// compact JSON pieces: "a" is key a without row, "a#1" key a with row 1.
EhrMapping mapping(std::string name, std::string_view status, std::vector<std::string> active, std::string extra = "") {
    std::string targets;
    for (const auto& key : active) {
        // Without a '#', find gives npos and substr keeps the whole key. "a#2" becomes key a with
        // the JSON number 2 as row.
        auto hash = key.find('#');
        if (!targets.empty()) targets += ',';
        targets += R"({"key":")" + key.substr(0, hash) + R"(","kind":"text","active":true)";
        if (hash != std::string::npos) targets += R"(,"row":)" + key.substr(hash + 1);
        targets += '}';
    }
    auto bytes = R"({"origin":"o","screenKey":"s","name":")" + name + R"(","status":")" + std::string(status) +
                 R"(","targets":[)" + targets + "]" + (extra.empty() ? "" : "," + extra) + "}";
    return *parse_mapping(bytes);
}

// A null result reads as "none", so no mapping in these lists may carry that name.
std::string chosen(const std::vector<EhrMapping>& list, std::string_view key = "s") {
    const auto* mapping = choose(list, key);
    return mapping ? mapping->name : "none";
}

TEST(Choose, NothingWithoutACandidate) {
    EXPECT_EQ(chosen({}), "none");
    EXPECT_EQ(chosen({mapping("p", "personal", {"a"})}, "other"), "none");
    EXPECT_EQ(chosen({mapping("r", "rejected", {"a"}), mapping("r2", "rejected", {"a", "b"})}), "none");
}

TEST(Choose, NewestPersonalWinsAndTheLaterOneOnATie) {
    auto early = mapping("early", "personal", {"a"}, R"("updatedAt":"2026-03-01T08:00:00Z")");
    auto late = mapping("late", "personal", {"a"}, R"("updatedAt":"2026-03-01T17:00:00Z")");
    EXPECT_EQ(chosen({late, early}), "late");
    EXPECT_EQ(chosen({early, late}), "late");
    // Neither has a time, so they tie and list position decides.
    EXPECT_EQ(chosen({mapping("first", "personal", {"a"}), mapping("second", "personal", {"a"})}), "second");
    auto finished = mapping("finished", "personal", {"a"}, R"("finishedAt":"2026-01-01")");
    // A numeric updatedAt counts as no time and still hides finishedAt, so the 2027 date is not
    // used and "finished" wins in both orders.
    auto odd = mapping("odd", "personal", {"a"}, R"("updatedAt":3,"finishedAt":"2027-01-01")");
    EXPECT_EQ(chosen({finished, odd}), "finished");
    EXPECT_EQ(chosen({odd, finished}), "finished");
}

TEST(Choose, SharedWinsOnlyByCoveringStrictlyMore) {
    // Size alone is not enough: {a, c, d} has three keys against two but lacks b, so the personal
    // mapping stays. The row is part of the key, so a#2 does not cover a#1.
    const struct {
        std::vector<std::string> own, shared;
        std::string_view winner;
    } cases[] = {
        {{"a", "b"}, {"a", "b", "c"}, "shared"},
        {{"a", "b"}, {"a", "b"}, "own"},
        {{"a", "b"}, {"a", "c", "d"}, "own"},
        {{}, {"x"}, "shared"},
        {{}, {}, "own"},
        {{"a#1"}, {"a#2", "b"}, "own"},
        {{"a#1"}, {"a#1", "a#2"}, "shared"},
    };
    for (const auto& row : cases) {
        auto list = std::vector{mapping("own", "personal", row.own), mapping("shared", "shared", row.shared)};
        EXPECT_EQ(chosen(list), row.winner) << row.own.size() << "/" << row.shared.size();
    }
}

TEST(Choose, InactiveTargetsOfASharedMappingCountForNothing) {
    auto shared = mapping("shared", "shared", {"a", "b"});
    // Were c counted, {a, b, c} would strictly cover {a, b} and the shared mapping would win.
    shared.targets.push_back(Target{.key = "c", .active = false});
    EXPECT_EQ(chosen({mapping("own", "personal", {"a", "b"}), shared}), "own");
}

TEST(Choose, NewestQualifyingSharedAndNewestSharedWithoutOwn) {
    auto old_wide = mapping("old", "shared", {"a", "b"}, R"("updatedAt":"2026-01-01")");
    auto new_wide = mapping("new", "shared", {"a", "c"}, R"("updatedAt":"2026-02-01")");
    // The latest of the three, but it lacks a, so it cannot replace a personal mapping of {a}.
    // Without a personal mapping coverage is not asked for, and it wins on its date.
    auto newest_narrow = mapping("narrow", "shared", {"b"}, R"("updatedAt":"2026-03-01")");
    EXPECT_EQ(chosen({new_wide, old_wide, newest_narrow, mapping("own", "personal", {"a"})}), "new");
    EXPECT_EQ(chosen({new_wide, old_wide, newest_narrow}), "narrow");
    EXPECT_EQ(chosen({mapping("r", "rejected", {"a", "b", "c"}), old_wide}), "old");
}

}  // namespace
}  // namespace quorvel::ehr_mapping
