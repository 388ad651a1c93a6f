// The desktop guide walked as a doctor would: naming the program, placing a text and a split blood pressure,
// skipping the rest, and deleting the test data, down to the finished mapping that goes to the mapping book.
#include "core/ehr/guide_desktop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using desktop_screen::Node;
using guide_desktop::Action;
using guide_desktop::DesktopGuide;
using json::Json;

// The program in front: one window, a consultation pane with three labelled entry fields.
struct FakeProgram final : guide_desktop::ScreenReader {
    std::vector<Node> nodes;
    bool closed = false;
    std::vector<Json> pending_gestures;
    bool pending_unseen = false;
    std::vector<std::string> calls;
    std::uint64_t clock = 1000;

    // A node's parent is an index into `nodes`, so the window and the pane have to be pushed
    // before the labels and fields, which name the pane as node 1. A node inserted earlier would
    // shift the fixed indices that the tests use.
    FakeProgram() {
        nodes.push_back({.role = "window", .class_name = "MainForm", .frame = {0, 0, 900, 700}, .window = 0});
        nodes.push_back({.parent = 0, .role = "pane", .automation_id = "consultation", .frame = {0, 0, 900, 700}});
        label("Motif", 100);
        field(100, "txtReason");
        label("Tension", 200);
        field(200, "txtSystolic");
        field(200, "txtDiastolic", 400);
    }
    void label(std::string name, std::int32_t top) {
        nodes.push_back({.parent = 1, .role = "text", .name = std::move(name), .frame = {10, top, 90, top + 20}});
    }
    void field(std::int32_t top, std::string id, std::int32_t left = 100) {
        nodes.push_back({.parent = 1,
                         .role = "edit",
                         .automation_id = std::move(id),
                         .value = "",
                         .frame = {left, top, left + 250, top + 20}});
    }
    void type(std::size_t node, std::string text) { nodes[node].value = std::move(text); }

    // A closed program gives no tree at all, which is not the same as an empty tree; the deletion
    // tests feed the guide both. Otherwise the guide gets a copy, so a later edit of `nodes`
    // reaches it at its next reading.
    std::optional<std::vector<Node>> read_tree() override {
        calls.push_back("read_tree");
        if (closed) return std::nullopt;
        return nodes;
    }
    void watch(bool on) override { calls.push_back(on ? "watch on" : "watch off"); }
    // Taking the gestures empties the queue, so each is handed over once. A test that wants more
    // gestures for a later answer has to fill the queue again.
    std::vector<Json> take_gestures() override { return std::exchange(pending_gestures, {}); }
    bool take_unseen() override { return std::exchange(pending_unseen, false); }
    // Nothing is typed into the fake fields: the call records the keys in order and the values by
    // key, then returns the result that the test prepared.
    web_bridge::ReplayResult replay(std::span<const ehr_mapping::Target> targets,
                                    const std::map<std::string, Json>& values) override {
        for (const auto& target : targets) replayed_keys.push_back(target.key);
        replayed_values = values;
        return replay_result;
    }
    std::vector<std::string> replayed_keys;
    std::map<std::string, Json> replayed_values;
    web_bridge::ReplayResult replay_result;
    // The clock moves on by one before it is returned, so no two readings are equal and a stamp
    // equal to `clock` must come from the latest call.
    std::uint64_t now() override { return ++clock; }
};

// Positions in `nodes` after the constructor: window 0, pane 1, label Motif 2, reason 3, label
// Tension 4, then the two pressure fields.
constexpr std::size_t reason_field = 3, systolic_field = 5, diastolic_field = 6;

// A failed assertion leaves this helper, not the calling test: after an unknown word the guide
// stays as it was and the test runs on. An omitted text reaches the guide as nullopt, which
// differs from the empty string some tests give as notes.
void answer(DesktopGuide& guide, FakeProgram& program, std::string_view word,
            std::optional<std::string> text = std::nullopt) {
    auto action = Action::parse(word, text);
    ASSERT_TRUE(action) << word;
    guide.act(program, *action);
}

// The program name has outer spaces and capitals; the walk expects neither in the origin, which
// comes out as "app:medi office".
DesktopGuide new_guide() {
    auto items = guide_case::items();
    return DesktopGuide({.items = {items.begin(), items.end()},
                         .program = " Medi Office ",
                         .default_name = "Medi Office",
                         .app = {{"bundle", "medi"}},
                         .agent_version = "1.2.3",
                         .started_at = 1000});
}

