/*
 * Turns the popup menu into the JSON record that the page draws and into the height that the View
 * gives its panel. Both are worked out from the entries alone, without the App. The functions that
 * take the App all go through one slot, Agent::menu, so opening a menu replaces the one before it.
 */
#include "app/widget/popmenu.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/state/agent.hpp"

namespace quorvel::popmenu {

namespace {

// These strings are the "kind" values of the page's record.
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::header: return "header";
        case Kind::separator: return "separator";
        case Kind::action: return "action";
        case Kind::button: return "button";
        case Kind::item: return "item";
    }
    return "item";
}

double row_height(const Entry& entry) {
    switch (entry.kind) {
        case Kind::header: return 26;
        case Kind::action: return 30;
        case Kind::button: return 40;
        case Kind::separator: return 13;
        case Kind::item: return entry.sub ? 52 : 40;
    }
    return 40;
}

json::OrderedJson or_null(const std::optional<std::string>& value) {
    return value ? json::OrderedJson(*value) : json::OrderedJson(nullptr);
}

}  // namespace

json::OrderedJson to_json(const Entry& entry) {
    return {{"kind", kind_name(entry.kind)}, {"id", or_null(entry.id)},  {"label", entry.label},
            {"sub", or_null(entry.sub)},     {"checked", entry.checked}, {"enabled", entry.enabled}};
}

json::OrderedJson to_json(const PopMenu& menu) {
    auto entries = json::OrderedJson::array();
    for (const auto& entry : menu.entries) entries.push_back(to_json(entry));
    return {{"title", menu.title}, {"entries", std::move(entries)}};
}

double height(const PopMenu& menu) {
    // The title bar above the rows, the gaps between them and the padding below.
    constexpr double title = 47, gap = 6, padding = 10 + 1, most = 440;
    double rows = title;
    for (const auto& entry : menu.entries) rows += row_height(entry);
    // The empty menu is tested first because size() - 1 on an unsigned zero would wrap to a huge
    // count. A header and two items without a second line make 47 + 26 + 40 + 40 = 153; two gaps
    // add 12 and the padding 11, so 176. An empty menu is 58.
    double gaps = menu.entries.empty() ? 0 : gap * static_cast<double>(menu.entries.size() - 1);
    return std::min(most, rows + gaps + padding);
}

std::optional<PopMenu> current(App& app) { return app.state<Agent>().menu.get(); }

bool take(App& app) { return app.state<Agent>().menu.take().has_value(); }

void open(App& app, PopMenu menu) { app.state<Agent>().menu.set(std::move(menu)); }

}  // namespace quorvel::popmenu
