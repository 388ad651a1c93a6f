/*
 * Writes a report through the server in three steps: the report is given its template, its present
 * text is noted, then the writing is requested and polled. The noted text is what lets a poll tell
 * a new report from the earlier one, so it has to be read before the request goes out. A failed
 * call ends the whole run with its error, except a writing request that may have reached the
 * server, after which polling goes on with more caution.
 */
#include "app/reports/generator.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/records/reports.hpp"
#include "core/api/report_functions.hpp"
#include "core/api/report_requests.hpp"

namespace quorvel::reports {

namespace {

using json::Json;

constexpr std::string_view nothing_written = "Quorvel n'a rien rédigé à partir de cette dictée";
constexpr std::string_view writing_failed = "génération échouée côté serveur";

Json prompts_of(const ReportTemplate& chosen) { return Json::array({chosen.prompt}); }

// A template whose `is_default` is unset is sent as "custom".
Json process_body(const std::string& report_id, const ReportTemplate& chosen) {
    return {{"reportId", report_id},
            {"reportPrompts", prompts_of(chosen)},
            {"templateName", chosen.name},
            {"templateKey", chosen.id},
            {"templateKind", chosen.is_default.value_or(false) ? "default" : "custom"}};
}

std::string status_of(const Json& report) { return json::string_at(report, "status").value_or(""); }

bool failed_status(const std::string& status) { return status == "failed" || status == "error"; }

// What one poll of a writing found: the text, a failure, or nothing yet.
struct Poll {
    // Empty means poll again; a value ends the polling, with either the text or the error inside
    // it.
    std::optional<ApiResult<std::string>> outcome;
};

// With "A" as the text before, a "completed" report still reading "A" is accepted if the request
// was answered, since the server may write the same words again. If the request was lost, the same
// reading gives no outcome and polling continues; a text "B" is accepted in both cases.
Poll judge(const Json& report, const ReportGenerator::Before& before, bool lost) {
    auto status = status_of(report);
    auto text = api::report_content(report);
    bool unchanged = text && before && *text == *before;
    // An unchanged text is the earlier report, unless the server surely wrote this one.
    bool is_result = text && !(unchanged && (lost || failed_status(status)));
    // Tested before the failures, so a new text is returned even under a failed status. While the
    // status is "processing", no text is taken, as it may still change.
    if (status != "processing" && is_result) return {ApiResult<std::string>(*text)};
    if (status == "completed" && !text) return {fail(AgentError::other(std::string(nothing_written)))};
    if (failed_status(status)) return {fail(AgentError::other(std::string(writing_failed)))};
    return {};
}

}  // namespace

bool may_have_reached(const AgentError& error) {
    if (error.is<AgentError::Timeout>() || error.is<AgentError::Network>()) return true;
    const auto* http = error.as<AgentError::Http>();
    // Other HTTP errors, such as 500, count as an answer from the server and end the writing.
    return http && (http->status == 502 || http->status == 524);
}

std::optional<std::string> generation_finished_at(const json::Json& report) {
    const auto* meta = json::object_at(report, "generationMeta");
    if (!meta) return std::nullopt;
    return json::string_at(*meta, "finishedAt");
}

ApiResult<json::Json> ReportGenerator::read_report(const std::string& report_id) const {
    auto reply = TRY(api.call_with_timeout("getReport", Json{{"reportId", report_id}}, api::report_timeout));
    // An answer that cannot be read says nothing of the report: taken for one without text or finishing time, the
    // report already there would later pass for the one just written.
    return *TRY(api::report_in(reply));
}

ApiResult<ReportGenerator::Before> ReportGenerator::text_before(const std::string& report_id) const {
    return api::report_content(TRY(read_report(report_id)));
}

// `before` must date from ahead of this call. The time limit runs from before the request, so a
// slow request uses up part of it.
ApiResult<std::string> ReportGenerator::process(const std::string& report_id, const ReportTemplate& chosen,
                                                const Before& before) {
    auto started = clock.now();
    bool lost = false;
    if (auto asked = api.call_with_timeout("processReport", process_body(report_id, chosen), timings.process_timeout);
        !asked) {
        if (!may_have_reached(asked.error())) return fail(asked.error());
        // The request may be running on the server, so the polls decide; from here an unchanged
        // text proves nothing.
        lost = true;
    }
    for (;;) {
        auto poll = judge(TRY(read_report(report_id)), before, lost);
        if (poll.outcome) return std::move(*poll.outcome);
        // Checked after the poll has been judged, so the report is read at least once and a text
        // found by a late poll is still returned.
        if (clock.now() - started > timings.poll_limit)
            return fail(AgentError::other("génération trop longue (> 5 min)"));
        if (!clock.sleep_for(timings.poll_interval, stop)) return fail(AgentError::other("rédaction interrompue"));
    }
}

ApiResult<void> ReportGenerator::prepare(const std::string& report_id, const std::optional<std::string>& note,
                                         const ReportTemplate& chosen) {
    // Kept in a variable so that the hold lasts until the function returns, over the server calls
    // below. The default `hold_report` gives an empty pointer and holds nothing.
    auto held = hold_report();
    if (on_server) {
        // The note is sent by itself here; the `notes` member is used only when the report is
        // created.
        if (note) {
            auto added = api::Note::create(*note, clock);
            TRY(api::save_notes(api, report_id, std::span(&added, 1), {}));
        }
        TRY(api.call("setReport", Json{{"reportId", report_id}, {"reportPrompts", prompts_of(chosen)}}));
        return {};
    }
    // One time for both the report and its attachments.
    auto created_at = api::now_iso(clock);
    Json body = {{"reportId", report_id},
                 {"title", fmt::format("Agent desktop · {}", chosen.name)},
                 {"createdAt", created_at},
                 {"reportPrompts", prompts_of(chosen)}};
    if (auto attachments = api::note_attachments(notes, note, created_at))
        body["attachments"] = std::move(*attachments);
    TRY(api.call("setReport", body));
    return {};
}

// The transcript travels once: with the audio's registration when there is audio, otherwise as a
// note. A blank transcript without audio adds no note.
ApiResult<std::string> ReportGenerator::generate(const std::string& report_id, const std::string& transcript,
                                                 const ReportTemplate& chosen, const std::string& language,
                                                 const std::optional<StoredAudio>& audio) {
    std::optional<std::string> note;
    if (auto trimmed = std::string(text::trim(transcript)); !audio && !trimmed.empty()) note = std::move(trimmed);
    // Comes first because the audio is registered under a report that has to exist by then.
    TRY(prepare(report_id, note, chosen));
    if (audio) TRY(api::register_audio(api, report_id, audio->audio, audio->storage_path, transcript, language, clock));
    Before before;
    // A report just created has no earlier text, so `before` stays empty and any text found later
    // counts as new.
    if (on_server) before = TRY(text_before(report_id));
    return process(report_id, chosen, before);
}

ApiResult<std::string> ReportGenerator::regenerate(const std::string& report_id, const ReportTemplate& chosen) {
    TRY(api.call("setReport", Json{{"reportId", report_id}, {"reportPrompts", prompts_of(chosen)}}));
    // A report being rewritten usually has a text already; if this read fails, the writing is not
    // requested, as the old text could no longer be told from the new.
    auto before = TRY(text_before(report_id));
    return process(report_id, chosen, before);
}

}  // namespace quorvel::reports