Json choose(std::string_view tab) { return {{"type", "choose"}, {"locator", {{"tab", tab}}}}; }

TEST(DesktopGuideWalk, EndsInAMappingOfThePlacedFields) {
    FakeProgram program;
    auto guide = new_guide();
    // A name made of blanks counts as none given: the default name is taken and the guide still
    // moves on to the cards.
    answer(guide, program, "name", "   ");
    EXPECT_EQ(guide.view()["name"], "Medi Office");
    EXPECT_EQ(guide.view()["step"], "cards");

    // Card 1: the reason, reached through a tab chosen twice.
    program.pending_gestures = {choose("Consultation"), choose("Consultation")};
    answer(guide, program, "next");  // Nothing is found yet: nothing happens.
    EXPECT_EQ(guide.index, 0u);
    // The two choices were queued before a `next` without effect and before this failed check, yet
    // the finished target must carry them. A step that does not succeed may therefore not throw
    // gestures away.
    answer(guide, program, "check");
    EXPECT_EQ(guide.view()["lastCheck"], "missing");
    program.type(reason_field, "[TEST QUORVEL – CAS FICTIF] Douleur thoracique à l'effort.");
    answer(guide, program, "check");
    EXPECT_EQ(guide.view()["found"], Json({{"split", false}, {"labels", {"Motif"}}}));
    answer(guide, program, "next");

    // Cards 2 to 5 are skipped; card 6, the blood pressure, goes into two fields.
    for (int skipped = 0; skipped < 4; ++skipped) answer(guide, program, "skip");
    EXPECT_EQ(guide.items[guide.index].key, "bp");
    // No single field shows 137/83, so the check has to join two fields. Both stand beside the
    // same label, which is why Tension is listed twice, once for each half.
    program.type(systolic_field, "137");
    program.type(diastolic_field, "83");
    answer(guide, program, "check");
    EXPECT_EQ(guide.view()["found"], Json({{"split", true}, {"labels", {"Tension", "Tension"}}}));
    answer(guide, program, "next");
    while (guide.step == guide_desktop::GuideStep::cards) answer(guide, program, "skip");
    // After the last card the index is one past the end, so `items[index]` may be read during the
    // cards step but not after it. The watch ends there too, with no further reading of the tree
    // behind it.
    EXPECT_EQ(guide.index, guide.items.size());
    EXPECT_EQ(program.calls.back(), "watch off");

    answer(guide, program, "notes", "  Onglet Consultation d'abord.  ");
    EXPECT_EQ(guide.view()["step"], "deletion");
    answer(guide, program, "deletedElsewhere");  // Refused before two failed checks.
    answer(guide, program, "deleted");
    // Three fields still hold test data, but the count goes by item, not by field: 137 and 83
    // together are one.
    EXPECT_EQ(guide.view()["remaining"], 2);  // The sentence and the blood pressure are still there.
    // A reading that fails still counts as a try. With the earlier check that makes two, and so
    // `deletedElsewhere` is accepted below although it was refused before; the refused answer
    // itself added no try.
    program.closed = true;
    answer(guide, program, "deleted");
    EXPECT_EQ(guide.view()["unreadable"], true);
    EXPECT_EQ(guide.view()["deletionTries"], 2);
    program.closed = false;
    answer(guide, program, "deletedElsewhere");

    ASSERT_TRUE(guide.finished);
    const auto& mapping = *guide.finished;
    EXPECT_EQ(mapping["origin"], "app:medi office");
    // The key is built from the origin, the class name of the window and the automation id of the
    // pane, so a change to any of these in the fake program changes it.
    EXPECT_EQ(mapping["screenKey"], "app:medi office/MainForm/consultation");
    EXPECT_EQ(mapping["name"], "Medi Office");
    EXPECT_EQ(mapping["notes"], "Onglet Consultation d'abord.");
    // The fields were never emptied in this walk. The mapping rests on the doctor's word and says
    // "declared", where a check that finds nothing left says "verified".
    EXPECT_EQ(mapping["deletion"], "declared");
    EXPECT_EQ(mapping["startedAt"], 1000);
    EXPECT_EQ(mapping["finishedAt"], program.clock);
    // No trial took place, so the key is absent; the trial test below shows it present.
    EXPECT_FALSE(mapping.contains("deletionAfterTrial"));
    ASSERT_EQ(mapping["targets"].size(), 2u);
    const auto& reason = mapping["targets"][0];
    EXPECT_EQ(reason["key"], "reason");
    // A declared deletion is enough to make a target active; it need not have been verified.
    EXPECT_EQ(reason["active"], true);
    EXPECT_EQ(reason["gestures"], Json::array({choose("Consultation")}));  // Two choices of one tab are one.
    EXPECT_EQ(reason["locator"]["path"].back()["automationId"], "txtReason");
    const auto& bp = mapping["targets"][1];
    EXPECT_EQ(bp["split"], true);
    // A split target has one locator per part, in the order of the halves: part 0 is where 137 was
    // found, part 1 where 83 was.
    EXPECT_EQ(bp["parts"][1]["locator"]["path"].back()["automationId"], "txtDiastolic");
    EXPECT_EQ(guide.view()["step"], "done");
    EXPECT_EQ(guide.view()["targetCount"], 2);
}

