// Keys and locators must name the same screen and field again in a later session of the program, and must say
// so when a snapshot no longer answers one field.
#include "core/ehr/desktop_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using desktop_screen::Node;

// A snapshot built element by element; the first element added is the window.
struct Snapshot {
    // Elements refer to their parent and window by index in this list, so they may only be
    // appended; inserting or removing one would break those references.
    std::vector<Node> nodes;

    std::size_t add(Node node) {
        nodes.push_back(std::move(node));
        return nodes.size() - 1;
    }
    // A window names itself as its own window, so its index is taken before it is added.
    std::size_t window(std::string class_name = "MainForm", std::string id = "") {
        auto index = nodes.size();
        return add({.role = "window",
                    .automation_id = std::move(id),
                    .class_name = std::move(class_name),
                    .frame = {0, 0, 1000, 800},
                    .window = index});
    }
    // The default window 0 is the first element. Anything placed in a second window must pass that
    // window's index, or it counts as part of the first.
    std::size_t pane(std::size_t parent, std::string id, std::size_t window = 0) {
        return add({.parent = parent,
                    .role = "pane",
                    .automation_id = std::move(id),
                    .frame = {0, 0, 1000, 800},
                    .window = window});
    }
    std::size_t label(std::size_t parent, std::string name, desktop_screen::Frame frame, std::size_t window = 0) {
        return add({.parent = parent, .role = "text", .name = std::move(name), .frame = frame, .window = window});
    }
    std::size_t edit(std::size_t parent, desktop_screen::Frame frame, std::string id = "", std::size_t window = 0) {
        return add(
            {.parent = parent, .role = "edit", .automation_id = std::move(id), .frame = frame, .window = window});
    }
};

