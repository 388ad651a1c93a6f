// Saving a consultation to its server report and re-reading it. Every exchange holds the consultation's save
// lock from its snapshot to its outcome; the store lock is taken only for the snapshot and the outcome.
#include <fmt/format.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::consultation {

namespace {

// Between two re-reads of the current consultation; shorter while the server reads one of its files.
constexpr auto sync_pause = std::chrono::seconds(15);
constexpr auto sync_pause_while_reading = std::chrono::seconds(3);
constexpr int creation_attempts = 2;

// What one save sends.
struct Snapshot {
    bool on_server = false;
    std::string title;
    std::string created_at;
    std::vector<Note> notes;  // Every note for a creation; the changed ones afterwards.
    std::vector<std::string> removed;
};

Snapshot snapshot_of(const Consultation& record) {
    Snapshot snapshot{record.on_server, record.title, record.created_at, {}, record.removed_ids};
    for (const auto& note : record.notes)
        if (!record.on_server || std::ranges::find(record.dirty_notes, note.id) != record.dirty_notes.end())
            snapshot.notes.push_back(note);
    return snapshot;
}

// The server has the report and every note and removal in it.
bool nothing_to_send(const Snapshot& snapshot) {
    return snapshot.on_server && snapshot.notes.empty() && snapshot.removed.empty();
}

// False when the report was deleted on the server meanwhile: nothing went into it.
ApiResult<bool> send(const QuorvelApi& client, const std::string& id, const Snapshot& snapshot) {
    if (snapshot.on_server) return api::save_notes_unless_deleted(client, id, snapshot.notes, snapshot.removed);
    auto attachments = json::Json::array();
    for (const auto& note : snapshot.notes) attachments.push_back(note.to_json());
    TRY(api::start_consultation(client, id, snapshot.created_at, snapshot.title, attachments));
    return true;
}

// A note leaves the changed list only when the store still holds exactly what was sent: one edited again while
// the save was in flight goes out with the next save.
void record_outcome(Consultation& record, const Snapshot& sent, bool saved) {
    record.unsaved = !saved;
    if (!saved) return;
    record.on_server = true;
    std::erase_if(record.removed_ids,
                  [&](const std::string& id) { return std::ranges::find(sent.removed, id) != sent.removed.end(); });
    std::erase_if(record.dirty_notes, [&](const std::string& id) {
        auto out = std::ranges::find_if(sent.notes, [&](const Note& note) { return note.id == id; });
        const auto* now = record.note(id);
        return out != sent.notes.end() && now && now->content == out->content;
    });
}

// The consultation that took the notes of a deleted one.
struct Successor {
    std::string from;
    std::string to;
    std::string title;
};

// Notes added or changed here and not saved yet exist nowhere else: the doctor deleted the report without seeing
// them, and they go into a new consultation of the same patient. So does the note whose card the doctor is typing
// into (`editing`): its text reaches the store only when the card closes, and must find its note then. None when
// the server had every note and none is being typed into.
std::optional<Consultation> successor_of(const Consultation& gone, std::string created_at,
                                         const std::optional<std::string>& editing) {
    auto record = Consultation::create(api::new_id(), std::move(created_at));
    for (const auto& note : gone.notes) {
        bool typed_into = editing == note.id;
        if (!typed_into && std::ranges::find(gone.dirty_notes, note.id) == gone.dirty_notes.end()) continue;
        record.notes.push_back(note);
        record.mark_dirty(note.id);
    }
    if (record.notes.empty()) return std::nullopt;
    record.title = gone.title;
    record.patient_key = gone.patient_key;
    record.named_after_patient = gone.named_after_patient;
    record.account = gone.account;
    record.unsaved = true;  // Until its creation on the server takes the notes.
    return record;
}

// The store's side of a deletion found on the server: the consultation leaves the store and the history's list, and
// a successor takes its notes that only the agent held, and its place as the current one.
std::optional<Successor> take_out(App& app, const std::string& id) {
    auto created_at = api::now_iso(app.clock());
    return state_of(app).store.with([&](Consultations& store) -> std::optional<Successor> {
        log::info(log_target, "consultation supprimée dans Quorvel");
        const auto* gone = store.find(id);
        auto successor = gone ? successor_of(*gone, created_at, store.editing) : std::nullopt;
        // The open card's note goes with the successor, and the card stays open on it there.
        bool card_moves = successor && store.editing && successor->note(*store.editing);
        store.note_deleted(id);
        std::erase_if(store.items, [&](const Consultation& item) { return item.id == id; });
        // Listed still, the history and the menus would offer it, and open it again from their list.
        std::erase_if(store.recent, [&](const ReportSummary& summary) { return summary.id == id; });
        bool was_current = store.current == id;
        if (was_current) {
            store.current.reset();
            if (!card_moves) store.editing.reset();
        }
        if (!successor) return std::nullopt;
        store.deleted.back().successor = successor->id;
        Successor moved{id, successor->id, successor->title};
        if (was_current) store.current = successor->id;
        store.items.push_back(std::move(*successor));
        return moved;
    });
}

std::string successor_text(const std::string& title) {
    auto named = title.empty() ? std::string() : fmt::format(" « {} »", title);
    return fmt::format(
        "La consultation{} a été supprimée dans Quorvel avant que toutes ses notes y soient enregistrées : elles "
        "sont gardées dans une nouvelle consultation{}.",
        named, named);
}

// The deleted report is found nowhere: the notes, and the audio of takes that waits on the disk for it, go to the
// successor, and the doctor is told where.
void gone_from_server(App& app, const std::string& id) {
    auto successor = take_out(app, id);
    widget::refresh(app);
    if (!successor) return;
    log::warn(log_target, "notes non enregistrées d'une consultation supprimée dans Quorvel : nouvelle consultation {}",
              successor->to);
    vault::redirect_deliveries(successor->from, successor->to);
    save(app, successor->to);
    notice(app, successor_text(successor->title));
}

// The store's side of a re-read: a deleted report leaves the store, any other merges into its record.
void take_in(App& app, const std::string& id, const std::optional<ReportSummary>& summary) {
    if (!summary) return gone_from_server(app, id);
    state_of(app).store.with([&](Consultations& store) {
        auto* record = store.find(id);
        if (!record) return;
        // The doctor is typing into one of its notes, whose card stays open on the page: a list read before the card
        // opened could take the note from under it, and the text with it. The re-read after the card closes merges.
        if (store.editing && record->note(*store.editing)) return;
        record->apply(*summary);
    });
}

bool reading_a_file(const Consultation& record) {
    return std::ranges::any_of(record.attachments,
                               [](const Attachment& attachment) { return attachment.status == "processing"; });
}

}  // namespace

