// The application and Insert menus as native popup menus: the shell draws the rows, and the chosen id comes
// back to the one dispatch.
#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/menus/menus.hpp"
#include "app/widget/widget.hpp"
#include "app/wiring/command_table.hpp"
#include "base/log.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel::menus {

namespace {

using Kind = shell::MenuItem::Kind;

shell::MenuItem row(const Entry& entry) {
    return std::visit(
        [](const auto& e) -> shell::MenuItem {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Item>) return {.id = e.id, .label = e.label, .enabled = e.enabled};
            if constexpr (std::is_same_v<E, Check>)
                return {
                    .kind = Kind::checkable, .id = e.id, .label = e.label, .enabled = e.enabled, .checked = e.checked};
            if constexpr (std::is_same_v<E, Separator>) return {.kind = Kind::separator};
            if constexpr (std::is_same_v<E, Submenu>) {
                shell::MenuItem sub{.kind = Kind::submenu, .id = e.id, .label = e.label};
                for (const auto& item : e.items) sub.children.push_back(row(item));
                return sub;
            }
        },
        entry);
}

// A native menu appears over whatever is in front; nothing in this build holds the agent's own windows behind
// another one of its windows, so there is nothing to bring forward first.
commands::Reply show(App& app, const std::string& window, const Menu& menu, Picked picked = nullptr) {
    auto shown = pop_up(app, window, menu, std::nullopt, std::move(picked));
    if (!shown) return shell::Rejection{shown.error()};
    return shell::JsonText{};
}

// What the application menu's entries act on, as it opened: the take that its cancel ends (and whose audio it
// deletes), the session that its sign-out ends and the login item's state that its check item switches. The menu
// stays open while takes, sign-ins and the start's login item go on.
struct ShownFor {
    std::optional<TimePoint> take;
    std::optional<std::string> session;
    bool autostart = false;
};

bool checked(const Menu& menu, std::string_view id) {
    for (const auto& entry : menu)
        if (const auto* check = std::get_if<Check>(&entry); check && check->id == id) return check->checked;
    return false;
}

// A take begun after the one shown had gone to the server is not what the doctor chose in the menu.
bool still_shown(App& app, const std::string& id, const ShownFor& opened) {
    if (id == "recording-cancel" && flow::cancellable(app) != opened.take) {
        log::info(log_target, "menu recording-cancel : la prise de ce menu n'enregistre plus, rien n'est annulé");
        return false;
    }
    return true;
}

commands::Reply show_app_menu(App& app, const std::string& window) {
    // One look at the configuration and the take, for the entries shown and for what they act on: a sign-in saved
    // between two looks would show one account and sign out another.
    auto config = AgentConfig::load();
    ShownFor opened{flow::cancellable(app), config.api_token};
    auto menu = app_menu(app, config, opened.take.has_value());
    opened.autostart = checked(menu, "autostart");
    auto picked = [opened = std::move(opened)](App& app, const std::string& id) {
        // Nor is a doctor who signed in meanwhile: the sign-out compares the sessions where it removes one.
        if (id == "logout") return sign_out(app, opened.session);
        // The doctor chose the state that the check mark offered, not a switch of whatever the item is now.
        if (id == "autostart") return set_autostart(app, opened.autostart);
        if (still_shown(app, id, opened)) on_menu(app, id);
    };
    return show(app, window, menu, std::move(picked));
}

}  // namespace

shell::NativeMenu native(const Menu& menu) {
    shell::NativeMenu rows;
    rows.reserve(menu.size());
    for (const auto& entry : menu) rows.push_back(row(entry));
    return rows;
}

Result<void, std::string> pop_up(App& app, const std::string& window, const Menu& menu, std::optional<shell::Point> at,
                                 Picked picked) {
    if (!picked) picked = on_menu;
    auto chosen = [&app, picked = std::move(picked)](std::optional<std::string> id) {
        if (id && !id->empty()) picked(app, *id);
    };
    auto shown = app.state<widget::Widget>().shell.popup_menu(window, native(menu), at, std::move(chosen));
    if (!shown) {
        log::warn(log_target, "menu not shown over {}: {}", window, shown.error().message);
        return fail(shown.error().message);
    }
    return {};
}

void add_commands(commands::Table& table) {
    using commands::Caller, commands::Run;
    table.add("show_app_menu", Run::main, [](const Caller& c) { return show_app_menu(c.app, c.window); });
    table.add("show_insert_menu", Run::main, [](const Caller& c) { return show(c.app, c.window, insert_menu(c.app)); });
}

}  // namespace quorvel::menus
