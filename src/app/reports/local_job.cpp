// The report job of a take whose audio the agent holds: upload beside the transcription, then the report written
// from the template, or in the plain dictation mode the transcript at the caret and on the server.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/flow/flow.hpp"
#include "app/reports/dossier.hpp"
#include "app/reports/generator.hpp"
#include "app/reports/job_parts.hpp"
#include "app/reports/upload.hpp"
#include "app/vault/vault.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::reports {

namespace {

constexpr std::string_view unreadable_copy = "dictée illisible sur le disque";
constexpr std::string_view not_inserted =
    "Texte prêt pendant une autre action, non inséré. Cliquez dans le bon champ, puis « Insérer ».";

// What the job works out once and keeps until it ends.
struct Run {
    App& app;
    LocalTake take;
    TimePoint started;
    // Asked at quit: what fails after it is a step the quit cut short, not a failure the doctor could act on.
    std::stop_token quit;
    std::optional<QuorvelApi> client;
    AgentMode mode;
    std::string language;
    std::string report_id;
    api::AgentAudio audio;
    std::optional<consultation::Dossier> dossier;  // Only when it is the take's own consultation.
    bool in_background = false;
    Upload upload;
    std::optional<std::string> registered;  // The storage path the audio was registered under.
    std::string transcript;
    flow::Context context;
    // The consultation deleted in the web application whose take goes into the new one of its title.
    std::optional<std::string> moved_from;
};

// The take's consultation, or, deleted in the web application before its job or its retry began, the new one of
// its title, which a retry then goes into.
std::optional<consultation::Dossier> dossier_of(Run& run) {
    auto& take = run.take;
    auto requested = take.retry ? std::optional<std::string>(take.retry->report_id) : take.report;
    if (!requested) return std::nullopt;
    auto deleted = take.retry ? take.retry->deleted_under : std::nullopt;
    if (auto found = consultation::for_dictation(run.app, requested)) {
        run.moved_from = deleted;  // A retry of a take that failed on its way into the new one.
        return found;
    }
    if (!deleted) deleted = requested;
    auto successor = successor_of(run.app, *deleted);
    if (!successor) return std::nullopt;
    run.moved_from = deleted;
    if (take.retry) take.retry->report_id = successor->id;
    return successor;
}

void identify(Run& run) {
    auto& take = run.take;
    auto found = dossier_of(run);
    if (take.retry) {
        run.report_id = take.retry->report_id;
        run.audio = take.retry->audio;
        if (take.retry->storage_path) run.upload = Upload(Upload::Done{*take.retry->storage_path});
        if (!take.copy) take.copy = take.retry->copy;
    } else {
        run.report_id = found ? found->id : api::new_id();
        run.audio = api::AgentAudio::create(take.record_ms, run.app.clock());
        run.audio.id = take.copy ? take.copy->audio_id() : api::new_id();
    }
    // The copy names the report the job writes the take into, a new one among them: a delivery after a failure or
    // a quit brings the audio there, never into a second report of the same dictation.
    if (take.copy && vault::report_of(take.copy->audio_id()) != run.report_id)
        vault::set_report(take.copy->audio_id(), run.report_id);
    // A take whose widget was freed at the stop, and any retry of one, is written behind it whatever the mode is
    // now: its text must not go to the caret of a record opened since.
    run.in_background = take.job != nullptr || (take.retry && take.retry->behind);
    if (found && found->id == run.report_id) {
        run.in_background = run.in_background || run.mode.is<AgentMode::Template>();
        if (found->on_server) found->notes.clear();
        run.dossier = std::move(found);
    }
}

Run begin_run(App& app, LocalTake take) {
    auto mode = take.mode ? *take.mode : flow::current_mode(app);
    Run run{.app = app,
            .take = std::move(take),
            .started = app.clock().now(),
            .quit = state_of(app).quit_token(),
            .mode = std::move(mode)};
    // Every request of the job ends with the quit, the transcription's too: the take then waits on the disk.
    if (auto client = QuorvelApi::from_config(run.take.config)) {
        run.client = client->stopping_with(run.quit);
        run.take.transcriber = Transcriber::for_client(*run.client);
    }
    run.language = language(app);
    identify(run);
    if (run.upload.absent() && run.client && run.take.config.keep_audio)
        run.upload = Upload::start(*run.client, run.report_id, run.audio.id, run.take.copy, run.take.wav);
    run.context = flow::Context{.mode = flow::mode_label(run.mode),
                                .report_id = run.report_id,
                                .record_ms = run.take.record_ms,
                                .ids_for = run.take.recorded_for};
    return run;
}

std::size_t wav_size(const Run& run) {
    if (!run.take.wav.empty() || !run.take.copy) return run.take.wav.size();
    return 44 + static_cast<std::size_t>(run.take.copy->recorded_bytes());
}

// A take without a copy on disk lives in `run.take.wav` alone, which a failed transcription hands to its retry:
// the transcription gets its own copy of the bytes. None when the take lives in its copy and the disk no longer
// gives it back.
std::optional<std::string> read_wav(const Run& run) {
    if (!run.take.wav.empty() || !run.take.copy) return run.take.wav;
    auto wav = run.take.copy->wav();
    if (!wav) {
        log::warn(log_target, "{} : {}", unreadable_copy, wav.error());
        return std::nullopt;
    }
    return std::move(*wav);
}

// None when there was nothing to transcribe: the copy that held the take cannot be read.
std::optional<ApiResult<std::string>> transcribe(Run& run) {
    auto began = run.app.clock().now();
    std::optional<ApiResult<std::string>> text;
    if (wav_size(run) > direct_transcription_limit)
        if (auto stored = run.upload.path()) text = run.take.transcriber.transcribe_stored(*stored);
    if (!text) {
        auto wav = read_wav(run);
        if (!wav) return std::nullopt;
        text = run.take.transcriber.transcribe(std::move(*wav));
    }
    run.context.transcribe_ms = flow::whole_ms(run.app.clock().now() - began);
    return text;
}

// The take is lost to this job: no text, and nothing that « Réessayer » could read again.
void unreadable(Run& run, BusyPhase& busy) {
    if (run.take.job) run.take.job->failed();
    flow::log_failure(run.app, InsertionOutcome::failed_microphone,
                      flow::Context{.mode = run.context.mode, .record_ms = run.take.record_ms});
    widget::Failed card{std::string(unreadable_copy), std::nullopt};
    if (!busy.replace(card)) (void)show_failure(run.app, card.message, run.in_background);
}

void transcription_failed(Run& run, const AgentError& error, BusyPhase& busy) {
    if (run.take.job) run.take.job->failed();
    bool stopped = run.quit.stop_requested();
    if (!stopped) flow::log_failure(run.app, InsertionOutcome::failed_transcription, run.context);
    auto storage_path = run.upload.path();
    Retry retry{.wav = std::move(run.take.wav),
                .report_id = run.report_id,
                .audio = run.audio,
                .storage_path = storage_path,
                .duration_ms = run.take.record_ms,
                .behind = run.in_background,
                .copy = run.take.copy,
                .recorded_for = run.take.recorded_for,
                .deleted_under = run.moved_from};
    if (stopped) return keep_at_quit(run.app, retry, error);
    auto message =
        fmt::format("Transcription échouée : {}. L'enregistrement est conservé : « Réessayer ».", error.text());
    auto with_retry = retry_with_card(run.app, retry);
    if (busy.replace(widget::Failed{message, std::nullopt}, with_retry)) return;
    if (show_failure(run.app, message, run.in_background, with_retry)) return;
    keep_unshown(run.app, retry, account::for_its_account(AgentConfig::load(), retry.recorded_for));
}

// The copy stays for the recovery, whole, once the take's upload no longer reads it.
void leave_copy(Run& run) {
    const auto& copy = run.take.copy;
    if (!copy || copy->complete_on_disk() || !run.take.config.keep_audio) return;
    (void)run.upload.path();  // Its upload reads the copy: the stump goes only once that has ended.
    leave_whole_on_disk(run.app, Retry{.report_id = run.report_id,
                                       .audio = run.audio,
                                       .duration_ms = run.take.record_ms,
                                       .copy = copy,
                                       .recorded_for = run.take.recorded_for});
}

// The kept copy goes only once the server holds the audio where the report names it, or when it was never to be
// kept. An upload that ended elsewhere (the raw audio after a failed compressed one) is registered again first.
void release_copy(Run& run) {
    auto stored = run.upload.path();
    if (!stored) {
        if (!run.take.config.keep_audio)
            vault::remove(run.audio.id);
        else
            leave_copy(run);
        return;
    }
    if (run.registered && *run.registered != *stored) {
        auto again = api::register_audio(*run.client, run.report_id, run.audio, *stored, run.transcript, run.language,
                                         run.app.clock());
        if (!again) {
            log::warn(log_target, "audio not registered again: {}", again.error().text());
            leave_copy(run);
            return;  // The recovery delivers the copy and registers it where it lies.
        }
    }
    release_registered(run.audio.id, run.report_id);
}

// A step that the quit cut short, once the job has left the take's copy on the disk: nothing failed that the doctor
// could act on.
void log_stopped(const Run& run, std::string_view step, const AgentError& error) {
    log::info(log_target, "{} à la fermeture de l'agent ({}){}", step, error.text(),
              run.take.copy ? " : la dictée reste gardée sur ce poste pour le prochain démarrage" : "");
}

// The text goes to the caret only over the job's own busy phase. Once something else took the widget, the doctor
// may have begun the next take or moved to another record: the text waits on a card for « Insérer » instead.
void insert_at_caret(Run& run, flow::Paste paste, const BusyPhase& busy) {
    if (auto shown = busy.shown(); shown && flow::insert_over(run.app, *shown, paste, run.context)) return;
    log::warn(log_target, "dictée prête pendant une autre action : non insérée");
    (void)flow::offer_kept_card(run.app, std::string(not_inserted), std::move(paste), run.context);
}

void report_written(Run& run, const std::string& report, const BusyPhase& busy) {
    log::info(log_target, "dictée par l'agent : rapport prêt {} ms après l'arrêt ({} ms dictés)",
              flow::whole_ms(run.app.clock().now() - run.started), run.take.record_ms);
    if (run.dossier) consultation::written(run.app, run.report_id);
    if (run.moved_from) tell_moved(run.app, *run.moved_from);
    if (!run.in_background)
        insert_at_caret(run, flow::Paste::report(flow::paste_facts(run.app), report), busy);
    else
        paste_for_exam(run.app, run.report_id);
}

void write_report(Run& run, const std::string& transcript, const ReportTemplate& chosen, BusyPhase& busy) {
    if (!run.in_background) busy.show(widget::Generating{chosen.name});
    std::unique_lock writing(*writing_lock(run.app, run.report_id));
    auto began = run.app.clock().now();
    auto generator = generator_for(run.app, *run.client, run.report_id, run.dossier, run.quit);
    std::optional<StoredAudio> stored;
    if (auto path = run.upload.current_path()) stored = StoredAudio{run.audio, *path};
    if (stored) run.registered = stored->storage_path;
    run.transcript = transcript;
    auto report = generator.generate(run.report_id, transcript, chosen, run.language, stored);
    // Deleted in the web application meanwhile, the report holds the take where nobody finds it: the transcript
    // stays on the card and the copy on the disk, whose delivery then goes to a report of its own.
    if (report && deleted_on_server(*run.client, run.report_id))
        report = fail(AgentError::other(std::string(deleted_meanwhile)));
    run.context.generate_ms = flow::whole_ms(run.app.clock().now() - began);
    bool stopped = !report && run.quit.stop_requested();
    if (report) {
        report_written(run, *report, busy);
    } else if (run.take.job) {
        run.take.job->failed();
    }
    if (!report && !stopped) {
        flow::log_failure(run.app, InsertionOutcome::failed_generation, run.context);
        auto error = report.error().text();
        auto message =
            fmt::format("Rédaction « {} » échouée : {}. Transcription conservée ci-dessous.", chosen.name, error);
        // A retry written for another consultation than the current one shows its own busy phase: its card takes
        // the place of it.
        show_transcript(run.app, message, error, transcript, run.report_id, run.in_background && !busy.showing());
    }
    writing.unlock();
    if (report)
        release_copy(run);
    else
        leave_copy(run);
    if (stopped) log_stopped(run, "rédaction laissée au serveur", report.error());
}

// A dictation without a template: the transcript is the report's text, with the audio when it reached the server.
void save_dictation(Run& run, const std::string& transcript) {
    std::shared_ptr<Job> saving = run.take.job;
    if (run.in_background && !saving) {
        saving = Job::start(run.app, run.report_id);
        *saving->flag() = true;
    }
    auto stored = run.upload.path();
    auto saved = [&]() -> ApiResult<void> {
        auto held = report_holder(run.app, run.report_id)();
        bool on_server = run.dossier && run.dossier->on_server;
        if (on_server)
            return api::complete_with_dictation(*run.client, run.report_id, transcript, stored, run.audio, run.language,
                                                run.app.clock());
        auto notes = run.dossier ? run.dossier->notes : std::vector<api::Note>{};
        return api::create_dictation_report(*run.client, run.report_id, transcript, notes, stored, run.audio,
                                            run.language, run.app.clock());
    }();
    if (!saved) {
        if (saving) saving->failed();  // A wait for the report would paste what the server held before.
        leave_copy(run);
        if (run.quit.stop_requested())
            log_stopped(run, "dictée non enregistrée dans Quorvel", saved.error());
        else
            log::warn(log_target, "dictation not recorded in Quorvel: {}", saved.error().text());
        return;
    }
    // Deleted in the web application meanwhile, the report holds the dictation where nobody finds it: its audio
    // stays on the disk, whose delivery then goes to a report of its own.
    bool deleted = deleted_on_server(*run.client, run.report_id);
    if (deleted) {
        if (saving) saving->failed();
        log::warn(log_target, "dictée enregistrée dans Quorvel, mais {} : son audio reste sur le disque",
                  deleted_meanwhile);
    }
    if (!run.take.config.keep_audio)
        vault::remove(run.audio.id);
    else if (stored && !deleted)
        release_registered(run.audio.id, run.report_id);
    else
        leave_copy(run);
    if (run.dossier && !deleted) consultation::written(run.app, run.report_id);
    if (run.moved_from && !deleted) tell_moved(run.app, *run.moved_from);
}

void dictate(Run& run, const std::string& transcript, const BusyPhase& busy) {
    if (!run.in_background) insert_at_caret(run, flow::Paste::plain(flow::paste_facts(run.app), transcript), busy);
    if (run.client) save_dictation(run, transcript);
}

void transcribed(Run& run, const std::string& transcript) {
    if (run.take.job) {
        consultation::add_local_audio(run.app, run.report_id, run.audio, transcript);
        *run.take.job->flag() = true;
        widget::refresh(run.app);
    }
    std::string().swap(run.take.wav);
}

}  // namespace

void process(App& app, LocalTake take) {
    BusyPhase busy(app, take.job == nullptr);
    auto run = begin_run(app, std::move(take));
    auto transcribed_text = transcribe(run);
    if (!transcribed_text) return unreadable(run, busy);
    auto& transcript = *transcribed_text;
    if (!transcript) return transcription_failed(run, transcript.error(), busy);
    transcribed(run, *transcript);
    const auto* chosen = run.mode.template_of();
    if (chosen && run.client)
        write_report(run, *transcript, *chosen, busy);
    else
        dictate(run, *transcript, busy);
    (void)run.upload.path();  // The job ends with its upload, whatever became of the report.
}

}  // namespace quorvel::reports
