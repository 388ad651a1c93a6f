// The consultation menu and the reports menu: their entries as data, their refresh before they open, and the ids
// that come back from them.
#include <algorithm>
#include <unordered_set>

#include "app/app.hpp"
#include "app/consultation/history.hpp"
#include "app/consultation/history_refresh.hpp"
#include "app/consultation/times.hpp"
#include "app/widget/widget.hpp"
#include "base/escaped.hpp"
#include "base/log.hpp"

namespace quorvel::consultation {

namespace {

constexpr std::string_view no_native_menu = "pas de menu natif dans cette version de l'agent";

std::optional<std::int64_t> index_of(const ReportSummary& summary) {
    if (!summary.dailyIndex) return std::nullopt;
    return static_cast<std::int64_t>(*summary.dailyIndex);
}

std::uint64_t material_count(const std::vector<Note>& notes, const std::vector<Attachment>& files) {
    return notes.size() + files.size();
}

Row row_of(const Consultations& store, const ReportSummary& summary, WallTime now) {
    const auto* record = store.find(summary.id);
    auto count = record ? material_count(record->notes, record->attachments)
                        : material_count(summary.notes, summary.attachments);
    bool written = summary.written || (record && record->written);
    return {summary.id, row_label(label(index_of(summary), summary.title), summary.createdAt, count, written, now),
            summary.createdAt};
}

Row row_of(const Consultation& record, WallTime now) {
    return {record.id,
            row_label(label(record.daily_index, record.title), record.created_at,
                      material_count(record.notes, record.attachments), record.written, now),
            record.created_at};
}

bool ready(const Consultations& store, const ReportSummary& summary) {
    const auto* record = store.find(summary.id);
    return summary.written || (record && record->written);
}

// A menu as built under the store lock, and where its chosen id goes (the menus' one dispatch when empty).
struct Built {
    menus::Menu menu;
    menus::Picked picked;
};
using Builder = Built (*)(const Consultations&, WallTime);

bool about_open_consultation(const std::string& id) {
    return id == "consultation-leave" || id == "consultation-new" || id == "consultation-open";
}

// The entries about the open consultation act on the one that the menu showed open, ticked: one opened while the
// menu stood (the patient changed on screen) is not the one the doctor chose to leave or to open.
void act_on_shown(App& app, const std::string& id, const std::optional<std::string>& shown) {
    if (shown && id == "consultation-open") return open_in_quorvel(app, *shown);
    // With none open as the menu opened there was none to leave: the next dictation starts a new one.
    if (shown ? leave_if_current(app, *shown) : !current_id(app)) return;
    log::info(log_target, "menu {} : la consultation de ce menu n'est plus celle qui est ouverte, rien n'est fait", id);
}

menus::Picked over_shown(std::optional<std::string> shown) {
    return [shown = std::move(shown)](App& app, const std::string& id) {
        if (!about_open_consultation(id)) return menus::on_menu(app, id);
        run_reporting("menu " + id, [&] { act_on_shown(app, id, shown); });
    };
}

Built built_reports_menu(const Consultations& store, WallTime now) { return {reports_menu(store, now), nullptr}; }

Built built_consultation_menu(const Consultations& store, WallTime now) {
    return {consultation_menu(store, now), over_shown(store.current)};
}

// Builds the menu under the store lock, then pops it up without it. Main thread.
void pop_up(App& app, const std::string& window, Builder build, std::string_view failure) {
    auto now = app.clock().wall_now();
    auto built = state_of(app).store.with([&](const Consultations& store) { return build(store, now); });
    const auto& show = app.state<History>().hooks.pop_up;
    if (!show) {
        log::warn(log_target, "{}{}", failure, no_native_menu);
        return;
    }
    if (auto shown = show(window, built.menu, std::move(built.picked)); !shown)
        log::warn(log_target, "{}{}", failure, shown.error());
}

// The menu opens in every case, on the list as the refresh left it; the widget is not refreshed.
void refresh_then_pop_up(App& app, const std::string& window, const RecentTexts& texts, Builder build,
                         std::string_view failure) {
    run_task(app, "recent-menu", [&app, window, &texts, build, failure](std::stop_token stop) {
        (void)refresh_recent(app, menu_limit, texts, stop);
        (void)app.state<widget::Widget>().shell.post(
            [&app, window, build, failure] { pop_up(app, window, build, failure); });
    });
}

}  // namespace

std::vector<Row> rows_of(const Consultations& store, WallTime now) {
    std::vector<Row> rows;
    std::unordered_set<std::string_view> listed;
    for (const auto& summary : store.recent) {
        rows.push_back(row_of(store, summary, now));
        listed.insert(summary.id);
    }
    for (const auto& record : store.items)
        if (!listed.contains(record.id) && !record.of_another_account(store.account))
            rows.push_back(row_of(record, now));
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.created_at > b.created_at; });
    if (rows.size() > menu_limit) rows.resize(menu_limit);
    return rows;
}

menus::Menu reports_menu(const Consultations& store, WallTime now) {
    menus::Menu menu{menus::Item{"report-title", "Insérer le rapport de…", false}};
    for (const auto& summary : store.recent) {
        if (!ready(store, summary)) continue;
        auto name = label(index_of(summary), summary.title);
        auto time = when(summary.createdAt, now);
        menu.push_back(menus::Item{"report:" + summary.id, time.empty() ? name : name + " · " + time});
    }
    if (menu.size() == 1) menu.push_back(menus::Item{"report-none", "Aucun rapport rédigé récemment", false});
    return menu;
}

menus::Menu consultation_menu(const Consultations& store, WallTime now) {
    menus::Menu menu;
    for (auto& row : rows_of(store, now))
        menu.push_back(menus::Check{"consultation:" + row.id, std::move(row.text), true, store.current == row.id});
    bool current = store.current.has_value();
    menu.push_back(menus::Separator{});
    menu.push_back(menus::Item{"consultation-new", "Nouvelle consultation"});
    menu.push_back(menus::Item{"consultation-open", "Ouvrir dans Quorvel", current});
    menu.push_back(menus::Item{"consultation-leave", "Quitter la consultation", current});
    return menu;
}

void show_reports_menu(App& app, const std::string& window) {
    refresh_then_pop_up(app, window, report_texts, built_reports_menu, "menu des rapports : ");
}

void show_menu(App& app, const std::string& window) {
    refresh_then_pop_up(app, window, consultation_texts, built_consultation_menu, "menu des consultations : ");
}

bool on_menu(App& app, const std::string& id) {
    if (id == "consultation-leave" || id == "consultation-new") {
        leave(app);  // The next dictation or material starts the new one.
        return true;
    }
    if (id == "consultation-list") {
        if (app.state<widget::Widget>().shell.has_window(widget::window_label)) show_menu(app, widget::window_label);
        return true;
    }
    if (id == "consultation-open") {
        open_in_quorvel(app);
        return true;
    }
    if (id.starts_with("report:")) {
        const auto& paste = app.state<History>().hooks.paste_report;
        if (paste)
            paste(app, id.substr(7));
        else
            log::warn(log_target, "rapport non inséré : l'insertion n'est pas dans cette version de l'agent");
        return true;
    }
    if (id.starts_with("consultation:")) {
        (void)switch_to(app, id.substr(13));
        return true;
    }
    return false;
}

}  // namespace quorvel::consultation
