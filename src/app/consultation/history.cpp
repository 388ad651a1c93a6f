// The history panel: its items from the recent reports and the consultations of the store, its opening and its
// reload from the server.
#include "app/consultation/history.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/app.hpp"
#include "app/consultation/history_refresh.hpp"
#include "app/consultation/page_audio.hpp"
#include "app/consultation/times.hpp"
#include "app/state/agent.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/text.hpp"

namespace quorvel::consultation {

namespace {

void add_part(std::string& joined, std::string_view part) {
    if (part.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += part;
}

// Newest first; equal times keep the order they came in.
template <class T, class Time>
void sort_newest_first(std::vector<T>& list, Time time) {
    auto newer = [&](const T& a, const T& b) { return time(a) > time(b); };
    // The server's list comes sorted; only the consultations of the store that it lacks may stand out of order.
    if (!std::is_sorted(list.begin(), list.end(), newer)) std::stable_sort(list.begin(), list.end(), newer);
}

const Consultation* held(const Consultations& store, std::string_view id) { return store.find(id); }

HistoryItem item_of(const Consultations& store, const ReportSummary& summary) {
    const auto* record = held(store, summary.id);
    auto index = summary.dailyIndex ? std::optional<std::int64_t>(*summary.dailyIndex) : std::nullopt;
    HistoryItem item{summary.id,
                     record ? label(record->daily_index, record->title) : label(index, summary.title),
                     summary.createdAt,
                     record && record->written ? "completed" : summary.status,
                     store.current == summary.id,
                     search_text(summary)};
    return item;
}

HistoryItem item_of(const Consultations& store, const Consultation& record) {
    return {record.id,
            label(record.daily_index, record.title),
            record.created_at,
            record.written ? "completed" : "pending",
            store.current == record.id,
            search_text(record)};
}

}  // namespace

std::string search_text(const ReportSummary& summary) {
    std::string joined;
    add_part(joined, summary.title);
    add_part(joined, summary.templateName);
    if (summary.dailyIndex) add_part(joined, "#" + std::to_string(*summary.dailyIndex));
    for (const auto& note : summary.notes) add_part(joined, note.content);
    for (const auto& file : summary.attachments) add_part(joined, file.transcript);
    for (const auto& audio : summary.audios) add_part(joined, audio.transcript);
    return joined;
}

std::string search_text(const Consultation& record) {
    std::string joined;
    add_part(joined, record.title);
    for (const auto& note : record.notes) add_part(joined, note.content);
    return joined;
}

int retention_hours(std::string_view account, const std::vector<std::string>& long_domains) {
    auto lower = text::to_lower(account);
    for (const auto& domain : long_domains)
        if (!domain.empty() && lower.ends_with("@" + text::to_lower(domain))) return retention_hours_long;
    return retention_hours_default;
}

HistoryView history_of(const Consultations& store, int retention_hours) {
    HistoryView view{{}, retention_hours};
    view.items.reserve(store.recent.size() + store.items.size());
    std::unordered_set<std::string_view> listed;
    for (const auto& summary : store.recent) {
        view.items.push_back(item_of(store, summary));
        listed.insert(summary.id);
    }
    // Another account's consultations, kept until that account saves them, are not this account's to see.
    for (const auto& record : store.items)
        if (!listed.contains(record.id) && !record.of_another_account(store.account))
            view.items.push_back(item_of(store, record));
    sort_newest_first(view.items, [](const HistoryItem& item) -> const std::string& { return item.created_at; });
    return view;
}

json::OrderedJson to_json(const HistoryItem& item) {
    return {{"id", item.id},         {"name", item.name},       {"createdAt", item.created_at},
            {"status", item.status}, {"current", item.current}, {"search", item.search}};
}

json::OrderedJson to_json(const HistoryView& view) {
    auto items = json::OrderedJson::array();
    for (const auto& item : view.items) items.push_back(to_json(item));
    return {{"items", std::move(items)}, {"retentionHours", view.retention_hours}};
}

std::optional<HistoryView> history_view(App& app) {
    auto& state = state_of(app);
    // Only the widget is rebuilt from here, on the main thread: the configuration is read before the store is
    // locked, and only when the history is open.
    if (!state.store.with([](const Consultations& store) { return store.history_open; })) return std::nullopt;
    auto config = state.load_config();
    auto hours = retention_hours(config.account.value_or(""), config.extended_history_domains);
    return state.store.with([&](const Consultations& store) -> std::optional<HistoryView> {
        if (!store.history_open) return std::nullopt;
        return history_of(store, hours);
    });
}

void toggle_history(App& app) {
    bool opened =
        state_of(app).store.with([](Consultations& store) { return store.history_open = !store.history_open; });
    if (!opened) {
        widget::refresh(app);
        return;
    }
    (void)popmenu::take(app);  // The history and the widget's popup menu never show together.
    widget::refresh(app);      // At once from the list held, then again from the server's.
    run_task(app, "history-reload", [&app](std::stop_token stop) { reload_history(app, stop); });
}

void close_history(App& app) {
    state_of(app).store.with([](Consultations& store) { store.history_open = false; });
}

void reload_history(App& app, std::stop_token stop) {
    if (!refresh_recent(app, history_limit, consultation_texts, std::move(stop))) return;
    widget::refresh(app);
}

json::OrderedJson History::record_of(HistoryView view) {
    return written_.with([&](Written& written) {
        if (written.view == view) return written.record;
        // The items that did not change keep their record, moved over from the one it replaces; a new report at
        // the top moves the others down.
        std::unordered_map<std::string_view, std::size_t> before;
        if (written.view)
            for (std::size_t at = 0; at < written.view->items.size(); ++at)
                before.emplace(written.view->items[at].id, at);
        auto kept = written.record.is_object() ? std::move(written.record["items"]) : json::OrderedJson::array();
        auto items = json::OrderedJson::array();
        for (const auto& item : view.items) {
            auto found = before.find(item.id);
            bool same = found != before.end() && written.view->items[found->second] == item &&
                        !kept[found->second].is_null();  // Null once taken: an id listed twice is written anew.
            items.push_back(same ? std::exchange(kept[found->second], nullptr) : to_json(item));
        }
        written.record = {{"items", std::move(items)}, {"retentionHours", view.retention_hours}};
        written.view = std::move(view);
        return written.record;
    });
}

void install_history(App& app) {
    app.manage<History>();
    page_audio::install(app);
    auto& sources = app.state<widget::Widget>().sources;
    sources.history = [&app]() -> std::optional<json::OrderedJson> {
        auto view = history_view(app);
        if (!view) return std::nullopt;
        return app.state<History>().record_of(std::move(*view));
    };
}

}  // namespace quorvel::consultation
