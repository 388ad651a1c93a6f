// The guide's pure decisions: which card a target belongs to, what the account knows of a page, how a re-run card
// is merged, which fields the missed-fields card lists, and when declines silence the offer.
#include <gtest/gtest.h>

#include "app/ehr_guide/ehr_guide.hpp"

namespace quorvel {
namespace {

using ehr_guide::CardRef;
using ehr_mapping::EhrMapping;
using ehr_mapping::MappingStatus;
using json::Json;

ehr_mapping::Target target(std::string key, std::optional<Json> row = std::nullopt, std::string purpose = "",
                           bool active = true) {
    ehr_mapping::Target t;
    t.key = std::move(key);
    t.row = std::move(row);
    t.purpose = std::move(purpose);
    t.active = active;
    return t;
}

// The default screen key is the one that page() reports, so in the screen tests only the origin
// decides whether a mapping applies.
EhrMapping mapping(std::string origin, MappingStatus status, std::string name = "", std::string screen = "s") {
    EhrMapping m;
    m.origin = std::move(origin);
    m.screen_key = std::move(screen);
    m.name = std::move(name);
    m.status = status;
    return m;
}

web_bridge::ScreenInfo page(std::string origin, std::uint32_t fields) {
    return {.origin = std::move(origin), .screen_key = "s", .field_count = fields};
}

// A table lookup gives a repeatable card such as history its row 1 and a single card no row; a key
// that already carries a row, like "history#1", is not a table key.
TEST(GuideCards, TheTableIsLookedUpByItsExactKey) {
    EXPECT_EQ(CardRef::of_key("history"), (CardRef{"history", 1, "Antécédents"}));
    EXPECT_EQ(CardRef::of_key("plan"), (CardRef{"plan", std::nullopt, "Plan"}));
    for (std::string_view other : {"History", "history#1", ""}) EXPECT_EQ(CardRef::of_key(other), std::nullopt);
    EXPECT_EQ(ehr_guide::card_table().size(), 15u);
    // The short form [key, row] carries no purpose, and none is filled in from the table.
    EXPECT_EQ(ehr_guide::read_card(Json::array({"history", 1})), (CardRef{"history", 1, ""}));
    // A null row reads as no row, and the purpose given wins over the table's "Plan".
    EXPECT_EQ(ehr_guide::read_card(Json{{"key", "plan"}, {"row", nullptr}, {"purpose", "x"}}),
              (CardRef{"plan", std::nullopt, "x"}));
    EXPECT_EQ(ehr_guide::read_card(Json("plan")), std::nullopt);
}

TEST(GuideScreens, WhatTheAccountKnowsOfAPage) {
    // One origin has only a rejected mapping; the other has a shared one between two personal
    // ones, so that neither the first nor the last shared entry can explain the name that is
    // chosen.
    std::vector<EhrMapping> mappings{mapping("https://a.example", MappingStatus::rejected, "Rejeté"),
                                     mapping("https://b.example", MappingStatus::personal, "Premier"),
                                     mapping("https://b.example", MappingStatus::shared, "Partagé"),
                                     mapping("https://b.example", MappingStatus::personal, "Second")};
    // A rejected mapping does not make a page known, so the number of fields decides: 2 are too
    // few for an EHR page, 3 are enough.
    EXPECT_EQ(ehr_guide::kind(mappings, page("https://a.example", 2)), ehr_guide::ScreenKind(ehr_guide::NotEhr{}));
    EXPECT_EQ(ehr_guide::kind(mappings, page("https://a.example", 3)), ehr_guide::ScreenKind(ehr_guide::New{}));
    // Once a usable mapping exists the field count no longer matters, even at 0. A personal
    // mapping goes before a shared one, and the later personal one before the earlier.
    EXPECT_EQ(ehr_guide::kind(mappings, page("https://b.example", 0)),
              ehr_guide::ScreenKind(ehr_guide::Known{"Second"}));

    const std::string web_app = "https://app.example.org/app";
    // Each page has 30 fields, far above the threshold, so only its host can rule it out. The
    // first two show that letter case, port, scheme and path play no part in the comparison with
    // the web app.
    for (std::string_view own : {"https://APP.example.org:8443/x", "http://app.example.org", "https://quorvel.example",
                                 "https://api.quorvel.example", "https://staging.other.example"})
        EXPECT_FALSE(ehr_guide::is_ehr_screen(mappings, page(std::string(own), 30), web_app)) << own;
    EXPECT_TRUE(ehr_guide::is_ehr_screen(mappings, page("https://dpi.example", 30), web_app));
    EXPECT_EQ(ehr_guide::host_of("HTTPS://Dpi.Example:443/path"), "dpi.example");
}

TEST(GuideMerge, AReRunCardReplacesOnlyItsTargetsInPlace) {
    auto existing = mapping("https://dpi.example", MappingStatus::shared);
    existing.id = "m1";
    existing.extra["owner"] = "cabinet@example";
    existing.extra["updatedAt"] = "2026-01-01";
    // The card's old targets stand at positions 0 and 2, with another card between them, to show
    // where the replacements land.
    existing.targets = {target("reason", std::nullopt, "A"), target("bp", std::nullopt, "B"),
                        target("reason", std::nullopt, "C"), target("plan", std::nullopt, "D")};
    auto guided = mapping("https://dpi.example", MappingStatus::personal);
    // The guide also brings a plan target, which must not get through because the card being
    // re-run is "reason".
    guided.targets = {target("reason", std::nullopt, "R1"), target("plan", std::nullopt, "ignored"),
                      target("reason", std::nullopt, "R2")};
    guided.extra["finishedAt"] = "2026-02-02";
    auto card = *CardRef::of_key("reason");

    auto merged = ehr_guide::merge_card(existing, guided, card);
    ASSERT_TRUE(merged);
    std::vector<std::string> purposes;
    for (const auto& t : merged->targets) purposes.push_back(t.purpose);
    // R1 and R2 both take the place of the first old target, A; C goes without a replacement, and
    // B and D keep their order.
    EXPECT_EQ(purposes, (std::vector<std::string>{"R1", "R2", "B", "D"}));
    EXPECT_EQ(merged->status, MappingStatus::personal);
    EXPECT_EQ(merged->id, std::nullopt);  // A personal copy of a shared mapping is a new mapping.
    EXPECT_FALSE(merged->extra.contains("owner"));
    // Extra entries that the guide does not bring are kept from the existing mapping; those it
    // brings are added.
    EXPECT_EQ(merged->extra.at("updatedAt"), "2026-01-01");
    EXPECT_EQ(merged->extra.at("finishedAt"), "2026-02-02");
    EXPECT_EQ(merged->extra.at("reconfigured"), ehr_guide::to_json(card));

    // When the existing mapping is already personal, the merge is an update of it: the id and the
    // owner stay.
    existing.status = MappingStatus::personal;
    merged = ehr_guide::merge_card(existing, guided, card);
    EXPECT_EQ(merged->id, "m1");
    EXPECT_TRUE(merged->extra.contains("owner"));

    // A re-run that brought nothing for the card leaves nothing to store.
    guided.targets = {target("plan")};
    EXPECT_EQ(ehr_guide::merge_card(existing, guided, card), std::nullopt);
    // A repeated card takes only the targets of its row.
    guided.targets = {target("history", Json(2)), target("history", Json(1), "H1")};
    // The existing mapping has no history target whose place could be taken, so the new one goes
    // to the end.
    merged = ehr_guide::merge_card(existing, guided, *CardRef::of_key("history"));
    EXPECT_EQ(merged->targets.back().purpose, "H1");
}

// One flag sets both ok and verified, so a field here is either written and confirmed or neither.
web_bridge::TargetFill fill(std::string key, bool verified, std::optional<Json> row = std::nullopt,
                            std::optional<std::string> error = std::nullopt) {
    return {.key = std::move(key), .row = std::move(row), .ok = verified, .verified = verified, .error = error};
}

TEST(GuideMissedCard, ListsEachUnfilledFieldOnceWithItsText) {
    // The third target has no purpose, and its key has no entry in the values below.
    std::vector<ehr_mapping::Target> targets{target("history", Json(1), "Antécédents perso"),
                                             target("medications", Json(1), "Traitements"), target("note")};
    std::map<std::string, Json> values{
        {"history", Json::array({"A", " B ", ""})}, {"medications", "Metformine"}, {"reason", "ok"}};
    // Five results, four of them unfilled, but the two history rows belong to one key and count
    // once: that gives the 3 fields of the title.
    web_bridge::ReplayResult result{{fill("reason", true), fill("history", false, Json(1)),
                                     fill("history", false, Json(2)), fill("medications", false, Json(1), "manual"),
                                     fill("note", false)}};
    auto card = ehr_guide::missed_card("Medi", result, targets, values);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, "Medi : 3 champs non remplis");
    EXPECT_EQ(card->message, "Les autres champs sont remplis.");
    ASSERT_EQ(card->fields.size(), 3u);
    // The list value becomes one text: each item is trimmed, the empty one dropped and the rest
    // joined by line breaks. The label uses the target's own purpose, while the link uses the name
    // in the card table.
    EXPECT_EQ(card->fields[0], (ehr_guide::MissedField{"history", 1, "Antécédents perso non rempli :", "A\nB",
                                                       "Reconfigurer la carte Antécédents"}));
    // The "manual" error changes the wording: the field is one for the doctor to enter, not one
    // that failed.
    EXPECT_EQ(card->fields[1].label, "Traitements : saisie structurée des médicaments, à faire à la main :");
    EXPECT_EQ(card->fields[2].reconfigure, std::nullopt);  // Not a card of the table.

