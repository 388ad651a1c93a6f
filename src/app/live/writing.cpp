#include "app/live/writing.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/placement.hpp"
#include "app/flow/flow.hpp"
#include "app/live/internal.hpp"
#include "app/live/keeping.hpp"
#include "app/modes/modes.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/card.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/account_functions.hpp"
#include "core/config/agent_config.hpp"
#include "core/live/live_text.hpp"
#include "core/report/report_html.hpp"

namespace quorvel::live {

namespace {

inline constexpr std::string_view not_in_exam =
    "La dictée n'a pas pu aller dans le compte rendu de l'examen. Cliquez dans le compte rendu, puis « Insérer ».";
inline constexpr std::string_view unsure_in_exam =
    "Écriture dans le compte rendu non confirmée : vérifiez-le avant d'insérer la suite de la dictée, ci-dessous.";
inline constexpr std::string_view unsure_whole_in_exam =
    "Écriture dans le compte rendu non confirmée : vérifiez-le avant d'insérer la dictée, ci-dessous.";
inline constexpr std::string_view exam_changed =
    "L'examen affiché a changé pendant la dictée : son texte est gardé ici. Revenez à l'examen dicté avant "
    "« Insérer », ou « Copier ».";
// A take begun with no exam on show has no exam to go back to: its text goes in only while none is shown.
inline constexpr std::string_view exam_opened =
    "Un examen a été ouvert pendant la dictée, commencée sans examen : son texte est gardé ici. Quittez l'examen "
    "avant « Insérer », ou « Copier ».";
inline constexpr std::string_view recovered_card =
    "Une partie de la dictée n'a pas été entendue en direct : voici la transcription de tout l'enregistrement.";

inline constexpr std::string_view partial_notice = "Dictée écrite en partie";
// A card's text is not written yet: it says what is missing from it, and that the doctor completes it.
inline constexpr std::string_view partial_card = "Dictée incomplète";
inline constexpr std::string_view partial_missing = "une partie de la voix n'a été ni entendue ni transcrite";
inline constexpr std::string_view partial_kept_clause = ", l'audio est gardé dans Quorvel";
inline constexpr std::string_view partial_to_complete = "Complétez le texte après « Insérer » ou « Copier ».";

// A page that changed during the formatting is read once more; a second change sends the take to the paste.
constexpr int caret_reads = 2;

bool blank(std::string_view text) { return text::trim(text).empty(); }

TemplateList templates_of(App& app) {
    return app.has<modes::Modes>() ? app.state<modes::Modes>().templates.get() : TemplateList{};
}

// What a take that lacks some of its voice says in place of "Inséré", and on every card that keeps its text.
std::optional<flow::Context::Partial> partial_message(const Written& take) {
    if (!take.incomplete) return std::nullopt;
    auto kept = take.kept_copy && take.kept_copy->complete_on_disk() ? partial_kept_clause : "";
    return flow::Context::Partial{
        .notice = fmt::format("{} : {}{}.", partial_notice, partial_missing, kept),
        .on_card = fmt::format("{} : {}{}. {}", partial_card, partial_missing, kept, partial_to_complete)};
}

// Where an insertion of the take comes from, for its log line.
flow::Context insertion_context(const Written& take) {
    return {
        .mode = std::string(mode::radiology_live_id), .record_ms = take.duration_ms, .partial = partial_message(take)};
}

// A take written whole is done; one that lacks some of its voice says so, never "written" alone; and one kept
// for the account it was dictated for leaves up the card that says nothing was sent.
void done(App& app, const Written& take, const std::optional<std::string>& front) {
    if (take.config && account::moved_away(take.recorded_for, *take.config) &&
        std::holds_alternative<widget::Failed>(widget::card(app).card.phase))
        return;
    if (auto partial = partial_message(take)) return settle_phase(app, widget::Notice{partial->notice});
    flow::written(app, front);
}

// The consultation that a take's card belongs to: the one the take began in, even when the doctor opened another
// patient's before the card came.
std::optional<std::string> card_consultation(App& app, const Written& take) {
    return app.has<consultation::State>() ? take_consultation(app, take.began_in) : std::nullopt;
}

std::string joined_trimmed(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text = with_before(text, part);
    return text;
}

// The notice of a take that nothing was sent of, for the card that ends it; none when it was sent.
std::optional<std::string> keep_take(App& app, Controller& controller, const Written& take, std::string_view text,
                                     std::shared_ptr<PatientLookup> patient) {
    auto language = templates_of(app).language.value_or("fr");
    return controller.keeper().keep(app, FinishedTake{.wav = take.audio,
                                                      .duration_ms = take.duration_ms,
                                                      .text = std::string(text::trim(text)),
                                                      .language = std::move(language),
                                                      .patient = std::move(patient),
                                                      .began_in = take.began_in,
                                                      .config = take.config,
                                                      .recorded_for = take.recorded_for,
                                                      .kept_copy = take.kept_copy,
                                                      .kept_for = take.kept_for,
                                                      .page = take.page});
}

// The lookup belongs to this take alone: a blank take never starts one, and nothing else reads it.
std::shared_ptr<PatientLookup> look_up_patient(App& app, Controller& controller) {
    if (!app.has<consultation::Placing>()) return nullptr;
    auto lookup = std::make_shared<PatientLookup>();
    // Quitting: the take is kept in the consultation it began in, without waiting for an answer that never comes.
    if (!controller.run("live patient",
                        [&app, lookup](std::stop_token) { lookup->settle(consultation::patient_on_screen(app)); }))
        return nullptr;
    return lookup;
}

// The client of the take's own session, as the keeping of the take has it: its text is formatted or filled only
// for the account it was dictated for.
ApiResult<QuorvelApi> take_server(const Written& take) {
    return account::take_client(take.recorded_for, take.config ? *take.config : AgentConfig::load());
}

std::string formatted_take(const Written& take, const CaretContext& caret,
                           const std::optional<ReportTemplate>& report_template, bool dictation) {
    auto client = take_server(take);
    if (!client) return take.text;
    auto answer = api::format_radiology_take(*client, take.text, caret.before, caret.after, report_template, dictation);
    if (!answer) {
        log::warn(log_target, "radiologie en direct : mise en forme indisponible ({}), texte brut inséré",
                  answer.error().text());
        return take.text;
    }
    return answer->empty() ? take.text : *answer;
}

// A dictation-mode take is formatted with the account's dictation template; any other with the template chosen
// for the exam of the consultation it began in, else the account's first radiology template. Never the current
// consultation's: by the stop the follower may have moved it to another exam's, while the page is back on the take's.
std::optional<ReportTemplate> formatting_template(App& app, Controller& controller, const TemplateList& list,
                                                  const Written& take) {
    const auto& of_exam = controller.hooks.exam_template;
    if (!take.dictation && of_exam && take.began_in)
        if (auto chosen = of_exam(app, *take.began_in)) return chosen;
    const ReportTemplate* chosen = take.dictation ? list.dictation_template() : list.radiology_template();
    if (!chosen) return std::nullopt;
    return *chosen;
}

// The radiology page shows another exam than the one the take began with, or none, or one opened under a take
// that began without: neither that exam's report nor the caret in front, which stands in it, is the take's.
bool exam_changed_under(App& app, const Controller& controller, const Written& take) {
    const auto& shown = controller.hooks.shown_exam;
    return shown && shown(app) != take.exam;
}

// The card that keeps a take, or what is left of it, for « Insérer », which puts it in only while the page shows
// the take's exam again.
// It takes the place of the notice that nothing of the take was sent (`unsent`), and so says it too.
void show_card(App& app, const Written& take, std::string_view message, const std::string& text,
               const std::optional<std::string>& unsent) {
    auto context = insertion_context(take);
    auto said = flow::card_message(message, context);
    if (unsent) said = fmt::format("{} {}", said, *unsent);
    flow::show_take_card(app, said, text, card_consultation(app, take), widget::ExamOfText{take.exam},
                         take.recorded_for, context.partial);
}

std::string_view exam_changed_message(const Written& take) { return take.exam ? exam_changed : exam_opened; }

// Why a take's text is in its card: the page moved to another exam, else what the writer says.
std::string_view unwritten_message(App& app, const Controller& controller, const Written& take,
                                   std::string_view usual) {
    return exam_changed_under(app, controller, take) ? exam_changed_message(take) : usual;
}

// A radiologist's exam open in the browser takes the text at its report's caret; true when the take ended there:
// written, or perhaps written, after which no other write may put it in a second time.
bool written_in_exam(App& app, Controller& controller, const Written& take,
                     const std::optional<ReportTemplate>& report_template, std::shared_ptr<PatientLookup> patient) {
    const auto& write = controller.hooks.write_in_exam;
    auto written =
        write ? write(app, take.text, take.exam, report_template, take.dictation, take.recorded_for) : std::nullopt;
    if (!written) return false;
    if (!*written && written->error().unsure) {
        log::warn(log_target,
                  "radiologie en direct : écriture dans Xplore non confirmée ({}), dictée gardée dans la carte",
                  written->error().reason);
        hide(app);
        auto unsent = keep_take(app, controller, take, take.text, std::move(patient));
        show_card(app, take, unsure_whole_in_exam, take.text, unsent);
        return true;
    }
    if (!*written) {
        log::warn(log_target, "radiologie en direct : écriture directe dans Xplore impossible ({}), suite normale",
                  written->error().reason);
        return false;
    }
    hide(app);
    keep_take(app, controller, take, **written, std::move(patient));
    done(app, take, std::nullopt);
    return true;
}

// The patient that the page shows now is the exam's that opened under the take, never the take's: the take is kept
// for the consultation it began in, whatever the lookup of that patient says.
void keep_in_card(App& app, Controller& controller, const Written& take) {
    log::warn(log_target, "radiologie en direct : examen changé pendant la prise, dictée gardée dans la carte");
    hide(app);
    auto unsent = keep_take(app, controller, take, take.text, nullptr);
    show_card(app, take, exam_changed_message(take), take.text, unsent);
}

// The take formatted for the caret in front, and that caret.
struct AtCaret {
    CaretContext caret;
    std::string formatted;
};

AtCaret format_at_caret(App& app, Controller& controller, const Written& take,
                        const std::optional<ReportTemplate>& report_template, bool dictation) {
    auto caret = controller.hooks.caret_context ? controller.hooks.caret_context(app) : std::nullopt;
    AtCaret at{caret.value_or(CaretContext{}), {}};
    auto began = app.clock().now();
    at.formatted = formatted_take(take, at.caret, report_template, dictation);
    log::info(log_target, "radiologie en direct : prise de {} ms, {} caractères, mise en forme en {} ms ({})",
              take.duration_ms, text::scalar_length(at.formatted), flow::whole_ms(app.clock().now() - began),
              at.caret.from_browser ? "page lue par l'extension" : "texte lu par l'accessibilité");
    return at;
}

// A caret read in a browser page is written by the extension, which first checks that the page around it is still
// the one the take was formatted for and, for a radiologist, that it still shows the take's exam, or none: the
// agent hears of an exam opened only after the page shows it, too late for the check before the write. None when
// the caret was read elsewhere or the page could not take it.
std::optional<CaretWrite> written_in_page(App& app, Controller& controller, const Written& take, const AtCaret& at) {
    const auto& write = controller.hooks.write_at_caret;
    if (!at.caret.from_browser || !write) return std::nullopt;
    auto exam = controller.hooks.shown_exam ? std::optional(web_bridge::ExamOfWrite{take.exam}) : std::nullopt;
    return write(app, joined(at.caret.before, at.caret.selected, at.formatted), at.caret, exam);
}

std::optional<std::string> front_app(App& app) {
    const auto& desktop = app.state<flow::State>().platform.desktop;
    return desktop ? desktop->front_app() : std::nullopt;
}

// The generic insertion of the pipeline, into whatever program is in front. For a radiologist it names the take's
// exam to the page, as the write at the caret did: the page may have opened another since, and not said so yet.
// The take is handed to its keeping first: what the insertion shows as it ends must say when nothing was sent.
void paste_in_front(App& app, Controller& controller, const Written& take, const AtCaret& at,
                    std::shared_ptr<PatientLookup> patient) {
    auto paste = paste_at_caret(flow::paste_facts(app), at.formatted, at.caret);
    auto context = insertion_context(take);
    if (controller.hooks.shown_exam) context.exam = widget::ExamOfText{take.exam};
    hide(app);
    context.unsent = keep_take(app, controller, take, at.formatted, std::move(patient));
    flow::insert_with(app, std::move(paste), std::move(context), true);
}

// The page may hold the take although it never said so: a paste after it could put the take there twice, so the
// doctor is asked to look, and the card keeps the take for « Copier ».
void unconfirmed_in_page(App& app, Controller& controller, const Written& take, const AtCaret& at, TimePoint started,
                         std::shared_ptr<PatientLookup> patient) {
    auto paste = paste_at_caret(flow::paste_facts(app), at.formatted, at.caret);
    hide(app);
    auto context = insertion_context(take);
    context.unsent = keep_take(app, controller, take, at.formatted, std::move(patient));
    flow::settle_insertion(app, std::move(paste), context, flow::web_report(front_app(app), false, 0), started);
}

// The insertion log's line of a take that the extension wrote and checked in the page, as the generic paste
// would have logged it had it gone through the extension there.
void log_written_in_page(App& app, const Written& take, const AtCaret& at, TimePoint started) {
    auto entry = InsertionLogEntry::make(InsertionOutcome::inserted_verified, validation_level::pid_only,
                                         app.clock().wall_now());
    entry.target_bundle_id = front_app(app);
    entry.destination_bundle_id = entry.target_bundle_id;
    entry.verify_method = "web_extension";
    entry.mode = std::string(mode::radiology_live_id);
    entry.record_ms = take.duration_ms;
    entry.insert_ms = flow::whole_ms(app.clock().now() - started);
    entry.text_length = text::utf16_length(at.formatted);
    flow::log_entry(app, entry);
}

// The take at the caret in front. A page that changed while the take was formatted is read and formatted once
// more; when it changed again, or cannot take the text, the last formatting is pasted. A page that may hold the
// take without saying so gets nothing more.
void write_in_front(App& app, Controller& controller, const Written& take,
                    const std::optional<ReportTemplate>& report_template, bool dictation,
                    std::shared_ptr<PatientLookup> patient) {
    AtCaret at;
    for (int read = 1; read <= caret_reads; ++read) {
        at = format_at_caret(app, controller, take, report_template, dictation);
        // The formatting took its time: an exam opened meanwhile stands at the caret now.
        if (exam_changed_under(app, controller, take)) return keep_in_card(app, controller, take);
        auto writing = app.clock().now();
        auto wrote = written_in_page(app, controller, take, at);
        if (wrote == CaretWrite::written) {
            log_written_in_page(app, take, at, writing);
            hide(app);
            keep_take(app, controller, take, at.formatted, std::move(patient));
            return done(app, take, front_app(app));
        }
        if (wrote == CaretWrite::other_exam) return keep_in_card(app, controller, take);
        if (wrote == CaretWrite::unconfirmed)
            return unconfirmed_in_page(app, controller, take, at, writing, std::move(patient));
        if (wrote != CaretWrite::moved || read == caret_reads) break;
        log::info(log_target, "radiologie en direct : le document a changé pendant la mise en forme, nouvelle lecture");
    }
    // The page's refusal took its time too: an exam opened meanwhile would take the paste.
    if (exam_changed_under(app, controller, take)) return keep_in_card(app, controller, take);
    paste_in_front(app, controller, take, at, std::move(patient));
}

// The page may hold the first of what the pieces left already: writing it again could put it twice in the report.
void keep_unsure(App& app, Controller& controller, const Written& take, const std::string& before,
                 const std::string& rest) {
    log::warn(log_target, "radiologie en direct : écriture dans Xplore non confirmée, la suite gardée dans la carte");
    auto unsent = keep_take(app, controller, take, with_before(before, rest), nullptr);
    show_card(app, take, unsure_in_exam, rest, unsent);
}

}  // namespace

flow::Paste paste_at_caret(const flow::PasteFacts& facts, std::string_view formatted, const CaretContext& caret) {
    auto trimmed = std::string(text::trim(formatted));
    bool spaced = joined(caret.before, caret.selected, trimmed) != trimmed;
    auto start = formatted.find_first_not_of(" \t");
    bool line_first = start != std::string_view::npos && formatted[start] == '\n' && !caret.before.empty() &&
                      caret.before.back() != '\n';
    if (trimmed.empty()) return flow::Paste::inline_piece(facts, formatted, false);
    if (!line_first && trimmed.find('\n') == std::string::npos)
        return flow::Paste::inline_piece(facts, trimmed, spaced);
    auto paste = flow::Paste::report(facts, line_first ? "\n" + trimmed : trimmed);
    paste.web_html = report_html::open_ended_web(paste.web_html);
    return paste;
}

void write_direct(App& app, Controller& controller, Written take, bool look_up) {
    if (blank(take.text)) {
        hide(app);
        return settle_phase(app, widget::Idle{});
    }
    auto list = templates_of(app);
    bool dictation = take.dictation;
    show_text(app, take.text, true);
    settle_phase(app, widget::Generating{dictation ? "Dictée" : "Radiologie"});
    if (exam_changed_under(app, controller, take)) return keep_in_card(app, controller, take);
    auto patient = look_up && !list.edl_radiology ? look_up_patient(app, controller) : nullptr;
    auto report_template = formatting_template(app, controller, list, take);
    if (written_in_exam(app, controller, take, report_template, patient)) return;
    write_in_front(app, controller, take, report_template, dictation, std::move(patient));
}

void write_into_template(App& app, Controller& controller, std::shared_ptr<TemplateFill> fill, Written take) {
    if (blank(take.text)) {
        fill->cancel();
        hide(app);
        return settle_phase(app, widget::Idle{});
    }
    show_text(app, take.text, true);
    settle_phase(app, widget::Generating{fill->name()});
    auto card = fill->finish(take.text, take_server(take));
    fill->restore();
    hide(app);
    auto unsent = keep_take(app, controller, take, take.text, nullptr);
    if (card) return show_card(app, take, unwritten_message(app, controller, take, card->message), card->text, unsent);
    done(app, take, std::nullopt);
}

void write_with(App& app, Controller& controller, std::shared_ptr<PieceWriter> writer, Written take) {
    if (!take.recovered) {
        writer->send(Piece{take.unshown, std::nullopt});
        if (!blank(take.unshown)) {
            show_text(app, take.unshown, true);
            settle_phase(app, widget::Generating{writer->label()});
        }
    }
    auto outcome = writer->finish();
    if (!outcome || (take.recovered && outcome->written.empty() && !outcome->unsure))
        return write_direct(app, controller, std::move(take), false);
    if (take.recovered) {
        // Pieces went in live, with holes: the whole recording is offered beside them. A piece whose write lost
        // its answer may be in the report already, and the recording holds it too: it is never written after it.
        hide(app);
        auto unsent = keep_take(app, controller, take, take.text, nullptr);
        bool maybe_in = outcome->written.empty();
        return show_card(app, take, maybe_in ? unsure_whole_in_exam : recovered_card, take.text, unsent);
    }
    auto before = joined_trimmed(outcome->written);
    if (!outcome->kept.empty()) {
        std::string rest;
        for (const auto& part : outcome->kept) rest += (rest.empty() ? "" : " ") + part;
        if (outcome->unsure) {
            hide(app);
            return keep_unsure(app, controller, take, before, rest);
        }
        // What the pieces could not write goes in once, after them, or stays whole in the card. Until then no new
        // take starts: its words would go into the report before the rest of this one.
        auto written = writer->write_now(rest);
        hide(app);
        if (written) {
            outcome->written.push_back(std::move(*written));
            keep_take(app, controller, take, joined_trimmed(outcome->written), nullptr);
            return done(app, take, std::nullopt);
        }
        if (written.error().unsure) return keep_unsure(app, controller, take, before, rest);
        log::warn(log_target, "radiologie en direct : fin de prise non écrite dans Xplore ({}), gardée dans la carte",
                  written.error().reason);
        auto unsent = keep_take(app, controller, take, with_before(before, rest), nullptr);
        return show_card(app, take, unwritten_message(app, controller, take, not_in_exam), rest, unsent);
    }
    hide(app);
    if (outcome->written.empty()) return settle_phase(app, widget::Idle{});
    keep_take(app, controller, take, before, nullptr);
    done(app, take, std::nullopt);
}

}  // namespace quorvel::live