TEST(DesktopGuideCards, AnUntouchedFieldGivesWayToTheOneJustFilled) {
    FakeProgram program;
    const auto* heart_rate = &guide_case::items()[6];
    // Filled before the name is answered, so this 71 belongs to the state the card starts from. It
    // also comes first in the tree, and a search that took the first match would settle on it.
    program.type(reason_field, "71");  // Already on screen when the card begins.
    DesktopGuide guide({.items = {*heart_rate}, .program = "Medi", .default_name = "Medi"});
    answer(guide, program, "name", "Medi");
    // Both fields now contain the number 71 as a whole token. What decides is that this one
    // changed after the card began.
    program.type(diastolic_field, "Pouls 71");
    answer(guide, program, "check");
    EXPECT_EQ(guide.found->locators.front()["path"].back()["automationId"], "txtDiastolic");
    answer(guide, program, "next");
    EXPECT_EQ(guide.step, guide_desktop::GuideStep::notes);
}

// A number in a one-line entry is the field for it; a text area that the doctor also touched merely mentions it.
TEST(DesktopGuideCards, ANumberPrefersTheChangedOneLineEntry) {
    FakeProgram program;
    program.nodes[reason_field].multiline = true;
    DesktopGuide guide({.items = {guide_case::items()[6]}, .program = "Medi", .default_name = "Medi"});
    answer(guide, program, "name", "Medi");
    // Both entries are filled after the card began, so having changed does not separate them, and
    // the text area comes first in the tree. The one-line entry must win for its shape.
    program.type(reason_field, "Pouls 71");
    program.type(systolic_field, "71");
    answer(guide, program, "check");
    ASSERT_TRUE(guide.found);
    EXPECT_EQ(guide.found->locators.front()["path"].back()["automationId"], "txtSystolic");
}

