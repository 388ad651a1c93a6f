// The selected text as a note: read at once when the shortcut is pressed, else waited for under a card while
// the doctor selects, and the intake's shared steps (the phase test and where the material goes).
#include "app/app.hpp"
#include "app/consultation/intake.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::consultation {

namespace {

// How long a wait for a selection lasts, how often it reads the selection passively, and how often it may copy.
constexpr auto selection_wait = std::chrono::seconds(30);
constexpr auto selection_poll = std::chrono::milliseconds(400);
constexpr auto active_read_every = std::chrono::seconds(3);
// A selection is taken once it reads the same in this many polls in a row: the doctor has stopped dragging.
constexpr int steady_reads = 3;

using Read = std::function<std::optional<std::string>()>;

std::string read_with(const Read& browser, const Read& desktop) {
    std::optional<std::string> text;
    if (browser) text = browser();
    if ((!text || text::trim(*text).empty()) && desktop) text = desktop();
    return text ? tidy(*text) : std::string();
}

// The browser's selection, else the program's, which may copy it.
std::string active_read(App& app) {
    const auto& hooks = intake_of(app).hooks;
    return read_with(hooks.browser_selection, hooks.selected_text);
}

std::string passive_read(App& app) {
    const auto& hooks = intake_of(app).hooks;
    return read_with(hooks.browser_selection, hooks.selected_text_passive);
}

std::optional<std::string> clipboard_baseline(App& app) {
    const auto& clipboard = intake_of(app).hooks.clipboard_text;
    auto text = clipboard ? clipboard() : std::nullopt;
    if (!text) return std::nullopt;
    auto cleaned = tidy(*text);
    return cleaned.empty() ? std::nullopt : std::optional(cleaned);
}

bool card_pending(App& app, const std::string& card_id) {
    return state_of(app).store.with([&](const Consultations& store) {
        return std::any_of(store.pending.begin(), store.pending.end(),
                           [&](const PendingCard& card) { return card.id == card_id; });
    });
}

// The same text read in several polls in a row.
class Steady {
public:
    bool settled(const std::string& text) {
        if (text == candidate_) return ++count_ >= steady_reads;
        candidate_ = text;
        count_ = 1;
        return false;
    }
    void forget() {
        candidate_.clear();
        count_ = 0;
    }

private:
    std::string candidate_;
    int count_ = 0;
};

// One wait's polls, until a text is taken, the time is up or the card is gone. The text taken, if any.
std::optional<std::string> poll_selection(App& app, const std::string& card_id, std::stop_token stop) {
    auto& clock = app.clock();
    auto start = clock.now();
    // A copy with nothing selected leaves the old clipboard text in place: that text is never taken.
    auto baseline = clipboard_baseline(app);
    auto next_active = start + active_read_every;
    Steady steady;
    while (clock.now() - start < selection_wait) {
        if (!clock.sleep_for(selection_poll, stop) || !card_pending(app, card_id)) return std::nullopt;
        if (auto passive = passive_read(app); !passive.empty()) {
            if (steady.settled(passive)) return passive;
            continue;
        }
        steady.forget();
        if (clock.now() < next_active) continue;
        next_active = clock.now() + active_read_every;
        if (auto active = active_read(app); !active.empty() && active != baseline) return active;
    }
    return std::nullopt;
}

void note_added(Consultations& store, Consultation& record, const std::string& text, const Clock& clock) {
    store.added_open = true;
    record.draft = false;  // A draft with a note is a consultation to create.
    bool known =
        std::any_of(record.notes.begin(), record.notes.end(), [&](const Note& note) { return note.content == text; });
    if (known) return;
    auto note = Note::create(text, clock);
    record.mark_dirty(note.id);
    record.notes.push_back(std::move(note));
}

}  // namespace

Intake& intake_of(App& app) { return app.state<Intake>(); }

bool may_add(const widget::Phase& phase) {
    return std::holds_alternative<widget::Recording>(phase) || widget::is_free(phase);
}

bool free_to_add(App& app) { return may_add(widget::card(app).card.phase); }

std::optional<std::string> card_consultation(App& app, const std::string& card_id) {
    return state_of(app).store.with([&](const Consultations& store) -> std::optional<std::string> {
        for (const auto& card : store.pending)
            if (card.id == card_id) return card.consultation;
        return std::nullopt;
    });
}

std::string Destination::resolve(App& app) {
    if (noted_ && with(app, *noted_, [](Consultation&) { return true; })) return *noted_;
    noted_ = start_titled(app, "");
    return *noted_;
}

void add_selection(App& app) {
    if (auto waiting = waiting_note(app)) {
        (void)end_card(app, *waiting);  // A second press cancels the wait.
        return;
    }
    auto phase = widget::card(app).card.phase;
    if (!may_add(phase)) return;
    bool recording = std::holds_alternative<widget::Recording>(phase);
    run_task(app, "consultation-selection", [&app, recording, noted = current_id(app)](std::stop_token stop) {
        Destination destination(noted);
        if (auto text = active_read(app); !text.empty()) {
            if (add_passage(app, destination, text).first) unfold(app);
            return;
        }
        if (recording) return widget::refresh(app);  // No card over a take.
        wait_for_selection(app, destination, stop);
    });
}

void wait_for_selection(App& app, Destination& destination, std::stop_token stop) {
    if (waiting_note(app)) return;
    auto card = begin_card_with(app, "note", "Note", "Sélectionnez le texte à copier", true, true, std::nullopt);
    // Without a consultation of its own the intake takes the one that the card started.
    if (auto shown_in = card_consultation(app, card)) destination.fall_back_to(*shown_in);
    auto text = poll_selection(app, card, stop);
    if (text) (void)add_passage(app, destination, *text);
    (void)end_card(app, card);
}

std::pair<bool, std::size_t> add_passage(App& app, Destination& destination, const std::string& text) {
    auto id = destination.resolve(app);
    auto notes = state_of(app).store.with([&](Consultations& store) -> std::optional<std::size_t> {
        auto* record = store.find(id);
        if (!record) return std::nullopt;
        note_added(store, *record, text, app.clock());
        return record->notes.size();
    });
    if (!notes) return {false, 0};
    log::info(log_target, "consultation : note de {} caractères, {} au total", text::scalar_length(text), *notes);
    save(app, id);
    widget::refresh(app);
    return {true, *notes};
}

}  // namespace quorvel::consultation