TEST(DesktopScreenNames, KeepOnlyWhatStaysTheSame) {
    EXPECT_EQ(desktop_screen::origin("  Medi Office  "), "app:medi office");
    struct Row {
        std::string_view text, general;
    };
    // What follows ".app." is dropped, and a GUID or a run of five digits becomes ":id". The two
    // digits of "Panel12" stay, since short numbers can belong to the name itself.
    for (auto [text, general] : {
             Row{"WindowsForms10.EDIT.app.0.141b42a_r9_ad1", "WindowsForms10.EDIT"},
             Row{"WindowsForms10.EDIT", "WindowsForms10.EDIT"},
             Row{"Panel12345", "Panel:id"},
             Row{"Panel12", "Panel12"},
             Row{"view-3F2504E0-4F89-11D3-9A0C-0305E82C3301", "view-:id"},
         })
        EXPECT_EQ(desktop_screen::generalize(text), general) << text;

    EXPECT_EQ(desktop_screen::kept_class(""), std::nullopt);
    // 64 characters is the longest class kept; one more and it is dropped, not shortened.
    EXPECT_EQ(desktop_screen::kept_class(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(desktop_screen::kept_class(std::string(65, 'a')), std::nullopt);
    // Two capitalized words look like a person's name whichever of these separators joins them,
    // and such a name must not get into a key.
    for (std::string_view person : {"Jean Dupont", "Jean,Dupont", "Jean_Dupont", "Jean-Dupont"})
        EXPECT_EQ(desktop_screen::kept_class(person), std::nullopt) << person;

    // The three digits of "txt123" are enough to refuse an identifier, while the two in
    // "txtReason12" below are accepted.
    for (const std::string& unstable :
         std::vector<std::string>{"txt123", "3f2504e0-4f89", "Marie Curie", "", std::string(65, 'a')})
        EXPECT_FALSE(desktop_screen::stable_id(unstable)) << unstable;
    EXPECT_TRUE(desktop_screen::stable_id("txtReason12"));

    // Only a short text without digits, on an element of role "text", counts as part of the
    // interface. The same "Motif" on an edit field is refused.
    EXPECT_EQ(desktop_screen::interface_name("text", "  Motif  "), "Motif");
    EXPECT_EQ(desktop_screen::interface_name("text", std::string(41, 'a')), std::nullopt);
    EXPECT_EQ(desktop_screen::interface_name("text", "Ligne 2"), std::nullopt);
    EXPECT_EQ(desktop_screen::interface_name("edit", "Motif"), std::nullopt);
}

TEST(DesktopScreenReading, FieldsAfterALabelFollowTheLinesUpToTheNextLabel) {
    Snapshot s;
    auto w = s.window();
    // Frames are left, top, right, bottom. The line is (top + bottom) / 20, here 220 / 20 = 11.
    auto label = s.label(w, "Tension", {10, 100, 80, 120});
    // Added before its left neighbour on purpose: the expected order must come from the positions,
    // not from the list.
    auto right_2 = s.edit(w, {300, 102, 380, 118});
    auto right_1 = s.edit(w, {100, 99, 180, 121});  // Tops differ a little: (top + bottom) / 20 is the same line.
    auto below = s.edit(w, {10, 130, 80, 150});
    s.label(w, "Pouls", {10, 160, 80, 180});
    // On the line of "Pouls" and to its right, so it belongs to that label and ends up outside the
    // result.
    s.edit(w, {100, 160, 180, 180});
    auto other_window = s.window("Other");
    // Stands at the height of the label "Tension", but in another window, so it must not be
    // returned.
    s.edit(other_window, {100, 100, 180, 120}, "", other_window);
    auto hidden = s.edit(w, {200, 100, 250, 120});
    s.nodes[hidden].offscreen = true;
    EXPECT_EQ(desktop_screen::fields_after(s.nodes, label, "edit"),
              (std::vector<std::size_t>{right_1, right_2, below}));
}

TEST(DesktopScreenReading, TheAnchorIsTheNearestLabelLeftOrAbove) {
    struct Row {
        desktop_screen::Frame label;
        bool found;
    };
    // A field at x 100..200, y 100..120.
    for (auto [label, found] : {Row{{20, 100, 104, 120}, true}, Row{{20, 100, 105, 120}, false},
                                Row{{100, 70, 180, 90}, true}, Row{{100, 130, 180, 150}, false}}) {
        Snapshot s;
        auto w = s.window();
        s.label(w, "Motif", label);
        auto field = s.edit(w, {100, 100, 200, 120});
        EXPECT_EQ(desktop_screen::anchor_for(s.nodes, field).has_value(), found) << label.left << "," << label.right;
    }
    Snapshot s;
    auto w = s.window();
    s.label(w, "Gauche", {40, 100, 75, 120});               // 25 px to the left: distance 25.
    auto above = s.label(w, "Dessus", {100, 80, 180, 90});  // 10 px above, same left edge: distance 20.
    auto field = s.edit(w, {100, 100, 200, 120});
    // The gap above counts double, 2 x 10 = 20, and still beats the 25 px to the left.
    EXPECT_EQ(desktop_screen::anchor_for(s.nodes, field), above);
}

TEST(DesktopScreenKey, NamesTheInnermostPaneHoldingEveryField) {
    Snapshot s;
    auto w = s.window("WindowsForms10.Window.8.app.0.2bf8098_r9_ad1");
    auto left = s.pane(w, "consultationPane");
    auto right = s.pane(w, "WindowsForms10.Window.8.app.0.2bf8098_r9_ad2");
    auto a = s.edit(left, {10, 10, 50, 20});
    auto b = s.edit(left, {10, 30, 50, 40});
    auto c = s.edit(right, {10, 30, 50, 40});
    // The list has only six elements, so 99 stands for an index that no longer exists.
    const std::vector<std::size_t> one_pane{a, b}, two_panes{a, c}, outside{99};
    // The changing end of the window class is cut off, so the key is the same in the next session.
    EXPECT_EQ(desktop_screen::screen_key("Medi", s.nodes, one_pane), "app:medi/WindowsForms10.Window/consultationPane");
    // The fields share no pane, so the innermost element holding both is the window, and its class
    // appears twice.
    EXPECT_EQ(desktop_screen::screen_key("Medi", s.nodes, two_panes),
              "app:medi/WindowsForms10.Window/WindowsForms10.Window");
    // Without a known field only the program's part is left, and no element is read.
    EXPECT_EQ(desktop_screen::screen_key("Medi", s.nodes, outside), "app:medi/");
}

// A consultation window with a pane, two labelled fields and a button.
Snapshot consultation() {
    // The tests below use fixed indices: window 0, pane 1, "Motif" 2 with its field 3, "Plan" 4
    // with its field 5. Adding an element in between would shift them.
    Snapshot s;
    auto w = s.window("MainForm", "mainWindow");
    auto pane = s.pane(w, "consultation");
    s.label(pane, "Motif", {10, 100, 80, 120});
    s.edit(pane, {100, 100, 400, 120}, "txtReason");
    s.label(pane, "Plan", {10, 200, 80, 220});
    s.edit(pane, {100, 200, 400, 220});
    return s;
}

// Field 5 has no identifier, so its step holds only role and index: 1, the second edit in the
// pane, counted from 0. The label gives a second way to it, with rank 1 for the first field after
// "Plan". Positions are left out because they change.
TEST(DesktopScreenLocator, DescribesTheFieldWithoutWhatChanges) {
    auto s = consultation();
    EXPECT_EQ(
        json::dump(desktop_screen::locator(s.nodes, 5)),
        R"({"anchor":{"label":"Plan","rank":1},"field":{"multiline":false,"readOnly":false,"role":"edit"},)"
        R"("kind":"uia","path":[{"automationId":"consultation","index":0,"role":"pane"},{"index":1,"role":"edit"}],)"
        R"("window":{"automationId":"mainWindow","class":"MainForm"}})");
}

TEST(DesktopScreenLocator, FindsTheFieldAgainOrSaysWhyNot) {
    auto s = consultation();
    auto reason = desktop_screen::locator(s.nodes, 3);
    auto plan = desktop_screen::locator(s.nodes, 5);
    EXPECT_EQ(desktop_screen::locate(s.nodes, reason), desktop_screen::Located(desktop_screen::Found{3}));
    EXPECT_EQ(desktop_screen::locate(s.nodes, plan), desktop_screen::Located(desktop_screen::Found{5}));

    // A second window holding the same identifier and role.
    auto twice = s;
    auto second = twice.window("MainForm", "mainWindow");
    twice.edit(second, {100, 100, 400, 120}, "txtReason", second);
    // Both windows answer the locator equally well, so the search must report doubt instead of
    // taking the first match.
    EXPECT_EQ(desktop_screen::locate(twice.nodes, reason), desktop_screen::Located(desktop_screen::Ambiguous{}));

    // The path still ends at the second field, but the label "Plan" now leads to another one.
    auto moved = s;
    moved.nodes[4].frame = {10, 300, 80, 320};
    // Added after the others, so it is the third edit and the path still leads to field 5, while
    // "Plan", now at 300, is followed by this one. Two ways with two answers make the result
    // ambiguous.
    moved.edit(1, {100, 310, 400, 330});
    EXPECT_EQ(desktop_screen::locate(moved.nodes, plan), desktop_screen::Located(desktop_screen::Ambiguous{}));

    Snapshot empty_screen;
    empty_screen.window("MainForm", "mainWindow");
    // The window is recognized but holds no field; Missing is kept apart from Ambiguous.
    EXPECT_EQ(desktop_screen::locate(empty_screen.nodes, plan), desktop_screen::Located(desktop_screen::Missing{}));
    EXPECT_EQ(desktop_screen::locate({}, plan), desktop_screen::Located(desktop_screen::Missing{}));
}

TEST(DesktopScreenLocator, APathStepNamesOneChild) {
    auto s = consultation();
    // Starts each path with the same step to the pane, so the cases differ only in their last
    // step.
    auto pane_then = [](json::Json last) {
        return json::Json::array({{{"role", "pane"}, {"index", 0}}, std::move(last)});
    };
    // The pane has two edits, with indices 0 and 1, so index 2 names none.
    EXPECT_EQ(desktop_screen::walk_path(s.nodes, 0, pane_then({{"role", "edit"}, {"index", 2}})), std::nullopt);
    EXPECT_EQ(desktop_screen::walk_path(s.nodes, 0, pane_then({{"role", "edit"}})), std::nullopt);  // Two edits.
    // The identifier settles the choice without an index.
    EXPECT_EQ(desktop_screen::walk_path(s.nodes, 0, pane_then({{"role", "edit"}, {"automationId", "txtReason"}})), 3u);
    // No step to take: the walk ends where it began.
    EXPECT_EQ(desktop_screen::walk_path(s.nodes, 0, json::Json::array()), 0u);
}

// Empty pieces are kept, so a separator at either end gives an empty string and each piece keeps
// its position. N separators give N + 1 pieces, and even an empty text gives one.
TEST(DesktopScreenText, SplitsAndTrimsEveryPiece) {
    EXPECT_EQ(desktop_screen::split_text("|a| b |", '|'), (std::vector<std::string>{"", "a", "b", ""}));
    EXPECT_EQ(desktop_screen::split_text("", '|'), (std::vector<std::string>{""}));
    EXPECT_EQ(desktop_screen::split_text(" a ", '|'), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace quorvel