// The gestures that the doctor makes after a check open the next card, except after a code, whose confirming
// key belongs to its own target; a skipped card takes its gestures with it.
TEST(DesktopGuideCards, EachTargetKeepsTheGesturesThatLedToItsField) {
    FakeProgram program;
    auto items = guide_case::items();
    auto code = items[0];
    // The key alone makes this item a code; its text stays that of the reason, so both cards find
    // the same field.
    code.key = "dentalCodes";
    DesktopGuide guide({.items = {code, items[0], items[2], items[4], items[3]}, .program = "Medi"});
    Json enter = {{"type", "key"}, {"key", "Enter"}};
    answer(guide, program, "name", "Medi");

    // In each card, gestures queued before `check` led to the field, while those queued before
    // `next` came after it was found. For the code, A therefore becomes a gesture and Enter goes
    // under `after`.
    program.type(reason_field, std::string(items[0].text));
    program.pending_gestures = {choose("A")};
    answer(guide, program, "check");
    program.pending_gestures = {enter};
    answer(guide, program, "next");

    program.pending_gestures = {choose("B")};  // The reason's field already holds its text from the code's card.
    answer(guide, program, "check");
    // The reason is no code, so C is not kept under its `after`. It opens the history card and
    // stands there before D, in the order the gestures were made.
    program.pending_gestures = {choose("C")};
    answer(guide, program, "next");

    program.type(systolic_field, std::string(items[2].text));
    program.pending_gestures = {choose("D")};
    answer(guide, program, "check");
    // E would open the next card just as C did, but that card is skipped, and E is dropped
    // together with F.
    program.pending_gestures = {choose("E")};
    answer(guide, program, "next");

    program.pending_gestures = {choose("F")};
    answer(guide, program, "skip");

    program.type(diastolic_field, std::string(items[3].text));
    answer(guide, program, "check");
    answer(guide, program, "next");
    ASSERT_EQ(guide.step, guide_desktop::GuideStep::notes);

    struct Expected {
        std::string key;
        Json gestures;
        Json after;
    };
    // A null `after` stands for a target without that key; the comparison below turns an absent
    // key into null first.
    const std::vector<Expected> expected{
        {"dentalCodes", Json::array({choose("A")}), Json::array({enter})},
        {"reason", Json::array({choose("B")}), nullptr},
        {"history", Json::array({choose("C"), choose("D")}), nullptr},
        {"medications", Json::array(), nullptr},  // E and F went with the skipped card.
    };
    // The loop indexes the targets by the expected list, so a wrong count has to end the test
    // here.
    ASSERT_EQ(guide.targets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& target = guide.targets[i];
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(target["key"], expected[i].key);
        EXPECT_EQ(target["gestures"], expected[i].gestures);
        EXPECT_EQ(target.contains("after") ? target["after"] : Json(nullptr), expected[i].after);
    }
}

// An item placed again replaces its target; the key and the row together name it.
TEST(DesktopGuideCards, PlacingAnItemAgainReplacesItsTarget) {
    FakeProgram program;
    auto items = guide_case::items();
    auto history = items[2];
    // Same key and same text as `history`, but without a row: it must become a target of its own
    // and not replace the one with row 1.
    auto history_without_row = history;
    history_without_row.row.reset();
    DesktopGuide guide({.items = {history, history, history_without_row, items[3]}, .program = "Medi"});
    answer(guide, program, "name", "Medi");
    // The pairs follow the order of the guide's cards. By the third one the history text stands in
    // three fields, and the one just filled is the match; the fourth overwrites the reason field
    // with the medication text.
    for (auto [field, item] : {std::pair{reason_field, history}, std::pair{systolic_field, history},
                               std::pair{diastolic_field, history_without_row}, std::pair{reason_field, items[3]}}) {
        program.type(field, std::string(item.text));
        answer(guide, program, "check");
        answer(guide, program, "next");
    }
    struct Expected {
        std::string key;
        Json row;
        std::string field;
    };
    // Four placements leave three targets. The first history moved from txtReason to txtSystolic,
    // and medications shares row 1 with it without replacing it, because the keys differ.
    const std::vector<Expected> expected{
        {"history", 1, "txtSystolic"},
        {"history", nullptr, "txtDiastolic"},
        {"medications", 1, "txtReason"},
    };
    ASSERT_EQ(guide.targets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& target = guide.targets[i];
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(target["key"], expected[i].key);
        EXPECT_EQ(target.contains("row") ? target["row"] : Json(nullptr), expected[i].row);
        EXPECT_EQ(target["locator"]["path"].back()["automationId"], expected[i].field);
    }
}

TEST(DesktopGuideCards, AGestureTheReaderMissedKeepsTheTargetOutOfInsertion) {
    FakeProgram program;
    DesktopGuide guide({.items = {guide_case::items()[0]}, .program = "Medi", .default_name = "Medi"});
    answer(guide, program, "name", "Medi");
    program.type(reason_field, "[TEST QUORVEL – CAS FICTIF] Douleur thoracique à l'effort.");
    program.pending_unseen = true;
    answer(guide, program, "check");
    answer(guide, program, "next");
    answer(guide, program, "notes", "");
    program.type(reason_field, "");
    // The marker is written here in small letters and with a plain hyphen, where the case has
    // capitals and a dash. It still has to be recognised.
    program.nodes[2].name = "[test quorvel - cas fictif]";  // The marker left in a label still counts.
    answer(guide, program, "deleted");
    EXPECT_EQ(guide.remaining, 1u);
    program.nodes[2].name = "Motif 71";  // A number of the case outside an entry field does not.
    answer(guide, program, "deleted");
    ASSERT_TRUE(guide.finished);
    EXPECT_EQ((*guide.finished)["deletion"], "verified");
    // The deletion is verified, which would otherwise activate the target, but the missed gesture
    // outweighs it.
    EXPECT_EQ((*guide.finished)["targets"][0]["unseenGesture"], true);
    EXPECT_EQ((*guide.finished)["targets"][0]["active"], false);
    // Done is final.
    answer(guide, program, "name", "Autre");
    EXPECT_EQ(guide.name, "Medi");
}

