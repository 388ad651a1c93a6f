/*
 * Settles where a take and its report end up: on a widget card, in a copy on the disk, pasted, or
 * in a new consultation. A Retry carries the take through the helpers that keep it; it leaves the
 * caller's object once a card's attach step runs or the slot's keep hook receives it, so the disk
 * is tried before the card or only after the card was refused. BusyPhase and the transcript card
 * write against a card revision read earlier, which leaves a card that came meanwhile in place.
 * Server writes take the consultation's turn through report_holder, and hold_writers takes the
 * report's own mutex before it.
 */
#include "app/reports/job_parts.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::reports {

namespace {

constexpr std::string_view busy_widget = "dictée en arrière-plan : message non affiché, pastille occupée";

// The phases that a transcript card may replace when it has no claim to the widget. A failure card
// gives way only while it carries no text; phases not named here, such as Recording and
// Transcribing, answer false.
bool takes_a_card(const widget::Phase& phase) {
    return std::visit(
        [](const auto& shown) {
            using P = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<P, widget::Failed>) return !shown.text.has_value();
            return std::is_same_v<P, widget::Idle> || std::is_same_v<P, widget::SigningIn> ||
                   std::is_same_v<P, widget::Done> || std::is_same_v<P, widget::Notice> ||
                   std::is_same_v<P, widget::ExamReady> || std::is_same_v<P, widget::Offer>;
        },
        phase);
}

// A whole copy stays on disk once the record lets it go.
bool whole_on_disk(const Retry& retry) { return retry.copy && retry.copy->complete_on_disk(); }

// Puts the take on the disk whole, under its report and account.
bool keep_copy(App& app, Retry& retry, const AgentConfig& config) {
    // On success the retry has a copy whose audio id is also its own. On failure the retry may
    // still have gained a partial copy, so a later call skips this block and goes on from that
    // copy.
    if (!retry.copy) {
        // A copy that a full disk cuts short stays with the retry, which holds the rest of the take: « Réessayer »
        // sends the take under its id, and a card that goes keeps it whole, never its beginning beside it.
        retry.copy = vault::keep_wav(app, retry.wav, retry.report_id, config);
        if (!retry.copy) return false;
        retry.audio.id = retry.copy->audio_id();
    }
    // Nothing is left to write for a whole copy, only its account to settle, and that needs both a
    // token on the take and an account in the config; without either, the copy's account stays as
    // it is.
    if (whole_on_disk(retry)) {
        if (retry.recorded_for.token && config.account) vault::set_account(retry.copy->audio_id(), *config.account);
        return true;
    }
    // Reached by a copy left partial earlier and also by one that keep_wav has just cut short, so
    // the same call tries once more for the rest.
    return vault::keep_whole(*retry.copy, retry.report_id, retry.report_id, config);
}

// The title of the take's consultation, or of the one deleted under it; empty when the store knows neither.
std::string consultation_title(App& app, const Retry& retry) {
    auto title = consultation::title_of(app, retry.report_id);
    // The deleted consultation is asked only when the current one gives no title, so a title the
    // doctor sees now wins over the old one.
    if (title.empty() && retry.deleted_under)
        title = consultation::deleted_title(app, *retry.deleted_under).value_or("");
    return title;
}

}  // namespace

// The consultations live in memory alone: a copy that waits for the next start keeps its consultation's title, for
// a report that the server may not hold by then.
bool keep_on_disk(App& app, Retry& retry, const AgentConfig& config) {
    if (!keep_copy(app, retry, config)) return false;
    // Trimming serves the test alone: a title of blanks is not written over what the copy has,
    // while any other is stored untrimmed.
    if (auto title = consultation_title(app, retry); !text::trim(title).empty())
        vault::set_title(retry.copy->audio_id(), title);
    return true;
}

bool writes_reports(App& app) { return flow::current_mode(app).is<AgentMode::Template>(); }

bool show_failure(App& app, const std::string& message, bool in_background, const widget::Attach& attach) {
    if (in_background) {
        // The card carries no text, so takes_a_card lets a later background transcript replace it.
        if (widget::set_phase_if_free(app, widget::Failed{message, std::nullopt}, attach)) return true;
        log::warn(log_target, "{}", busy_widget);
        return false;
    }
    return flow::show_late_failure(app, message, attach);
}

