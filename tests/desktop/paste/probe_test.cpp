/*
 * Runs the caret reading, field probing, selection reading and paste confirmation of ax against a
 * scripted field instead of a real program. A test sets the field's text, selection and geometry,
 * calls an ax function and compares the answer. What a field leaves unset comes back as an empty
 * optional, which is how a button or a half-readable field is played. Positions and lengths count
 * UTF-16 units, so an emoji takes two. Time comes from a TestClock, so the one-second wait of the
 * last test passes in steps the test makes itself.
 */
#include "desktop/paste/probe.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "desktop/paste/text_checks.hpp"

namespace quorvel::desktop {
namespace {

// One program with one focused text field, answering as the test sets it. Positions are UTF-16 units.
struct ScriptedField final : Accessibility {
    std::optional<std::string> text;
    std::optional<TextRange> selection;
    bool answers_ranges = true;  // False: a field that cannot give a piece of its text by range.
    // Answers no rectangle until a test replaces it, which leaves the field's own frame as the
    // last resort.
    std::function<std::optional<Rect>(std::int64_t, std::int64_t)> bounds = [](std::int64_t, std::int64_t) {
        return std::optional<Rect>();
    };
    std::optional<Rect> own_frame;
    // bounds_for adds to this before it answers, so questions that got no rectangle are recorded
    // too, in the order they were asked.
    std::vector<TextRange> bounds_asked;