TEST(DesktopGuideDeletion, ATreeWithoutTheProgramsFieldsIsUnreadableNotEmpty) {
    FakeProgram program;
    DesktopGuide guide({.items = {guide_case::items()[0]}, .program = "Medi", .default_name = "Medi"});
    answer(guide, program, "name", "Medi");
    program.type(reason_field, "[TEST QUORVEL – CAS FICTIF] Douleur thoracique à l'effort.");
    answer(guide, program, "check");
    answer(guide, program, "next");
    answer(guide, program, "notes", "");
    // The field is emptied before the copy is taken, so the copied screen would pass the check.
    // The trees below are thus refused for lacking the program's field, not for test data left in
    // them.
    program.type(reason_field, "");
    auto screen = program.nodes;

    Node main_window = screen[0];
    Node dialog{.role = "window", .class_name = "Confirm", .frame = {300, 300, 600, 400}, .window = 0};
    Node dialog_field{
        .parent = 0, .role = "edit", .automation_id = "txtSearch", .value = "", .frame = {310, 310, 590, 330}};
    const std::vector<std::vector<Node>> not_the_screen{
        {},                      // The reader saw nothing.
        {main_window},           // Only the window, as when the program does not answer its children.
        {dialog, dialog_field},  // Another window in front, with a field of its own.
    };
    // Raised by one per tree in the loop, since an unreadable screen counts as a try. The tree
    // sizes 0, 1 and 2 tell in a failure message which one it was.
    std::uint32_t tries = 0;
    for (const auto& tree : not_the_screen) {
        program.nodes = tree;
        answer(guide, program, "deleted");
        EXPECT_TRUE(guide.unreadable) << tree.size();
        EXPECT_EQ(guide.deletion_tries, ++tries) << tree.size();
        EXPECT_FALSE(guide.finished) << tree.size();
        // Until the guide is finished a placed target stays inactive.
        EXPECT_EQ(guide.targets[0]["active"], false) << tree.size();
    }

    // Earlier unreadable tries do no lasting harm: once the field is back and empty, the same
    // answer ends the guide as verified.
    program.nodes = screen;
    answer(guide, program, "deleted");
    ASSERT_TRUE(guide.finished);
    EXPECT_EQ((*guide.finished)["deletion"], "verified");
    EXPECT_EQ((*guide.finished)["targets"][0]["active"], true);
}

// What still counts as test data at the deletion check: any text of the case in an entry field, a sentence of it
// anywhere on screen, but no number outside an entry field and nothing in a window's title.
TEST(DesktopGuideDeletion, CountsWhatTheProgramStillShowsOfTheCase) {
    constexpr std::size_t window = 0, reason_label = 2;
    const auto items = guide_case::items();
    const std::string sentence(items[0].text);
    struct Case {
        std::string_view where;
        std::size_t node;
        bool in_name;
        std::string text;
        std::size_t remaining;
    };
    for (const auto& [where, node, in_name, text, remaining] : {
             Case{"sentence in a label", reason_label, true, sentence, 1},
             Case{"number in a label", reason_label, true, "Pouls 71", 0},
             Case{"number in an entry", systolic_field, false, "71", 1},
             Case{"sentence in a window title", window, true, sentence, 0},
             Case{"marker in a window title", window, true, std::string(guide_case::marker), 0},
         }) {
        SCOPED_TRACE(where);
        FakeProgram program;
        // The heart rate is skipped below, yet 71 in an entry counts as remaining. The check
        // therefore looks beyond the items that were placed.
        DesktopGuide guide({.items = {items[0], items[6]}, .program = "Medi"});
        answer(guide, program, "name", "Medi");
        program.type(reason_field, sentence);
        answer(guide, program, "check");
        answer(guide, program, "next");
        answer(guide, program, "skip");
        answer(guide, program, "notes", "");
        // The placed sentence is removed first, so that the planted text is what gets counted. For
        // a value, `emplace` starts from a fresh string, whatever the node held before.
        program.type(reason_field, "");
        (in_name ? program.nodes[node].name : program.nodes[node].value.emplace()) = text;
        answer(guide, program, "deleted");
        EXPECT_EQ(guide.remaining, remaining);
        EXPECT_EQ(guide.finished.has_value(), remaining == 0);
    }
}

