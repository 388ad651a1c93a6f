/*
 * Builds the View from gathered inputs, measures it and writes it as the page's JSON record. build
 * works in stages that read each other's results: the phase gives the texts, the panels are
 * chosen, the card's extras may replace title and pill height, and only then are panel and status
 * line measured and fitted to the screen. visible_size adds up the stored heights, both for that
 * fitting and for placing the window. The taking variants wrap build and to_json and move the
 * large JSON values around them, leaving null in their place.
 */
#include "app/widget/view.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/state/agent.hpp"
#include "app/widget/sizes.hpp"
#include "app/widget/widget.hpp"

namespace quorvel::widget {

namespace {

template <class T>
bool is(const Phase& phase) {
    return std::holds_alternative<T>(phase);
}

template <class T>
json::OrderedJson or_null(const std::optional<T>& value) {
    return value ? json::OrderedJson(*value) : json::OrderedJson(nullptr);
}

struct Texts {
    std::string title;
    std::optional<std::string> message;
    bool alert = false;
};

// A failure that kept no text is a plain error. With kept text, a message that insertion_alert
// recognises supplies its own title and body and sets the alert flag; any other message goes under
// the waiting-text title.
Texts failure_texts(const Failed& failed) {
    if (!failed.text) return {"Échec", failed.message};
    if (auto alert = insertion_alert(failed.message)) return {alert->first, alert->second, true};
    return {"Texte en attente", failed.message};
}

Texts phase_texts(const Phase& phase, bool trusted) {
    // The lambda is compiled once for each phase type and keeps only the matching return, so a
    // type added to Phase needs a branch here or its instance ends without a value. Loading, Done
    // and Notice put their own message in the title and leave the second line empty.
    return std::visit(
        [&](const auto& p) -> Texts {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, Idle>) return {trusted ? "Prêt" : "Accessibilité requise"};
            if constexpr (std::is_same_v<P, Recording>) return {"Écoute"};
            if constexpr (std::is_same_v<P, Transcribing>) return {"Transcription · " + p.source};
            if constexpr (std::is_same_v<P, Generating>) return {"Rédaction · " + p.label};
            if constexpr (std::is_same_v<P, Loading> || std::is_same_v<P, Done> || std::is_same_v<P, Notice>)
                return {p.message};
            if constexpr (std::is_same_v<P, Inserting>) return {"Insertion…"};
            if constexpr (std::is_same_v<P, SigningIn>) return {"Connexion…"};
            if constexpr (std::is_same_v<P, Failed>) return failure_texts(p);
            if constexpr (std::is_same_v<P, ExamReady> || std::is_same_v<P, Offer>) return {p.title, p.body};
        },
        phase);
}

// Recording counts as content by itself, since the take under way has a row in the panel.
bool has_content(const ConsultationInput& consultation, const Phase& phase) {
    return is<Recording>(phase) || consultation.pending_audios > 0 || consultation.notes > 0 ||
           consultation.pending_cards > 0 || consultation.report_open.has_value();
}

// Which of the panels above the pill are shown; at most one of menu, history, page audio and consultation.
void choose_panels(const ViewInputs& in, View& view) {
    const auto& phase = in.card.card.phase;
    // The menu is settled first because the choices below test view.menu, not in.menu: a menu that
    // is open but not shown, as during a recording, does not hold back the other panels.
    if (in.menu && is<Idle>(phase)) view.menu = in.menu;
    bool page_audio = in.page_audio && !is<Failed>(phase) && !view.menu;
    if (page_audio) view.page_audio = in.page_audio->view;
    bool history_phase = is<Idle>(phase) || is<Done>(phase) || is<Notice>(phase);
    if (in.history && !view.menu && history_phase) view.history = in.history;
    const auto& consultation = in.consultation;
    // An expanded draft may show its panel while it is still empty; any other consultation needs
    // content.
    if (consultation && consultation->expanded && (has_content(*consultation, phase) || consultation->draft) &&
        !is<Failed>(phase) && !page_audio && !view.history && !view.menu)
        view.consultation = consultation->view;
    // The guide is no panel: it can stand together with the history, for instance, and
    // visible_size adds its height separately.
    if (in.guide && is<Idle>(phase) && !view.menu) {
        view.guide = in.guide->view;
        view.guide_tall = in.guide->tall;
    }
}

void fill_take(const ViewInputs& in, View& view) {
    if (!is<Recording>(in.card.card.phase) || !in.take) return;
    view.recording_seconds = in.take->recorded_seconds;
    view.paused = in.take->paused;
    view.pausable = in.take->pausable;
}

void fill_dossier(const ViewInputs& in, View& view) {
    if (!in.consultation) return;
    const auto& consultation = *in.consultation;
    view.dossier =
        DossierView{consultation.label, static_cast<std::int64_t>(consultation.notes), consultation.expanded};
    view.on_new_dossier = consultation.draft;
}

// Pending text is tested first because it is a Failed too and would otherwise get the smaller card
// height. std::get throws for any other phase, so is_pending_text must hold for Failed alone.
double base_pill_height(const Phase& phase) {
    if (is_pending_text(phase)) return pending_card_height(std::get<Failed>(phase).message);
    if (const auto* failed = std::get_if<Failed>(&phase)) return card_height(failed->message);
    if (const auto* exam = std::get_if<ExamReady>(&phase)) return card_height(exam->body);
    if (const auto* offer = std::get_if<Offer>(&phase)) return card_height(offer->body);
    return 94;
}

// The cards that draw their own layout over the failure card.
void fill_card_extras(const ViewInputs& in, View& view) {
    const auto& phase = in.card.card.phase;
    if (is_pending_text(phase)) {
        view.reconfigure = in.reconfigure;
        // The compact card has a fixed height, whatever the length of its message.
        if (in.card.card.radiology) {
            view.compact = true;
            view.pill_height = 132;
        }
    }
    // The missed-fields card takes over a failure without kept text: its title and height replace
    // those already set, and the retry offer is withdrawn.
    if (in.missed && is<Failed>(phase) && !is_pending_text(phase)) {
        view.missed = in.missed->view;
        view.title = in.missed->title;
        view.retry = false;
        view.pill_height = missed_card_height(in.missed->fields);
    }
}

double panel_height(const ViewInputs& in, const View& view) {
    if (view.menu) return popmenu::height(*view.menu);
    if (view.history) return 440;
    if (view.page_audio) return in.page_audio->found ? 142 : 94;
    // view.consultation is set only when in.consultation is present, so the input can be
    // dereferenced here.
    if (view.consultation) return consultation_panel_height(*in.consultation, is<Recording>(in.card.card.phase));
    return 0;
}

// On a screen shorter than the widget, a panel whose list scrolls (the consultation, the history, the menu) gives
// up height: its top stays on the screen, and the pill and its status line stay whole under it. The page audio's
// player is short and cannot scroll.
void fit_on_screen(const ViewInputs& in, View& view) {
    if (!in.screen || !(view.consultation || view.history || view.menu)) return;
    // The margin is kept free at both the top and the bottom of the screen.
    const double room = in.screen->height - 2 * screen_margin;
    // Everything but the panel itself: pill, gaps, status line and guide, whichever are shown.
    const double beside_panel = visible_size(view).height - view.panel_height;
    // The outer min means that a panel is only ever shortened. With 500 points of room and 100
    // beside the panel, a 440 point history becomes 400; with 180 points of room it stops at
    // least_panel_height, 104, and the widget is then taller than the room.
    view.panel_height = std::min(view.panel_height, std::max(least_panel_height, room - beside_panel));
}

}  // namespace

