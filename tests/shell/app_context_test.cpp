/*
 * Checks what build({}) yields: the window definitions, the identity, and the plugin settings as
 * plugin_settings reads them back. Each of these tests builds its own context, so none depends on
 * another having run. parse_version is tested apart from them, on plain strings.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

namespace quorvel::context {
namespace {

TEST(AppContext, DefinesTheThreeWindowsOfTheStart) {
    auto context = build({});
    ASSERT_TRUE(context);
    // Asserted, not just expected, because the indexing below would read out of range on a shorter
    // list.
    ASSERT_EQ(context->windows.size(), 3u);
    const auto& widget = context->windows[0];
    EXPECT_EQ(widget.spec.label, "widget");
    EXPECT_EQ(widget.spec.page, "index.html");
    EXPECT_TRUE(widget.create_at_start && widget.accept_first_mouse);
    EXPECT_FALSE(widget.spec.visible || widget.spec.decorations || widget.spec.resizable);
    EXPECT_TRUE(widget.spec.transparent && widget.spec.always_on_top);
    EXPECT_EQ(context->windows[1].spec.label, "live");
    const auto& guide = context->windows[2];
    // The guide is marked visible below, yet it is not created at the start: the two settings are
    // independent.
    EXPECT_FALSE(guide.create_at_start);
    EXPECT_EQ(guide.spec.title, "Configurer Quorvel");
    EXPECT_EQ(guide.spec.size, (shell::Size{440, 720}));
    EXPECT_EQ(guide.spec.min_size, (shell::Size{360, 480}));
    EXPECT_TRUE(guide.spec.visible && guide.spec.decorations && guide.spec.resizable && !guide.spec.takes_focus);
}

TEST(AppContext, NamesTheProductAndTheVersionThatUpdatesCompareWith) {
    auto context = build({});
    ASSERT_TRUE(context);
    EXPECT_EQ(context->identity.product_name, "Quorvel Agent");
    EXPECT_EQ(context->identity.version, "0.1.55");
    // The parsed form must agree with the text. Compared as text, 0.1.9 would sort after 0.1.55,
    // which three numbers avoid.
    EXPECT_EQ(context->identity.parsed_version, (Version{0, 1, 55}));
}

TEST(AppContext, CarriesThePluginSettings) {
    auto context = build({});
    ASSERT_TRUE(context);
    EXPECT_EQ(plugin_settings(*context, "deep-link"), (json::Json{{"desktop", {{"schemes", {"quorvel-agent"}}}}}));
    EXPECT_EQ(plugin_settings(*context, "updater")["windows"]["installMode"], "passive");
    const auto& endpoints = plugin_settings(*context, "updater")["endpoints"];
    ASSERT_TRUE(endpoints.is_array() && endpoints.size() == 1) << endpoints.dump();
    auto endpoint = endpoints[0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://") && endpoint.ends_with("/agent/latest.json")) << endpoint;
    // A plugin without settings reads as JSON null, not as an error.
    EXPECT_TRUE(plugin_settings(*context, "dialog").is_null());
}

TEST(Version, ParsesThreeDecimalParts) {
    EXPECT_EQ(parse_version("0.1.34"), (Version{0, 1, 34}));
    // The refused forms are, in order: empty, too few parts, too many, a leading zero, a letter, a
    // sign and an empty part.
    for (std::string_view bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.x.3", "1.2.-3", "1..3"})
        EXPECT_EQ(parse_version(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quorvel::context
