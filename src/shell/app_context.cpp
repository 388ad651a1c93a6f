/*
 * Builds the agent's fixed start-up record from the build settings and a page table, and looks up
 * plug-in settings in it. build parses the version first, since that is the one step with a
 * failure to report, then puts the identity, the window list and the plug-in table together. The
 * context refers to the page table without copying it, so the table must outlive it.
 */
#include "shell/app_context.hpp"

#include "build_settings.hpp"

#include <charconv>

namespace quorvel::context {

namespace {

using shell::Size;
using shell::WindowSpec;

// Refuses an empty part, "07" and, because the whole text must be consumed, "3a"; "0" alone
// passes. A number too large for int is refused as well.
std::optional<int> version_part(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A floating, frameless, transparent panel that the core sizes and places.
WindowSpec panel_spec(std::string label, std::string page, Size size) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.page = std::move(page);
    spec.size = size;
    spec.visible = false;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.resizable = false;
    return spec;
}

std::vector<WindowDefinition> window_definitions() {
    WindowSpec guide;
    guide.label = "guide";
    guide.page = "guide.html";
    guide.title = "Configurer Quorvel";
    guide.size = {440, 720};
    guide.min_size = Size{360, 480};
    guide.always_on_top = true;
    // The flags are create_at_start and accept_first_mouse, in that order.
    return {
        {panel_spec("widget", "index.html", {60, 60}), true, true},
        {panel_spec("live", "live.html", {420, 90}), true, false},
        {guide, false, false},
    };
}

json::Json plugin_table() {
    return {
        {"deep-link", {{"desktop", {{"schemes", {std::string(deep_link_scheme)}}}}}},
        {"updater",
         {{"endpoints", {std::string(build::update_endpoint)}},
          {"pubkey", std::string(build::update_public_key)},
          {"windows", {{"installMode", "passive"}}}}},
    };
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    auto first = text.find('.');
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = version_part(text.substr(0, first));
    auto minor = version_part(text.substr(first + 1, second - first - 1));
    auto patch = version_part(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    return Version{*major, *minor, *patch};
}

Result<AppContext, std::string> build(std::span<const pages::PageAsset> pages) {
    auto version = parse_version(build::version);
    if (!version) return fail(std::string("the version ") + std::string(build::version) + " does not parse");
    Identity identity{"Quorvel Agent", std::string(build::version), *version, "example.quorvel.agent",
                      "Quorvel Agent's desktop agent: the shell of its dictation widget and shortcuts."};
    return AppContext{std::move(identity), window_definitions(), plugin_table(), pages};
}

const json::Json& plugin_settings(const AppContext& context, std::string_view plugin) {
    // A static null lets a missing plug-in be answered by reference too. A found entry lies inside
    // context, so the reference holds no longer than context does.
    static const json::Json none;
    auto found = context.plugin_settings.find(plugin);
    return found == context.plugin_settings.end() ? none : *found;
}

}  // namespace quorvel::context
