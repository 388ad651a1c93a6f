#pragma once
// Consultations: the doctor's patient encounters as the agent holds them. One consultation is one report on the
// server; here it is one Consultation record in the store, which lives only in memory and is filled from the
// server and from what the doctor adds. Every change goes to the server through save() and sync(), which run on
// tasks of their own.
//
// Locks. The store has one plain mutex, held only for short steps on the data: never across a server call, a
// wait, a widget refresh or another feature's hook, except that the panel view asks the template list and the
// report jobs while it holds it (the store comes before templates and jobs; placement's own locks come before the
// store). Each consultation has a save lock, held by every writer of its server report for its whole exchange
// with the server, so that two exchanges about one consultation never overlap while different consultations
// proceed in parallel.
//
// Threads: every operation may run on any thread unless it says otherwise; save_now, sync_now, in_quorvel and
// discard_if_empty block on the server and must never run on the main thread.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/task.hpp"
#include "base/task_list.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/records/attachments.hpp"
#include "core/api/records/reports.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {
class App;
}

namespace quorvel::consultation {

inline constexpr std::string_view log_target = "quorvel_agent::consultation";

// Longest text of a note, and of a cleaned-up text, in characters.
constexpr std::size_t most_characters = 20000;

using api::Attachment, api::Note, api::ReportAudio, api::ReportSummary;

// Held by whoever talks to the server about one consultation, for the whole exchange. Shared by every copy of
// the record, so that it outlives a record removed from the store while a writer holds it.
using SaveLock = std::shared_ptr<std::mutex>;

struct Consultation {
    std::string id;
    std::string title;
    std::string created_at;
    std::optional<std::int64_t> daily_index;
    std::vector<Note> notes;
    std::vector<Attachment> attachments;
    std::vector<ReportAudio> audios;        // As the server lists them.
    std::vector<ReportAudio> local_audios;  // Takes of this agent, until the server lists them.
    std::vector<std::string> dirty_notes;   // Notes added or changed here and not yet confirmed saved.
    std::vector<std::string> removed_ids;   // Notes and files removed here and not yet confirmed removed.
    std::optional<std::string> report_text;
    SaveLock save_lock = std::make_shared<std::mutex>();
    std::optional<std::string> patient_key;
    bool on_server = false;
    bool unsaved = false;  // The last save failed.
    bool written = false;  // A report was written into it.
    bool automatic = false;
    bool documents_tried = false;
    bool draft = false;  // Shown in the widget only, not yet created on the server.
    bool named_after_patient = false;
    // Its report is being deleted on the server, and it may stay here to be created again: a save waits for the end.
    bool leaving_server = false;
    // The account whose session made or read it; none when the agent knew of no account then.
    std::optional<std::string> account;

    static Consultation create(std::string id, std::string created_at);
    // A report that the server has.
    static Consultation from_quorvel(const ReportSummary& summary);

    // Merges the server's view in. Notes changed or removed here and not yet saved keep their local state.
    void apply(const ReportSummary& summary);
    // The local copy of a note that waits to be saved.
    std::optional<Note> local(std::string_view note_id) const;
    void mark_dirty(const std::string& note_id);

    bool has_material() const;
    bool is_empty_draft() const;
    // Made or read under another account than `session`. A consultation or a session without an account
    // belongs to no account in particular.
    bool of_another_account(const std::optional<std::string>& session) const;
    const Note* note(std::string_view note_id) const;
};

// A button of a pending card: the widget invokes `command` with {id: the card's id}.
struct CardAction {
    std::string label;
    std::string command;
    bool operator==(const CardAction&) const = default;
};

// A transient card of the panel, bound to one consultation.
struct PendingCard {
    std::string id;
    std::string kind;  // "info", "note", "patient", "report".
    std::string title;
    std::string text;
    bool loading = false;
    bool closable = false;
    std::optional<CardAction> action;
    std::string created_at;
    std::string consultation;  // Not sent to the page.
    bool operator==(const PendingCard&) const = default;
};

// A consultation deleted, from the history or on the server, while the agent held it.
struct Deleted {
    std::string id;
    std::string title;
    // The new consultation that took the notes only the agent held, or that its takes go into.
    std::optional<std::string> successor;
};

struct Consultations {
    std::vector<Consultation> items;  // In the order they were added; ids are unique, lookups take the first.
    std::optional<std::string> current;
    std::optional<std::string> editing;  // The note whose card is open in the panel.
    std::vector<ReportSummary> recent;   // The history's list.
    std::vector<PendingCard> pending;    // Oldest first.
    std::optional<std::string> account;  // The account the consultations last followed (follow_account).
    // The latest deleted ones: a take that comes to one afterwards tells the doctor where it went instead.
    std::vector<Deleted> deleted;
    bool expanded = true;
    bool history_open = false;
    bool added_open = false;

