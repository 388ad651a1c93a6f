#pragma once
// The application context: the read-only record, fixed when the agent is built, that the window shell starts
// with. It names the product, the windows the shell knows from the start, the plug-in settings and the pages.
#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/pages.hpp"
#include "shell/shell.hpp"

#include <span>
#include <string>
#include <vector>

namespace quorvel::context {

struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool operator==(const Version&) const = default;
};
// "MAJOR.MINOR.PATCH", each a decimal number without a leading zero; none otherwise.
std::optional<Version> parse_version(std::string_view text);

struct Identity {
    std::string product_name;  // Also the name of the login item.
    std::string version;
    Version parsed_version;
    std::string bundle_identifier;
    std::string description;
};

struct WindowDefinition {
    shell::WindowSpec spec;
    bool create_at_start = false;
    bool accept_first_mouse = false;  // A click on the inactive window also reaches the page.
};

struct AppContext {
    Identity identity;
    std::vector<WindowDefinition> windows;  // "widget", "live", "guide", in this order.
    json::Json plugin_settings;             // By plug-in name: "deep-link" and "updater".
    std::span<const pages::PageAsset> pages;
};

// Builds the context over a page table. Fails only on a build fault (a version that does not parse).
Result<AppContext, std::string> build(std::span<const pages::PageAsset> pages);

// The settings object of one plug-in; null when it has none.
const json::Json& plugin_settings(const AppContext& context, std::string_view plugin);

// The URL scheme that the system hands to the agent, as the deep-link plug-in declares it.
inline constexpr std::string_view deep_link_scheme = "quorvel-agent";

}  // namespace quorvel::context
