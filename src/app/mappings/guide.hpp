#pragma once
// The EHR field mappings of the signed-in account, in the App: the mapping book (the account's mappings, merged
// from the server's list and the local copy, with the guide's declines), the screen the extension last reported,
// and the rest of the shared state of mapped insertion. Each part has its own lock, and nothing here holds two
// of them at once, nor one across a server call, a bridge call or a sleep.
//
// The guide's own cards (the offer, the invitation, the failed and missed cards, the reconfigure list, the page
// to reload) belong to the guide feature, which connects the seams below.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/flow/paste.hpp"
#include "app/widget/card.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/task_list.hpp"
#include "bridge/handle.hpp"
#include "core/config/agent_config.hpp"
#include "core/ehr/mapping_record.hpp"

namespace quorvel {
class App;
}

namespace quorvel::ehr_guide {

using ehr_mapping::EhrMapping;
using Values = std::map<std::string, json::Json>;

inline constexpr std::string_view log_target = "quorvel_agent::ehr_guide";
// The declines file of the guide offer, beside the cache in the account folder.
inline constexpr const char* declines_file = "guide-declines.json";

// A mapping finished by the guide that the server has not saved yet: its "pending" is true. Written into the
// cache with the mapping, so that it survives a restart.
bool is_pending(const EhrMapping& mapping);

// The account's mappings. Closed (no account) before sign-in and after sign-out.
struct Book {
    std::optional<std::string> account;        // API base, "|", the configuration's account.
    std::optional<std::filesystem::path> dir;  // None without a data folder: nothing is written then.
    std::vector<EhrMapping> mappings;
    json::Json declines;  // The declines file as read, null when none; the guide offer owns its meaning.
    // Grows at each change of account and at each close: work started under one account never lands in another.
    std::uint64_t generation = 0;
    // Server ids of the mappings uploaded from this book, in order; only grows. Noted under the book's lock in the
    // same step as the mapping takes its id, so that a list merged just after still counts it as saved meanwhile.
    std::vector<std::string> saved_ids;

    // The pending mappings of an account signed out of, while its sign-out's task uploads them. The account's
    // folder has this one list then, until a sign-in opens the book for the account again and takes it back, or
    // nothing in it is pending any more.
    struct Leaving {
        std::string account;
        std::filesystem::path dir;
        std::vector<EhrMapping> pending;
    };
    std::vector<Leaving> leaving;
    // Mappings on their way to the server, with their account key: while one upload waits for the answer, no
    // other sends the same mapping, which would leave two copies on the server.
    std::vector<std::pair<std::string, EhrMapping>> sending;

    bool is_open() const { return account.has_value(); }

    struct Closed {
        std::optional<std::filesystem::path> dir;
        std::vector<EhrMapping> pending;
    };
    // Keeps only the pending mappings, in the old account's cache and in the result.
    Closed close();
    // Writes the mappings to the cache when there is a folder; a failure is logged.
    void save() const;
    // Merges a server list asked for under `request_generation` about the origins `asked`; false (and nothing
    // changed) when the account changed meanwhile or the book is closed. Mappings of other origins stay as they
    // are. `saved_since` are the ids this agent saved while the list came.
    bool apply_fetch(std::uint64_t request_generation, std::vector<EhrMapping> fetched,
                     std::span<const std::string> asked, std::span<const std::string> saved_since);

    // The list of the account `key`: the book's when it is open for it, else the one its sign-out uploads; none
    // when neither.
    std::vector<EhrMapping>* list_of(const std::string& key);
    // Marks `mapping` as on its way to the server when it is still pending in the account's list and no other
    // upload is sending it; false otherwise, and it must not be sent.
    bool claim(const std::string& key, const EhrMapping& mapping);
    // The answer to a claimed mapping: once saved, it loses "pending" and takes the server's id in the account's
    // list, which is written to its cache. None: it stays pending.
    void settle(const std::string& key, const EhrMapping& mapping, const std::optional<std::string>& id);
};

// One place of a record as the same doctor comes back to it: the account whose mapping wrote there, the page's
// origin, and the extension's place on that page. The same place text on another site, or under another account,
// names another record, whose texts this agent did not write.
struct WrittenPlace {
    std::string account;  // The key of the book that gave the mapping.
    std::string origin;
    std::string place;

