// Second chances for a report: « Réessayer » on a failed take, and a report rewritten with another template.
#include <fmt/format.h>

#include <utility>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/reports/generator.hpp"
#include "app/reports/job_parts.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/card.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"

namespace quorvel::reports {

namespace {

// A take whose consultation was deleted under it goes into the new one of its title, where the doctor finds it;
// whether it went there. A copy that a sync moved while the card waited (its report merged or deleted) stays where
// it was moved, and the take follows it there: a consultation opened for it would stay empty in the doctor's list.
bool follow_deletion(App& app, Retry& retry, const std::string& deleted) {
    if (auto named = vault::report_of(retry.audio.id); named && *named != retry.report_id) {
        retry.report_id = std::move(*named);
        return false;
    }
    auto successor = successor_of(app, deleted);
    if (!successor) return false;
    // A sync may still move the copy while the new consultation is made: only a copy that names the report known
    // is re-pointed.
    auto known = std::exchange(retry.report_id, successor->id);
    if (!vault::retarget(retry.audio.id, known, retry.report_id))
        retry.report_id = vault::report_of(retry.audio.id).value_or(retry.report_id);
    return retry.report_id == successor->id;
}

// The kept copy goes to the server as the recovery would send it: upload, registration, then deletion. It is for
// the account the take is for, which a take begun before the server named its session's account learnt since.
void deliver_kept(App& app, Retry& retry) {
    auto config = AgentConfig::load();
    // Never while another account is served: the new consultation, and the patient's name it bears, would be that
    // account's, and the copy, which the delivery refuses, waits for its own.
    bool moved = retry.deleted_under && !account::moved_away(retry.recorded_for, config) &&
                 follow_deletion(app, retry, *retry.deleted_under);
    if (auto account = account::for_its_account(std::move(config), retry.recorded_for).account;
        account && retry.recorded_for.token)
        vault::set_account(retry.audio.id, *account);
    // The quit waits for the delivery: it ends with the quit, and the take waits on the disk for the next start.
    auto quit = state_of(app).quit_token();
    auto delivered = retry.copy ? vault::deliver(app, *retry.copy, quit) : [&]() -> ApiResult<void> {
        auto metadata = vault::path(retry.audio.id, "json");
        if (!metadata) return fail(AgentError::other("dossier des dictées introuvable"));
        return vault::deliver(app, *metadata, quit);
    }();
    if (delivered) {
        // A copy still on the disk went into a report deleted while it was sent, or was moved from there meanwhile:
        // the take is not in the new consultation, and the recovery sends it on.
        if (moved && !vault::read_meta(retry.audio.id).is_object()) tell_moved(app, *retry.deleted_under);
        return;
    }
    if (quit.stop_requested() && retry.copy) return keep_at_quit(app, retry, delivered.error());
    log::warn(log_target, "dictée renvoyée : {}", delivered.error().text());
    // The card says the dictation stays on this computer: a copy that a full disk cut short holds the rest of its
    // take in this retry alone, which goes to the disk before the retry lets it go.
    if (retry.copy) keep_unshown(app, retry, account::for_its_account(AgentConfig::load(), retry.recorded_for));
    auto message = fmt::format(
        "Envoi à Quorvel impossible : {}. La dictée reste gardée sur ce poste et sera envoyée au prochain démarrage.",
        delivered.error().text());
    if (!widget::set_phase_if_free(app, widget::Failed{message, std::nullopt}))
        log::warn(log_target, "dictée en arrière-plan : message non affiché, pastille occupée");
}

void rerun(App& app, Retry retry) {
    auto config = AgentConfig::load();
    auto client = QuorvelApi::from_config(config);
    if (!client) {
        flow::log_failure(
            app, InsertionOutcome::failed_microphone,
            flow::Context{.mode = flow::mode_label(flow::current_mode(app)), .record_ms = retry.duration_ms});
        // The take may live in this retry alone: it stays on the card for « Réessayer » once signed in again, or,
        // when a take records meanwhile and no card shows, on the disk, written there off the main thread as for
        // a card that goes.
        if (!flow::show_late_failure(app, std::string(flow::not_signed_in), retry_with_card(app, retry))) {
            log::warn(log_target, "nouvel essai sans connexion : la carte n'a pas pu être affichée");
            if (const auto& keep = state_of(app).retry->keep) keep(std::move(retry));
        }
        return;
    }
    // For another account than the one served now: written here, its report and its patient would be filed in
    // this one.
    if (account::moved_away(retry.recorded_for, config)) return hold_for_its_account(app, retry);
    std::shared_ptr<Job> job;
    if (writes_reports(app) && consultation::current_id(app) == retry.report_id) job = Job::start(app, retry.report_id);
    if (job)
        widget::set_phase(app, widget::Idle{});
    else
        widget::set_phase(app, widget::Transcribing{"Quorvel"});
    auto recorded_for = account::settled_for(retry.recorded_for, config);
    LocalTake take{.config = std::move(config),
                   .transcriber = Transcriber::for_client(std::move(*client)),
                   .wav = retry.wav,
                   .record_ms = retry.duration_ms,
                   .copy = retry.copy,
                   .report = retry.report_id,
                   .job = std::move(job),
                   .recorded_for = std::move(recorded_for)};
    take.retry = std::move(retry);
    state_of(app).keep(
        spawn("retry", [&app, take = std::move(take)](std::stop_token) mutable { process(app, std::move(take)); }));
}

// Why a rewrite that waited for the report's other writers no longer writes; none when it still may.
std::optional<std::string_view> given_up(App& app, const std::string& key, std::uint64_t stores,
                                         const account::RecordedFor& owner) {
    if (stores_of(app, key) != stores) return "le texte inséré depuis est le rapport";
    // An assistant who went on to another doctor in the web application: the session now writes in that account.
    if (account::moved_away(owner, AgentConfig::load())) return "le serveur sert maintenant un autre compte";
    return std::nullopt;
}

void rewrite(App& app, std::shared_ptr<Job> job, QuorvelApi client, ReportTemplate chosen, std::string card,
             std::uint64_t stores, const account::RecordedFor& owner) {
    const auto& key = job->key();
    std::unique_lock writing(*writing_lock(app, key));
    if (auto why = given_up(app, key, stores, owner)) {
        log::info(log_target, "rapport non réécrit avec « {} » : {}", chosen.name, *why);
        job->failed();
        consultation::end_card(app, card);
        return;
    }
    auto quit = state_of(app).quit_token();
    auto stopping = client.stopping_with(quit);
    ReportGenerator generator{.api = stopping, .clock = app.clock(), .timings = state_of(app).timings, .stop = quit};
    auto report = generator.regenerate(key, chosen);
    consultation::end_card(app, card);
    if (report) {
        consultation::written(app, key);
        return;
    }
    job->failed();
    if (quit.stop_requested()) {
        log::info(log_target, "réécriture avec « {} » laissée au serveur à la fermeture de l'agent ({})", chosen.name,
                  report.error().text());
        return;
    }
    log::warn(log_target, "rapport non réécrit avec « {} » : {}", chosen.name, report.error().text());
    consultation::message(app, "report", "Rapport", fmt::format("Rédaction « {} » échouée", chosen.name));
}

// The retry of the card the doctor chose. A card of another failed take that replaced it before the page could
// show it keeps its own: its text would be written where the doctor expected the first take's.
std::optional<Retry> retry_of(App& app, std::optional<std::uint64_t> shown) {
    auto& slot = *state_of(app).retry;
    if (!shown) return slot.take();
    std::optional<Retry> retry;
    widget::with_card(app, [&](const widget::Card& card) {
        if (card.revision == *shown) retry = slot.take();
    });
    return retry;
}

}  // namespace

void retry_transcription(App& app, std::optional<std::uint64_t> shown) {
    auto retry = retry_of(app, shown);
    if (!retry) return;
    if (retry->kept) {
        widget::set_phase(app, widget::Idle{});
        state_of(app).keep(spawn("retry-delivery", [&app, retry = std::move(*retry)](std::stop_token) mutable {
            deliver_kept(app, retry);
        }));
        return;
    }
    rerun(app, std::move(*retry));
}

bool write_in_background(App& app, const std::string& key, const ReportTemplate& chosen, bool wait) {
    auto config = AgentConfig::load();
    auto client = QuorvelApi::from_config(config);
    if (!client) return false;
    auto job = Job::start(app, key);
    if (wait) {
        state_of(app).background.waiting.set(key);
        widget::refresh(app);
    }
    *job->flag() = true;
    auto card = consultation::begin_card_with(app, "report", "Rapport", fmt::format("Rédaction · {}", chosen.name),
                                              true, false, std::nullopt);
    state_of(app).keep(
        spawn("report-rewrite", [&app, job = std::move(job), client = std::move(*client),
                                 chosen = ReportTemplate(chosen), card = std::move(card), stores = stores_of(app, key),
                                 owner = account::recorded_for(config)](std::stop_token) mutable {
            rewrite(app, std::move(job), std::move(client), std::move(chosen), std::move(card), stores, owner);
        }));
    return true;
}

void rewrite_with_mode(App& app) {
    auto mode = flow::current_mode(app);
    const auto* chosen = mode.template_of();
    auto current = consultation::current_id(app);
    if (!chosen || !current || !consultation::has_material(app, *current)) return;
    (void)write_in_background(app, *current, *chosen, false);
}

}  // namespace quorvel::reports