AgentConfig State::load_config() const { return config_path ? AgentConfig::load_from(*config_path) : AgentConfig{}; }

std::optional<QuorvelApi> State::client() const { return QuorvelApi::from_config(load_config()); }

std::optional<std::string> State::account() const { return account::normalized_email(load_config().account); }

SignedIn State::signed_in() const {
    auto config = load_config();
    return {QuorvelApi::from_config(config), account::normalized_email(config.account)};
}

std::optional<QuorvelApi> client_for(App& app, const std::string& id) {
    auto config = state_of(app).load_config();
    SignedIn session{QuorvelApi::from_config(config), account::normalized_email(config.account)};
    if (!session.client) return std::nullopt;
    // Once the server has named the session's account, it files what the session sends under the account it serves
    // the session, which the configuration names only once the agent has realigned on it.
    if (config.named_account)
        if (auto served = account::served_to(app, session.client->token())) session.account = served;
    auto foreign = with(app, id, [&](Consultation& record) {
        // A session whose account is not known yet may serve another: a consultation that names its account waits
        // for a session of that account.
        if (record.account && record.account != session.account) return true;
        // Begun while no account was known, it becomes the account's whose session reaches the server with it: its
        // report is that account's from then on.
        if (!record.account) record.account = session.account;
        return false;
    });
    if (foreign.value_or(false)) {
        log::warn(log_target, "consultation d'un autre compte : ni enregistrée ni relue sous ce compte");
        return std::nullopt;
    }
    return session.client;
}

Task<void> run_task(App& app, std::string name, std::function<void(std::stop_token)> work) {
    return state_of(app).workers.spawn(std::move(name), std::move(work));
}

// The stop waits for the tasks that ending ones start too: a save that ends starts the re-read of the report it
// created.
State::~State() { workers.stop(); }

void stop(App& app) { state_of(app).workers.stop(); }

std::optional<ServerTurn> take_turn(App& app, std::string_view id) {
    auto lock = with(app, id, [](Consultation& record) { return record.save_lock; });
    if (!lock) return std::nullopt;
    return std::optional<ServerTurn>(std::in_place, std::move(*lock));  // Waits here, outside the store lock.
}

void save(App& app, const std::string& id) {
    run_task(app, "consultation-save", [&app, id](std::stop_token) { save_now(app, id); });
}

void sync(App& app, const std::string& id) {
    run_task(app, "consultation-sync", [&app, id](std::stop_token) { sync_now(app, id); });
}

void save_now(App& app, const std::string& id) {
    // With nothing to send, the save does not wait for the turn: a file's delivery holds it until the server has
    // read the file, and a take's job asks for a save before it even transcribes.
    bool skipped = with(app, id, [](Consultation& record) {
                       return !record.leaving_server && nothing_to_send(snapshot_of(record));
                   }).value_or(true);
    if (skipped) return;
    auto turn = take_turn(app, id);
    if (!turn) return;
    // Asked once the turn is ours: the account may have changed while another exchange held it.
    auto client = client_for(app, id);
    if (!client) return;
    auto snapshot = with(app, id, [](Consultation& record) { return snapshot_of(record); });
    if (!snapshot) return;  // Removed while this save waited for its turn.
    if (nothing_to_send(*snapshot)) return;
    auto sent = send(*client, id, *snapshot);
    if (sent && !*sent) return gone_from_server(app, id);
    if (!sent) log::warn(log_target, "consultation non enregistrée dans Quorvel : {}", sent.error());
    (void)with(app, id, [&](Consultation& record) {
        record_outcome(record, *snapshot, sent.has_value());
        return true;
    });
    widget::refresh(app);
    if (!snapshot->on_server && sent) sync(app, id);  // Picks up the server's view of the new report.
}