void show_transcript(App& app, const std::string& message, const std::string& error, const std::string& transcript,
                     const std::string& report_id, bool in_background) {
    // Judged and replaced as one card: a take that begins meanwhile keeps the widget, and the card is judged anew.
    for (;;) {
        auto current = widget::card(app).card;
        bool recording = std::holds_alternative<widget::Recording>(current.phase);
        // A foreground take with no recording on show passes whatever the phase is. In the
        // background, or while a take records, the phase must accept a card: over Transcribing, a
        // foreground transcript is tried and a background one stops here, and over Recording both
        // stop.
        if (!(!in_background && !recording) && !takes_a_card(current.phase)) break;
        // The revision ties the write to the card judged above. When it is refused, the loop reads
        // the widget again, so it ends either with the card shown or on a phase that takes none.
        if (flow::show_card_over(app, current.revision, message, transcript, report_id)) return;
    }
    log::warn(log_target, "dictée en arrière-plan : rédaction échouée ({}), pastille occupée", error);
}

// Running the attach empties the caller's `retry`. Callers may therefore use it again only when
// the card was refused, as hold_for_its_account does.
widget::Attach retry_with_card(App& app, Retry& retry) {
    return [&app, &retry](widget::Card&) { state_of(app).retry->set(std::move(retry)); };
}

void paste_for_exam(App& app, const std::string& report_id) {
    const auto& available = app.state<flow::State>().hooks.exam_available;
    if (!available || !available()) return;
    // Cleared before the check on the open consultation, so the wait is gone even when nothing is
    // pasted here, and the end of the job finds none to answer with a second paste. With the exam
    // features off, the return above leaves the wait for the job's end.
    answer_wait(app, report_id);
    // The caret in front belongs to the consultation open now: once the doctor has moved on to another exam or
    // patient, the report stays in its own consultation.
    if (consultation::current_id(app) != report_id) {
        log::info(log_target, "rapport prêt, non collé : sa consultation n'est plus celle ouverte");
        return;
    }
    // The report names its consultation's exam, and the page refuses it while it shows another. Neither what the
    // page told last nor the consultation open says which: the page tells of an exam only once it shows it, and
    // the consultation follows the exam that it told of only once the widget is free.
    const auto& hooks = app.state<flow::State>().hooks;
    auto key = hooks.exam_of ? hooks.exam_of(app, report_id) : std::nullopt;
    if (!key && hooks.shown_exam) key = hooks.shown_exam(app);
    // Two kinds of nothing: without the shown_exam hook no exam is passed at all, while with it an
    // ExamOfText goes along even if its key is empty.
    auto exam = hooks.shown_exam ? std::optional(widget::ExamOfText{key}) : std::nullopt;
    flow::paste_report(app, report_id, exam);
}

void keep_unshown(App& app, Retry& retry, const AgentConfig& config) {
    // Read before keep_on_disk, which can make the copy whole; afterwards it would no longer tell
    // whether this call had anything to write. A copy already whole still goes through the call
    // for its account and title.
    bool whole = whole_on_disk(retry);
    if (!keep_on_disk(app, retry, config)) {
        log::warn(log_target, "dictée en échec, ni affichée ni gardée sur le disque : elle est perdue");
        return;
    }
    if (!whole)
        log::info(log_target, "dictée en échec, non affichée : gardée sur le disque pour la prochaine livraison");
}

void leave_whole_on_disk(App& app, Retry whole) {
    // Only a partial copy goes on from here: without a copy there is no cut beginning on the disk
    // to complete.
    if (!whole.copy || whole.copy->complete_on_disk()) return;
    if (!keep_on_disk(app, whole, account::for_its_account(AgentConfig::load(), whole.recorded_for)))
        log::warn(log_target, "dictée coupée par le disque plein : sa fin n'a pas pu être gardée sur le disque");
}