    void enable(std::int32_t) override {}
    // Every scripted field has a focused element: a button is played by leaving text and selection
    // unset, not by lacking focus.
    std::unique_ptr<Element> focused_element(std::int32_t) override { return std::make_unique<Element>(); }
    std::optional<TextRange> selected_range(Element&) override { return selection; }
    std::optional<std::string> selected_text(Element&) override {
        if (!text || !selection) return std::nullopt;
        // utf16_slice takes a start and an end, not a length: the selection {5, 6} reads units 5
        // up to, but not including, 11.
        return utf16_slice(*text, selection->location, selection->location + selection->length);
    }
    std::optional<std::int64_t> text_length(Element&) override {
        if (!text) return std::nullopt;
        return static_cast<std::int64_t>(text::utf16_length(*text));
    }
    std::optional<std::string> value(Element&) override { return text; }
    std::optional<std::string> string_at(Element&, std::int64_t location, std::int64_t length) override {
        if (!answers_ranges || !text) return std::nullopt;
        return utf16_slice(*text, location, location + length);
    }
    std::optional<Rect> bounds_for(Element&, std::int64_t location, std::int64_t length) override {
        bounds_asked.push_back({location, length});
        return bounds(location, length);
    }
    std::optional<Rect> frame(Element&) override { return own_frame; }
};

constexpr Rect field_frame{10, 20, 300, 40};

// A field that knows where each of its characters stands: 8 points wide each, on one line.
std::optional<Rect> laid_out(std::int64_t location, std::int64_t length, std::int64_t text_units) {
    // A range that runs past the text has no rectangle. In "Rate", four units long, a caret at 4
    // asks for {4, 1}; 5 is more than 4, so the answer is empty.
    if (location + length > text_units) return std::nullopt;
    // For the selection {5, 6} the left edge is 10 + 8 * 5 = 50 and the width 8 * 6 = 48.
    return Rect{10.0 + 8.0 * double(location), 22, 8.0 * double(length), 16};
}

// A selection gets the rectangle of its whole range and a bare caret that of a single unit, first
// the one after it, then the one before it. When neither has a rectangle, the field's frame stands
// in.
TEST(CaretContext, ReadsAroundTheCaretOrSelectionAndFindsItsRectangle) {
    struct Case {
        const char* name;
        std::string text;
        TextRange selection;
        std::int64_t before, after;
        bool answers_ranges;
        bool laid_out;
        std::string expected_before, expected_selected, expected_after;
        std::optional<Rect> expected_rect;
    };
    // In the emoji rows the emoji holds units 1 and 2. With the caret at 3 and one unit wanted
    // before it, unit 2 is taken alone, half a character, and reads as U+FFFD. With the selection
    // {2, 1} the cut falls inside the emoji, so both the text before and the selected text show
    // that mark.
    const std::vector<Case> cases = {
        {"caret at the start", "Foie normal.", {0, 0}, 20, 5, true, true, "", "", "Foie ", Rect{10, 22, 8, 16}},
        {"selection",
         "Foie normal. Rate normale.",
         {5, 6},
         3,
         4,
         true,
         true,
         "ie ",
         "normal",
         ". Ra",
         Rect{50, 22, 48, 16}},
        {"text shorter than asked",
         "Rate normale.",
         {5, 0},
         2,
         600,
         true,
         true,
         "e ",
         "",
         "normale.",
         Rect{50, 22, 8, 16}},
        // The unit at the caret has no rectangle at the end of the text: the one before it has.
        {"caret at the end", "Rate", {4, 0}, 2000, 600, true, true, "Rate", "", "", Rect{34, 22, 8, 16}},
        {"empty field", "", {0, 0}, 2000, 600, true, true, "", "", "", field_frame},
        // Sliced from the whole text instead, the emoji cut in half by `before` shown as U+FFFD.
        {"no pieces by range", "a\U0001F600bc", {3, 0}, 1, 10, false, false, "\uFFFD", "", "bc", field_frame},
        {"caret inside an emoji", "a\U0001F600bc", {2, 1}, 1, 1, false, false, "\uFFFD", "\uFFFD", "b", field_frame},
    };
    for (const auto& c : cases) {
        ScriptedField field;
        field.text = c.text;
        field.selection = c.selection;
        field.answers_ranges = c.answers_ranges;
        auto units = static_cast<std::int64_t>(text::utf16_length(c.text));
        // Rows without a layout keep the default, which knows no rectangles, and so expect
        // field_frame.
        if (c.laid_out) field.bounds = [units](std::int64_t at, std::int64_t n) { return laid_out(at, n, units); };
        field.own_frame = field_frame;
        TestClock clock;
        auto context = ax::caret_context(field, clock, 42, c.before, c.after);
        ASSERT_TRUE(context) << c.name;
        EXPECT_EQ(context->before, c.expected_before) << c.name;
        EXPECT_EQ(context->selected, c.expected_selected) << c.name;
        EXPECT_EQ(context->after, c.expected_after) << c.name;
        EXPECT_EQ(context->rect, c.expected_rect) << c.name;
    }
}

TEST(CaretContext, AsksTheUnitBeforeTheCaretOnlyWhenThereIsOne) {
    ScriptedField empty;
    empty.text = "";
    empty.selection = TextRange{0, 0};
    TestClock clock;
    auto context = ax::caret_context(empty, clock, 42, 2000, 600);
    ASSERT_TRUE(context);
    // With the caret at 0 there is no unit before it, so the unit at the caret is the one question
    // asked; a second one would be for position -1.
    EXPECT_EQ(empty.bounds_asked, (std::vector<TextRange>{{0, 1}}));
    EXPECT_EQ(context->rect, std::nullopt) << "no frame to fall back on";

    ScriptedField flat;
    flat.text = "Rate";
    flat.selection = TextRange{2, 0};
    flat.own_frame = Rect{10, 20, 300, 0};  // A frame without height marks no place.
    context = ax::caret_context(flat, clock, 42, 2000, 600);
    ASSERT_TRUE(context);
    // The caret stands at 2, so unit 2 is asked for first and unit 1 after it got no answer.
    EXPECT_EQ(flat.bounds_asked, (std::vector<TextRange>{{2, 1}, {1, 1}}));
    EXPECT_EQ(context->rect, std::nullopt);
}

TEST(CaretContext, NeedsTheFieldsSelection) {
    ScriptedField button;
    button.own_frame = field_frame;
    TestClock clock;
    // The button has a usable frame, yet a frame alone makes no context: without a selection there
    // is no caret to read around.
    EXPECT_EQ(ax::caret_context(button, clock, 42, 2000, 600), std::nullopt);
}

TEST(Probe, KeepsWhatAFieldTellsOfItselfAndNothingOfAButton) {
    TestClock clock;
    ScriptedField field;
    field.text = "Foie \U0001F600";
    field.selection = TextRange{3, 2};
    auto probe = ax::probe(field, clock, 42);
    auto* text = std::get_if<TextProbe>(&probe);
    ASSERT_TRUE(text);
    // The caret is the start of the selection {3, 2}, not its end at 5.
    EXPECT_EQ(text->caret, 3);
    EXPECT_EQ(text->length, 7) << "the emoji counts two units";

    ScriptedField button;
    EXPECT_TRUE(std::holds_alternative<NotTextField>(ax::probe(button, clock, 42)));
}

TEST(SelectedText, KeepsTheSelectionAsReadAndCallsSpacesNothing) {
    TestClock clock;
    struct Case {
        std::string text;
        TextRange selection;
        SelectionRead expected;
    };
    // Units 4 to 12 of the first text are two spaces, the word and one more space, and all nine
    // come back untrimmed. In the second row the selection holds just the two spaces and counts as
    // nothing, like the empty one below it.
    for (const auto& c : std::vector<Case>{
             {"Foie  normal ", {4, 9}, Selected{"  normal "}},
             {"Foie  normal", {4, 2}, NothingSelected{}},
             {"Foie", {2, 0}, NothingSelected{}},
         }) {
        ScriptedField field;
        field.text = c.text;
        field.selection = c.selection;
        auto read = ax::selected_text(field, clock, 42);
        // Has to stop the test on a mismatch: std::get below would throw if the expected value
        // were of another kind than the one read.
        ASSERT_EQ(read.index(), c.expected.index()) << c.text;
        if (auto* selected = std::get_if<Selected>(&read)) {
            EXPECT_EQ(selected->text, std::get<Selected>(c.expected).text);
        }
    }
    ScriptedField unreadable;
    EXPECT_TRUE(std::holds_alternative<SelectionUnreadable>(ax::selected_text(unreadable, clock, 42)));
}

// The field as the probe saw it before the paste, and as it reads afterwards.
TextProbe probe_before(std::optional<std::int64_t> caret, std::optional<std::int64_t> length) {
    // The element is a plain placeholder, as ScriptedField answers alike for whichever element it
    // is given.
    return TextProbe{caret, length, std::make_unique<Element>()};
}

// Text found at the old caret is the stronger sign and is reported as "caret_text". The field's
// growth decides where that comparison cannot be made: no caret before the paste, no text by
// range, or pasted text that is white space or a single character.
TEST(Verify, FindsThePastedTextAtTheOldCaretOrByTheFieldsGrowth) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> caret, length;  // Before the paste.
        std::string after;
        bool answers_ranges;
        std::string pasted;
        std::string_view method;
        // Units gained since the probe: "Foie poumon" has 11 and the field had 4, so 7. It stays
        // empty when the length before the paste is unknown, even if the field can be measured
        // afterwards.
        std::optional<std::int64_t> delta;
    };
    for (const auto& c : std::vector<Case>{
             {"a word after the caret", 4, 4, "Foie poumon", true, " poumon", "caret_text", 7},
             {"paragraphs made of line breaks", 0, 0, "Foie normal.\n\nRate normale.", true,
              "Foie normal.\r\nRate normale.", "caret_text", 27},
             {"a field without ranges", 4, 4, "Foie poumon", false, " poumon", "length", 7},
             {"a field without a caret", std::nullopt, 4, "Foie poumon", true, " poumon", "length", 7},
             {"white space only", 2, 2, "ab   ", true, "   ", "length", 3},
             {"one character", 2, 2, "abx", false, "x", "length", 1},
             {"a field whose length cannot be read", 4, std::nullopt, "Foie poumon", true, " poumon", "caret_text",
              std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        ScriptedField field;
        field.text = c.after;
        field.answers_ranges = c.answers_ranges;
        auto probe = probe_before(c.caret, c.length);
        auto start = clock.now();
        // No other thread moves the clock here, so the confirmation has to come before the first
        // wait.
        auto verification = ax::verify(field, clock, probe, c.pasted, 1s);
        EXPECT_TRUE(verification.verified);
        EXPECT_EQ(verification.method, c.method);
        EXPECT_EQ(verification.length_delta, c.delta);
        EXPECT_EQ(clock.now(), start) << "a field that took the text is confirmed at the first look";
    }
}

// Nothing arrived: the field is looked at every 50 ms until the budget has passed, and the report keeps what was
// seen.
TEST(Verify, GivesUpAfterItsBudgetWithTheGrowthItSaw) {
    TestClock clock;
    ScriptedField field;
    field.text = "Foie p";
    auto probe = probe_before(4, 4);
    auto start = clock.now();
    // Written by the thread below and read after join, so it needs no lock.
    std::optional<Verification> verification;
    std::thread verifying([&] { verification = ax::verify(field, clock, probe, " poumon", 1s); });
    // Twenty wakes, from 50 ms to the full second. The last one is needed as well: the wait ends
    // when the whole budget has passed.
    for (auto wake = start + 50ms; wake <= start + 1s; wake += 50ms) {
        // The clock may move once the other thread sleeps until exactly this moment. Advancing
        // earlier would shift its next wake, and the following rounds would wait for times that
        // never come up.
        ASSERT_TRUE(clock.await_wake_at(wake));
        clock.advance(50ms);
    }
    verifying.join();
    ASSERT_TRUE(verification);
    EXPECT_FALSE(verification->verified);
    EXPECT_EQ(verification->method, "caret_text");
    // "Foie p" has 6 units against 4 before: the growth is reported although it falls short of the
    // 7 units pasted.
    EXPECT_EQ(verification->length_delta, 2);
}

}  // namespace
}  // namespace quorvel::desktop
