/*
 * Calls the dictation flow's decision functions with values built by hand, so no agent, server or
 * running clock takes part. Time points start from a default TimePoint and are moved by fixed
 * offsets, which makes each duration exact. The larger rule sets are tables of facts and expected
 * answers walked by one loop; the others are single calls. The tests share no state and can run in
 * any order.
 */
#include "app/flow/decisions.hpp"

#include <gtest/gtest.h>

#include "app/flow/paste.hpp"
#include "app/flow/platform.hpp"

namespace quorvel::flow {
namespace {

using namespace std::chrono_literals;

// Rows set only the facts they are about, and the rest keep their defaults. The combined rows fix
// the precedence: a recording take turns a press into stop even over a card being edited, yet an
// inline transcription still makes it ignored. InlineFailed does not block the press, which starts
// a new take.
TEST(DecidePress, FollowsTheInlineStateThenThePhase) {
    TimePoint t{};
    // The second member makes this a card with a text to insert: the same Failed with std::nullopt
    // answers start, not insert_pending.
    widget::Failed card{"m", std::string("texte")};
    struct Case {
        PressFacts facts;
        Press expected;
    };
    for (const auto& [facts, expected] : std::vector<Case>{
             {{.calibration_took_it = true, .phase = widget::Idle{}}, Press::calibrate},
             {{.inline_state = InlineRecording{t}, .phase = widget::Idle{}}, Press::stop_inline},
             {{.inline_state = InlineTranscribing{}, .phase = widget::Idle{}}, Press::ignore},
             {{.inline_state = InlineFailed{"x"}, .phase = widget::Idle{}}, Press::start},
             {{.phase = widget::Recording{t}}, Press::stop},
             {{.phase = widget::Transcribing{"Quorvel"}}, Press::ignore},
             {{.phase = widget::Generating{}}, Press::ignore},
             {{.phase = widget::Loading{}}, Press::ignore},
             {{.phase = widget::Inserting{}}, Press::ignore},
             {{.phase = widget::SigningIn{}}, Press::start},
             {{.phase = widget::Done{}}, Press::start},
             {{.phase = widget::Offer{}}, Press::start},
             {{.phase = widget::Failed{"m", std::nullopt}}, Press::start},
             {{.phase = card}, Press::insert_pending},
             {{.phase = card, .editing = true}, Press::start_inline},
             {{.phase = card, .press_starts_take = true}, Press::start},
             // A card laid over a take that records never keeps the press from stopping it.
             {{.phase = widget::Done{}, .take_records = true}, Press::stop},
             {{.phase = widget::Inserting{}, .take_records = true}, Press::stop},
             {{.phase = card, .take_records = true}, Press::stop},
             {{.phase = card, .editing = true, .take_records = true}, Press::stop},
             {{.inline_state = InlineTranscribing{}, .phase = widget::Idle{}, .take_records = true}, Press::ignore},
         })
        EXPECT_EQ(decide_press(facts), expected) << widget::log_name(facts.phase);
}

TEST(LiveTake, EveryTakeOfTheDictationModesTemplatesOnlyAroundAPreparedExam) {
    AgentMode dictation = AgentMode::Dictation{}, radiology = AgentMode::RadiologyLive{};
    AgentMode report = AgentMode::Template{ReportTemplate{.id = "t"}};
    EXPECT_TRUE(is_live_take(dictation, false, false));
    EXPECT_TRUE(is_live_take(radiology, false, false));
    // Either flag alone is not enough for a template; both must be true, whereas the two dictation
    // modes are live with neither.
    EXPECT_FALSE(is_live_take(report, true, false));
    EXPECT_FALSE(is_live_take(report, false, true));
    EXPECT_TRUE(is_live_take(report, true, true));
}

TEST(Pause, CountsThePauseInProgressAndNeverGoesBelowZero) {
    TimePoint start{};
    EXPECT_EQ((Pause{}.recorded(start, start + 5s)), 5s);
    // Five seconds elapsed, less 1 s of earlier pauses and the 3 s running since second 2, leaves
    // 1 s. The outer parentheses keep the macro from splitting its arguments at the comma inside
    // the braces.
    EXPECT_EQ((Pause{.since = start + 2s, .total = 1s}.recorded(start, start + 5s)), 1s);
    // 5 s less 9 s would be -4 s, so the result is held at zero; the next line does the same for
    // an end before its start.
    EXPECT_EQ((Pause{.total = 9s}.recorded(start, start + 5s)), 0s);
    EXPECT_EQ((Pause{}.recorded(start + 5s, start)), 0s);
}

TEST(OutcomeOf, MapsEveryPasteReport) {
    using F = PasteReport::Failure;
    using V = PasteReport::Verification;
    struct Case {
        PasteReport report;
        InsertionOutcome expected;
    };
    // An empty report means that nothing failed and nothing was checked, so it counts as
    // inserted_unverified. A check that ran and did not succeed is a different outcome,
    // pasted_unconfirmed.
    for (const auto& [report, expected] : std::vector<Case>{
             {{.failure = F::no_accessibility}, InsertionOutcome::failed_no_accessibility},
             {{.failure = F::modifiers_held}, InsertionOutcome::failed_modifiers_held},
             {{.failure = F::not_read}, InsertionOutcome::failed_not_pasted},
             {{.failure = F::target_changed}, InsertionOutcome::refused_target_changed},
             {{}, InsertionOutcome::inserted_unverified},
             {{.verification = V{true, "caret_text", 0}}, InsertionOutcome::inserted_verified},
             {{.verification = V{false, "length", 2}}, InsertionOutcome::pasted_unconfirmed},
         })
        EXPECT_EQ(outcome_of(report), expected);
}

TEST(NotWrittenMessage, NamesTheBrowserOnlyWhenItsExtensionIsNotLinked) {
    auto unlinked = not_written_message("Chrome", false, "Chrome");
    EXPECT_FALSE(unlinked.allow_action);
    EXPECT_NE(unlinked.message.find("l'extension Quorvel de Chrome n'est pas connectée"), std::string::npos);
    auto linked = not_written_message("Chrome", true, std::nullopt);
    EXPECT_TRUE(linked.allow_action);
    EXPECT_NE(linked.message.find("cliquez dans le champ de votre logiciel"), std::string::npos);
}

TEST(ChromiumBrowser, MatchesTheIdentifiersAnyCaseOrWithADottedSuffix) {
    for (std::string_view id : {"com.google.chrome", "COM.Google.Chrome", "com.google.chrome.canary", "chrome.exe"})
        EXPECT_TRUE(chromium_browser(id)) << id;
    // A longer name counts only after a dot: "com.google.chrome.canary" matches, but
    // "com.google.chromex" does not, nor does a shortened or empty identifier.
    for (std::string_view id : {"com.google.chromex", "com.google.chrom", "com.apple.safari", "mousepad", ""})
        EXPECT_FALSE(chromium_browser(id)) << id;
    EXPECT_TRUE(takes_web_html("org.mozilla.firefox"));
    EXPECT_FALSE(takes_web_html("mousepad"));
}

TEST(MayPasteReport, OnlyOverARestingWidget) {
    EXPECT_TRUE(may_paste_report(widget::Idle{}));
    EXPECT_TRUE(may_paste_report(widget::Failed{"m", std::nullopt}));
    // A card that keeps a text may hold its only copy, so a report must not replace it.
    EXPECT_FALSE(may_paste_report(widget::Failed{"m", std::string("t")}));
    EXPECT_FALSE(may_paste_report(widget::Recording{}));
    EXPECT_FALSE(may_paste_report(widget::Loading{}));
    EXPECT_FALSE(may_paste_report(widget::SigningIn{}));
}

TEST(InlineView, SendsThePhaseSecondsAndMessageInOrder) {
    TimePoint start{};
    // Seconds are cut, not rounded: 3500 ms gives 3. The dumped text is compared whole, so key
    // order and the explicit null message count too.
    EXPECT_EQ(json::dump(inline_view(InlineRecording{start}, start + 3500ms)),
              R"({"phase":"recording","seconds":3,"message":null})");
    EXPECT_EQ(json::dump(inline_view(InlineFailed{"oups"}, start)),
              R"({"phase":"failed","seconds":0,"message":"oups"})");
    EXPECT_EQ(json::dump(inline_view(std::nullopt, start)), "null");
}

TEST(ReportMarkdown, IsRecognisedByItsSixMarkersOnly) {
    for (std::string_view text : {"a ++ b", "::center Titre", "**gras**", "::justify x"})
        EXPECT_TRUE(looks_like_report_markdown(text)) << text;
    // Ordinary Markdown headings, single asterisks and dashes do not make a text a report.
    for (std::string_view text : {"# Titre", "*un* mot", "- liste", ""}) EXPECT_FALSE(looks_like_report_markdown(text));
}

TEST(Paste, ConstructorsFillTheirMembers) {
    PasteFacts facts{.font = {.family = "Arial", .size = 11}};
    auto plain = Paste::plain(facts, "**mot**");
    EXPECT_EQ(plain.text, "**mot**");
    // A plain paste keeps typed asterisks as they are, with no bold made from them.
    EXPECT_EQ(plain.html.find("<strong>"), std::string::npos);
    EXPECT_NE(plain.html.find("Arial"), std::string::npos);
    // The font goes into html only; web_html leaves it out.
    EXPECT_EQ(plain.web_html.find("Arial"), std::string::npos);
    auto piece = Paste::inline_piece(facts, "suite", true);
    // The leading space must be in all three forms, and in html it stands before the span.
    EXPECT_TRUE(piece.text.starts_with(" ") && piece.html.starts_with(" <span") && piece.web_html.starts_with(" "));
    EXPECT_FALSE(Paste::report(facts, "**A**").markdown);
    EXPECT_EQ(Paste::report({.exam_available = true}, "**A**").markdown, "**A**");
}

}  // namespace
}  // namespace quorvel::flow