void keep_at_quit(App& app, Retry& retry, const AgentError& error) {
    if (!keep_on_disk(app, retry, account::for_its_account(AgentConfig::load(), retry.recorded_for))) {
        log::warn(log_target,
                  "dictée arrêtée par la fermeture de l'agent ({}), non gardée sur le disque : elle est perdue",
                  error.text());
        return;
    }
    log::info(log_target,
              "dictée arrêtée par la fermeture de l'agent ({}) : gardée sur ce poste, envoyée au prochain démarrage",
              error.text());
}

void keep_for_its_account(App& app, Retry retry) {
    auto config = AgentConfig::load();
    // Taken before the config is moved into for_its_account below; both messages and the logs need
    // the name after that.
    auto account = account::account_of(retry.recorded_for, config).value_or("");
    log::warn(log_target, "dictée faite pour {} : rien envoyé, le serveur sert maintenant {}", account,
              config.account.value_or("aucun compte"));
    if (keep_on_disk(app, retry, account::for_its_account(std::move(config), retry.recorded_for))) {
        auto message = waits_for_its_account(account);
        // No retry is attached, since the disk now holds the take and its own account's session
        // will deliver it. The other card, below, is the take's last holder and must carry it.
        if (!flow::show_late_failure(app, message)) log::warn(log_target, "{}", message);
        return;
    }
    if (!flow::show_late_failure(app, held_for_its_account(account), retry_with_card(app, retry)))
        log::warn(log_target, "dictée faite pour {}, ni affichée ni gardée sur le disque : elle est perdue", account);
}

void hold_for_its_account(App& app, Retry& retry) {
    auto account = account::account_of(retry.recorded_for, AgentConfig::load()).value_or("");
    // A partial copy counts as held on the card, because the rest of the take is in memory alone.
    auto message = whole_on_disk(retry) ? waits_for_its_account(account) : held_for_its_account(account);
    if (flow::show_late_failure(app, message, retry_with_card(app, retry))) return;
    // The refused card never ran its attach, so `retry` is still full here. The hook installed at
    // start-up writes it from a task, which keeps the disk work off this thread.
    if (const auto& keep = state_of(app).retry->keep) keep(std::move(retry));
}

std::string waits_for_its_account(const std::string& account) {
    return fmt::format(
        "Dictée gardée sur ce poste : elle sera envoyée à Quorvel quand vous travaillerez de nouveau sur le compte "
        "de {}.",
        account);
}

std::string held_for_its_account(const std::string& account) {
    return fmt::format(
        "Dictée faite pour le compte de {} : rien n'a été envoyé. De retour sur ce compte, cliquez « Réessayer ».",
        account);
}

std::function<std::shared_ptr<void>()> report_holder(App& app, const std::string& report_id) {
    // The id is copied because the function is called after this one returns; `app` is held by
    // reference and must outlive it. A turn that cannot be had gives null.
    return [&app, report_id]() -> std::shared_ptr<void> {
        auto turn = consultation::take_turn(app, report_id);
        if (!turn) return nullptr;
        return std::make_shared<consultation::ServerTurn>(std::move(*turn));
    };
}

// Without a dossier the generator gets no notes and takes the report as not on the server yet.
ReportGenerator generator_for(App& app, const QuorvelApi& client, const std::string& report_id,
                              const std::optional<consultation::Dossier>& dossier, std::stop_token stop) {
    return ReportGenerator{.api = client,
                           .clock = app.clock(),
                           .timings = state_of(app).timings,
                           .notes = dossier ? dossier->notes : std::vector<api::Note>{},
                           .on_server = dossier && dossier->on_server,
                           .hold_report = report_holder(app, report_id),
                           .stop = std::move(stop)};
}

std::shared_ptr<void> hold_writers(App& app, const std::string& report_id) {
    // Members are destroyed from last to first: the turn goes, then the lock opens, then the mutex
    // may go. With `mutex` declared after `writing`, the lock could open a mutex already
    // destroyed.
    struct Held {
        std::shared_ptr<std::mutex> mutex;
        std::unique_lock<std::mutex> writing;
        std::shared_ptr<void> turn;
    };
    // Counted before waiting for the lock, so that whoever read stores_of earlier can see that a
    // hold was asked for since: the first one takes a report from 0 to 1.
    state_of(app).background.stores.with([&](auto& stores) { ++stores[report_id]; });
    auto held = std::make_shared<Held>();
    held->mutex = writing_lock(app, report_id);
    // Blocks until the current writer is done. The mutex is not recursive, so a thread that
    // already holds this report's writing lock must not come here.
    held->writing = std::unique_lock(*held->mutex);
    held->turn = report_holder(app, report_id)();
    return held;
}