    Consultation* find(std::string_view id);
    const Consultation* find(std::string_view id) const;
    Consultation* current_item();
    // The title of a consultation that the store holds or the history lists; empty when neither does.
    std::string title_of(std::string_view id) const;
    // Keeps the title of a consultation about to be deleted from the store.
    void note_deleted(const std::string& id);
    // Removes the current consultation when it is an empty draft that no pending card belongs to. `current`
    // itself is left to the caller.
    void drop_empty_draft();
};

// What the consultations ask of features above or beside them; start-up connects them and each may be empty.
struct Hooks {
    std::function<bool()> edl_radiology;                                       // The account works in EDL radiology.
    std::function<std::size_t(const std::string& report_key)> pending_audios;  // Dictations being transcribed.
    std::function<bool()> take_running;  // An inline dictation or a live take is recording.
    // A take records into that consultation, its job writes into it, or its failure card would retry into it.
    std::function<bool(const std::string& id)> take_holds;
    std::function<void()> restore_saved_mode;
    std::function<void()> after_report;  // After a report written with a template mode.
    std::function<void(const std::string& url)> open_url;
    // After each re-read: naming the consultation from its documents, which placement owns.
    std::function<void(const std::string& id)> name_from_documents;
    // The pipeline's line for a click on the widget, with the button's label.
    std::function<void(std::string_view label)> log_click;
};

// A notice waiting to be shown: as a card into the consultation open then, or into `consultation` alone when it is
// tied to one (none when tied: the pill alone).
struct WaitingNotice {
    std::string text;
    bool tied = false;
    std::optional<std::string> consultation;
};

// Notices that found no consultation open and the widget busy, oldest first, and whether a task is showing them.
struct WaitingNotices {
    std::deque<WaitingNotice> waiting;
    bool served = false;
};

// The signed-in session as one reading of the configuration found it.
struct SignedIn {
    std::optional<QuorvelApi> client;    // None when nobody is signed in.
    std::optional<std::string> account;  // Trimmed and in lower case; none without one.
};

// The consultations' state in the App.
class State {
public:
    explicit State(std::optional<std::filesystem::path> config_path = AgentConfig::default_path())
        : config_path(std::move(config_path)) {}
    // Ends the tasks that are still running, as stop() does: the sync loop wakes from its pause at once.
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const std::optional<std::filesystem::path> config_path;
    Hooks hooks;  // Set before the event loop runs.
    Guarded<Consultations> store;
    TaskList workers;  // Saves, syncs, the sync loop and card timers.
    // Held while a take of a deleted consultation finds or starts the new one: two takes of it never start two.
    std::mutex successors;
    Guarded<WaitingNotices> notices;