View build(const ViewInputs& in) {
    const auto& card = in.card.card;
    const auto& phase = card.phase;
    View view;
    view.phase = page_name(phase);
    auto texts = phase_texts(phase, in.trusted);
    view.title = texts.title;
    view.message = texts.message;
    if (is_pending_text(phase)) view.text = std::get<Failed>(phase).text;  // As kept, not the unsent edit.
    view.trusted = in.trusted;
    view.mode_label = in.mode_label + " ▾";
    view.revision = card.revision;
    // A retry is offered only for a failure without kept text. fill_card_extras may still clear
    // it, so it has to be set before that call.
    view.retry = in.card.retry_pending && is<Failed>(phase) && !is_pending_text(phase);
    view.alert = is_pending_text(phase) && texts.alert;
    view.offer = is<Offer>(phase);
    if (is<Offer>(phase) || is<Failed>(phase)) view.action = card.action;
    if (is<Recording>(phase)) view.live_text = in.live_text;
    view.insert_waiting = in.insert_waiting;
    view.acting_for = in.acting_for;
    view.exam_button = in.exam_button;
    choose_panels(in, view);
    fill_take(in, view);
    fill_dossier(in, view);
    view.pill_width = is<ExamReady>(phase) || is<Offer>(phase) || is<Failed>(phase) ? 400 : 336;
    view.pill_height = base_pill_height(phase);
    // Runs after the base height, which it may override, and before status_height, which measures
    // the title it may replace.
    fill_card_extras(in, view);
    view.panel_height = panel_height(in, view);
    // The string_view points into view.live_text, which stays unchanged while the height is worked
    // out.
    auto live = view.live_text ? std::optional<std::string_view>(*view.live_text) : std::nullopt;
    view.status_height = status_height(live, view.title);
    // Comes last because visible_size needs the pill, panel and status heights in place.
    fit_on_screen(in, view);
    return view;
}

