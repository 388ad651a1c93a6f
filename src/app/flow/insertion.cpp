// The insertion of a finished text into the program in front: the EHR routes in their order, then the generic
// paste, its log line, and the result: "Inséré" for a moment, or a card that keeps the text for « Insérer ».
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/flow/flow.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::flow {

namespace {

// How long "Inséré" stays before the widget is ready again.
constexpr auto inserted_shown = 2500ms;

State& state_of(App& app) { return app.state<State>(); }

bool is_inserted(InsertionOutcome outcome) {
    return outcome == InsertionOutcome::inserted_verified || outcome == InsertionOutcome::inserted_unverified;
}

void fill_from(InsertionLogEntry& entry, const PasteReport& report) {
    entry.clipboard_restored = report.clipboard_restored;
    if (report.failure == PasteReport::Failure::target_changed || report.failure == PasteReport::Failure::other_exam)
        entry.target_changed = true;
    entry.clipboard_read_ms = report.read_ms;
    entry.destination_bundle_id = report.destination;
    entry.paste_key = report.paste_key;
    entry.verify_method = report.verification ? report.verification->method : std::string("none");
    if (report.verification) entry.length_delta = report.verification->length_delta;
}

// What a result card shows and keeps: its message, the text it offers, the Paste that « Insérer » inserts again,
// the ids of the report, its action button and its size.
struct ResultCard {
    std::string message;
    std::string offered;
    std::optional<Paste> paste;
    std::optional<std::string> report_id;
    std::optional<std::string> link_id;
    std::optional<widget::CardAction> action;
    bool radiology = false;
    bool press_starts_take = false;
    std::optional<widget::ExamOfText> exam;
    account::RecordedFor ids_for;  // Whom the ids belong to.
    std::optional<Context::Partial> partial;
    widget::Attach also;  // What else belongs to the card, from the feature that shows it.
};

// The card for `text`: a report is offered as its plain text and kept as its Paste. Its ids are the session's
// signed in now, unless the caller says whose they are.
ResultCard result_card(App& app, const std::string& message, const std::string& text) {
    ResultCard card{.message = message, .offered = text, .ids_for = account::recorded_for(AgentConfig::load())};
    if (message.find("Mettez à jour l'extension Quorvel") != std::string::npos)
        card.action = widget::CardAction{"extension-update", "Mettre à jour l'extension"};
    if (looks_like_report_markdown(text)) {
        card.paste = Paste::report(paste_facts(app), text);
        card.offered = card.paste->text;
    }
    return card;
}

// All that belongs to the result's card, given to it in the transition that shows it: « Insérer » never finds it
// without its Paste, and a card shown meanwhile by another task never receives this one's ids.
widget::Attach belonging_to(App& app, ResultCard& result) {
    return [&pending = *state_of(app).pending, &result](widget::Card& card) {
        card.pending_report_id = std::move(result.report_id);
        card.pending_link_id = std::move(result.link_id);
        card.action = std::move(result.action);
        card.radiology = result.radiology;
        card.press_starts_take = result.radiology || result.press_starts_take;
        card.pending_exam = std::move(result.exam);
        pending.keep(card.revision, std::move(result.paste), std::move(result.ids_for), std::move(result.partial));
        if (result.also) result.also(card);
    };
}

void show(App& app, ResultCard result) {
    (void)widget::set_phase_with(app, widget::Failed{result.message, result.offered}, belonging_to(app, result));
}

// The same card, for whoever does not own the widget: shown only over a free one, never over a take or a kept text.
// Answers the card's revision when it was shown.
std::optional<std::uint64_t> show_if_free(App& app, ResultCard result) {
    std::optional<std::uint64_t> shown;
    auto attach = belonging_to(app, result);
    (void)widget::set_phase_if_free(app, widget::Failed{result.message, result.offered}, [&](widget::Card& card) {
        attach(card);
        shown = card.revision;
    });
    return shown;
}

ResultCard take_card(App& app, const std::string& message, const std::string& text,
                     const std::optional<std::string>& consultation,
                     const std::optional<widget::ExamOfText>& exam = std::nullopt,
                     const std::optional<account::RecordedFor>& ids_for = std::nullopt,
                     const std::optional<Context::Partial>& partial = std::nullopt) {
    auto card = result_card(app, message, text);
    if (ids_for) card.ids_for = *ids_for;
    card.partial = partial;
    card.link_id = consultation;
    card.press_starts_take = true;
    card.exam = exam;
    return card;
}

// A text the doctor asked for again from the consultation panel, which stays on show during a take.
bool offer(App& app, ResultCard card) {
    if (show_if_free(app, std::move(card))) return true;
    log::warn(log_target, "dictée non proposée : la pastille enregistre ou garde déjà un texte");
    return false;
}

// The card of a paste that did not land as it should: it keeps that very Paste, and offers its text as it would have
// gone in. Read again as markdown, a plain text's typed "**" would vanish from the card, and « Insérer » would put
// in a text rebuilt without the kept HTML.
ResultCard kept_card(App& app, const std::string& message, Paste paste, const Context& context) {
    auto card = result_card(app, card_message(message, context), paste.text);
    card.offered = paste.text;
    card.paste = std::move(paste);
    card.report_id = context.report_id;
    card.exam = context.exam;
    if (context.ids_for) card.ids_for = *context.ids_for;
    card.partial = context.partial;
    return card;
}

// Back to ready once "Inséré" (the card of `shown`) has been seen, unless something else took the widget
// meanwhile, another « Inséré » too. A quit does not wait for it.
void return_to_idle_later(App& app, std::uint64_t shown, std::stop_token stop) {
    (void)widget::idle_after(app, shown, inserted_shown, std::move(stop));
}

std::optional<std::string> chromium_name(DesktopPaste& desktop) {
    auto front = desktop.front_app();
    if (!front || !chromium_browser(*front)) return std::nullopt;
    return desktop.app_name(*front).value_or("Chrome");
}

void show_not_written(App& app, DesktopPaste* desktop, Paste paste, const Context& context,
                      const std::optional<std::string>& app_name) {
    auto browser = desktop ? chromium_name(*desktop) : std::nullopt;
    // Linked for this browser only: the link of another browser never writes into the page in front.
    const auto& link = state_of(app).platform.browser;
    bool linked = link && (desktop ? linked_browser_in_front(*desktop, *link) : link->connected());
    log::info(log_target, "insertion refusée sans Accessibilité (navigateur : {}, extension reliée : {})",
              browser.has_value(), linked);
    auto message = not_written_message(browser, linked, app_name);
    auto card = kept_card(app, message.message, std::move(paste), context);
    if (message.allow_action) card.action = allow_action();
    show(app, std::move(card));
}

// A text kept for an exam names it to the page, which alone knows the exam it shows at the moment of the write:
// it tells of an exam it opened only once it shows it. A text that goes by the clipboard instead is held against
// the exam on show right before the paste.
PasteReport paste_now(App& app, const Paste& paste, const Context& context) {
    auto& platform = state_of(app).platform;
    if (!platform.desktop) {
        log::warn(log_target, "insertion impossible : pas de collage dans cette version");
        return PasteReport{.failure = PasteReport::Failure::not_read};
    }
    auto exam = context.exam ? std::optional(web_bridge::ExamOfWrite{context.exam->key}) : std::nullopt;
    ShownExam shown_exam;
    if (const auto& shown = state_of(app).hooks.shown_exam) shown_exam = [&app, &shown] { return shown(app); };
    return insert(*platform.desktop, platform.browser.get(), paste.text, paste.html, paste.web_html, paste.markdown,
                  exam, shown_exam);
}

// The card that keeps a text the generic paste did not surely put in.
ResultCard failure_card_for(App& app, InsertionOutcome outcome, const std::optional<std::string>& app_name, Paste paste,
                            const Context& context) {
    bool radiology_live = context.mode == mode::radiology_live_id;
    auto card = kept_card(app, *failure_card(outcome, app_name, radiology_live), std::move(paste), context);
    card.radiology = radiology_live && outcome == InsertionOutcome::pasted_unconfirmed;
    return card;
}

// The log line and the result of a paste that began at `began` and ended as `report` says.
void settle(App& app, Paste paste, const Context& context, const std::optional<std::string>& note,
            const PasteReport& report, TimePoint began) {
    auto outcome = outcome_of(report);
    auto* desktop = state_of(app).platform.desktop.get();
    auto app_name = report.destination && desktop ? desktop->app_name(*report.destination) : std::nullopt;

    auto entry = InsertionLogEntry::make(outcome, validation_level::pid_only, app.clock().wall_now());
    fill_from(entry, report);
    entry.transcribe_ms = context.transcribe_ms;
    entry.generate_ms = context.generate_ms;
    entry.record_ms = context.record_ms;
    entry.insert_ms = whole_ms(app.clock().now() - began);
    entry.text_length = text::utf16_length(paste.text);
    entry.mode = context.mode;
    log_entry(app, entry);

    if (is_inserted(outcome)) after_insertion(app, context, paste.text);
    if (note && is_inserted(outcome)) return show(app, kept_card(app, *note, std::move(paste), context));
    if (is_inserted(outcome)) return written(app, app_name, context);
    if (outcome == InsertionOutcome::failed_no_accessibility)
        return show_not_written(app, desktop, std::move(paste), context, app_name);
    if (report.failure == PasteReport::Failure::other_exam) {
        log::info(log_target, "Insérer : la page montre un autre examen que celui du texte, rien n'est inséré");
        // Nothing was written: the card stays what it was, that of a text kept for its exam, whose « Insérer »
        // links the page, and over which a press starts the next take.
        auto message = std::string(other_exam_shown(context.exam ? context.exam->key : std::nullopt));
        auto card = kept_card(app, message, std::move(paste), context);
        card.link_id = context.link_id;
        card.press_starts_take = true;
        return show(app, std::move(card));
    }
    show(app, failure_card_for(app, outcome, app_name, std::move(paste), context));
}

void generic_paste(App& app, Paste paste, const Context& context, const std::optional<std::string>& note) {
    auto began = app.clock().now();
    auto report = paste_now(app, paste, context);
    settle(app, std::move(paste), context, note, report, began);
}

void through_routes(App& app, Paste paste, const Context& context, bool by_labels) {
    auto& state = state_of(app);
    if (state.platform.desktop)
        if (auto raised = state.platform.desktop->raise_window_behind())
            log::info("quorvel_agent::platform", "Insérer : fenêtre derrière l'agent mise au premier plan ({})",
                      *raised);
    // The page that the text is aimed at, the only one its report may be linked to; a text without a report to
    // link spares the browser the question.
    auto aimed = context;
    if ((context.report_id || context.link_id) && state.hooks.page_in_front)
        aimed.page = state.hooks.page_in_front(app);
    std::optional<std::string> note;
    for (const auto& route : state.hooks.routes) {
        auto answer = route(app, paste, aimed, by_labels);
        if (answer.handled) return;
        if (answer.note) note = std::move(answer.note);
    }
    generic_paste(app, std::move(paste), aimed, note);
}

// A route or the paste that breaks off must not leave the widget « Inserting », where every press is ignored, with
// the text gone: the text waits on a card, which cannot tell whether some of it went in.
void insertion_thread(App& app, Paste paste, const Context& context, bool by_labels) {
    auto kept = paste;
    try {
        through_routes(app, std::move(paste), context, by_labels);
    } catch (const std::exception& error) {
        log::error(log_target, "insertion interrompue : {}", error.what());
        show(app, failure_card_for(app, InsertionOutcome::pasted_unconfirmed, std::nullopt, std::move(kept), context));
    }
}

}  // namespace

// Judged once the text is in: the session may have changed while the report was written or the text went in, and
// another account's report is never linked nor rewritten under it.
void after_insertion(App& app, const Context& inserted, const std::string& text) {
    auto context = without_foreign_ids(inserted);
    if (auto id = context.report_id ? context.report_id : context.link_id) link_page(app, context, *id);
    if (context.mode == "manual" && context.report_id) update_report(app, context, *context.report_id, text);
}

void link_page(App& app, const Context& context, const std::string& id) {
    const auto& link = state_of(app).hooks.link_inserted;
    if (!link) return;
    if (of_another_account(context)) {
        log::info(log_target, "Insérer : le rapport est celui d'un autre compte, il n'est pas lié à la page");
        return;
    }
    link(app, id, context.page, context.ids_for);
}

void PendingPaste::forget(widget::Change change) {
    if (change == widget::Change::replaced) kept_.set(std::nullopt);
}

void PendingPaste::keep(std::uint64_t revision, std::optional<Paste> paste, account::RecordedFor ids_for,
                        std::optional<Context::Partial> partial) {
    kept_.set(Kept{revision, std::move(paste), std::move(ids_for), std::move(partial)});
}

std::optional<Paste> PendingPaste::for_card(std::uint64_t revision) const {
    auto kept = kept_.get();
    if (!kept || kept->revision != revision) return std::nullopt;
    return std::move(kept->paste);
}

std::optional<account::RecordedFor> PendingPaste::ids_for(std::uint64_t revision) const {
    auto kept = kept_.get();
    if (!kept || kept->revision != revision) return std::nullopt;
    return std::move(kept->ids_for);
}

std::optional<Context::Partial> PendingPaste::partial(std::uint64_t revision) const {
    auto kept = kept_.get();
    if (!kept || kept->revision != revision) return std::nullopt;
    return std::move(kept->partial);
}

namespace {

void start_insertion(App& app, Paste paste, Context context, bool by_labels) {
    auto run = [&app, paste = std::move(paste), context = std::move(context), by_labels](std::stop_token) mutable {
        insertion_thread(app, std::move(paste), context, by_labels);
    };
    state_of(app).keep(spawn("insertion", std::move(run)));
}

}  // namespace

void insert_with(App& app, Paste paste, Context context, bool by_labels) {
    if (const auto& before = state_of(app).hooks.before_insert) before(app);
    widget::set_phase(app, widget::Inserting{});
    start_insertion(app, std::move(paste), std::move(context), by_labels);
}

bool insert_over(App& app, std::uint64_t revision, Paste paste, Context context) {
    if (!widget::set_phase_if_current(app, revision, widget::Inserting{})) return false;
    if (const auto& before = state_of(app).hooks.before_insert) before(app);
    start_insertion(app, std::move(paste), std::move(context), true);
    return true;
}

void settle_insertion(App& app, Paste paste, const Context& context, const PasteReport& report, TimePoint began) {
    settle(app, std::move(paste), context, std::nullopt, report, began);
}

void show_card_with(App& app, const std::string& message, const std::string& text,
                    const std::optional<std::string>& report_id, bool flag) {
    auto card = result_card(app, message, text);
    card.report_id = report_id;
    card.radiology = flag;
    show(app, std::move(card));
}

bool show_card_over(App& app, std::uint64_t revision, const std::string& message, const std::string& text,
                    const std::optional<std::string>& report_id) {
    auto card = result_card(app, message, text);
    card.report_id = report_id;
    return widget::set_phase_if_current(app, revision, widget::Failed{card.message, card.offered},
                                        belonging_to(app, card));
}

void show_take_card(App& app, const std::string& message, const std::string& text,
                    const std::optional<std::string>& consultation, const std::optional<widget::ExamOfText>& exam,
                    const std::optional<account::RecordedFor>& ids_for,
                    const std::optional<Context::Partial>& partial) {
    show(app, take_card(app, message, text, consultation, exam, ids_for, partial));
}

bool offer_take_card(App& app, const std::string& message, const std::string& text,
                     const std::optional<std::string>& consultation, const std::optional<account::RecordedFor>& ids_for,
                     const std::optional<widget::ExamOfText>& exam) {
    return offer(app, take_card(app, message, text, consultation, exam, ids_for));
}

bool offer_card(App& app, const std::string& message, const std::string& text) {
    return offer(app, result_card(app, message, text));
}

bool offer_kept_card(App& app, const std::string& message, Paste paste, const Context& context) {
    return offer(app, kept_card(app, message, std::move(paste), context));
}

std::optional<std::uint64_t> show_exam_card(App& app, const std::string& message, const std::string& text,
                                            const std::optional<std::string>& report_id,
                                            const account::RecordedFor& ids_for, const widget::ExamOfText& exam) {
    auto card = result_card(app, message, text);
    card.report_id = report_id;
    card.ids_for = ids_for;
    card.press_starts_take = true;
    card.exam = exam;
    return show_if_free(app, std::move(card));
}

void show_kept_card(App& app, const std::string& message, Paste paste, const std::optional<std::string>& report_id) {
    auto card = result_card(app, message, paste.text);
    card.offered = paste.text;
    card.paste = std::move(paste);
    card.report_id = report_id;
    show(app, std::move(card));
}

void show_kept_card(App& app, const std::string& message, Paste paste, const Context& context,
                    const widget::Attach& also) {
    auto card = kept_card(app, message, std::move(paste), context);
    card.also = also;
    show(app, std::move(card));
}

namespace {

// Whose end a confirmation shows. An insertion's never takes the widget from a take that records or whose words are
// being transcribed: that take began while the text went in, and the doctor would no longer see it under way. A live
// take's own « Inséré » stands in place of its transcription; it too leaves the next take that records.
enum class Confirming { insertion, own_take };

bool take_on_show(const widget::Phase& phase, Confirming confirming) {
    return std::holds_alternative<widget::Recording>(phase) ||
           (confirming == Confirming::insertion && std::holds_alternative<widget::Transcribing>(phase));
}

// The failure of an earlier take that came while the text went in (`show_late_failure` puts it up over
// « Insertion… ») stays on show: the text's own confirmation would take it down unseen. So does a card that another
// task showed meanwhile with a text, which may be that text's only copy.
std::optional<std::uint64_t> confirm(App& app, const widget::Phase& confirmation, Confirming confirming) {
    for (;;) {
        auto view = widget::card(app);
        if (view.card.outlives_confirmation) {
            log::info(log_target, "Insérer : « {} » non affiché, un échec est à l'écran",
                      widget::log_name(confirmation));
            return std::nullopt;
        }
        if (widget::is_pending_text(view.card.phase)) {
            log::info(log_target, "Insérer : « {} » non affiché, une carte garde un texte",
                      widget::log_name(confirmation));
            return std::nullopt;
        }
        if (take_on_show(view.card.phase, confirming)) {
            log::info(log_target, "Insérer : « {} » non affiché, une prise est à l'écran",
                      widget::log_name(confirmation));
            return std::nullopt;
        }
        std::uint64_t shown = 0;
        if (widget::set_phase_if_current(app, view.card.revision, confirmation,
                                         [&](const widget::Card& card) { shown = card.revision; }))
            return shown;
    }
}

void show_done(App& app, std::string message, Confirming confirming) {
    auto shown = confirm(app, widget::Done{std::move(message)}, confirming);
    if (!shown) return;
    state_of(app).keep(
        spawn("inserted", [&app, shown = *shown](std::stop_token stop) { return_to_idle_later(app, shown, stop); }));
}

}  // namespace

std::optional<std::uint64_t> confirm(App& app, widget::Phase confirmation) {
    return confirm(app, confirmation, Confirming::insertion);
}

namespace {

// `progress`, named `what` in the log, in place of « Insertion… » or a route's previous progress only.
bool replace_progress(App& app, const widget::Phase& progress, std::string_view what) {
    for (;;) {
        auto view = widget::card(app);
        const auto& on_show = view.card.phase;
        if (!std::holds_alternative<widget::Inserting>(on_show) && !std::holds_alternative<widget::Loading>(on_show)) {
            log::debug(log_target, "Insérer : « {} » non affiché, une autre carte est à l'écran", what);
            return false;
        }
        if (widget::set_phase_if_current(app, view.card.revision, progress)) return true;
    }
}

}  // namespace

bool show_progress(App& app, std::string message) {
    std::string what = message;
    return replace_progress(app, widget::Loading{std::move(message)}, what);
}

bool show_inserting(App& app) { return replace_progress(app, widget::Inserting{}, "Insertion…"); }

void show_written(App& app, std::string message) { show_done(app, std::move(message), Confirming::own_take); }

void written(App& app, const std::optional<std::string>& detail) { show_written(app, inserted_text(detail)); }

void written(App& app, const std::optional<std::string>& detail, const Context& context) {
    if (context.unsent) return (void)confirm(app, widget::Failed{*context.unsent, std::nullopt});
    if (context.partial) return (void)confirm(app, widget::Notice{context.partial->notice});
    show_done(app, inserted_text(detail), Confirming::insertion);
}

void show_written(App& app, std::string message, const Context& context) {
    if (context.unsent) return (void)confirm(app, widget::Failed{*context.unsent, std::nullopt});
    if (context.partial)
        return (void)confirm(app, widget::Notice{fmt::format("{} · {}", message, context.partial->notice)});
    show_done(app, std::move(message), Confirming::insertion);
}

std::string card_message(std::string_view message, const Context& context) {
    auto said = context.partial ? fmt::format("{} {}", message, context.partial->on_card) : std::string(message);
    return context.unsent ? fmt::format("{} {}", said, *context.unsent) : said;
}

void show_route_card(App& app, const std::string& message, Paste paste, const Context& context) {
    auto card = kept_card(app, message, std::move(paste), context);
    card.link_id = context.link_id;
    show(app, std::move(card));
}

void log_entry(App& app, const InsertionLogEntry& entry) {
    bool inserted =
        entry.outcome == InsertionOutcome::inserted_verified || entry.outcome == InsertionOutcome::inserted_unverified;
    const auto& note = state_of(app).hooks.note_usage;
    if (inserted && !entry.validation_level.starts_with("registry") && note) note(app);
    const auto& log = state_of(app).platform.insertion_log;
    if (!log) return;
    if (auto appended = log->append(entry); !appended)
        log::warn(log_target, "insertion log: {}", appended.error().message());
}

}  // namespace quorvel::flow
