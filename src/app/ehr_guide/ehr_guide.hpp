#pragma once
// The EHR guide on the agent's side: starting the browser extension's guide for a screen or for one of its cards,
// following the page in front, turning a finished guide into the account's mapping, offering the guide when a
// report meets an unknown screen, and the cards and menu entries through which the guide shows itself.
//
// Its state lives beside the mapping book (app/mappings): each part has its own lock, no code here holds two at
// once, nor one across a bridge call. What blocks on the extension runs on a short task of its own.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/ehr_guide/cards.hpp"
#include "app/flow/paste.hpp"
#include "app/menus/menus.hpp"
#include "app/widget/view.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "bridge/handle.hpp"
#include "bridge/replay_records.hpp"

namespace quorvel {
class App;
}
namespace quorvel::commands {
class Table;
}

namespace quorvel::ehr_guide {

// The guide card shown instead of an insertion into an unknown screen, with the insertion it holds back.
struct Offer {
    flow::Context context;
    flow::Paste paste;
    std::string screen_key;
    ScreenKind kind;
};

struct MissedField {
    std::string key;
    std::optional<std::uint64_t> row;
    std::string label;
    std::string text;
    std::optional<std::string> reconfigure;  // The link that re-runs the field's card; none off the card table.
    bool operator==(const MissedField&) const = default;
};

// The fields a mapped insertion left unfilled, with their texts ready to copy.
struct MissedCard {
    std::string title;
    std::string message;
    std::vector<MissedField> fields;
    bool operator==(const MissedCard&) const = default;
};

json::OrderedJson to_json(const MissedCard& card);

// What the guide needs of the features around it. Each may be left empty: it is then a part this build does not
// have. Any thread.
struct Hooks {
    std::function<void(App&)> dpi_later;  // The setup window's EHR step was put off.
    // Plain text to the clipboard; false when the clipboard did not take it.
    std::function<bool(App&, const std::string& text)> copy_text;
};

// A screen of the EHR as one account's mapping sees it.
struct AccountScreen {
    std::string account;  // The mapping book's key.
    std::string screen_key;
    auto operator<=>(const AccountScreen&) const = default;
};

struct Cards {
    Guarded<std::optional<Offer>> offer;
    Guarded<bool> invite{false};
    // The cards that the last mapped insertion into a screen, through an account's mapping, left unfilled: they
    // say nothing of another account's mapping of the same screen.
    Guarded<std::map<AccountScreen, std::vector<CardRef>>> failed_cards;
    // The screen key and the cards offered for a re-run under the result card on show.
    Guarded<std::optional<std::pair<std::string, std::vector<CardRef>>>> reconfigure;
    Guarded<std::optional<MissedCard>> missed;
    // A configured origin whose page could not be read: it must be reloaded.
    Guarded<std::optional<std::string>> reload_origin;
    // The account (the book's key) signed in when the agent last opened the guide; none when nobody was, or once
    // a guide finished. A guide opened for one doctor is never kept in the book of the next.
    Guarded<std::optional<std::string>> guided_account;
    Hooks hooks;  // Set before the event loop.
};

// Registers the guide's state and connects it to the mapping book's seams and the widget. After the book's
// install, before the event loop.
Cards& install_cards(App& app);
void add_commands(commands::Table& table);
// "e2e_guide", for the journeys of the real agent only.
void add_journey_commands(commands::Table& table);

// Starting. Both return at once; the request to the extension runs on a task.
void start(App& app);
void reconfigure(App& app, const CardRef& card);
// The warning and, when the widget is free, the failure card.
void failed(App& app, const std::string& message);
// Asks the extension for the page in front on a task.
void read_screen(App& app);
// Whether the unreadable page in front belongs to a configured origin; records it as the page to reload.
// Blocks on the bridge.
bool unreadable_mapped_origin(App& app, const web_bridge::BridgeHandle& bridge);

// Extension events, on the bridge's reader thread; neither blocks.
void on_guide_finished(App& app, const json::Json& mapping);
void on_screen(App& app, const web_bridge::ScreenInfo& page);
void on_page_changed(App& app, web_bridge::ScreenInfo page);
// The answer of a read of the page in front, asked while `asked_over` was stored: taken only when no report came
// meanwhile, since the extension reports every change and a read that waited may describe a page already left.
// Whether it was taken.
bool on_page_read(App& app, web_bridge::ScreenInfo page, const std::optional<web_bridge::ScreenInfo>& asked_over);

// The screen's mapping with the card's targets replaced by the guide's; none when the guide brought no target
// for the card.
std::optional<ehr_mapping::EhrMapping> merge_card(const ehr_mapping::EhrMapping& existing,
                                                  const ehr_mapping::EhrMapping& guided, const CardRef& card);

// The offer. offer_guide blocks on the bridge (2 s at most), on the insertion thread.
bool offer_guide(App& app, const web_bridge::BridgeHandle& bridge, const web_bridge::ScreenInfo& page,
                 const flow::Paste& paste, const flow::Context& context);
void later(App& app);
// A new insertion takes the place of a pending offer: its report is not inserted after it, and the log says so.
void drop_offer(App& app);
// An offer that is set aside unanswered (the guide started, another insertion): a text that the doctor edited on
// its card, which would have become the report as it went in, is saved as the report now, on a task.
void set_aside(App& app, const Offer& offer);
void after_tour(App& app);
void drop_invite(App& app);
struct SetupProgress {
    bool ehr_in_front = false;
    bool personal_mapping = false;
};
SetupProgress setup_progress(App& app);

// Declines of the guide offer, as "guide-declines.json" holds them: screen key to day numbers.
using Snoozes = std::map<std::string, std::vector<std::int64_t>>;
Snoozes read_snoozes(const json::Json& declines);
json::Json to_json(const Snoozes& snoozes);
// Silent for the rest of a day that was declined, and for good after four declined days.
bool is_snoozed(const Snoozes& snoozes, const std::string& screen_key, std::int64_t day);
// The local calendar date counted from 1 January of year 1, that day being 1.
std::int64_t day_number(WallTime now);

// Views, for the widget; main thread.
std::optional<widget::GuideInput> view(App& app);
json::OrderedJson card_view(App& app);
std::optional<widget::MissedInput> missed_view(App& app);
std::optional<MissedCard> missed_card(const std::string& software, const web_bridge::ReplayResult& result,
                                      std::span<const ehr_mapping::Target> targets,
                                      const std::map<std::string, json::Json>& values);
std::optional<std::string> missed_text(App& app, std::size_t index);
menus::InsertMenuAnswer insert_menu(App& app);
void forget_card(App& app);

}  // namespace quorvel::ehr_guide
