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

    std::optional<std::vector<Node>> read_tree() override {
        calls.push_back("read_tree");
        if (closed) return std::nullopt;
        return nodes;
    }
    void watch(bool on) override { calls.push_back(on ? "watch on" : "watch off"); }
    std::vector<Json> take_gestures() override { return std::exchange(pending_gestures, {}); }
    bool take_unseen() override { return std::exchange(pending_unseen, false); }
    web_bridge::ReplayResult replay(std::span<const ehr_mapping::Target> targets,
                                    const std::map<std::string, Json>& values) override {
        for (const auto& target : targets) replayed_keys.push_back(target.key);
        replayed_values = values;
        return replay_result;
    }
    std::vector<std::string> replayed_keys;
    std::map<std::string, Json> replayed_values;
    web_bridge::ReplayResult replay_result;
    std::uint64_t now() override { return ++clock; }
};

constexpr std::size_t reason_field = 3, systolic_field = 5, diastolic_field = 6;

void answer(DesktopGuide& guide, FakeProgram& program, std::string_view word,
            std::optional<std::string> text = std::nullopt) {
    auto action = Action::parse(word, text);
    ASSERT_TRUE(action) << word;
    guide.act(program, *action);
}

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
    answer(guide, program, "name", "   ");
    EXPECT_EQ(guide.view()["name"], "Medi Office");
    EXPECT_EQ(guide.view()["step"], "cards");

    // Card 1: the reason, reached through a tab chosen twice.
    program.pending_gestures = {choose("Consultation"), choose("Consultation")};
    answer(guide, program, "next");  // Nothing is found yet: nothing happens.
    EXPECT_EQ(guide.index, 0u);
    answer(guide, program, "check");
    EXPECT_EQ(guide.view()["lastCheck"], "missing");
    program.type(reason_field, "[TEST QUORVEL – CAS FICTIF] Douleur thoracique à l'effort.");
    answer(guide, program, "check");
    EXPECT_EQ(guide.view()["found"], Json({{"split", false}, {"labels", {"Motif"}}}));
    answer(guide, program, "next");

    // Cards 2 to 5 are skipped; card 6, the blood pressure, goes into two fields.
    for (int skipped = 0; skipped < 4; ++skipped) answer(guide, program, "skip");
    EXPECT_EQ(guide.items[guide.index].key, "bp");
    program.type(systolic_field, "137");
    program.type(diastolic_field, "83");
    answer(guide, program, "check");
    EXPECT_EQ(guide.view()["found"], Json({{"split", true}, {"labels", {"Tension", "Tension"}}}));
    answer(guide, program, "next");
    while (guide.step == guide_desktop::GuideStep::cards) answer(guide, program, "skip");
    EXPECT_EQ(guide.index, guide.items.size());
    EXPECT_EQ(program.calls.back(), "watch off");

    answer(guide, program, "notes", "  Onglet Consultation d'abord.  ");
    EXPECT_EQ(guide.view()["step"], "deletion");
    answer(guide, program, "deletedElsewhere");  // Refused before two failed checks.
    answer(guide, program, "deleted");
    EXPECT_EQ(guide.view()["remaining"], 2);  // The sentence and the blood pressure are still there.
    program.closed = true;
    answer(guide, program, "deleted");
    EXPECT_EQ(guide.view()["unreadable"], true);
    EXPECT_EQ(guide.view()["deletionTries"], 2);
    program.closed = false;
    answer(guide, program, "deletedElsewhere");

    ASSERT_TRUE(guide.finished);
    const auto& mapping = *guide.finished;
    EXPECT_EQ(mapping["origin"], "app:medi office");
    EXPECT_EQ(mapping["screenKey"], "app:medi office/MainForm/consultation");
    EXPECT_EQ(mapping["name"], "Medi Office");
    EXPECT_EQ(mapping["notes"], "Onglet Consultation d'abord.");
    EXPECT_EQ(mapping["deletion"], "declared");
    EXPECT_EQ(mapping["startedAt"], 1000);
    EXPECT_EQ(mapping["finishedAt"], program.clock);
    EXPECT_FALSE(mapping.contains("deletionAfterTrial"));
    ASSERT_EQ(mapping["targets"].size(), 2u);
    const auto& reason = mapping["targets"][0];
    EXPECT_EQ(reason["key"], "reason");
    EXPECT_EQ(reason["active"], true);
    EXPECT_EQ(reason["gestures"], Json::array({choose("Consultation")}));  // Two choices of one tab are one.
    EXPECT_EQ(reason["locator"]["path"].back()["automationId"], "txtReason");
    const auto& bp = mapping["targets"][1];
    EXPECT_EQ(bp["split"], true);
    EXPECT_EQ(bp["parts"][1]["locator"]["path"].back()["automationId"], "txtDiastolic");
    EXPECT_EQ(guide.view()["step"], "done");
    EXPECT_EQ(guide.view()["targetCount"], 2);
}

