/*
 * Covers what happens after a replay has tried to fill the fields of a form. Made-up fill results
 * are matched with the values meant for the form to work out what was written, which fields were
 * missed, and what the user is told. The first tests take the value helpers one by one; the later
 * ones compare complete messages, so a change of wording breaks them. Rows count from 1 and may
 * arrive as JSON numbers or as text, and several tests pin how the two forms are treated.
 */
#include <gtest/gtest.h>

#include "core/ehr/mapping_replay.hpp"
#include "core/ehr/mapping_values.hpp"
#include "core/ehr/written_values.hpp"

namespace quorvel::ehr_mapping {
namespace {

using json::Json;
using web_bridge::ReplayResult;
using web_bridge::TargetFill;

// Verified defaults to true, so a fill given just ok = true is a full success.
TargetFill fill(std::string key, std::optional<Json> row, bool ok, bool verified = true,
                std::optional<std::string> error = std::nullopt) {
    return TargetFill{.key = std::move(key), .row = std::move(row), .ok = ok, .verified = verified, .error = error};
}

TEST(WrittenValues, KeepsWhatWasReportedOkAndTheRowsOfLists) {
    Values values{
        {"list", Json::array({"a", "b", "c"})}, {"text", "t"}, {"unfilled", "u"}, {"zero", Json::array({"z"})}};
    std::vector results{fill("list", Json(2), true), fill("list", Json("3"), true, false),
                        fill("text", {}, true, false), fill("unfilled", {}, false), fill("zero", Json(0), true)};
    // Rows 2 and "3" pick b and c from the list. Being reported ok is enough, so the unverified
    // text stays, while the fill that was not ok is dropped. Row 0 matches no item, and its key
    // disappears instead of leaving an empty list.
    EXPECT_EQ(written_values(results, values), (Values{{"list", Json::array({"b", "c"})}, {"text", "t"}}));
    std::vector no_row{fill("list", {}, true)};
    // A fill without a row stands for row 1 of a list.
    EXPECT_EQ(written_values(no_row, values), (Values{{"list", Json::array({"a"})}}));
}

TEST(RowNumber, ReadsWholeNumbersAndDigitsElseOne) {
    // Zero is kept as 0, but a negative, fractional or non-numeric row falls back to 1. So does a
    // digit string too large for 64 bits, instead of wrapping round.
    const std::pair<Json, std::uint64_t> cases[] = {
        {Json(2), 2},      {Json("+7"), 7}, {Json("12"), 12},
        {Json(0), 0},      {Json(-1), 1},   {Json(1.5), 1},
        {Json("x"), 1},    {Json("+"), 1},  {Json("99999999999999999999999"), 1},
        {Json::array(), 1}};
    for (const auto& [row, number] : cases) EXPECT_EQ(row_number(fill("k", row, true)), number) << row.dump();
    EXPECT_EQ(row_number(fill("k", std::nullopt, true)), 1u);
}

TEST(MergeWritten, ListsGainWhatTheyLackAndTheRestIsReplaced) {
    Values old_values{{"l", Json::array({"a", "b"})}, {"t", "old"}, {"x", "text"}};
    Values new_values{{"l", Json::array({"b", "d"})}, {"t", "new"}, {"x", Json::array({"n"})}};
    // The list keeps its old order, skips b because it is already there and appends d. For x a
    // text meets a list, so the two cannot be merged and the new value replaces the old.
    EXPECT_EQ(merge_written(old_values, new_values),
              (Values{{"l", Json::array({"a", "b", "d"})}, {"t", "new"}, {"x", Json::array({"n"})}}));
}

TEST(ValueLength, CountsScalarValuesOfTheRowsItem) {
    Values values{{"l", Json::array({"àb", "c"})}, {"t", "été"}, {"n", 3}};
    // Row 3 lies past the end of the two-item list, which gives 0 and not an error.
    EXPECT_EQ(value_length(values, "l", Json(3)), 0u);
    // Row 0 measures the first item here, although written_values drops such a row.
    EXPECT_EQ(value_length(values, "l", Json(0)), 2u);
    // "àb" is three bytes in UTF-8 but two scalar values.
    EXPECT_EQ(value_length(values, "l", Json(1)), 2u);
    EXPECT_EQ(value_length(values, "l", Json(2)), 1u);
    EXPECT_EQ(value_length(values, "l", Json("2")), 0u);  // A list taken whole is not a text.
    EXPECT_EQ(value_length(values, "t", std::nullopt), 3u);
    // A number is not text, so it has no length.
    EXPECT_EQ(value_length(values, "n", std::nullopt), 0u);
    EXPECT_EQ(value_length(values, "absent", std::nullopt), 0u);
}

TEST(HasTextAndFillText, LookThroughListsAndBlanks) {
    // Blanks inside nested lists do not count as text, and neither does the number 4.
    EXPECT_FALSE(has_text({{"a", " \n"}, {"b", Json::array({" ", Json::array({""})})}, {"c", 4}}));
    EXPECT_TRUE(has_text({{"b", Json::array({" ", Json::array({"x"})})}}));
    EXPECT_EQ(fill_text(Json("  a  ")), "a");
    // Items are trimmed, blank and non-text ones are left out, and the remaining ones are joined
    // by line breaks.
    EXPECT_EQ(fill_text(Json::array({" a ", " ", 3, "b"})), "a\nb");
    EXPECT_EQ(fill_text(Json(3)), "");
}

// The first hist entry has no purpose, so its label must come from the second. The keys exam and
// exam2 share a purpose, which a message should name once.
const std::vector<Target> targets{{.key = "hist", .purpose = ""},
                                  {.key = "hist", .purpose = "Antécédents"},
                                  {.key = "exam", .purpose = "Examen"},
                                  {.key = "meds", .purpose = "Traitement"},
                                  {.key = "exam2", .purpose = "Examen"}};

// The values are empty, so no target has text waiting and the fills alone decide the outcome.
std::string card_of(const ReplayResult& result) {
    auto answer = after_replay("DPI", result, targets, {});
    auto* card = std::get_if<CardMessage>(&answer);
    return card ? card->message : "inserted";
}

TEST(AfterReplay, AllDoneIsInsertedWithTheOkCount) {
    auto answer = after_replay("DPI", {{fill("hist", {}, true), fill("exam", {}, true)}}, targets, {});
    ASSERT_TRUE(std::holds_alternative<Inserted>(answer));
    // Counts the two ok fills, not the five targets; the targets without a fill had nothing to
    // write.
    EXPECT_EQ(std::get<Inserted>(answer).count, 2u);
}

TEST(AfterReplay, NotBothOkAndVerifiedIsMissed) {
    // A fill that is verified but not ok still counts as missed.
    EXPECT_EQ(card_of({{fill("hist", {}, false, true), fill("exam", {}, true)}}),
              "DPI : Antécédents non rempli. Les autres champs le sont. Rapport complet ci-dessous (« Copier »).");
    // Both fills are missed, but their shared label appears once.
    EXPECT_EQ(card_of({{fill("exam", {}, true, false), fill("exam2", {}, false, false)}}),
              "DPI : Examen non rempli. Les autres champs le sont. Rapport complet ci-dessous (« Copier »).");
    // The error "manual" gets a sentence of its own instead of joining the unfilled labels. A key
    // without a target is shown as the bare key, and since no fill was ok the message says that
    // nothing was filled.
    EXPECT_EQ(card_of({{fill("meds", {}, false, false, "manual"), fill("unknown", {}, false, false)}}),
              "DPI : Traitement : saisie structurée des médicaments, à faire à la main pour l'instant. unknown non "
              "rempli. Aucun champ n'a été rempli. Rapport complet ci-dessous (« Copier »).");
}

// A target with something to write that no fill answers for was not written; one with nothing to write may go
// unanswered, and a fill without a row answers for every row of its key.
TEST(AfterReplay, ATargetWithTextThatNoFillNamesIsMissed) {
    const std::vector<Target> rows{{.key = "hist", .purpose = "Antécédents"},
                                   {.key = "line", .purpose = "Ligne", .row = Json(1)},
                                   {.key = "line", .purpose = "Ligne", .row = Json("2")},
                                   {.key = "exam", .purpose = "Examen"}};
    // The exam value is blank, so exam may stay unanswered in the cases below without being
    // reported.
    const Values values{{"hist", "HTA"}, {"line", Json::array({"a", "b"})}, {"exam", " "}};
    auto message = [&](const ReplayResult& result) {
        auto answer = after_replay("DPI", result, rows, values);
        auto* card = std::get_if<CardMessage>(&answer);
        return card ? card->message : "inserted";
    };
    // Row "2" holds the text b and has no fill, so its label is reported although row 1 succeeded.
    EXPECT_EQ(message({{fill("hist", {}, true), fill("line", Json(1), true)}}),
              "DPI : Ligne non rempli. Les autres champs le sont. Rapport complet ci-dessous (« Copier »).");
    // The numeric row 2 answers for the target whose row is the text "2", which leaves hist as the
    // missing one.
    EXPECT_EQ(message({{fill("line", Json(1), true), fill("line", Json(2), true)}}),
              "DPI : Antécédents non rempli. Les autres champs le sont. Rapport complet ci-dessous (« Copier »).");
    EXPECT_EQ(message({{fill("hist", {}, true), fill("line", Json(1), true), fill("line", Json("2"), true)}}),
              "inserted");
    EXPECT_EQ(message({{fill("hist", {}, true), fill("line", {}, true)}}), "inserted");
}

TEST(AfterReplay, StoppedEmptyAndStale) {
    // The second member is the reason the replay stopped, and it selects the message. Without
    // fills or a reason, the message just says that no field was filled.
    EXPECT_EQ(card_of({{}, "notFocused"}),
              "DPI : le navigateur n'était plus au premier plan. Rien n'a été écrit : "
              "revenez dans la consultation, puis « Insérer ».");
    EXPECT_EQ(card_of({{}, "place"}),
              "DPI : le dossier ouvert a changé. Rien n'a été écrit après le changement. "
              "Rapport complet ci-dessous (« Copier »).");
    EXPECT_EQ(card_of({}), "DPI : aucun champ n'a été rempli. Rapport complet ci-dessous (« Copier »).");
    // A stale fill asks for a reload first. As hist was already filled, the message also warns
    // that part of the form holds text.
    EXPECT_EQ(card_of({{fill("hist", {}, true), fill("exam", {}, false, false, "stale")}}),
              std::string(reload_text) +
                  " Une partie des champs de DPI est déjà remplie : vérifiez la consultation. Rapport complet "
                  "ci-dessous (« Copier »).");
}

TEST(FailedCards, OnlyWithoutAStopOrForAForbiddenOne) {
    // Tells which keys have a card; a failed field without one cannot be listed.
    auto cards = [](std::string_view key) { return key != "unknown"; };
    std::vector fills{fill("hist", {}, false), fill("hist", Json(2), true, false),
                      fill("exam", {}, false, false, "stale"), fill("unknown", {}, false), fill("meds", {}, true)};
    // hist fails twice, once as not ok and once as unverified, and is listed once. The stale exam
    // is left out, as are unknown, which has no card, and meds, which succeeded.
    EXPECT_EQ(failed_cards({fills}, targets, {}, cards), std::vector<std::string>{"hist"});
    EXPECT_EQ(failed_cards({fills, "forbidden"}, targets, {}, cards), std::vector<std::string>{"hist"});
    EXPECT_TRUE(failed_cards({fills, "notFocused"}, targets, {}, cards).empty());
}

// A target with text that no fill answers for was not written either: its card follows those of the failed fills,
// once, and a target with nothing to write may go unanswered.
TEST(FailedCards, HoldTheCardsOfTheFieldsLeftUnanswered) {
    auto cards = [](std::string_view key) { return key != "unknown"; };
    const std::vector<Target> mapped{{.key = "hist", .purpose = "Antécédents"},
                                     {.key = "exam", .purpose = "Examen"},
                                     {.key = "line", .purpose = "Ligne", .row = Json(1)},
                                     {.key = "line", .purpose = "Ligne", .row = Json(2)},
                                     {.key = "unknown", .purpose = "Autre"},
                                     {.key = "blank", .purpose = "Vide"},
                                     {.key = "plan", .purpose = "Plan"}};
    const Values values{{"hist", "HTA"},  {"exam", "normal"}, {"line", Json::array({"a", "b"})},
                        {"unknown", "x"}, {"blank", " "},     {"plan", "repos"}};
    std::vector fills{fill("plan", {}, false), fill("hist", {}, true), fill("line", Json(1), false)};
    // Failed fills come first in fill order, so plan leads although it is the last target. Row 2
    // of line is unanswered, but line is already listed; exam follows as the only new card, since
    // unknown has no card and blank has no text.
    const std::vector<std::string> expected{"plan", "line", "exam"};
    EXPECT_EQ(failed_cards({fills}, mapped, values, cards), expected);
    EXPECT_EQ(failed_cards({fills, "forbidden"}, mapped, values, cards), expected);
    EXPECT_TRUE(failed_cards({fills, "notFocused"}, mapped, values, cards).empty());
}

TEST(AfterReplayError, PastesOnlyWhenNothingCouldHaveBeenWritten) {
    using web_bridge::BridgeError;
    using Kind = ReplayErrorAnswer::Kind;
    // Pasting is chosen only when the bridge was not connected or did not know the operation.
    // After a timeout or a lost connection fields may already be filled, and pasting the text
    // could duplicate them, so a card is shown instead.
    const std::pair<BridgeError, Kind> cases[] = {
        {BridgeError::not_connected(), Kind::paste_with_note},
        {BridgeError::rejected("unknown-op"), Kind::paste_with_note},
        {BridgeError::timeout(), Kind::card},
        {BridgeError::disconnected(), Kind::card},
        {BridgeError::protocol("x"), Kind::card},
        {BridgeError::rejected("stale"), Kind::card},
        {BridgeError::rejected("no-active-tab"), Kind::card},
        {BridgeError::rejected("other"), Kind::card},
    };
    for (const auto& [error, kind] : cases) EXPECT_EQ(after_replay_error(error, "DPI").kind, kind) << error.display();
    EXPECT_EQ(after_replay_error(BridgeError::timeout(), "DPI").message,
              "DPI : l'extension n'a pas confirmé le remplissage. Des champs ont pu être écrits : vérifiez la "
              "consultation. Rapport complet ci-dessous (« Copier »).");
}

TEST(LabelOf, KeyOrKeyAndRow) {
    EXPECT_EQ(label_of(fill("k", Json(2), true)), "k#2");
    // The row is printed as JSON, so a text row keeps its quotes and stays distinct from the
    // number 2.
    EXPECT_EQ(label_of(fill("k", Json("2"), true)), "k#\"2\"");
    EXPECT_EQ(label_of(fill("k", std::nullopt, true)), "k");
}

}  // namespace
}  // namespace quorvel::ehr_mapping