TEST(DesktopGuideTrial, ActivatesTheTargetsThatTheTrialVerified) {
    FakeProgram program;
    DesktopGuide guide({.items = {guide_case::items().begin(), guide_case::items().end()}, .program = "Medi"});
    // The walk up to the trial is bypassed: the step and the targets are set by hand, so no field
    // was located and the replay result is the prepared one.
    guide.step = guide_desktop::GuideStep::trial;
    guide.targets = {Json{{"key", "history"}, {"purpose", "Antécédents"}, {"kind", "list"}, {"row", 1}},
                     Json{{"key", "bp"}, {"purpose", "Tension"}, {"kind", "number"}, {"active", true}},
                     Json{{"purpose", "sans clé"}}};
    // The results name their target by key and, where there is one, by row. The second was carried
    // out but not verified, which is not enough.
    program.replay_result.results = {{.key = "history", .row = Json(1), .ok = true, .verified = true},
                                     {.key = "bp", .ok = true, .verified = false}};
    answer(guide, program, "trial");
    EXPECT_EQ(program.replayed_keys,
              (std::vector<std::string>{"history", "bp"}));  // The object without a key stays out.
    // The value's shape follows the target's kind: a list gets an array of texts, a number a plain
    // string. A pressure is sent whole as 137/83.
    EXPECT_EQ(program.replayed_values["history"],
              Json::array({"[TEST QUORVEL – CAS FICTIF] Hypertension artérielle."}));
    EXPECT_EQ(program.replayed_values["bp"], "137/83");
    EXPECT_EQ(guide.targets[0]["active"], true);
    // This target was active before the trial, so a trial without verification takes that away
    // again.
    EXPECT_EQ(guide.targets[1]["active"], false);
    EXPECT_EQ(guide.targets[2]["active"], false);
    EXPECT_EQ(guide.step, guide_desktop::GuideStep::deletion2);
    answer(guide, program, "deleted");
    ASSERT_TRUE(guide.finished);
    EXPECT_EQ((*guide.finished)["deletionAfterTrial"], "verified");
    // The first deletion step was never passed, so its outcome is null; the check after the trial
    // reports under its own key and leaves the active target as the trial set it.
    EXPECT_EQ((*guide.finished)["deletion"], nullptr);
    EXPECT_EQ((*guide.finished)["targets"][0]["active"], true);
}

TEST(DesktopGuideAnswers, OnlyTheNineWordsAreAnswers) {
    // Parsing does not ask for a text, not even for `name` or `notes`.
    for (std::string_view word :
         {"name", "check", "next", "skip", "notes", "deleted", "deletedElsewhere", "trial", "continue"})
        EXPECT_TRUE(Action::parse(word, std::nullopt)) << word;
    // The match is exact in case and spelling, and a text given along does not rescue an unknown
    // word.
    for (std::string_view word : {"Check", "deleted_elsewhere", ""}) EXPECT_FALSE(Action::parse(word, "x")) << word;
}

TEST(DesktopGuideHash, TellsTextsApart) {
    // The baseline compares values by hash: a text and its extension, or an empty and a NUL text, differ.
    EXPECT_EQ(guide_desktop::hash_of("abc"), guide_desktop::hash_of("abc"));
    EXPECT_NE(guide_desktop::hash_of("abc"), guide_desktop::hash_of("abcd"));
    // The NUL text is built with an explicit length, because a string made from the literal "\0"
    // would end at once and be empty.
    EXPECT_NE(guide_desktop::hash_of(""), guide_desktop::hash_of(std::string(1, '\0')));
}

}  // namespace
}  // namespace quorvel