namespace {

// The JSON of an engaged slot, leaving it engaged with null, so that the choices made from it stay the same.
json::OrderedJson take(std::optional<json::OrderedJson>& slot) {
    return slot ? std::exchange(*slot, nullptr) : json::OrderedJson(nullptr);
}

}  // namespace

// The JSON leaves the inputs before build runs, so build copies only nulls while it makes the same
// choices. The inputs lose it even for a panel that is not shown, so a second build from them
// would give that panel null.
View build_taking(ViewInputs& in) {
    auto history = take(in.history);
    auto consultation = in.consultation ? std::exchange(in.consultation->view, nullptr) : json::OrderedJson(nullptr);
    auto page_audio = in.page_audio ? std::exchange(in.page_audio->view, nullptr) : json::OrderedJson(nullptr);
    auto view = build(in);
    // Only a slot that build engaged gets its JSON back; assigning to the others would dereference
    // an empty optional.
    if (view.history) *view.history = std::move(history);
    if (view.consultation) *view.consultation = std::move(consultation);
    if (view.page_audio) *view.page_audio = std::move(page_audio);
    return view;
}

json::OrderedJson to_json_taking(View& view) {
    // The slots stay engaged after this: widget::apply still tests view.history, once the record
    // is sent, to tell whether a panel is open.
    auto history = take(view.history);
    auto consultation = take(view.consultation);
    auto page_audio = take(view.page_audio);
    auto record = to_json(view);
    // to_json has already written these keys with null, so the assignments fill them in place and
    // the order of the record is kept. The names must match those in to_json exactly.
    record["history"] = std::move(history);
    record["consultation"] = std::move(consultation);
    record["pageAudio"] = std::move(page_audio);
    return record;
}

json::OrderedJson to_json(const View& view) {
    // Stays null when there is no dossier, so the key is present in the record either way.
    json::OrderedJson dossier = nullptr;
    if (view.dossier)
        dossier = {
            {"label", view.dossier->label}, {"items", view.dossier->items}, {"expanded", view.dossier->expanded}};
    json::OrderedJson action = view.action ? to_json(*view.action) : json::OrderedJson(nullptr);
    json::OrderedJson menu = view.menu ? popmenu::to_json(*view.menu) : json::OrderedJson(nullptr);
    return {{"phase", view.phase},
            {"title", view.title},
            {"message", or_null(view.message)},
            {"text", or_null(view.text)},
            {"trusted", view.trusted},
            {"recordingSeconds", or_null(view.recording_seconds)},
            {"paused", view.paused},
            {"pausable", view.pausable},
            {"dossier", std::move(dossier)},
            {"history", or_null(view.history)},
            {"insertWaiting", view.insert_waiting},
            {"modeLabel", view.mode_label},
            {"revision", view.revision},
            {"retry", view.retry},
            {"alert", view.alert},
            {"onNewDossier", view.on_new_dossier},
            {"action", std::move(action)},
            {"offer", view.offer},
            {"consultation", or_null(view.consultation)},
            {"pageAudio", or_null(view.page_audio)},
            {"liveText", or_null(view.live_text)},
            {"menu", std::move(menu)},
            {"examButton", view.exam_button},
            {"guide", or_null(view.guide)},
            {"reconfigure", view.reconfigure},
            {"missed", or_null(view.missed)},
            {"compact", view.compact},
            {"actingFor", or_null(view.acting_for)},
            {"pillWidth", view.pill_width},
            {"pillHeight", view.pill_height},
            {"panelHeight", view.panel_height},
            {"statusHeight", view.status_height}};
}

// Reads only the View, so its result is right once the heights are filled in, and changes when
// fit_on_screen shortens the panel.
Size visible_size(const View& view) {
    double width = view.pill_width;
    double height = view.pill_height;
    constexpr double gap = 6;
    // status_height is filled in for every phase but counts only here, where the line is shown. A
    // recording with 41 characters of live text makes 94 + 52 + 6 = 152.
    if (view.phase == "notice" || view.phase == "busy" || view.phase == "done" || view.live_text)
        height += view.status_height + gap;
    // The guide's heights are added without a further gap. An idle widget with the low guide and
    // the history open is 94 + 46 + 440 + 6 = 586 tall.
    if (view.guide) height += view.guide_tall ? 138 : 46;
    if (view.consultation || view.page_audio || view.history || view.menu) {
        width = std::max(width, 336.0);
        height += view.panel_height + gap;
    }
    return {width, height};
}

}  // namespace quorvel::widget
