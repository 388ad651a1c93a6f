// The consultation panel. The view is rebuilt on the main thread at every change, so the store lock is held only
// to copy the current consultation, and renderings of unchanged texts come from a cache kept by content.
#include "app/consultation/view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "app/app.hpp"
#include "app/consultation/times.hpp"
#include "base/text.hpp"
#include "core/report/markdown.hpp"
#include "core/report/report_html.hpp"

namespace quorvel::consultation {

// Renderings by their text. Cleared whole once it grows past its bound: the texts on show are few, and the first
// view after a clear renders them again.
class Renderings {
public:
    std::string plain(const std::string& text) { return cached(plain_, text, markdown::plain_text); }
    std::string web(const std::string& text) { return cached(web_, text, report_html::report_web_html); }

private:
    static constexpr std::size_t bound = 2048;
    using Map = std::unordered_map<std::string, std::string>;

    // The hit is copied out of the map while the lock is held, so no reference into the map
    // outlives it and a clear by another thread cannot touch the result.
    std::string cached(Guarded<Map>& cache, const std::string& text, std::string (*render)(std::string_view)) {
        if (auto found = cache.with([&](const Map& map) -> std::optional<std::string> {
                auto hit = map.find(text);
                return hit == map.end() ? std::nullopt : std::optional(hit->second);
            }))
            return *found;
        auto rendered = render(text);  // Outside the lock: another view may render the same text meanwhile.
        cache.with([&](Map& map) {
            // Clearing comes before the insertion, so the map never holds more than 2048 entries
            // and the new text is always kept. When another thread stored the same text meanwhile,
            // emplace leaves that entry as it is.
            if (map.size() >= bound) map.clear();
            map.emplace(text, rendered);
        });
        return rendered;
    }

