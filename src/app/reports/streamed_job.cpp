// The report job of a take streamed while it recorded: the last segment, the whole take's audio, then the server's
// transcription and report writing, followed under the consultation's writing lock.
#include <fmt/format.h>

#include <utility>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/reports/dossier.hpp"
#include "app/reports/generator.hpp"
#include "app/reports/job_parts.hpp"
#include "app/reports/session.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "core/api/records/ids.hpp"
#include "core/vault/kept.hpp"

namespace quorvel::reports {

namespace {

struct Run {
    App& app;
    StreamedTake take;
    TimePoint started;
    std::stop_token quit;  // Asked at quit: what fails after it is a step the quit cut short.
    std::string report_id;
    api::AgentAudio audio;
    std::string language;
    std::optional<consultation::Dossier> dossier;
    flow::Context context;
    std::optional<std::string> deleted_under;  // The consultation deleted under the take, which left its report.
    Registration registration;                 // The whole take's audio under its report.
};

Run begin_run(App& app, StreamedTake take) {
    Run run{.app = app, .take = std::move(take), .started = app.clock().now(), .quit = state_of(app).quit_token()};
    run.report_id = run.take.session->report_id();
    run.audio = run.take.session->audio();
    run.audio.durationMs = run.take.record_ms;  // The server learns the recorded time, not the session's 0.
    run.language = language(app);
    // The session writes with the template the take began in, whatever the mode is now: so is it logged and routed.
    run.context = flow::Context{.mode = flow::mode_label(AgentMode::Template{run.take.session->chosen()}),
                                .report_id = run.report_id,
                                .record_ms = run.take.record_ms,
                                .ids_for = run.take.recorded_for};
    if (auto found = consultation::for_dictation(app, run.report_id); found && found->id == run.report_id) {
        if (found->on_server) found->notes.clear();
        run.dossier = std::move(found);
    }
    return run;
}

// The quit stops no take for good: what it cut short waits on the disk for the next start, without a card.
void failed(Run& run, const AgentError& error) {
    if (run.take.job) run.take.job->failed();
    Retry retry{.wav = std::move(run.take.wav),
                .report_id = run.report_id,
                .audio = run.audio,
                .duration_ms = run.take.record_ms,
                .kept = run.take.copy != nullptr,
                .behind = true,
                .copy = run.take.copy,
                .recorded_for = run.take.recorded_for,
                .deleted_under = run.deleted_under};
    if (run.quit.stop_requested()) return keep_at_quit(run.app, retry, error);
    log::warn(log_target, "consultation dictation through Quorvel: {}", error.text());
    flow::log_failure(run.app, InsertionOutcome::failed_generation, run.context);
    auto message = fmt::format("Dictée non traitée par Quorvel : {}. L'enregistrement est conservé : « Réessayer ».",
                               error.text());
    if (!show_failure(run.app, message, true, retry_with_card(run.app, retry)))
        keep_unshown(run.app, retry, account::for_its_account(AgentConfig::load(), retry.recorded_for));
}

ApiResult<std::string> follow_writing(Run& run, const QuorvelApi& client, const std::string& stored,
                                      std::uint64_t segments) {
    std::lock_guard writing(*writing_lock(run.app, run.report_id));
    auto generator = generator_for(run.app, client, run.report_id, run.dossier, run.quit);
    auto on_transcript = [&](const std::string& transcript) {
        consultation::add_local_audio(run.app, run.report_id, run.audio, transcript);
        if (run.take.job) *run.take.job->flag() = true;
        widget::refresh(run.app);
    };
    return generator.generate_on_server(run.report_id, run.take.session->chosen(), StoredAudio{run.audio, stored},
                                        run.language, segments, on_transcript, run.registration);
}

// Whether the report holds the whole take's audio, as the recovery judges its own delivery. The server may write the
// report before the registration ends: this waits for it.
bool audio_registered(const Run& run) {
    if (!run.registration.valid()) return false;
    auto outcome = run.registration.wait();
    if (outcome && (*outcome || vault::registered_anyway(outcome->error()))) return true;
    log::warn(log_target, "audio not registered: {}; its copy stays for the recovery",
              outcome ? outcome->error().text() : run.registration.failure().value_or("task interrupted"));
    return false;
}

void written(Run& run) {
    log::info(log_target, "consultation par Quorvel : rapport prêt {} ms après l'arrêt ({} ms dictés)",
              flow::whole_ms(run.app.clock().now() - run.started), run.take.record_ms);
    consultation::written(run.app, run.report_id);
    paste_for_exam(run.app, run.report_id);
    // The copy goes once the server holds the audio under the report; otherwise the recovery delivers it.
    if (audio_registered(run))
        release_registered(run.audio.id, run.report_id);
    else
        leave_whole_on_disk(run.app, Retry{.report_id = run.report_id,
                                           .audio = run.audio,
                                           .duration_ms = run.take.record_ms,
                                           .copy = run.take.copy,
                                           .recorded_for = run.take.recorded_for});
}

// The doctor deleted the consultation in the web application while the take recorded or was written: the take then
// belongs to a new report, which its copy names, so that the recovery sends it there. A copy that a sync moved
// meanwhile (to the consultation that took the deleted one's place) stays where it was moved, and the take follows
// it. The store learns of the deletion, and the retry, which goes into a new consultation of its title, what was
// deleted.
bool left_a_deleted_report(Run& run, const QuorvelApi& client) {
    if (!deleted_on_server(client, run.report_id)) return false;
    auto fresh = api::new_id();
    if (run.take.copy) {
        const auto& audio_id = run.take.copy->audio_id();
        if (!vault::retarget(audio_id, run.report_id, fresh)) fresh = vault::report_of(audio_id).value_or(fresh);
    }
    log::warn(log_target, "{} : la prise ira dans le rapport {}", deleted_meanwhile, fresh);
    consultation::sync_now(run.app, run.report_id);
    run.deleted_under = std::exchange(run.report_id, fresh);
    return true;
}

}  // namespace

void process_on_server(App& app, StreamedTake take) {
    auto run = begin_run(app, std::move(take));
    auto began = app.clock().now();
    auto client = QuorvelApi::from_config(run.take.config);
    if (!client) return failed(run, AgentError::NotConfigured{});
    client = client->stopping_with(run.quit);
    auto upload = spawn("audio-upload", [client = *client, report_id = run.report_id, audio_id = run.audio.id,
                                         copy = run.take.copy, wav = run.take.wav](std::stop_token) {
        return upload_take(client, report_id, audio_id, copy, wav);
    });
    auto segments = run.take.session->finish();
    auto uploaded = upload.wait();
    if (!uploaded) {
        auto why = upload.failure().value_or("tâche arrêtée");
        return failed(run, AgentError::other(fmt::format("envoi de l'audio interrompu : {}", why)));
    }
    if (!*uploaded) return failed(run, uploaded->error());
    auto report = follow_writing(run, *client, **uploaded, segments);
    run.context.generate_ms = flow::whole_ms(app.clock().now() - began);
    if (!report) return failed(run, report.error());
    if (left_a_deleted_report(run, *client)) return failed(run, AgentError::other(std::string(deleted_meanwhile)));
    written(run);
}

}  // namespace quorvel::reports