BusyPhase::BusyPhase(App& app, bool kept_the_widget) : app_(app) {
    if (!kept_the_widget) return;
    auto view = widget::card(app);
    // The revision is the proof of ownership: empty, the job owns no phase, and the destructor and
    // replace() leave the widget alone.
    if (std::holds_alternative<widget::Transcribing>(view.card.phase)) revision_ = view.card.revision;
}

void BusyPhase::show(widget::Phase busy) {
    auto view = widget::card(app_);
    // A job that owns nothing also stays off a free widget while a failed take waits there for its
    // retry.
    if (!revision_ && (!widget::is_free(view.card.phase) || view.retry_pending)) return;
    auto over = revision_.value_or(view.card.revision);
    std::uint64_t shown = 0;
    // The new revision is taken inside the transition, since a separate read afterwards could pick
    // up another task's card. If the job owns 7 and the widget has moved on to 9, the write
    // against 7 is refused and nothing changes.
    if (widget::set_phase_if_current(app_, over, std::move(busy), [&](widget::Card& card) { shown = card.revision; }))
        revision_ = shown;
}

bool BusyPhase::replace(widget::Phase next, const widget::Attach& attach) {
    if (!revision_ || !widget::set_phase_if_current(app_, *revision_, std::move(next), attach)) return false;
    // Ownership ends here, or the destructor would still count the job as owner of a phase it has
    // given up.
    revision_.reset();
    return true;
}

bool BusyPhase::showing() const { return revision_ && widget::revision(app_) == *revision_; }

std::optional<std::uint64_t> BusyPhase::shown() const {
    if (!showing()) return std::nullopt;
    return revision_;
}

BusyPhase::~BusyPhase() {
    // A refusal is ignored on purpose: it means that another card already took the place of the
    // busy phase.
    if (revision_) (void)widget::set_phase_if_current(app_, *revision_, widget::Idle{});
}

bool deleted_on_server(const QuorvelApi& client, const std::string& report_id) {
    auto read = api::report_summary(client, report_id);
    // Three outcomes: a failed read gives false, a report found gives false, and only a read that
    // succeeds and finds none gives true.
    return read && !*read;
}

void release_registered(const std::string& audio_id, const std::string& report_id) {
    if (vault::remove_sent(audio_id, report_id)) return;
    // The copy was not removed. It is logged only when it still names a report; one that names
    // none passes silently.
    if (auto moved = vault::report_of(audio_id))
        log::warn(log_target, "dictée déplacée pendant son enregistrement dans le rapport {} : elle reste pour {}",
                  report_id, *moved);
}

std::optional<consultation::Dossier> successor_of(App& app, const std::string& deleted) {
    // The warning sits in the callback that starts the new consultation, so a take that joins an
    // existing successor does not log it.
    auto id = consultation::successor_or_start(app, deleted, [&](const std::string& title) {
        log::warn(log_target,
                  "dictée d'une consultation supprimée dans Quorvel : elle va dans une nouvelle consultation");
        return std::optional(consultation::start_titled_over(app, title, deleted));
    });
    if (!id) return std::nullopt;
    return consultation::for_dictation(app, id);
}

void tell_moved(App& app, const std::string& deleted) {
    auto title = consultation::deleted_title(app, deleted).value_or("");
    // The space belongs to the quoted title: « Scanner » follows the word "consultation" after one
    // space, and an empty title leaves no gap before the next word or the full stop.
    auto named = title.empty() ? std::string() : fmt::format(" « {} »", title);
    consultation::notice(app, fmt::format("La consultation{} a été supprimée pendant la dictée : elle est écrite dans "
                                          "une nouvelle consultation{}.",
                                          named, named));
}

}  // namespace quorvel::reports