    AgentConfig load_config() const;
    // The configured account, trimmed and in lower case; none without one.
    std::optional<std::string> account() const;
    // The server client of the signed-in session; none when nobody is signed in.
    std::optional<QuorvelApi> client() const;
    // Both from one reading of the configuration, for a decision that needs the two: read one after the other, a
    // sign-in in between would pair one account's client with the other account's name.
    SignedIn signed_in() const;
};

State& state_of(App& app);

// Registers the state, connects the widget's consultation source and adds nothing else; before the event loop.
State& install(App& app, std::optional<std::filesystem::path> config_path = AgentConfig::default_path());
// Asks every task of the consultations to end and waits for them: before the App goes away.
void stop(App& app);
// Runs `work` on a task that stop() waits for; answers the task, for whoever must wait for that work too. A task
// started while the stop is under way is asked to stop at once.
Task<void> run_task(App& app, std::string name, std::function<void(std::stop_token)> work);

// Store access.

// Runs `step(Consultation&)`, which returns a value, under the store lock; none when the id is unknown.
template <class Step>
auto with(App& app, std::string_view id, Step step)
    -> std::optional<std::remove_cvref_t<std::invoke_result_t<Step, Consultation&>>>;
std::optional<std::string> current_id(App& app);
// The title of a consultation that the store holds or the history lists; empty when neither does, or without one.
std::string title_of(App& app, const std::optional<std::string>& id);
// The title of a consultation deleted while the agent held it; none for one that was not deleted.
std::optional<std::string> deleted_title(App& app, std::string_view id);
// The new consultation that took the notes only the agent held of a consultation deleted in the web application,
// or that a take of it went into; none when there was none, or for one that was not deleted.
std::optional<std::string> successor(App& app, std::string_view id);
// The new consultation that every take of the deleted `id` goes into: its successor while the store holds it, else
// the one that `start` starts, given the deleted one's title, remembered as its successor from then on. None when
// the agent does not remember `id` as deleted, or when `start` starts none.
std::optional<std::string> successor_or_start(
    App& app, const std::string& id, const std::function<std::optional<std::string>(const std::string& title)>& start);
bool is_written(App& app, std::string_view id);
bool has_material(App& app, std::string_view id);

// Choosing and leaving.

// Makes a consultation of the store or of the history current; false, and nothing changes, when neither holds
// the id or when the store's consultation was made or read under another account than the configured one.
bool switch_to(App& app, const std::string& id);
// What switch_over did: made the consultation current; found it unknown or another account's, as switch_to refuses
// it; or found another consultation current than the one that it was to replace.
enum class Switched { yes, unavailable, superseded };
// As switch_to, only while `over` is the current consultation (none: while none is), checked in the same step as
// the switch. One that the doctor opened in between is the doctor's, and stays.
Switched switch_over(App& app, const std::string& id, const std::optional<std::string>& over);
// As switch_over, for `account` in place of the configured one: that of a decision taken before a sign-in that came
// in between.
Switched switch_over(App& app, const std::string& id, const std::optional<std::string>& over,
                     const std::optional<std::string>& account);
void choose(App& app, const std::optional<std::string>& id);  // The history's pick.
void leave(App& app);
// Leaves `id` only while it is the current consultation, checked in the same step as the leave; false, and nothing
// changes, otherwise. One that the doctor opened in between is the doctor's, and stays.
bool leave_if_current(App& app, const std::string& id);
// After the configured account changed (sign-in, sign-out, the server serving another account): the current
// consultation is left when it belongs to another account, and the recent list, which was that account's, is
// emptied until its next reload.
void follow_account(App& app, const std::optional<std::string>& account);
void new_draft(App& app, bool restore);
// Creates the consultation `id` on the server when it is still a draft, shown only; never another one, which the
// doctor may have opened since its caller chose `id`.
void materialize(App& app, const std::string& id);

// Starting. Both make the new consultation current and create it on the server at once.
std::string start_titled(App& app, std::string_view title);
std::string start_automatic(App& app);
// As start_automatic, checked in the same step as the start: none, and nothing changes, while a consultation is
// current. One opened in between is the doctor's, and a new one made current over it would take the next take.
std::optional<std::string> start_automatic_if_none(App& app);
// As start_titled, on the same condition as start_automatic_if_none.
std::optional<std::string> start_titled_if_none(App& app, std::string_view title);
// As start_titled, made current only in place of `over` (none: while none is), checked in the same step as the start;
// otherwise it is made and created on the server beside the current one, which stays. One that the doctor opened in
// between is the doctor's.
std::string start_titled_over(App& app, std::string_view title, const std::optional<std::string>& over);
// As start_titled_over, the new consultation being `account`'s in place of the configured account's.
std::string start_titled_over(App& app, std::string_view title, const std::optional<std::string>& over,
                              const std::optional<std::string>& account);
// The current consultation, else one started as start_titled does, checked in the same step as the start: one that
// the doctor opens in between is the one answered, never replaced.
std::string current_or_start_titled(App& app, std::string_view title);
// The consultation that a take begins in, chosen in one step: the current one, created on the server when it was a
// draft, else a new one started for the take as start_automatic does. Read once: one that the doctor opens since is
// not the take's.
struct ForTake {
    std::string id;
    bool started = false;  // Started for the take.
};
ForTake current_or_start(App& app);

// Marks.
void written(App& app, const std::string& id);
// A consultation begun while no account was known becomes `account`'s, whose words are written into it: saved or
// read again later, it goes only with that account's session. One that names an account keeps it. False when
// that is another account: words of `account` written there would be filed in it.
bool claim(App& app, const std::string& id, const std::optional<std::string>& account);
void integrated(App& app, const std::string& id);

// For placement by patient.

// Notes that the consultation follows the patient; `automatic` as placement decided.
void follow_patient(App& app, const std::string& id, std::string patient_key);
// Blocks on the server. Drops an automatic consultation that has no material and no report, is not current and
// that no take uses (`in_use`, asked once its turn is ours and again once the server deleted it): from the store
// only when the server never had it, else after deleting it there. True when it was dropped.
bool discard_if_empty(App& app, const std::string& id, const std::function<bool(const std::string& id)>& in_use);

// Saving and re-reading.

// One exchange with the server about one consultation, under its save lock; for every writer of its report
// (notes, files, the report jobs). The lock is released when the turn goes out of scope.
class ServerTurn {
public:
    explicit ServerTurn(SaveLock lock) : lock_(std::move(lock)), held_(*lock_) {}

private:
    SaveLock lock_;
    std::unique_lock<std::mutex> held_;
};
// Blocks until no other exchange about the consultation runs; none when the id is unknown.
std::optional<ServerTurn> take_turn(App& app, std::string_view id);

// The server client of the session when the consultation belongs to its account; none otherwise, or when nobody
// is signed in. Another account's session would file the consultation's material in that account, or read it as
// gone and drop what is not saved yet: it waits, kept here, for its own account's session.
std::optional<QuorvelApi> client_for(App& app, const std::string& id);
void save(App& app, const std::string& id);  // Starts save_now on a task.
void sync(App& app, const std::string& id);  // Starts sync_now on a task.
// Blocking forms.
void save_now(App& app, const std::string& id);
void sync_now(App& app, const std::string& id);
// True when the consultation is on the server after at most two saves.
bool in_quorvel(App& app, const std::string& id);
// Re-reads the current consultation every 15 s (3 s while one of its files is being read), never while a note is
// edited, until `stop` is requested. Runs on its own task: start_sync_loop.
void keep_in_sync(App& app, std::stop_token stop);
void start_sync_loop(App& app);

// Editing.

bool is_editing(App& app);
// Asks the widget page to close the open note card; the page answers with "end_note_edit".
void stop_editing(App& app);
void begin_editing(App& app, const std::string& note_id, bool focus);
void end_editing(App& app, const std::string& note_id, const std::optional<std::string>& text);
void remove_note(App& app, const std::string& id);
std::optional<std::string> waiting_note(App& app);

// Cards and fold flags.

// Adds a card to the panel, in the consultation open (started when none is); its id. `with_id(id)`, when given,
// runs in the same hold of the store as the card's arrival, to tell whoever the card's buttons act on: no view
// shows the card before they know it. `with_id` must not take the store.
std::string begin_card_with(App& app, std::string kind, std::string title, std::string text, bool loading,
                            bool closable, std::optional<CardAction> action,
                            const std::function<void(const std::string& id)>& with_id = nullptr);
// As begin_card_with, into `consultation` alone, and only while it is the one open, checked in the same hold of the
// store as the card's arrival: a card about that consultation never goes into another, nor starts one. None when
// it is not open.
std::optional<std::string> begin_card_in(App& app, const std::string& consultation, std::string kind, std::string title,
                                         std::string text, bool loading, bool closable,
                                         std::optional<CardAction> action,
                                         const std::function<void(const std::string& id)>& with_id = nullptr);
void message(App& app, std::string kind, std::string title, std::string text);  // Closes itself after 5 s.
// A card in the consultation open, else the text in the pill; while neither can show it (no consultation open,
// the widget busy with a take), it waits until one can, after the notices that wait already: one task shows them
// in turn, the same words once, and at most ten wait, the oldest giving way first (logged).
void notice(App& app, std::string text);
// As notice, for a text about `consultation`'s patient or exam: a card into that consultation only while it is the
// one open, else the text in the pill, which belongs to no patient; never a card into another consultation. None
// for a text told while no consultation was open: the pill alone.
void notice_in(App& app, const std::optional<std::string>& consultation, std::string text);
bool end_card(App& app, const std::string& card_id);
void unfold(App& app);
void toggle_expanded(App& app);
void toggle_added(App& app);

// Opens the current consultation, or the consultation `id`, in the web application.
void open_in_quorvel(App& app);
void open_in_quorvel(App& app, const std::string& id);

// Text clean-up of pasted or read text: trailing blanks and empty lines go, at most 20000 characters stay.
std::string tidy(std::string_view text);
// The first `limit` characters of the text.
std::string first_characters(std::string_view text, std::size_t limit);

template <class Step>
auto with(App& app, std::string_view id, Step step)
    -> std::optional<std::remove_cvref_t<std::invoke_result_t<Step, Consultation&>>> {
    using R = std::remove_cvref_t<std::invoke_result_t<Step, Consultation&>>;
    return state_of(app).store.with([&](Consultations& store) -> std::optional<R> {
        auto* found = store.find(id);
        if (!found) return std::nullopt;
        return step(*found);
    });
}

}  // namespace quorvel::consultation
