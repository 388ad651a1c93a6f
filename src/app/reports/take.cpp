// The report pipeline's part of a captured take: the kept copy and the streamed session while it records, its
// placement by patient, its job at the stop and the hand-over to the local or the streamed report job.
#include "app/reports/take.hpp"

#include "app/app.hpp"
#include "app/consultation/consultation.hpp"
#include "app/consultation/placement.hpp"
#include "app/flow/flow.hpp"
#include "app/reports/job_parts.hpp"
#include "app/reports/session.hpp"
#include "app/vault/vault.hpp"
#include "base/log.hpp"
#include "core/api/records/ids.hpp"

namespace quorvel::reports {

namespace {

// A stopped take on its way to its job. Dropped without a hand-over (nobody signed in, the capture failed), it
// keeps the copy on disk for the recovery, abandons the streamed segments and frees the placement slot.
struct Kept {
    App& app;
    TakeParts parts;
    std::optional<consultation::SlotNumber> slot;
    std::shared_ptr<Job> job;
    bool handed_over = false;

    ~Kept() {
        if (handed_over) return;
        if (parts.copy) parts.copy->close();
        if (parts.session) parts.session->abandon();
        consultation::forget_placement(app, slot);
        if (job) job->failed();
    }
};

std::optional<std::string> consultation_for_take(App& app, std::optional<std::string>& automatic) {
    if (!writes_reports(app)) return consultation::current_id(app);
    auto chosen = consultation::current_or_start(app);
    if (chosen.started) automatic = chosen.id;
    return chosen.id;
}

bool edl_radiology(App& app) {
    auto templates = flow::templates(app);
    return templates && templates->edl_radiology;
}

std::optional<std::string> job_key(const TakeParts& parts) {
    if (parts.session) return parts.session->report_id();
    if (parts.mode.is<AgentMode::Template>()) return parts.report;
    return std::nullopt;
}

// The server came to serve another account while the take recorded (an assistant changed doctors in the web
// application, or another doctor signed in): the session would now file the take, and its patient, in that
// account. It goes to no job; dropping the take then keeps its copy and frees its job and placement. Whenever it
// is sent, later, it is written into its consultation and never at the caret of the record then in front.
bool kept_for_its_account(App& app, const Kept& kept, flow::Handover& handover) {
    const auto& parts = kept.parts;
    if (!account::moved_away(parts.recorded_for, handover.config)) return false;
    flow::log_failure(app, InsertionOutcome::failed_microphone,
                      flow::Context{.mode = handover.mode_label, .record_ms = handover.record_ms});
    auto report = consultation::placed_report(app, kept.slot);
    if (!report) report = parts.report;
    auto audio = api::AgentAudio::create(handover.record_ms, app.clock());
    audio.id = parts.copy ? parts.copy->audio_id() : api::new_id();
    if (parts.copy) parts.copy->close();
    keep_for_its_account(app, Retry{.wav = std::move(handover.wav),
                                    .report_id = report.value_or(api::new_id()),
                                    .audio = std::move(audio),
                                    .duration_ms = handover.record_ms,
                                    .behind = true,
                                    .copy = parts.copy,
                                    .recorded_for = parts.recorded_for});
    return true;
}

}  // namespace

flow::CaptureSink prepare_capture(App& app) {
    TakeParts parts;
    parts.mode = flow::current_mode(app);
    parts.report = consultation_for_take(app, parts.automatic);
    parts.recorded_for = account::recorded_for(AgentConfig::load());
    // The consultations live in memory alone: a copy that a crash leaves in mid-take names its consultation's title.
    parts.copy = vault::begin(app, parts.report, parts.recorded_for.account, consultation::title_of(app, parts.report));
    parts.session =
        Session::begin(app, parts.report, parts.copy ? std::optional(parts.copy->audio_id()) : std::nullopt);
    flow::CaptureSink sink{.keep_whole = !parts.copy};
    if (parts.copy || parts.session)
        sink.on_chunk = [copy = parts.copy, session = parts.session](std::string pcm16) {
            if (copy) copy->write(pcm16);
            if (session) session->push(pcm16);
        };
    state_of(app).starting.set(std::move(parts));
    return sink;
}

void capture_started(App& app, bool started) {
    auto parts = state_of(app).starting.take();
    if (!parts) return;
    if (!started) {
        if (parts->copy) {
            parts->copy->close();
            vault::remove(parts->copy->audio_id());
        }
        return;
    }
    if (!edl_radiology(app)) {
        consultation::TakeStart start{.report = parts->report,
                                      .started_for = parts->automatic,
                                      .audio_id = parts->copy ? std::optional(parts->copy->audio_id()) : std::nullopt,
                                      .streamed = parts->session};
        (void)consultation::place_recording(app, std::move(start));
    }
    state_of(app).take.set(std::move(*parts));
}

flow::StoppedTake stop_capture(App& app) {
    auto parts = state_of(app).take.take();
    auto slot = consultation::recording_stopped(app);
    if (!parts) {
        consultation::forget_placement(app, slot);
        return {};
    }
    auto key = job_key(*parts);
    auto job = key ? Job::start(app, *key) : nullptr;
    bool frees = job != nullptr;
    auto kept = std::shared_ptr<Kept>(new Kept{app, std::move(*parts), slot, job, false});
    return {std::move(kept), frees};
}

void cancel_capture(App& app) {
    consultation::recording_placed(app);
    auto parts = state_of(app).take.take();
    if (!parts) return;
    if (parts->session) parts->session->abandon();
    if (parts->copy) {
        parts->copy->close();
        vault::remove(parts->copy->audio_id());  // A cancelled take leaves nothing on disk.
    }
}

void keep_unsent(App& app, std::string wav, std::shared_ptr<void> take) {
    auto kept = std::static_pointer_cast<Kept>(take);
    if (!kept) return;
    const auto& copy = kept->parts.copy;
    // A copy received every chunk, the last one included; dropping the take closes it for the recovery.
    if (copy && copy->complete_on_disk()) return;
    auto config = account::for_its_account(AgentConfig::load(), kept->parts.recorded_for);
    // The look while it recorded may have moved the take to the patient's consultation.
    auto report = consultation::placed_report(app, kept->slot);
    if (!report) report = kept->parts.report;
    // The disk filled while the take recorded, or as it is kept now: the copy holds its beginning and memory the
    // rest, which goes with the take. All of it goes over the beginning.
    auto held = copy;
    if (held)
        held->close();
    else
        held = vault::keep_wav(app, wav, report, config);
    bool kept_whole = held && vault::keep_whole(*held, report, report, config);
    if (kept_whole)
        log::info(log_target, "dictée arrêtée sans connexion : gardée sur le disque jusqu'à la prochaine connexion");
    else
        log::warn(log_target, "dictée arrêtée sans connexion : non gardée sur le disque, elle est perdue");
}

void hand_over(App& app, flow::Handover handover) {
    auto kept = std::static_pointer_cast<Kept>(handover.take);
    if (!kept) {
        auto recorded_for = account::recorded_for(handover.config);
        return process(app, LocalTake{.config = std::move(handover.config),
                                      .transcriber = std::move(handover.transcriber),
                                      .wav = std::move(handover.wav),
                                      .record_ms = handover.record_ms,
                                      .recorded_for = std::move(recorded_for)});
    }
    if (kept_for_its_account(app, *kept, handover)) return;
    kept->handed_over = true;
    auto settled = consultation::settle_recording(app, kept->slot);
    auto report = settled ? settled->report : kept->parts.report;
    // The job, the copy and every request follow the take into the consultation it was placed in.
    if (kept->job && report && *report != kept->job->key()) kept->job->move_to(*report);
    if (settled) consultation::discard_left(app, *settled);
    auto& parts = kept->parts;
    if (parts.copy) parts.copy->close();
    auto recorded_for = account::settled_for(parts.recorded_for, handover.config);
    // A take begun before the server named its session's account is that account's: so is its copy, which
    // would otherwise wait for the e-mail typed at sign-in.
    if (parts.copy && recorded_for.account &&
        account::normalized_email(recorded_for.account) != account::normalized_email(parts.recorded_for.account))
        vault::set_account(parts.copy->audio_id(), *recorded_for.account);
    if (parts.session)
        return process_on_server(app, StreamedTake{.config = std::move(handover.config),
                                                   .wav = std::move(handover.wav),
                                                   .copy = parts.copy,
                                                   .session = parts.session,
                                                   .record_ms = handover.record_ms,
                                                   .job = kept->job,
                                                   .recorded_for = std::move(recorded_for)});
    process(app, LocalTake{.config = std::move(handover.config),
                           .transcriber = std::move(handover.transcriber),
                           .wav = std::move(handover.wav),
                           .record_ms = handover.record_ms,
                           .copy = parts.copy,
                           .report = report,
                           .job = kept->job,
                           .recorded_for = std::move(recorded_for),
                           .mode = parts.mode});
}

std::optional<std::string> recording_report(App& app) {
    return state_of(app).take.with(
        [](const std::optional<TakeParts>& take) { return take ? take->report : std::nullopt; });
}

}  // namespace quorvel::reports