TEST(DesktopGuideCards, AnUntouchedFieldGivesWayToTheOneJustFilled) {
    FakeProgram program;
    const auto* heart_rate = &guide_case::items()[6];
    program.type(reason_field, "71");  // Already on screen when the card begins.
    DesktopGuide guide({.items = {*heart_rate}, .program = "Medi", .default_name = "Medi"});
    answer(guide, program, "name", "Medi");
    program.type(diastolic_field, "Pouls 71");
    answer(guide, program, "check");
    EXPECT_EQ(guide.found->locators.front()["path"].back()["automationId"], "txtDiastolic");
    answer(guide, program, "next");
    EXPECT_EQ(guide.step, guide_desktop::GuideStep::notes);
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
    program.nodes[2].name = "[test quorvel - cas fictif]";  // The marker left in a label still counts.
    answer(guide, program, "deleted");
    EXPECT_EQ(guide.remaining, 1u);
    program.nodes[2].name = "Motif 71";  // A number of the case outside an entry field does not.
    answer(guide, program, "deleted");
    ASSERT_TRUE(guide.finished);
    EXPECT_EQ((*guide.finished)["deletion"], "verified");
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
    std::uint32_t tries = 0;
    for (const auto& tree : not_the_screen) {
        program.nodes = tree;
        answer(guide, program, "deleted");
        EXPECT_TRUE(guide.unreadable) << tree.size();
        EXPECT_EQ(guide.deletion_tries, ++tries) << tree.size();
        EXPECT_FALSE(guide.finished) << tree.size();
        EXPECT_EQ(guide.targets[0]["active"], false) << tree.size();
    }

    program.nodes = screen;
    answer(guide, program, "deleted");
    ASSERT_TRUE(guide.finished);
    EXPECT_EQ((*guide.finished)["deletion"], "verified");
    EXPECT_EQ((*guide.finished)["targets"][0]["active"], true);
}

TEST(DesktopGuideTrial, ActivatesTheTargetsThatTheTrialVerified) {
    FakeProgram program;
    DesktopGuide guide({.items = {guide_case::items().begin(), guide_case::items().end()}, .program = "Medi"});
    guide.step = guide_desktop::GuideStep::trial;
    guide.targets = {Json{{"key", "history"}, {"purpose", "Antécédents"}, {"kind", "list"}, {"row", 1}},
                     Json{{"key", "bp"}, {"purpose", "Tension"}, {"kind", "number"}, {"active", true}},
                     Json{{"purpose", "sans clé"}}};
    program.replay_result.results = {{.key = "history", .row = Json(1), .ok = true, .verified = true},
                                     {.key = "bp", .ok = true, .verified = false}};
    answer(guide, program, "trial");
    EXPECT_EQ(program.replayed_keys,
              (std::vector<std::string>{"history", "bp"}));  // The object without a key stays out.
    EXPECT_EQ(program.replayed_values["history"],
              Json::array({"[TEST QUORVEL – CAS FICTIF] Hypertension artérielle."}));
    EXPECT_EQ(program.replayed_values["bp"], "137/83");
    EXPECT_EQ(guide.targets[0]["active"], true);
    EXPECT_EQ(guide.targets[1]["active"], false);
    EXPECT_EQ(guide.targets[2]["active"], false);
    EXPECT_EQ(guide.step, guide_desktop::GuideStep::deletion2);
    answer(guide, program, "deleted");
    ASSERT_TRUE(guide.finished);
    EXPECT_EQ((*guide.finished)["deletionAfterTrial"], "verified");
    EXPECT_EQ((*guide.finished)["deletion"], nullptr);
    EXPECT_EQ((*guide.finished)["targets"][0]["active"], true);
}

TEST(DesktopGuideAnswers, OnlyTheNineWordsAreAnswers) {
    for (std::string_view word :
         {"name", "check", "next", "skip", "notes", "deleted", "deletedElsewhere", "trial", "continue"})
        EXPECT_TRUE(Action::parse(word, std::nullopt)) << word;
    for (std::string_view word : {"Check", "deleted_elsewhere", ""}) EXPECT_FALSE(Action::parse(word, "x")) << word;
}

TEST(DesktopGuideHash, TellsTextsApart) {
    // The baseline compares values by hash: a text and its extension, or an empty and a NUL text, differ.
    EXPECT_EQ(guide_desktop::hash_of("abc"), guide_desktop::hash_of("abc"));
    EXPECT_NE(guide_desktop::hash_of("abc"), guide_desktop::hash_of("abcd"));
    EXPECT_NE(guide_desktop::hash_of(""), guide_desktop::hash_of(std::string(1, '\0')));
}

}  // namespace
}  // namespace quorvel