    // No card is shown when no field was filled, when the replay as a whole ended in an error,
    // when a field reports "stale", or when there are no results.
    for (const auto& none :
         {web_bridge::ReplayResult{{fill("reason", false)}},
          web_bridge::ReplayResult{{fill("reason", true), fill("a", false)}, "notFocused"},
          web_bridge::ReplayResult{{fill("reason", true), fill("a", false, {}, "stale")}}, web_bridge::ReplayResult{}})
        EXPECT_EQ(ehr_guide::missed_card("Medi", none, targets, values), std::nullopt);
}

TEST(GuideDeclines, SilenceADayThenForGood) {
    // Each screen key maps to the days on which the offer was declined.
    ehr_guide::Snoozes snoozes{{"s", {10, 11, 12}}};
    // Three declined days silence only those days: 12 is in the list and 13 is not.
    EXPECT_TRUE(ehr_guide::is_snoozed(snoozes, "s", 12));
    EXPECT_FALSE(ehr_guide::is_snoozed(snoozes, "s", 13));
    EXPECT_FALSE(ehr_guide::is_snoozed(snoozes, "other", 12));
    // The fourth day crosses over to permanent silence, so even day 400, far from any decline, is
    // snoozed.
    snoozes["s"].push_back(13);
    EXPECT_TRUE(ehr_guide::is_snoozed(snoozes, "s", 400));
    EXPECT_TRUE(ehr_guide::read_snoozes(Json::array({1, 2})).empty());
    EXPECT_EQ(ehr_guide::read_snoozes(ehr_guide::to_json(snoozes)), snoozes);
    // 1 January of year 1 is day 1; 1 January 1970 at noon UTC is day 719163 in any zone within 12 hours.
    EXPECT_EQ(ehr_guide::day_number(WallTime{} + std::chrono::hours(12)), 719163);
}

TEST(GuideDeclines, ADamagedFileHoldsNoDeclines) {
    // Each file silences "s" for good but for one damaged entry, which voids the whole file.
    for (const char* file : {R"({"s":[10,11,12,13],"t":"12"})", R"({"s":[10,11,12,13],"t":{"day":12}})",
                             R"({"s":[10,11,12,13,14.5]})", R"({"s":[10,11,12,13,"14"]})",
                             R"({"s":[10,11,12,13,null]})", R"({"s":[10,11,12,13,18446744073709551615]})"}) {
        // Every text is well-formed JSON, so the parse result can be dereferenced; the damage lies
        // in the type or range of a value. The last number is 2^64 - 1, more than a signed 64-bit
        // integer holds.
        auto snoozes = ehr_guide::read_snoozes(*json::parse(file));
        EXPECT_TRUE(snoozes.empty()) << file;
        // Had the four good days of "s" been kept, the screen would be silent on day 400.
        EXPECT_FALSE(ehr_guide::is_snoozed(snoozes, "s", 400)) << file;
    }
    // Negative and repeated days are whole numbers all the same; a repeated one counts once.
    EXPECT_EQ(ehr_guide::read_snoozes(*json::parse(R"({"s":[-1,10,10],"t":[]})")),
              (ehr_guide::Snoozes{{"s", {-1, 10}}, {"t", {}}}));
}

}  // namespace
}  // namespace quorvel
