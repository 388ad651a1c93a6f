// The store's operations: which consultation is current, starting, leaving and marking consultations. Each takes
// the store lock for its steps on the data and lets it go before it refreshes the widget, starts a task or calls
// another feature.
#include <algorithm>
#include <variant>

#include "app/app.hpp"
#include "app/consultation/acting_for.hpp"
#include "app/consultation/consultation.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/records/ids.hpp"

namespace quorvel::consultation {

namespace {

void call(const std::function<void()>& hook) {
    if (hook) hook();
}

bool recording(App& app) {
    const auto& running = state_of(app).hooks.take_running;
    return std::holds_alternative<widget::Recording>(widget::card(app).card.phase) || (running && running());
}

// A record of the history made a consultation of the store; false when neither holds the id.
bool hold(Consultations& store, const std::string& id, const std::optional<std::string>& account) {
    if (store.find(id)) return true;
    auto summary = std::find_if(store.recent.begin(), store.recent.end(),
                                [&](const ReportSummary& recent) { return recent.id == id; });
    if (summary == store.recent.end()) return false;
    auto record = Consultation::from_quorvel(*summary);
    record.account = account;
    store.items.push_back(std::move(record));
    return true;
}

// The store's consultation of another account is that account's: its session alone takes it up again.
bool open_to(const Consultations& store, std::string_view id, const std::optional<std::string>& account) {
    if (const auto* held = store.find(id)) return !held->of_another_account(account);
    return std::any_of(store.recent.begin(), store.recent.end(),
                       [&](const ReportSummary& recent) { return recent.id == id; });
}

void mark_written(App& app, const std::string& id) {
    (void)with(app, id, [](Consultation& record) { return record.on_server = record.written = true; });
}

}  // namespace

State& state_of(App& app) { return app.state<State>(); }

std::optional<std::string> current_id(App& app) {
    return state_of(app).store.with([](const Consultations& store) { return store.current; });
}

std::string title_of(App& app, const std::optional<std::string>& id) {
    if (!id) return {};
    return state_of(app).store.with([&](const Consultations& store) { return store.title_of(*id); });
}

bool is_written(App& app, std::string_view id) {
    return with(app, id, [](Consultation& record) { return record.written; }).value_or(false);
}

bool has_material(App& app, std::string_view id) {
    return with(app, id, [](Consultation& record) { return record.has_material(); }).value_or(false);
}

namespace {

// Whom a switch may replace: whichever consultation is current, or only the one named (none: while none is).
struct AnyCurrent {};
using Replacing = std::variant<AnyCurrent, std::optional<std::string>>;

bool replaces(const Replacing& replacing, const std::optional<std::string>& current) {
    const auto* only = std::get_if<std::optional<std::string>>(&replacing);
    return !only || *only == current;
}

Switched make_current(App& app, const std::string& id, const Replacing& replacing,
                      const std::optional<std::string>& account) {
    auto& store = state_of(app).store;
    auto found = store.with([&](const Consultations& all) {
        if (!open_to(all, id, account)) return Switched::unavailable;
        return replaces(replacing, all.current) ? Switched::yes : Switched::superseded;
    });
    if (found != Switched::yes) return found;
    stop_editing(app);
    auto switched = store.with([&](Consultations& all) {
        // Deleted, taken by the other account, or another one made current, in between.
        if (!open_to(all, id, account)) return Switched::unavailable;
        if (!replaces(replacing, all.current)) return Switched::superseded;
        if (all.current != id) all.drop_empty_draft();
        if (!hold(all, id, account)) return Switched::unavailable;
        all.current = id;
        return Switched::yes;
    });
    if (switched != Switched::yes) return switched;
    widget::refresh(app);
    sync(app, id);
    return Switched::yes;
}

}  // namespace

bool switch_to(App& app, const std::string& id) {
    return make_current(app, id, AnyCurrent{}, state_of(app).account()) == Switched::yes;
}

Switched switch_over(App& app, const std::string& id, const std::optional<std::string>& over) {
    return make_current(app, id, over, state_of(app).account());
}

Switched switch_over(App& app, const std::string& id, const std::optional<std::string>& over,
                     const std::optional<std::string>& account) {
    return make_current(app, id, over, account);
}

void choose(App& app, const std::optional<std::string>& id) {
    state_of(app).store.with([](Consultations& store) { store.history_open = false; });
    const auto& edl = state_of(app).hooks.edl_radiology;
    bool radiology = edl && edl();
    if (id)
        (void)switch_to(app, *id);
    else if (radiology)
        leave(app);
    else
        new_draft(app, true);
    widget::refresh(app);
}

namespace {

// Leaves the current consultation, or only `id` while it is the one current, checked in the same step as the leave.
bool leave_current(App& app, const std::optional<std::string>& id) {
    if (!id || current_id(app) == id) stop_editing(app);
    bool left = state_of(app).store.with([&](Consultations& store) {
        if (id && store.current != id) return false;
        store.drop_empty_draft();
        store.current.reset();
        store.expanded = true;
        return true;
    });
    if (!left) return false;
    call(state_of(app).hooks.restore_saved_mode);
    widget::refresh(app);
    return true;
}

}  // namespace

void leave(App& app) { (void)leave_current(app, std::nullopt); }

bool leave_if_current(App& app, const std::string& id) { return leave_current(app, id); }

void follow_account(App& app, const std::optional<std::string>& account) {
    auto session = account::normalized_email(account);
    auto foreign = state_of(app).store.with([&](Consultations& store) {
        if (store.account != session) store.recent.clear();  // The history reloads the new account's.
        store.account = session;
        const auto* shown = store.current_item();
        return shown && shown->of_another_account(session);
    });
    if (!foreign) return;
    // What the next take or note brings belongs to the new account: it must not go into the old one's report.
    log::info(log_target, "compte changé : consultation du compte précédent quittée");
    leave(app);
}

void new_draft(App& app, bool restore) {
    if (recording(app)) {
        log::info(log_target, "nouveau dossier ignoré : une prise est en cours");
        return;
    }
    stop_editing(app);
    auto id = api::new_id();
    auto created_at = api::now_iso(app.clock());
    auto account = state_of(app).account();
    bool made = state_of(app).store.with([&](Consultations& store) {
        store.expanded = true;
        store.history_open = false;
        if (const auto* shown = store.current_item(); shown && shown->is_empty_draft()) return false;
        store.drop_empty_draft();
        auto record = Consultation::create(id, created_at);
        record.draft = record.automatic = true;
        record.account = account;
        store.items.push_back(std::move(record));
        store.current = id;
        return true;
    });
    if (made) log::info(log_target, "nouveau dossier (affiché seulement, rien dans Quorvel avant un contenu)");
    if (restore) call(state_of(app).hooks.restore_saved_mode);
    widget::refresh(app);
}

void materialize(App& app, const std::string& id) {
    if (!with(app, id, [](Consultation& record) { return std::exchange(record.draft, false); }).value_or(false)) return;
    log::info(log_target, "nouveau dossier : créé dans Quorvel avec son premier contenu");
    save(app, id);
}

namespace {

// Whether a new consultation may take the place of the current one; `joins`: the current one is used instead.
enum class Over { current, nothing, joins };

Consultation made_for(App& app, std::string_view title, bool automatic, const std::optional<std::string>& account) {
    auto record = Consultation::create(api::new_id(), api::now_iso(app.clock()));
    record.title = std::string(text::trim(title));
    record.account = account;
    record.automatic = automatic;
    return record;
}

void after_start(App& app, const std::string& id) {
    log::info(log_target, "consultation commencée");
    save(app, id);
    widget::refresh(app);
}

// Makes a new consultation current and creates it on the server; unless `over` is current, only while none is,
// checked in the same step as the start. Answers the consultation current after it, with whether it is the new one:
// the new one, the one that `joins` found, or none when `nothing` found one.
std::optional<ForTake> start(App& app, std::string_view title, bool automatic, Over over) {
    // A card left open would show the previous patient's material under the new name.
    if (over == Over::current || !current_id(app)) stop_editing(app);
    auto record = made_for(app, title, automatic, state_of(app).account());
    auto id = record.id;
    auto chosen = state_of(app).store.with([&](Consultations& store) -> std::optional<ForTake> {
        if (over != Over::current && store.current)
            return over == Over::joins ? std::optional(ForTake{*store.current, false}) : std::nullopt;
        store.items.push_back(std::move(record));
        store.current = id;
        return ForTake{id, true};
    });
    if (chosen && chosen->started) after_start(app, id);
    return chosen;
}

std::optional<std::string> id_of(const std::optional<ForTake>& chosen) {
    return chosen ? std::optional(chosen->id) : std::nullopt;
}

}  // namespace

std::string start_titled(App& app, std::string_view title) { return start(app, title, false, Over::current)->id; }

std::string start_automatic(App& app) { return start(app, "", true, Over::current)->id; }

std::optional<std::string> start_automatic_if_none(App& app) { return id_of(start(app, "", true, Over::nothing)); }

std::optional<std::string> start_titled_if_none(App& app, std::string_view title) {
    return id_of(start(app, title, false, Over::nothing));
}

std::string start_titled_over(App& app, std::string_view title, const std::optional<std::string>& over) {
    return start_titled_over(app, title, over, state_of(app).account());
}

std::string start_titled_over(App& app, std::string_view title, const std::optional<std::string>& over,
                              const std::optional<std::string>& account) {
    if (current_id(app) == over) stop_editing(app);
    auto record = made_for(app, title, false, account);
    auto id = record.id;
    state_of(app).store.with([&](Consultations& store) {
        store.items.push_back(std::move(record));
        if (store.current == over) store.current = id;
    });
    after_start(app, id);
    return id;
}

std::string current_or_start_titled(App& app, std::string_view title) {
    return start(app, title, false, Over::joins)->id;
}

ForTake current_or_start(App& app) {
    auto chosen = *start(app, "", true, Over::joins);
    // The take's material goes into the draft it found: the draft is created on the server, and only that one.
    if (!chosen.started) materialize(app, chosen.id);
    return chosen;
}

void written(App& app, const std::string& id) {
    mark_written(app, id);
    call(state_of(app).hooks.after_report);
    widget::refresh(app);
    sync(app, id);
}

bool claim(App& app, const std::string& id, const std::optional<std::string>& account) {
    if (!account) return true;
    return with(app, id,
                [&](Consultation& record) {
                    if (!record.account) record.account = account;
                    return record.account == account;
                })
        .value_or(true);
}

void integrated(App& app, const std::string& id) {
    mark_written(app, id);
    widget::refresh(app);
    sync(app, id);
}

void follow_patient(App& app, const std::string& id, std::string patient_key) {
    (void)with(app, id, [&](Consultation& record) { return record.patient_key = std::move(patient_key); });
}

void open_in_quorvel(App& app) {
    if (auto id = current_id(app)) open_in_quorvel(app, *id);
}

void open_in_quorvel(App& app, const std::string& id) {
    auto base = state_of(app).load_config().web_app();
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto& open_url = state_of(app).hooks.open_url;
    if (!open_url) {
        log::warn(log_target, "le dossier ne peut pas être ouvert dans Quorvel dans cette version");
        return;
    }
    open_url(fmt::format("{}/reports/{}", base, id));
}

bool is_editing(App& app) {
    return state_of(app).store.with([](const Consultations& store) { return store.editing.has_value(); });
}

void stop_editing(App& app) {
    if (!is_editing(app)) return;
    // Any thread may ask: the event goes through the shell's own queue, and a window that is gone takes nothing.
    app.state<widget::Widget>().shell.emit(widget::window_label, "note_commit", shell::JsonText{});
}

}  // namespace quorvel::consultation
