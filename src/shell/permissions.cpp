/*
 * Decides from one constant table whether a page may run a built-in operation. Each entry pairs an
 * operation name with a view of one of two window lists, and allowed looks up the operation, then
 * the origin, then the window; failing any of the three refuses. Nothing changes at run time, so
 * both functions can be called from any thread without a lock.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace quorvel::permissions {

namespace {

// The windows that hold grants: the three of the application context and the three made at run time.
constexpr std::array<std::string_view, 6> every_window{"guide", "live", "login", "setup", "tour", "widget"};
// Closing its own window is the guide page's "Fermer" alone.
constexpr std::array<std::string_view, 1> guide_only{"guide"};

// The grant only views the window list, which therefore has to outlive it: every_window has static
// storage, while a list local to this function would leave the table pointing at dead memory. The
// operation name is a view as well, and the table passes string literals, which last as long as
// the program.
constexpr Grant all(std::string_view operation) { return {operation, every_window}; }

// Reading state, events, images, menus, paths, resources and the tray icon, plus dragging a window: what the
// shell's default sets allow. Nothing here changes a window's geometry or visibility: that is the core's.
constexpr std::array<Grant, 94> table{{
    all("app|name"),
    all("app|version"),
    all("app|identifier"),
    all("app|bundle_type"),
    all("app|shell_version"),
    all("app|supports_multiple_windows"),
    all("app|register_listener"),
    all("app|remove_listener"),

    all("event|listen"),
    all("event|unlisten"),
    all("event|emit"),
    all("event|emit_to"),

    all("image|new"),
    all("image|from_bytes"),
    all("image|from_path"),
    all("image|rgba"),
    all("image|size"),

    all("menu|new"),
    all("menu|create_default"),
    all("menu|append"),
    all("menu|prepend"),
    all("menu|insert"),
    all("menu|remove"),
    all("menu|remove_at"),
    all("menu|items"),
    all("menu|get"),
    all("menu|text"),
    all("menu|set_text"),
    all("menu|is_enabled"),
    all("menu|set_enabled"),
    all("menu|is_checked"),
    all("menu|set_checked"),
    all("menu|set_accelerator"),
    all("menu|set_icon"),
    all("menu|popup"),
    all("menu|set_as_app_menu"),
    all("menu|set_as_window_menu"),
    all("menu|set_as_help_menu"),
    all("menu|set_as_windows_menu"),

    all("path|resolve_directory"),
    all("path|resolve"),
    all("path|normalize"),
    all("path|join"),
    all("path|dirname"),
    all("path|basename"),
    all("path|extname"),
    all("path|is_absolute"),

    all("resources|close"),

    all("tray|new"),
    all("tray|get_by_id"),
    all("tray|remove_by_id"),
    all("tray|set_icon"),
    all("tray|set_icon_with_as_template"),
    all("tray|set_icon_as_template"),
    all("tray|set_menu"),
    all("tray|set_show_menu_on_left_click"),
    all("tray|set_temp_dir_path"),
    all("tray|set_title"),
    all("tray|set_tooltip"),
    all("tray|set_visible"),

    all("webview|get_all_webviews"),
    all("webview|webview_position"),
    all("webview|webview_size"),
    all("webview|toggle_devtools"),

    all("window|get_all_windows"),
    all("window|title"),
    all("window|theme"),
    all("window|activity_name"),
    all("window|scene_identifier"),
    all("window|inner_position"),
    all("window|outer_position"),
    all("window|inner_size"),
    all("window|outer_size"),
    all("window|scale_factor"),
    all("window|current_monitor"),
    all("window|primary_monitor"),
    all("window|available_monitors"),
    all("window|monitor_from_point"),
    all("window|cursor_position"),
    all("window|is_always_on_top"),
    all("window|is_closable"),
    all("window|is_decorated"),
    all("window|is_enabled"),
    all("window|is_focused"),
    all("window|is_fullscreen"),
    all("window|is_maximizable"),
    all("window|is_maximized"),
    all("window|is_minimizable"),
    all("window|is_minimized"),
    all("window|is_resizable"),
    all("window|is_visible"),
    all("window|toggle_maximize"),
    all("window|start_dragging"),
    Grant{"window|close", guide_only},
}};

}  // namespace

// The span points into the constant table, so callers may keep it. The array's size is written out
// by hand: an entry too many does not compile, but one too few leaves an empty grant at the end,
// with no name and no windows, so the count has to follow every addition or removal.
std::span<const Grant> grants() { return table; }

// For example, "window|close" from "guide" on an embedded page is allowed; the same call from
// "live" is refused by the window list, and from a remote page by the origin, whatever the window.
bool allowed(std::string_view operation, std::string_view window, Origin origin) {
    // The first entry with the name decides. A second grant for the same operation would never be
    // reached, so to admit another window, widen the list of the existing entry.
    auto grant = std::find_if(table.begin(), table.end(), [&](const Grant& g) { return g.operation == operation; });
    // This has to come before the next line, which dereferences the entry found.
    if (grant == table.end() || origin != Origin::embedded) return false;
    // Labels are compared whole and with case, so a window whose label is not listed, or is empty,
    // gets nothing.
    return std::find(grant->windows.begin(), grant->windows.end(), window) != grant->windows.end();
}

}  // namespace quorvel::permissions
