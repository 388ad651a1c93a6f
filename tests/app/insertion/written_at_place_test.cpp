// What a mapped insertion wrote at a place of a record is handed to the next insertion there for 12 hours, and
// at most 50 places are remembered: the oldest goes first, and only for a place not yet remembered.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/insertion/mapping_route_parts.hpp"

namespace quorvel::insertion {
namespace {

using json::Json;
using std::chrono::seconds;
using web_bridge::TargetFill;

class WrittenAtPlaceTest : public ::testing::Test {
protected:
    WrittenAtPlaceTest() { app.manage<ehr_guide::Guide>(); }

    // One target "k" filled with `text`; a fill the extension could not verify was written all the same.
    void write(const std::string& place, const std::string& text, bool ok = true) {
        std::vector<TargetFill> results{TargetFill{"k", {}, ok, false, {}, {}}};
        note_written(app, at(place), results, ehr_guide::Values{{"k", text}});
    }
    std::optional<Json> prior_at(const std::string& place) {
        auto prior = prior_values(app, at(place));
        if (!prior) return std::nullopt;
        return prior->at("k");
    }

    static ehr_guide::WrittenPlace at(const std::string& place) { return {"api|a", "https://dpi.example", place}; }

    TestClock clock;
    App app{clock};
};

TEST_F(WrittenAtPlaceTest, AFullCacheLetsTheOldestPlaceGoOnlyForANewPlace) {
    for (int i = 0; i < 50; ++i) {
        write("p" + std::to_string(i), "v" + std::to_string(i));
        clock.advance(seconds(1));
    }
    write("p0", "w0");              // A remembered place: nothing leaves, and p0 is now the newest.
    write("rejected", "x", false);  // Nothing written: nothing remembered, nothing leaves.
    EXPECT_EQ(prior_at("rejected"), std::nullopt);
    EXPECT_EQ(prior_at("p1"), Json("v1"));
    EXPECT_EQ(prior_at("p0"), Json("w0"));

    write("new", "n");
    EXPECT_EQ(prior_at("new"), Json("n"));
    EXPECT_EQ(prior_at("p1"), std::nullopt) << "the oldest place left for the new one";
    EXPECT_EQ(prior_at("p0"), Json("w0"));
    EXPECT_EQ(prior_at("p2"), Json("v2"));
}

TEST_F(WrittenAtPlaceTest, WhatWasWrittenIsForgottenTwelveHoursLater) {
    write("p", "v");
    clock.advance(seconds(43'199));
    EXPECT_EQ(prior_at("p"), Json("v"));
    clock.advance(seconds(1));
    EXPECT_EQ(prior_at("p"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::insertion
