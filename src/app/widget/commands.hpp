#pragma once
// The widget page's own commands: the card's buttons, the keyboard, the in-widget popup menu and the view. The
// widget knows no feature: what a command must ask of one (end the inline dictation, run a card's action, act
// on a menu id, open an address) goes through CommandHooks, which start-up connects. A hook left empty is a
// feature that this build does not have: the command then does its own part and logs what it could not do.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/widget/card.hpp"
#include "app/widget/popmenu.hpp"

namespace quorvel {
class App;
}
namespace quorvel::commands {
class Table;
}

namespace quorvel::widget {

struct CommandHooks {
    // Ends the inline dictation before a failure card is dismissed.
    std::function<void(App&)> cancel_inline;
    // The actions of the card's button, by its id: "extension-update", "update-install", "accessibility". Each is
    // handed the card whose button was checked, so that it never acts on a card put up since; the update's
    // install needs none, as it waits for a free widget of its own.
    std::map<std::string, std::function<void(App&, const Card& pressed)>, std::less<>> card_actions;
    // Acts on the id of a picked row of the popup menu or of a native menu.
    std::function<void(App&, const std::string& id)> on_menu;
    // After the mode menu was opened or closed: brings the modes and the account up to date.
    std::function<void(App&)> after_mode_menu;
    // Closes the consultation history, which the popup menu replaces.
    std::function<void(App&)> close_history;
    // Opens an address in the default browser.
    std::function<void(const std::string& url)> open_url;
};

// Opens the menu that `build` makes, or closes the open one; refreshes either way.
void toggle_menu(App& app, const std::function<std::optional<popmenu::PopMenu>()>& build);

// Closes a failure card, an exam offer or an update offer; any other card stays. The card is the one that was on
// show when the doctor clicked, `shown` when the page names it: a card that a task has put up in between is not
// closed.
void dismiss(App& app, std::optional<std::uint64_t> shown = std::nullopt);
// Runs the card's action when `id` is still the action of the card on show, and that card is the one of `shown`
// when the page names it: a card of another take that came with the same action in between is not acted on.
void card_action(App& app, const std::string& id, std::optional<std::uint64_t> shown = std::nullopt);
// Hands on `id` when it is an enabled row of the popup that the widget shows, picked in the widget's own window;
// any other pick runs nothing and leaves the popup open.
void menu_pick(App& app, const std::string& window, const std::string& id);
void close_menu(App& app);
void set_report_card_open(App& app, bool open);
void open_web_app(App& app);

// Adds the widget's rows to the command table. The widget state and CommandHooks must be registered.
void add_commands(commands::Table& table);

}  // namespace quorvel::widget