    auto operator<=>(const WrittenPlace&) const = default;
};

// What the values of a mapped insertion wrote at one place of a record, for the next insertion there.
struct WrittenEntry {
    TimePoint at;
    Values values;
};

// List requests: the time base of the spaced re-requests, and how many were started.
struct FetchClock {
    std::optional<TimePoint> base;
    std::uint64_t requests = 0;
};

// What mapped insertion asks of the guide feature and of its surroundings. Each may be left empty: it is then a
// part that this build does not have, and the caller goes on as the comment says.
struct Seams {
    // The bridge that is running, if any.
    std::function<std::optional<web_bridge::BridgeHandle>(App&)> bridge;
    // The program in front as (name, identifier) when it is an installed program and not a browser: the guide
    // for web pages cannot configure it. Empty, or none: the browser's guide starts.
    std::function<std::optional<std::pair<std::string, std::string>>(App&)> desktop_program;
    // Asks the extension for the screen in front (on a thread of its own). Empty: the screen waits for the next
    // page event.
    std::function<void(App&)> read_screen;
    // Whether the unreadable page in front belongs to a configured origin, so that it must be reloaded rather
    // than pasted into; records that origin for the Insert menu. Empty: never.
    std::function<bool(App&, const web_bridge::BridgeHandle&)> unreadable_mapped_origin;
    // Offers the guide in place of the insertion of a screen without a mapping; true when it did. Empty: never.
    std::function<bool(App&, const web_bridge::BridgeHandle&, const web_bridge::ScreenInfo&, const flow::Paste&,
                       const flow::Context&)>
        offer_guide;
    // Whether a target key names one of the guide's cards. Empty: none does.
    std::function<bool(std::string_view key)> names_card;
    // The cards (by key) that the last mapped insertion into the screen, through the mapping of the account (the
    // book's key), left unfilled; empty after a complete one. Empty seam: not kept.
    std::function<void(App&, const std::string& account, const std::string& screen_key,
                       const std::vector<std::string>& cards)>
        failed_cards;
    // Offers the re-run of these cards of the screen on the card of the insertion: called in the transition that
    // shows that card, which forgets the links of the card before it.
    std::function<void(App&, const std::string& screen_key, const std::vector<std::string>& cards)> reconfigure;
    // Builds the missed-fields card of a replay and, when there is one, shows it (a failure card without kept
    // text, whose message says so when the text of `context` lacks some of the dictation) and keeps it, with what
    // `also` gives it in the same transition; its number of fields. Empty: no such card, the report card shows
    // instead.
    std::function<std::optional<std::size_t>(App&, const std::string& software, const web_bridge::ReplayResult&,
                                             std::span<const ehr_mapping::Target> targets, const Values& values,
                                             const flow::Context& context, const widget::Attach& also)>
        show_missed;
    // The first insertion through the account's own mapping, for the setup checklist.
    std::function<void(App&)> mapped_insert;
};

struct Guide {
    Guarded<Book> book;
    // The last screen the extension reported.
    Guarded<std::optional<web_bridge::ScreenInfo>> screen;
    // Origins that a list request already covered for the current account.
    Guarded<std::vector<std::string>> asked_origins;
    Guarded<FetchClock> fetch_clock;
    // By place of the record: what mapped insertion wrote there in the last 12 hours. Forgotten when the account
    // changes, as the extension updates these texts in place: another doctor's would be overwritten.
    Guarded<std::map<WrittenPlace, WrittenEntry>> written;

    Seams seams;  // Set before the event loop runs.

    // Adds a web or "app:" origin to the asked ones; false when it was there already, or is of another kind.
    bool note_origin(const std::string& origin);

    // Runs `fn(std::stop_token)` on a task of the guide, kept before it can do anything, so that the App waits for
    // it before it goes. Once the quit began (stop_all), the work is dropped unstarted: a sign-in, a page event or
    // a finished guide that comes as the agent quits neither holds the quit nor outlives the App. A mapping it
    // would have uploaded stays pending in the account's cache, for the next start. The task, or none when the
    // quit dropped it.
    template <class Fn>
    std::optional<Task<void>> spawn(std::string name, Fn fn) {
        return closed_.with([&](bool closed) -> std::optional<Task<void>> {
            if (closed) return std::nullopt;
            return tasks_.spawn(std::move(name), std::move(fn));
        });
    }
    // Asks every task to stop, waits until none is left, and starts none from then on.
    void stop_all();

private:
    // Held while a task is kept, so that the quit either waits for that task or finds the guide closed to it. It
    // is the only lock taken with another (the task list's, inside it), and no part of the state is.
    Guarded<bool> closed_{false};
    TaskList tasks_;
};

// Registers the state. Before the event loop.
Guide& install(App& app);
// Ends the watcher and waits for every task; before the App goes.
void stop(App& app);

// (Re)opens the book for the account the configuration names, or closes it when nobody is signed in, then asks
// the server for the list and uploads what is pending, on a task. Any thread; reads files under the book lock.
// That task, so that whoever must see the book as the server has it can wait for its end; none when nobody is
// signed in or the quit began.
std::optional<Task<void>> load(App& app);
// Closes the old account's book, keeping only its pending mappings in its cache, and uploads those on a task with
// the session of `before`, the configuration as it was before the sign-out removed the token; called once the
// token has left config.json. A book that a session saved since has opened for itself is left to it.
void sign_out(App& app, const AgentConfig& before);
// Starts the thread that reloads the book each time a browser links.
void watch_bridge(App& app);

// The account key of the configuration, and its folder (none without a data folder).
std::string account_key(std::string_view api_base, const std::optional<std::string>& account);
std::optional<std::filesystem::path> account_folder(std::string_view key);

// Writes the mappings to the folder's cache; a failure is logged and the book keeps the change.
void store(const std::filesystem::path& dir, std::span<const EhrMapping> mappings);

}  // namespace quorvel::ehr_guide
