#pragma once
// The doctor's recent consultations, in three places: the history panel of the widget, the consultation menu
// (switch to one, start a new one, open or leave the current one) and the reports menu (insert the report of a
// recent consultation). All three are built from the store's list of recent reports, which is refreshed from the
// server before each of them is shown, under a short limit so that a slow server never holds a menu back: it then
// opens on the list held before.
//
// The menus are data (menus::Menu); the shell pops them up through HistoryHooks::pop_up, and the chosen id comes
// back through the menus' dispatch to on_menu().
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/consultation/acting_for.hpp"
#include "app/consultation/agenda.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/search.hpp"
#include "app/menus/menus.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvel::commands {
class Table;
}

namespace quorvel::consultation {

// How many recent reports the history and each menu ask for, how long they wait for them, and how many rows the
// consultation menu shows.
constexpr std::size_t history_limit = 300;
constexpr std::size_t menu_limit = 15;
constexpr Duration recent_limit = std::chrono::seconds(4);

// How long the server keeps a report, in hours: 168, or 720 for the accounts of the long-history domains.
constexpr int retention_hours_default = 168;
constexpr int retention_hours_long = 720;

struct HistoryItem {
    std::string id;
    std::string name;
    std::string created_at;
    std::string status;
    bool current = false;
    std::string search;
    bool operator==(const HistoryItem&) const = default;
};

struct HistoryView {
    std::vector<HistoryItem> items;  // Newest first.
    int retention_hours = retention_hours_default;
    bool operator==(const HistoryView&) const = default;
};

json::OrderedJson to_json(const HistoryItem& item);
json::OrderedJson to_json(const HistoryView& view);

// A line of the consultation menu.
struct Row {
    std::string id;
    std::string text;
    std::string created_at;
};

// What the history and the menus need of the features around them; start-up connects them, each may be empty.
struct HistoryHooks {
    // Pops a native menu up over the window with that label, at the pointer; the error text when it cannot. The
    // chosen id goes to `picked`, or to the menus' one dispatch when it is empty. Main thread.
    std::function<Result<void, std::string>(const std::string& window, const menus::Menu& menu, menus::Picked picked)>
        pop_up;
    // Inserts the report of that key at the caret. An empty key, from a menu id "report:" alone, names no report
    // and is never taken for the latest one. Main thread.
    std::function<void(App&, const std::string& key)> paste_report;
    // The reports button: marks the consultation's report being written to be inserted when ready (true), or
    // starts writing it in the background to insert it (true); false when neither applies. Main thread.
    std::function<bool(App&, const std::string& id)> wait_for_report;
    std::function<bool(App&, const std::string& id)> write_in_background;
    // A dictation's transcript: copied as a report, and written again into the exam report for `owner`, the account
    // of `consultation`, the consultation it belongs to (false when there is none to write into: the text is then
    // offered in the pending-text card). The copy is false when the clipboard did not take the text. Main thread.
    std::function<bool(App&, const std::string& text)> copy_report;
    std::function<bool(App&, const std::string& text, const account::RecordedFor& owner,
                       const std::string& consultation)>
        reinsert;
    std::function<void(App&, const std::string& text, const std::string& message)> offer_text;
};

// The history's state in the App: its hooks and the page's record of the history last shown.
class History {
public:
    HistoryHooks hooks;  // Set before the event loop.
    AgendaHooks agenda;  // Set before the event loop.
    // What a preparation that failed had already created on the server, and for which account. The page's retry
    // sends the whole list again; these are not created a second time in that account.
    struct PreparedBefore {
        std::optional<std::string> account;
        std::vector<Appointment> created;
        // The one whose creation failed, and the report it was sent as: a server that timed out or whose gateway
        // gave up may have created it all the same, and sent again as that report it stays one consultation.
        std::optional<std::pair<Appointment, std::string>> failed;
    };
    Guarded<PreparedBefore> prepared_before_failure;

    // The record of the view for the page. The widget asks for it at every change of the agent, and the history
    // seldom changes meanwhile: an unchanged history is not written again.
    json::OrderedJson record_of(HistoryView view);

private:
    struct Written {
        std::optional<HistoryView> view;
        json::OrderedJson record;
    };
    Guarded<Written> written_;
};

// Registers the history's state and connects the widget's history and page-audio sources; once, at install.
void install_history(App& app);

// Pure parts.

// The words of a report that the page's filter matches, beyond its name.
std::string search_text(const ReportSummary& summary);
std::string search_text(const Consultation& record);
// 720 when the account (any case) ends with "@" and one of the domains, else 168.
int retention_hours(std::string_view account, const std::vector<std::string>& long_domains);
HistoryView history_of(const Consultations& store, int retention_hours);
std::vector<Row> rows_of(const Consultations& store, WallTime now);
menus::Menu reports_menu(const Consultations& store, WallTime now);
menus::Menu consultation_menu(const Consultations& store, WallTime now);

// The history panel; none while it is closed.
std::optional<HistoryView> history_view(App& app);
void toggle_history(App& app);
// Closes the history without refreshing the widget.
void close_history(App& app);

// Blocks on the server for at most 4 s: the 300 newest reports replace the store's list, then the widget is
// refreshed. Not signed in, it returns at once and refreshes nothing.
void reload_history(App& app, std::stop_token stop = {});

// Refresh the list (15 newest, at most 4 s), then pop the menu up over the window. Any thread; they return at once.
void show_reports_menu(App& app, const std::string& window);
void show_menu(App& app, const std::string& window);

// A chosen menu id; true when it was one of the consultations'. Main thread.
bool on_menu(App& app, const std::string& id);

// A dictation of a consultation: its transcript, trimmed, and whom it was made for, the consultation's account.
struct KeptDictation {
    std::string transcript;
    account::RecordedFor owner;
    std::string consultation;  // The one whose dictation it is.
};
// The dictation of any consultation; none when its transcript is blank or it is unknown.
std::optional<KeptDictation> kept_dictation(App& app, std::string_view audio_id);
std::optional<std::string> audio_transcript(App& app, std::string_view audio_id);

// Adds the rows of the history, menus, search, agenda and page-audio commands.
void add_history_commands(commands::Table& table);

}  // namespace quorvel::consultation
