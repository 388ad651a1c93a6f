/*
 * Wraps the server's report functions in typed calls: each builds a JSON body, sends it through
 * the client with a time-out and turns the reply into records or a plain success. TRY hands an
 * error straight back to the caller, so in a function of several calls a failure stops the later
 * ones but does not undo the earlier ones. Changes to notes and attachments read the report first
 * and write back a list built from that reply. The two dictation functions at the end are composed
 * of the simpler ones.
 */
#include "core/api/report_functions.hpp"

#include "base/text.hpp"
#include "core/api/audio_functions.hpp"
#include "core/api/records/ids.hpp"
#include "core/api/records/read.hpp"
#include "core/api/report_requests.hpp"

namespace quorvel::api {
namespace {

// For calls whose reply holds nothing the caller needs: an error is returned, a successful reply
// is dropped.
ApiResult<void> call_only(const QuorvelApi& client, std::string_view name, const json::Json& body,
                          Duration timeout = report_timeout) {
    TRY(client.call_with_timeout(name, body, timeout));
    return {};
}

ApiResult<json::Json> get_report(const QuorvelApi& client, std::string_view report_id) {
    return client.call_with_timeout("getReport", {{"reportId", report_id}}, report_timeout);
}

ApiResult<void> set_report(const QuorvelApi& client, const json::Json& body) {
    return call_only(client, "setReport", body);
}

// Needs `reply` to be a fresh getReport answer for the same report, because the list written is
// built from the items in it. When those items cannot be read, TRY returns before setReport is
// called, so the server's list is not replaced by the local notes alone. The removed ids go both
// into the merge and into the body.
ApiResult<void> write_notes(const QuorvelApi& client, std::string_view report_id, const json::Json& reply,
                            std::span<const Note> notes, std::span<const std::string> removed_ids) {
    auto server_items = TRY(attachments_to_write_back(reply));
    auto merged = merge_notes(server_items, notes, removed_ids);
    return set_report(client, save_notes_body(report_id, std::move(merged), removed_ids));
}

}  // namespace

ApiResult<void> delete_report(const QuorvelApi& client, std::string_view report_id) {
    return call_only(client, "deleteReport", {{"reportId", report_id}});
}

ApiResult<void> link_report_page(const QuorvelApi& client, std::string_view report_id, std::string_view page_url) {
    return call_only(client, "linkReportPage", {{"reportId", report_id}, {"url", page_url}});
}

ApiResult<void> update_report_content(const QuorvelApi& client, std::string_view report_id, std::string_view text) {
    return set_report(client,
                      {{"reportId", report_id}, {"content", text}, {"status", "completed"}, {"viewedByUser", true}});
}

ApiResult<void> start_consultation(const QuorvelApi& client, std::string_view report_id, std::string_view created_at,
                                   std::string_view title, const json::Json& attachments) {
    return set_report(client, start_consultation_body(report_id, created_at, title, attachments));
}

ApiResult<void> rename_report(const QuorvelApi& client, std::string_view report_id, std::string_view title) {
    return set_report(client, {{"reportId", report_id}, {"title", title}});
}

ApiResult<void> mark_viewed(const QuorvelApi& client, std::string_view report_id) {
    return set_report(client, {{"reportId", report_id}, {"viewedByUser", true}});
}

ApiResult<void> save_notes(const QuorvelApi& client, std::string_view report_id, std::span<const Note> notes,
                           std::span<const std::string> removed_ids) {
    // The read has to come first: the notes are merged into what the server holds now, not into a
    // local copy.
    auto reply = TRY(get_report(client, report_id));
    return write_notes(client, report_id, reply, notes, removed_ids);
}

ApiResult<bool> save_notes_unless_deleted(const QuorvelApi& client, std::string_view report_id,
                                          std::span<const Note> notes, std::span<const std::string> removed_ids) {
    auto reply = TRY(get_report(client, report_id));
    // `report` points into `reply`, so `reply` must stay alive while it is used. The deletion
    // check and the merge use the same answer, which saves a second read; a reply without a
    // readable report is an error here, not a false.
    const auto* report = TRY(report_in(reply));
    if (is_deleted(*report)) return false;
    TRY(write_notes(client, report_id, reply, notes, removed_ids));
    return true;
}

ApiResult<void> list_attachment(const QuorvelApi& client, std::string_view report_id, const Attachment& attachment) {
    auto reply = TRY(get_report(client, report_id));
    // The inner TRY leaves the function when the current attachments cannot be read, so nothing is
    // sent in that case.
    auto items = with_attachment(TRY(attachments_to_write_back(reply)), attachment);
    return set_report(client, {{"reportId", report_id}, {"attachments", std::move(items)}});
}

// Has a time-out of its own, 95 seconds against the usual 30, and blocks the calling thread for as
// long as that.
ApiResult<void> process_attachment(const QuorvelApi& client, std::string_view report_id, const Attachment& attachment,
                                   std::string_view storage_path) {
    return call_only(client, "processAttachment",
                     {{"reportId", report_id},
                      {"attachmentId", attachment.id},
                      {"storagePath", storage_path},
                      {"mimeType", attachment.mimeType}},
                     process_attachment_timeout);
}

ApiResult<std::optional<ReportSummary>> report_summary(const QuorvelApi& client, std::string_view report_id) {
    // A reply that holds no report is no sign of a deletion: taken for one, it would drop what is not saved yet.
    return summary_of(TRY(get_report(client, report_id)), report_id);
}

ApiResult<std::optional<std::string>> report_content_of(const QuorvelApi& client, std::string_view report_id) {
    return shown_content_of(TRY(get_report(client, report_id)));
}

// The second call runs only once the first has succeeded. An error therefore does not prove that
// no report was created: it may come from the confirmation alone.
ApiResult<void> create_completed_report(const QuorvelApi& client, std::string_view report_id, std::string_view title,
                                        std::string_view content, const std::optional<json::Json>& attachments,
                                        const Clock& clock) {
    TRY(set_report(client, create_completed_body(report_id, title, content, now_iso(clock), attachments)));
    return set_report(client, {{"reportId", report_id}, {"status", "completed"}});
}

ApiResult<std::vector<ReportSummary>> recent_reports(const QuorvelApi& client, std::size_t limit) {
    // The request carries no limit; `limit` is applied to the reply on this side.
    return recent_of(TRY(client.call_with_timeout("getReports", json::Json::object(), recent_reports_timeout)), limit);
}

ApiResult<std::vector<std::string>> search_reports(const QuorvelApi& client, std::string_view query) {
    // Only the ends of the query are trimmed, and a query that becomes empty is still sent.
    auto reply = TRY(client.call_with_timeout("searchReports", {{"query", text::trim(query)}}, report_timeout));
    return report_ids_of(reply);
}

// Walks the candidates in the order given and returns the first that has a text, fetching a report
// only when its text is not in the list. For example, if the first has an id but no text, it is
// read by that id; if it turns out to be empty, the second is tried, and its text is returned with
// its own id. An error while fetching ends the search instead of moving on.
ApiResult<std::optional<std::pair<std::string, std::string>>> latest_report(const QuorvelApi& client) {
    auto reply = TRY(client.call_with_timeout("getReports", json::Json::object(), latest_report_timeout));
    for (auto& candidate : latest_candidates(reply)) {
        // The newest report with neither a text nor an id to read it by ends the search: an older one, maybe the
        // previous patient's, is never the latest.
        if (!candidate.text && candidate.id.empty()) return std::nullopt;
        if (!candidate.text) {
            // An unreadable answer is no empty report: passing on would paste an older report, maybe another
            // patient's.
            auto reply = TRY(get_report(client, candidate.id));
            // Uses report_content rather than shown_report, so an unvalidated working draft is not
            // returned as the latest report.
            candidate.text = report_content(*TRY(report_in(reply)));
        }
        if (candidate.text) return std::pair{std::move(candidate.id), std::move(*candidate.text)};
    }
    // Reached when there were no candidates, or when each one was read and held no text.
    return std::nullopt;
}

ApiResult<std::vector<PageReport>> page_reports(const QuorvelApi& client, std::string_view page_url) {
    return page_reports_of(TRY(client.call_with_timeout("findPageReports", {{"url", page_url}}, report_timeout)));
}

ApiResult<std::optional<PatientIdentity>> identify_patient(const QuorvelApi& client, std::string_view page_text) {
    auto reply =
        TRY(client.call_with_timeout("identifyPatientOnPage", {{"pageText", page_text}}, identify_patient_timeout));
    // A failed call is an error, while an answer without a usable last name is a success holding
    // none; callers need to tell the two apart.
    return PatientIdentity::read(reply);
}

ApiResult<void> create_dictation_report(const QuorvelApi& client, std::string_view report_id, std::string_view dictated,
                                        std::span<const Note> notes, const std::optional<std::string>& audio_path,
                                        const AgentAudio& audio, std::string_view language, const Clock& clock) {
    // The dictation is kept in one extra place besides the report's content: as a note without
    // audio, or as the audio's transcript with it. Passing it as a note in both cases would store
    // it twice beside the content.
    auto as_note = audio_path ? std::nullopt : std::optional<std::string>(dictated);
    auto attachments = note_attachments(notes, as_note, now_iso(clock));
    TRY(create_completed_report(client, report_id, "Agent desktop · Dictée brute", dictated, attachments, clock));
    if (!audio_path) return {};
    // Comes last so that the report exists before an audio is attached to it. If this fails, the
    // error is returned although the finished report is already on the server.
    return register_audio(client, report_id, audio, *audio_path, dictated, language, clock);
}

ApiResult<void> complete_with_dictation(const QuorvelApi& client, std::string_view report_id, std::string_view dictated,
                                        const std::optional<std::string>& audio_path, const AgentAudio& audio,
                                        std::string_view language, const Clock& clock) {
    // Without audio the note is saved before the content is written, so a failure to save it
    // returns while the report's text is still untouched.
    if (!audio_path) {
        // The note is a named variable because the span below only points at it; it has to live
        // until save_notes returns. The empty list of removed ids means that this call asks for no
        // note to be deleted.
        const Note note = Note::create(std::string(dictated), clock);
        TRY(save_notes(client, report_id, std::span(&note, 1), {}));
    }
    TRY(update_report_content(client, report_id, dictated));
    if (!audio_path) return {};
    return register_audio(client, report_id, audio, *audio_path, dictated, language, clock);
}

}  // namespace quorvel::api
