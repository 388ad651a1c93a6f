// The writing of a streamed take: the server transcribes the segments and may write the report by itself.
#include <fmt/format.h>

#include "app/reports/generator.hpp"
#include "base/text.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/records/reports.hpp"

namespace quorvel::reports {

namespace {

using json::Json;

// The first item of "audios" that is this take's audio.
const Json* audio_item(const Json& report, const std::string& audio_id) {
    const auto* audios = json::array_at(report, "audios");
    if (!audios) return nullptr;
    for (const auto& item : *audios)
        if (json::string_at(item, "id") == audio_id) return &item;
    return nullptr;
}

// What the polls learn, pass after pass.
struct Following {
    // The report as it was before this take's writing; unknown until one read of it succeeded.
    bool before_known = false;
    std::optional<std::string> finished_before;
    ReportGenerator::Before text_before;
    std::optional<TimePoint> transcript_at;
    bool registered = false;
    bool registration_seen = false;

    void note_before(const Json& report) {
        before_known = true;
        finished_before = generation_finished_at(report);
        text_before = api::report_content(report);
    }

    // The audio's registration has ended: it went through, or it was lost on the way and the polls go on without
    // it; anything else ends the writing.
    ApiResult<void> note_registration(const Registration& registration) {
        registration_seen = true;
        registered = TRY(registration_outcome(registration));
        return {};
    }

    // The take's audio as the report lists it: its transcript goes to `on_transcript` once, the first time the
    // server has processed it; a failed or empty transcription ends the writing.
    ApiResult<void> note_transcript(const Json& report, const std::string& audio_id, TimePoint now,
                                    const std::function<void(const std::string&)>& on_transcript) {
        const auto* item = audio_item(report, audio_id);
        if (!item) return {};
        auto status = json::string_at(*item, "status").value_or("");
        if (status == "failed") return fail(AgentError::other("transcription échouée côté serveur"));
        if (status != "processed" || transcript_at) return {};
        auto transcript = std::string(text::trim(json::string_at(*item, "transcript").value_or("")));
        if (transcript.empty()) return fail(AgentError::other(std::string(Transcriber::empty_text)));
        on_transcript(transcript);
        transcript_at = now;
        return {};
    }

    // The report that the server wrote by itself, once its writing finished after this take began; none while it
    // has not. A failed writing ends the writing here too.
    ApiResult<std::optional<std::string>> written_by_server(const Json& report, std::string_view status) {
        if (status == "failed" || status == "error") return fail(AgentError::other("génération échouée côté serveur"));
        bool changed = false;
        if (!before_known) {
            note_before(report);  // A "finishedAt" that was already there is never new.
        } else if (auto finished = generation_finished_at(report)) {
            changed = finished != finished_before;
        }
        if (!changed || status == "processing") return std::optional<std::string>{};
        if (auto text = api::report_content(report)) return text;
        return fail(AgentError::other("Quorvel n'a rien rédigé à partir de cette dictée"));
    }
};

}  // namespace

ApiResult<bool> registration_outcome(const Registration& registration) {
    auto outcome = registration.wait();
    if (!outcome) {
        auto why = registration.failure().value_or("exception inconnue");
        return fail(AgentError::other(fmt::format("enregistrement de l'audio : {}", why)));
    }
    if (*outcome) return true;
    if (may_have_reached(outcome->error())) return false;
    return fail(outcome->error());
}

ApiResult<std::string> ReportGenerator::generate_on_server(const std::string& report_id, const ReportTemplate& chosen,
                                                           const StoredAudio& audio, const std::string& language,
                                                           std::uint64_t segments,
                                                           const std::function<void(const std::string&)>& on_transcript,
                                                           Registration& registration) {
    auto first_read = spawn("report-first-read", [this, report_id](std::stop_token) { return read_report(report_id); });
    auto prepared = prepare(report_id, std::nullopt, chosen);
    auto first = first_read.wait();
    TRY(std::move(prepared));
    Following following;
    if (first && *first) following.note_before(**first);

    registration = spawn("audio-registration", [client = api, timeout = timings.process_timeout, report_id, audio,
                                                language, segments](std::stop_token) {
        return api::register_server_audio(client, timeout, report_id, audio.audio, audio.storage_path, language,
                                          segments);
    });
    auto loop_started = clock.now();
    for (;;) {
        if (!following.registration_seen && registration.ready()) TRY(following.note_registration(registration));
        auto report = TRY(read_report(report_id));
        TRY(following.note_transcript(report, audio.audio.id, clock.now(), on_transcript));
        auto status = json::string_at(report, "status").value_or("");
        if (auto written = TRY(following.written_by_server(report, status))) return std::move(*written);
        if (following.transcript_at && status != "processing" &&
            (following.registered || clock.now() - *following.transcript_at >= timings.transcript_grace))
            return process(report_id, chosen, following.text_before);
        if (clock.now() - loop_started > timings.server_limit)
            return fail(AgentError::other("transcription ou rédaction trop longue (> 10 min)"));
        if (!clock.sleep_for(timings.poll_interval, stop)) return fail(AgentError::other("rédaction interrompue"));
    }
}

}  // namespace quorvel::reports
