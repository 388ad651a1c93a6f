#pragma once
// The popup list that the widget page draws inside the widget window (not a native menu). At most one is open; it
// lives in Agent::menu and reaches the page through the View.
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace quorvel {
class App;
}

namespace quorvel::popmenu {

enum class Kind { header, separator, action, button, item };

struct Entry {
    Kind kind = Kind::item;
    std::optional<std::string> id;  // Sent back with "menu_pick"; none for rows that cannot be picked.
    std::string label;
    std::optional<std::string> sub;  // Second line under the caption.
    bool checked = false;
    bool enabled = true;
    bool operator==(const Entry&) const = default;
};

struct PopMenu {
    std::string title;
    std::vector<Entry> entries;
    bool operator==(const PopMenu&) const = default;
};

json::OrderedJson to_json(const Entry& entry);
json::OrderedJson to_json(const PopMenu& menu);

// Height of the menu panel in points, at most 440; the page scrolls what does not fit.
double height(const PopMenu& menu);

// A copy of the open menu.
std::optional<PopMenu> current(App& app);
// Removes the open menu; true when one was open. Does not refresh.
bool take(App& app);
// Opens `menu` in place of any other. Does not refresh.
void open(App& app, PopMenu menu);

}  // namespace quorvel::popmenu