void sync_now(App& app, const std::string& id) {
    // Only a report that the server has can be re-read.
    auto lock = with(app, id, [](Consultation& record) { return record.on_server ? record.save_lock : nullptr; });
    if (!lock || !*lock) return;
    ServerTurn turn(std::move(*lock));
    // The exchange that held the turn may have deleted the report and kept the consultation, opened or filled
    // meanwhile, to be made again: read now, the report would seem deleted and take what the doctor put there.
    if (!with(app, id, [](Consultation& record) { return record.on_server; }).value_or(false)) return;
    auto client = client_for(app, id);  // As in save_now, once the turn is ours.
    if (!client) return;
    auto summary = api::report_summary(*client, id);
    if (!summary) {
        log::warn(log_target, "consultation non relue depuis Quorvel : {}", summary.error());
        return;
    }
    take_in(app, id, *summary);
    if (const auto& name = state_of(app).hooks.name_from_documents) name(id);
    widget::refresh(app);
}

bool in_quorvel(App& app, const std::string& id) {
    for (int attempt = 0; attempt < creation_attempts; ++attempt) {
        save_now(app, id);
        if (with(app, id, [](Consultation& record) { return record.on_server; }).value_or(false)) return true;
    }
    return false;
}

void keep_in_sync(App& app, std::stop_token stop) {
    Duration pause = sync_pause;
    while (app.clock().sleep_for(pause, stop)) {
        auto [current, editing, owed] = state_of(app).store.with([&](Consultations& store) {
            const auto* record = store.current_item();
            pause = record && reading_a_file(*record) ? Duration(sync_pause_while_reading) : Duration(sync_pause);
            // Notes that a failed save, or a save while signed out, left only in this store: they exist nowhere
            // else until a save takes them, and no later edit may come to send them.
            std::vector<std::string> owed;
            for (const auto& item : store.items)
                if ((item.unsaved || !item.dirty_notes.empty() || !item.removed_ids.empty()) &&
                    !(store.editing && store.current == item.id) && !item.of_another_account(store.account))
                    owed.push_back(item.id);
            return std::tuple(store.current, store.editing.has_value(), std::move(owed));
        });
        for (const auto& id : owed) save_now(app, id);
        // Never re-read under the doctor's typing; a long re-read pushes the next one back.
        if (current && !editing) sync_now(app, *current);
    }
}

void start_sync_loop(App& app) {
    run_task(app, "consultation-sync-loop", [&app](std::stop_token stop) { keep_in_sync(app, stop); });
}

bool discard_if_empty(App& app, const std::string& id, const std::function<bool(const std::string& id)>& in_use) {
    auto turn = take_turn(app, id);
    if (!turn) return false;
    // Asked only now: a take may have begun in it while another exchange held the turn, the doctor then opening
    // another consultation.
    auto used = [&] { return in_use && in_use(id); };
    auto verdict = used() ? std::nullopt : state_of(app).store.with([&](Consultations& store) -> std::optional<bool> {
        auto* record = store.find(id);
        if (!record || record->has_material() || record->written || store.current == id || !record->automatic)
            return std::nullopt;
        record->leaving_server = record->on_server;
        return record->on_server;
    });
    if (!verdict) {
        log::info(log_target, "consultation faite pour la prise gardée (encore utilisée, ou pas vide)");
        return false;
    }
    if (*verdict) {
        auto client = client_for(app, id);
        auto deleted = client ? api::delete_report(*client, id) : ApiResult<void>{};
        if (!client || !deleted) {
            // Kept, as the server still has it: not signed in, in another account, or the deletion failed.
            if (client)
                log::warn(log_target, "consultation vide faite pour la prise non retirée de Quorvel : {}",
                          deleted.error());
            (void)with(app, id, [](Consultation& record) { return record.leaving_server = false; });
            return false;
        }
    }
    // The doctor may have opened it, put something in it or begun a take in it while the server deleted it: it then
    // stays, to be created again with what it holds at its next save, rather than take that with it.
    bool taken_up = used();
    bool kept = state_of(app).store.with([&](Consultations& store) {
        auto* record = store.find(id);
        if (record && (taken_up || record->has_material() || record->written || store.current == id)) {
            record->on_server = false;
            record->leaving_server = false;
            record->unsaved = true;
            return true;
        }
        std::erase_if(store.items, [&](const Consultation& item) { return item.id == id; });
        std::erase_if(store.recent, [&](const ReportSummary& summary) { return summary.id == id; });
        return false;
    });
    widget::refresh(app);
    if (kept) {
        log::warn(log_target, "consultation faite pour la prise reprise pendant son retrait : gardée");
        return false;
    }
    if (*verdict)
        log::info(log_target, "consultation vide faite pour la prise retirée (le patient avait la sienne)");
    else
        log::info(log_target, "consultation vide faite pour la prise retirée (jamais créée dans Quorvel)");
    return true;
}

}  // namespace quorvel::consultation
