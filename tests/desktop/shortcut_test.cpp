/*
 * Checks that shortcut text is parsed into a set of modifier bits and one key, and that describing
 * the result writes it in one fixed order and spelling.
 */
#include "desktop/shortcuts.hpp"

#include <gtest/gtest.h>

namespace quorvel::desktop {
namespace {

TEST(ParseShortcut, ReadsModifiersInAnyOrderAndCase) {
    struct Case {
        std::string_view text;
        Shortcut expected;
    };
    for (const auto& [text, expected] : std::initializer_list<Case>{
             {"Ctrl+Alt+D", {control | alt, "d"}},
             {"alt+control+d", {control | alt, "d"}},
             {"Control+Option+R", {control | alt, "r"}},
             {"Super+F5", {super, "F5"}},
             {"Shift+space", {shift, "space"}},
             {"Ctrl++", {control, "plus"}},
             {"E", {0, "e"}},
         }) {
        EXPECT_EQ(parse_shortcut(text), expected) << text;
    }
    // Three of these name no key and one an unknown modifier. A key without modifiers is valid, so
    // failure needs the empty optional.
    for (std::string_view bad : {"", "Ctrl+", "Hyper+D", "Ctrl+Alt+"}) EXPECT_EQ(parse_shortcut(bad), std::nullopt);
}

TEST(ParseShortcut, DescribesWhatItRead) { EXPECT_EQ(describe(*parse_shortcut("alt+ctrl+D")), "Ctrl+Alt+d"); }

}  // namespace
}  // namespace quorvel::desktop
