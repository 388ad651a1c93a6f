// Note cards of the panel: opening and closing one, saving a changed text, removing material. The page answers
// every close, including those the agent asks for, with "end_note_edit"; the text it carries may arrive after
// the current consultation changed, so a note is looked up in whichever consultation holds it.
#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/widget/refresh.hpp"
#include "app/widget/widget.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::consultation {

namespace {

void on_main_thread(App& app, std::function<void()> step) {
    // A shell that no longer runs drops the step; the store is already up to date.
    (void)app.state<widget::Widget>().shell.post(std::move(step));
}

enum class Edit { missing, unchanged, changed };

// The note's new text in the first consultation that holds the note; the id of that consultation when changed.
std::pair<Edit, std::string> change_note(Consultations& store, const std::string& note_id, const std::string& text) {
    for (auto& record : store.items) {
        auto found = std::find_if(record.notes.begin(), record.notes.end(),
                                  [&](const Note& note) { return note.id == note_id; });
        if (found == record.notes.end()) continue;
        auto kept = first_characters(text, most_characters);
        if (found->content == kept) return {Edit::unchanged, record.id};
        found->content = std::move(kept);
        record.mark_dirty(note_id);
        return {Edit::changed, record.id};
    }
    return {Edit::missing, {}};
}

// Removes the note or file from the consultation that `pick` chooses and saves that consultation.
void remove_from(App& app, const std::string& id, const std::function<Consultation*(Consultations&)>& pick) {
    auto holder = state_of(app).store.with([&](Consultations& store) -> std::optional<std::string> {
        auto* record = pick(store);
        if (!record) return std::nullopt;
        auto removed = std::erase_if(record->notes, [&](const Note& note) { return note.id == id; }) +
                       std::erase_if(record->attachments, [&](const Attachment& file) { return file.id == id; });
        if (removed == 0) return std::nullopt;
        std::erase(record->dirty_notes, id);
        record->removed_ids.push_back(id);
        return record->id;
    });
    if (!holder) return;
    save(app, *holder);
    widget::refresh(app);
}

Consultation* holder_of_note(Consultations& store, const std::string& note_id) {
    for (auto& record : store.items)
        if (record.note(note_id)) return &record;
    return nullptr;
}

// A blank text removes the note; another one replaces its content and is saved when it differs.
void apply_edit(App& app, const std::string& note_id, const std::string& text) {
    auto trimmed = std::string(text::trim(text));
    if (trimmed.empty()) {
        remove_from(app, note_id, [&](Consultations& store) { return holder_of_note(store, note_id); });
        return;
    }
    auto [edit, holder] =
        state_of(app).store.with([&](Consultations& store) { return change_note(store, note_id, trimmed); });
    if (edit != Edit::changed) return;
    log::info(log_target, "consultation : note modifiée");
    save(app, holder);
}

}  // namespace

void begin_editing(App& app, const std::string& note_id, bool focus) {
    state_of(app).store.with([&](Consultations& store) {
        store.editing = note_id;
        store.added_open = true;
    });
    if (focus) on_main_thread(app, [&app] { widget::take_keyboard(app); });
    widget::refresh(app);
}

void end_editing(App& app, const std::string& note_id, const std::optional<std::string>& text) {
    state_of(app).store.with([&](Consultations& store) {
        if (store.editing == note_id) store.editing.reset();
    });
    on_main_thread(app, [&app] { widget::give_keyboard_back(app); });
    if (text) apply_edit(app, note_id, *text);
    // The open card counted taller in the panel: the widget is sized and drawn again even when the note went
    // meanwhile and the text changed nothing.
    widget::refresh(app);
}

void remove_note(App& app, const std::string& id) {
    remove_from(app, id, [](Consultations& store) { return store.current_item(); });
}

std::optional<std::string> waiting_note(App& app) {
    return state_of(app).store.with([](const Consultations& store) -> std::optional<std::string> {
        for (const auto& card : store.pending)
            if (card.kind == "note" && card.loading) return card.id;
        return std::nullopt;
    });
}

}  // namespace quorvel::consultation
