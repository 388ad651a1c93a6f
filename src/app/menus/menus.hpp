#pragma once
// The agent's menus as plain data, built afresh from the state of the moment each time they are shown, and the
// one dispatch that every chosen id ends in. The application and Insert menus are native menus, which the shell
// draws from these entries; the mode menu is the popup that the widget page draws.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/widget/popmenu.hpp"
#include "base/result.hpp"
#include "core/modes/report_template.hpp"
#include "shell/shell.hpp"

namespace quorvel {
class App;
struct AgentConfig;
}  // namespace quorvel
namespace quorvel::commands {
class Table;
}

namespace quorvel::menus {

inline constexpr std::string_view log_target = "quorvel_agent::modes";

// One entry of a native menu.
struct Item {
    std::string id;
    std::string label;
    bool enabled = true;
    bool operator==(const Item&) const = default;
};
struct Check {
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    bool operator==(const Check&) const = default;
};
struct Separator {
    bool operator==(const Separator&) const = default;
};
struct Submenu {
    std::string id;
    std::string label;
    std::vector<Item> items;
    bool operator==(const Submenu&) const = default;
};
using Entry = std::variant<Item, Check, Separator, Submenu>;
using Menu = std::vector<Entry>;

// What the application menu is built from.
struct AppMenuFacts {
    bool can_cancel = false;  // A take or an inline dictation records.
    bool signed_in = false;
    std::optional<std::string> account;  // The configuration's "account", as it stands.
    bool exam_available = false;
    bool settled_location = true;             // Not run from a disk image or a translocated copy.
    std::optional<std::string> update_ready;  // The version of a downloaded update.
    bool autostart = false;
};
Menu app_menu(const AppMenuFacts& facts);

// What the mode popup is built from.
struct ModeMenuFacts {
    std::string current_mode;  // The id of the current mode.
    std::optional<TemplateList> templates;
    bool signed_in = false;
    std::optional<std::string> prepared_template;  // The name of the template prepared for the exam in front.
};
popmenu::PopMenu mode_popmenu(const ModeMenuFacts& facts);

// What the EHR guide says of the page in front.
struct PageCards {
    std::vector<std::pair<std::string, std::string>> cards;  // Card id ("key" or "key#row") and label.
};
struct PageReload {};
struct PageNotConfigured {};
using InsertMenuAnswer = std::variant<PageCards, PageReload, PageNotConfigured>;
// Signed out, the guide is not asked: `page` is then ignored.
Menu insert_menu(bool signed_in, const InsertMenuAnswer& page);

// What a chosen id means.
struct Fixed {
    std::string id;
    bool operator==(const Fixed&) const = default;
};
struct ModeChoice {
    std::string mode_id;
    bool operator==(const ModeChoice&) const = default;
};
struct CardReconfigure {
    std::string key;  // Without the row.
    bool operator==(const CardReconfigure&) const = default;
};
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
using Choice = std::variant<Fixed, ModeChoice, CardReconfigure, Nothing>;
Choice classify(std::string_view id);
// The fixed ids that the dispatch acts on, in the order of its table.
const std::vector<std::string_view>& fixed_ids();

// What the menus need of the features around them. Each may be left empty: the entry is then logged as not in
// this build. Main thread, each.
struct Hooks {
    // Offered every id first; true when it took it ("consultation-…", "report:…", "consultation:…").
    std::function<bool(App&, const std::string& id)> consultation;
    // The actions of the fixed ids other than "recording-cancel", which the dictation feature handles, and
    // "logout", which ends a given session.
    std::map<std::string, std::function<void(App&)>, std::less<>> actions;
    // "logout": ends the session whose token is `token`, if it is still the one saved.
    std::function<void(App&, const std::optional<std::string>& token)> sign_out;
    // "autostart": turns the login item on or off, as the check item offered.
    std::function<void(App&, bool on)> set_autostart;
    // What a mode chosen in the mode menu sets going in the features around it.
    struct ModeHooks {
        std::function<void(App&)> forget_prepared;  // Drops the exam template prepared for the next live take.
        std::function<void(App&, const std::string& mode_id)> tell_exam;  // The exam in front records the mode.
        std::function<bool(App&)> wants_new_draft;  // No consultation is current, or the current one is written.
        std::function<void(App&)> new_draft;        // A draft consultation, the saved mode left as it is.
        std::function<void(App&)> rewrite;          // The current consultation's report, in the new mode.
    } mode;
    std::function<void(App&, const std::string& card_key)> reconfigure_card;
    // Facts that other features hold.
    std::function<bool()> exam_available;
    std::function<std::optional<std::string>()> update_ready;
    std::function<bool()> autostart;
    std::function<bool()> settled_location;
    std::function<std::optional<std::string>(App&)> prepared_template;
    std::function<InsertMenuAnswer(App&)> page_cards;
};

// Registers the menus' hooks. Before the event loop.
Hooks& install(App& app);

// Built from the App's state and a fresh read of the configuration.
Menu app_menu(App& app);
// Built from the configuration as read once, and whether a take that can be cancelled records.
Menu app_menu(App& app, const AgentConfig& config, bool can_cancel);
popmenu::PopMenu mode_popmenu(App& app);
Menu insert_menu(App& app);

// Every menu choice ends here. Main thread.
void on_menu(App& app, const std::string& id);
// "logout" chosen in a menu that was opened under the session `token`: ends that session only. on_menu ends the
// one saved as it runs. Main thread.
void sign_out(App& app, const std::optional<std::string>& token);
// "autostart" chosen in a menu whose check item showed the login item `shown_on`: sets the other state, whatever
// came meanwhile. on_menu switches the state as it runs. Main thread.
void set_autostart(App& app, bool shown_on);

// The rows of a native menu as the shell draws them.
shell::NativeMenu native(const Menu& menu);

// What becomes of a chosen id; on_menu unless the caller says otherwise.
using Picked = std::function<void(App&, const std::string& id)>;
// Pops `menu` up as a native menu over the window `window`, at `at` (logical points in that window) or at the
// pointer, and returns at once. The chosen id goes to `picked` later, on the main thread; closing the menu
// without a choice calls nothing. The error's text when the menu cannot be shown. Main thread.
Result<void, std::string> pop_up(App& app, const std::string& window, const Menu& menu,
                                 std::optional<shell::Point> at = std::nullopt, Picked picked = nullptr);

// The rows "show_app_menu" and "show_insert_menu": the native menus over the calling window, at the pointer.
void add_commands(commands::Table& table);

}  // namespace quorvel::menus
