/*
 * Checks the grants that decide which operation a page may call, given its window label and its
 * origin. The tests sweep the six known windows, or the whole grant list where a refusal must hold
 * for each operation.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvel::permissions {
namespace {

constexpr std::array<std::string_view, 6> windows{"guide", "live", "login", "setup", "tour", "widget"};

TEST(PagePermissions, HoldsOneGrantForEachOf94Operations) {
    std::set<std::string_view> names;
    // The set drops repeated names, so equal counts for it and the list prove that no operation
    // has two grants.
    for (const auto& grant : grants()) names.insert(grant.operation);
    EXPECT_EQ(grants().size(), 94u);
    EXPECT_EQ(names.size(), 94u);
}

TEST(PagePermissions, OnlyTheGuideClosesItsWindow) {
    // Comparing with a bool tests both sides: true for the guide, false for the five others.
    for (auto window : windows) EXPECT_EQ(allowed("window|close", window, Origin::embedded), window == "guide");
}

TEST(PagePermissions, EveryWindowListensAndDrags) {
    for (auto window : windows) {
        EXPECT_TRUE(allowed("event|listen", window, Origin::embedded)) << window;
        EXPECT_TRUE(allowed("window|start_dragging", window, Origin::embedded)) << window;
        EXPECT_TRUE(allowed("window|outer_size", window, Origin::embedded)) << window;
    }
}

TEST(PagePermissions, RefusesPluginsGeometryRemotePagesAndUnknownWindows) {
    // The last two names, an empty one and one with a trailing space, show that a name must match
    // exactly.
    for (std::string_view operation :
         {"dialog|open", "updater|check", "global-shortcut|register", "log|log", "autostart|enable",
          "deep-link|get_current", "window|set_size", "window|set_position", "window|hide", "window|show",
          "window|set_always_on_top", "", "window|start_dragging "})
        for (auto window : windows) EXPECT_FALSE(allowed(operation, window, Origin::embedded)) << operation;
    // Real operations are used here, so a refusal comes from the origin or the label, not from an
    // unknown name.
    for (const auto& grant : grants()) {
        EXPECT_FALSE(allowed(grant.operation, "widget", Origin::remote)) << grant.operation;
        EXPECT_FALSE(allowed(grant.operation, "other", Origin::embedded)) << grant.operation;
    }
}

}  // namespace
}  // namespace quorvel::permissions