    // One map for each kind of rendering: the same text gives different results as plain text and
    // as HTML, and the text alone is the key.
    Guarded<Map> plain_;
    Guarded<Map> web_;
};

// The page's record of the panel last shown: most refreshes are for something else, and the panel's record is
// then not written again.
class PanelRecord {
public:
    json::OrderedJson of(const ConsultationView& view) {
        return written_.with([&](Written& written) {
            // On the first call the stored view is empty and so differs from any view, which makes
            // the record get written. The comparison covers every field of ConsultationView
            // through its defaulted ==, so a new field is noticed here but must also be added to
            // to_json.
            if (written.view != view) {
                // The record is written before the view is stored: if to_json throws, the old view
                // stays and the next call tries again.
                written.record = to_json(view);
                written.view = view;
            }
            return written.record;
        });
    }

private:
    struct Written {
        std::optional<ConsultationView> view;
        json::OrderedJson record;
    };
    Guarded<Written> written_;
};

namespace {

// Writes an empty optional as an explicit null, so the key is present in the JSON either way.
template <class T>
json::OrderedJson or_null(const std::optional<T>& value) {
    return value ? json::OrderedJson(*value) : json::OrderedJson(nullptr);
}

NoteView of_note(const Note& note, const std::string& display) {
    // The values follow the order of NoteView's fields, here and in the two functions below; the
    // two empty ones are name and status. A field inserted in the middle of the struct shifts them
    // all.
    return {note.id, "note", note.content, display, std::nullopt, std::nullopt, note.createdAt};
}

NoteView of_attachment(const Attachment& file, const std::string& display) {
    return {file.id,       file.isImage ? "image" : "file",    file.transcript,
            display,       file.isImage ? "Photo" : "Fichier", file.status,
            file.createdAt};
}

NoteView of_audio(const ReportAudio& audio, const std::string& display) {
    // Server and local audios both pass through here and get the same kind and the same form of
    // name.
    return {audio.id, "audio", audio.transcript, display, audio_name(audio.durationMs), std::nullopt, audio.createdAt};
}

// The renderer is a parameter so that view() can use the shared cache, while cards() renders
// directly and needs no App.
std::vector<NoteView> cards_with(const Consultation& record,
                                 const std::function<std::string(const std::string&)>& plain) {
    std::vector<NoteView> views;
    for (const auto& note : record.notes) views.push_back(of_note(note, plain(note.content)));
    for (const auto& file : record.attachments) views.push_back(of_attachment(file, plain(file.transcript)));
    for (const auto& audio : record.audios) views.push_back(of_audio(audio, plain(audio.transcript)));
    for (const auto& audio : record.local_audios) views.push_back(of_audio(audio, plain(audio.transcript)));
    // Times are compared as text, which follows real time as long as they are all written in the
    // same format and zone. Cards with equal times keep the order of the loops above: notes,
    // files, server audios, local audios.
    std::stable_sort(views.begin(), views.end(),
                     [](const NoteView& a, const NoteView& b) { return a.created_at < b.created_at; });
    return views;
}

// What the view needs of the store, copied in one hold of its lock.
struct Copied {
    Consultation record;
    std::optional<std::string> editing;
    std::vector<PendingCard> pending;
    bool expanded = true;
    bool added_open = false;
};

std::optional<Copied> copy_current(App& app) {
    return state_of(app).store.with([](Consultations& store) -> std::optional<Copied> {
        // This pointer leads into the store and is good only under the lock, so the consultation
        // is copied whole before the lambda returns.
        const auto* record = store.current_item();
        if (!record) return std::nullopt;
        Copied copied{*record, store.editing, {}, store.expanded, store.added_open};
        // The store's pending cards may belong to other consultations; only those of the current
        // one are taken.
        for (const auto& card : store.pending)
            if (card.consultation == record->id) copied.pending.push_back(card);
        return copied;
    });
}

std::optional<ReportCard> report_card(App& app, const Consultation& record, bool open) {
    const auto& edl = state_of(app).hooks.edl_radiology;
    // The hook may be unset, and calling an empty std::function would throw. When it answers true
    // the panel has no report card, whatever the consultation holds.
    if (edl && edl()) return std::nullopt;
    // Blank from its start: a long report is not walked to its end.
    if (!record.report_text || text::trim_start(*record.report_text).empty()) return std::nullopt;
    return ReportCard{app.state<Renderings>().web(*record.report_text), open};
}

}  // namespace

std::string audio_name(const std::optional<std::uint64_t>& duration_ms) {
    if (!duration_ms) return "Audio";
    // Integer division drops the remaining milliseconds: 65999 ms gives 1 minute and 65 % 60 = 5
    // seconds, "1:05". Minutes are not turned into hours, so 3600000 ms reads "60:00".
    return fmt::format("Audio {}:{:02}", *duration_ms / 60000, *duration_ms / 1000 % 60);
}

void keep_renderings(App& app) {
    // Both must be registered before view() or panel() runs, since these fetch them from the App.
    app.manage<Renderings>();
    app.manage<PanelRecord>();
}

std::vector<NoteView> cards(const Consultation& record) {
    return cards_with(record, [](const std::string& text) { return markdown::plain_text(text); });
}

std::optional<ConsultationView> view(App& app) {
    bool report_open = state_of(app).load_config().report_card_open;  // No file is read under the store lock.
    auto copied = copy_current(app);
    if (!copied) return std::nullopt;
    // Refers to the local copy, not to the store, so the renderings and hooks below run without
    // the store lock.
    const auto& record = copied->record;
    auto& renderings = app.state<Renderings>();
    const auto& pending_audios = state_of(app).hooks.pending_audios;
    ConsultationView view;
    view.label = label(record.daily_index, record.title);
    view.unsaved = record.unsaved;
    view.written = record.written;
    view.notes = cards_with(record, [&](const std::string& text) { return renderings.plain(text); });
    view.editing = copied->editing;
    view.expanded = copied->expanded;
    // Without the hook the count is 0.
    view.pending_audios = pending_audios ? pending_audios(record.id) : 0;
    // Moves only the pending cards out of the copy; `record` is a separate member and is still
    // read below.
    view.pending = std::move(copied->pending);
    view.report = report_card(app, record, report_open);
    view.draft = record.is_empty_draft();
    view.added_open = copied->added_open;
    return view;
}

std::optional<widget::ConsultationInput> panel(App& app) {
    auto shown = view(app);
    if (!shown) return std::nullopt;
    widget::ConsultationInput input;
    // Only the JSON comes from the kept record. The fields below are read from the fresh view,
    // which equals the one the record was written from.
    input.view = app.state<PanelRecord>().of(*shown);
    input.label = shown->label;
    input.notes = shown->notes.size();
    input.pending_cards = shown->pending.size();
    input.pending_audios = shown->pending_audios;
    // Without a report card, report_open keeps the default of the input.
    if (shown->report) input.report_open = shown->report->open;
    input.expanded = shown->expanded;
    input.draft = shown->draft;
    input.added_open = shown->added_open;
    input.editing_note = shown->editing.has_value();
    return input;
}

json::OrderedJson to_json(const NoteView& note) {
    return {{"id", note.id},
            {"kind", note.kind},
            {"text", note.text},
            {"display", note.display},
            {"name", or_null(note.name)},
            {"status", or_null(note.status)},
            {"createdAt", note.created_at}};
}

json::OrderedJson to_json(const PendingCard& card) {
    // Stays null when the card has no action, so the key is still written.
    json::OrderedJson action = nullptr;
    if (card.action) action = {{"label", card.action->label}, {"command", card.action->command}};
    return {{"id", card.id},
            {"kind", card.kind},
            {"title", card.title},
            {"text", card.text},
            {"loading", card.loading},
            {"closable", card.closable},
            {"action", std::move(action)},
            {"createdAt", card.created_at}};
}

json::OrderedJson to_json(const ConsultationView& view) {
    // Started as arrays, so a view without notes or pending cards writes [] and not null.
    auto notes = json::OrderedJson::array();
    for (const auto& note : view.notes) notes.push_back(to_json(note));
    auto pending = json::OrderedJson::array();
    for (const auto& card : view.pending) pending.push_back(to_json(card));
    json::OrderedJson report = nullptr;
    if (view.report) report = {{"html", view.report->html}, {"open", view.report->open}};
    return {{"label", view.label},
            {"unsaved", view.unsaved},
            {"written", view.written},
            {"notes", std::move(notes)},
            {"editing", or_null(view.editing)},
            {"expanded", view.expanded},
            {"pendingAudios", view.pending_audios},
            {"pending", std::move(pending)},
            {"report", std::move(report)},
            {"draft", view.draft},
            {"addedOpen", view.added_open}};
}

}  // namespace quorvel::consultation
