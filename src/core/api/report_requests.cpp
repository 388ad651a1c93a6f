/*
 * Builds the JSON that is sent to the server's report and audio functions and turns the replies
 * into typed results. No state is kept between calls. The readers of a single report start from
 * report_in, so a missing report and an unreadable reply stay apart: the first has a plain result,
 * the second becomes an error. The list readers take a missing list as an empty one. Both audio
 * registrations extend the same audio_object, so they describe a recording alike.
 */
#include "core/api/report_requests.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>

#include "base/text.hpp"
#include "core/api/records/read.hpp"

namespace quorvel::api {
namespace {

AgentError unreadable_report() {
    return AgentError::other("getReport : réponse illisible, pièces jointes non modifiées");
}

// Byte-wise, newest first; a missing date counts as the empty text and sorts last. Stable.
void sort_items_newest_first(std::vector<const json::Json*>& items) {
    // Sorts pointers, so no report is copied. Text order is time order only while the dates share
    // one format and time zone; items with equal dates keep the reply's order.
    std::ranges::stable_sort(items, std::ranges::greater{},
                             [](const json::Json* item) { return text_at(*item, "createdAt"); });
}

bool is_finished(const json::Json& report) {
    const auto& status = member_or_null(report, "status");
    // Only a string other than "completed" marks a report as unfinished; a missing status or one
    // of another type counts as finished.
    return !status.is_string() || status == "completed";
}

}  // namespace

ApiResult<const json::Json*> report_in(const json::Json& reply) {
    const auto& report = member_or_null(reply, "report");
    // A missing "report" reads as null and passes, so the reply itself has to be checked for being
    // an object too.
    if (!reply.is_object() || !(report.is_null() || report.is_object()))
        return fail(AgentError::other("getReport : réponse illisible"));
    // Points into `reply` without a copy: the reply must outlive the result.
    return &report;
}

ApiResult<std::vector<json::Json>> attachments_to_write_back(const json::Json& reply) {
    auto found = report_in(reply);
    // Replaces report_in's error, so that the message also tells the user that the attachments
    // were left as they were.
    if (!found) return fail(unreadable_report());
    const auto& report = **found;
    if (report.is_null()) return std::vector<json::Json>{};
    const auto& items = member_or_null(report, "attachments");
    if (items.is_null()) return std::vector<json::Json>{};
    // Null was accepted above as "no attachments"; another type must not be, since an empty list
    // would then be written back over existing items.
    if (!items.is_array()) return fail(unreadable_report());
    return items.get<std::vector<json::Json>>();
}

json::Json save_notes_body(std::string_view report_id, std::vector<json::Json> attachments,
                           std::span<const std::string> removed_ids) {
    // An empty list is still sent, as []; only the removed ids are left out when there are none.
    json::Json body = {{"reportId", report_id}, {"attachments", std::move(attachments)}};
    if (!removed_ids.empty()) body["removedAttachmentIds"] = json::Json(removed_ids);
    return body;
}

std::vector<json::Json> with_attachment(std::vector<json::Json> items, const Attachment& attachment) {
    // An item without a string id matches nothing. A known item stays as it is, so adding the same
    // attachment twice neither duplicates nor updates it.
    bool known = std::ranges::any_of(
        items, [&](const json::Json& item) { return json::string_at(item, "id") == attachment.id; });
    if (!known) items.push_back(attachment.to_json());
    return items;
}

json::Json create_completed_body(std::string_view report_id, std::string_view title, std::string_view content,
                                 std::string_view created_at, const std::optional<json::Json>& attachments) {
    // The fixed "completed" is the status that is_finished looks for when latest_candidates reads
    // reports.
    json::Json body = {{"reportId", report_id},
                       {"title", title},
                       {"createdAt", created_at},
                       {"content", content},
                       {"status", "completed"}};
    // No value leaves the key out, while an empty array is sent as such: the two are different
    // requests.
    if (attachments) body["attachments"] = *attachments;
    return body;
}

json::Json start_consultation_body(std::string_view report_id, std::string_view created_at, std::string_view title,
                                   const json::Json& attachments) {
    json::Json body = {{"reportId", report_id}, {"createdAt", created_at}, {"attachments", attachments}};
    if (!title.empty()) body["title"] = title;
    return body;
}

ApiResult<std::optional<ReportSummary>> summary_of(const json::Json& reply, std::string_view report_id) {
    // A copy, because the id is written into it below and `reply` is const.
    json::Json report = *TRY(report_in(reply));
    if (is_deleted(report)) return std::nullopt;
    if (report.is_null()) report = json::Json::object();
    // Overwrites an id that the reply may carry, so the summary matches the request.
    report["id"] = report_id;
    return ReportSummary::from_json(report);
}

ApiResult<std::optional<std::string>> shown_content_of(const json::Json& reply) {
    // Refers into `reply`. An empty result has two causes, a deleted report or no text to show,
    // which the caller cannot tell apart.
    const auto& report = *TRY(report_in(reply));
    if (is_deleted(report)) return std::nullopt;
    return shown_report(report);
}

std::vector<ReportSummary> recent_of(const json::Json& reply, std::size_t limit) {
    std::vector<ReportSummary> summaries;
    if (const auto* items = json::array_at(reply, "reports"))
        for (const auto& item : *items) {
            // A report with another mode, or with none, is kept.
            if (is_deleted(item) || json::string_at(item, "mode") == "chat") continue;
            if (auto summary = ReportSummary::from_json(item)) summaries.push_back(std::move(*summary));
        }
    // Sorting has to come before the cut: with limit 2 and dates 1, 3, 2 the result is 3, 2, not
    // 1, 3.
    sort_newest_first(summaries);
    // The size check keeps resize from padding a shorter list with blank summaries.
    if (summaries.size() > limit) summaries.resize(limit);
    return summaries;
}

// Items that are not strings are skipped, so an index here need not match the index in the reply;
// duplicates stay.
std::vector<std::string> report_ids_of(const json::Json& reply) {
    std::vector<std::string> ids;
    if (const auto* items = json::array_at(reply, "reportIds"))
        for (const auto& item : *items)
            if (item.is_string()) ids.push_back(item.get<std::string>());
    return ids;
}

std::vector<LatestCandidate> latest_candidates(const json::Json& reply) {
    constexpr std::size_t looked_at = 5;
    // These pointers lead into `reply`; the candidates built from them own their strings.
    std::vector<const json::Json*> finished;
    if (const auto* items = json::array_at(reply, "reports"))
        for (const auto& item : *items)
            // A report without an id keeps its place: passing over it would make an older report, maybe another
            // patient's, the latest.
            if (!is_deleted(item) && is_finished(item)) finished.push_back(&item);
    sort_items_newest_first(finished);
    std::vector<LatestCandidate> candidates;
    for (const auto* item : finished) {
        // Counted after sorting, so of seven finished reports the two oldest are dropped, whatever
        // their place in the reply. A report without text uses up one of the five places as well.
        if (candidates.size() == looked_at) break;
        candidates.push_back({text_at(*item, "id"), report_content(*item)});
    }
    return candidates;
}

ApiResult<std::vector<PageReport>> page_reports_of(const json::Json& reply) {
    const auto& list = member_or_null(reply, "reports");
    if (list.is_null()) return std::vector<PageReport>{};
    auto reports = read_page_reports(list);
    // A missing list was accepted above, but a list that cannot be read fails as a whole, with the
    // reader's reason in the message.
    if (!reports) return fail(AgentError::other("findPageReports : " + reports.error()));
    return std::move(*reports);
}

json::Json audio_object(const AgentAudio& audio, std::string_view storage_path, std::string_view language) {
    // The mimetype is derived from the storage path, not from the recording, so it follows the
    // name under which the file is stored.
    return {{"id", audio.id},
            {"createdAt", audio.createdAt},
            {"durationMs", audio.durationMs},
            {"storagePath", storage_path},
            {"mimetype", mime_of(storage_path)},
            {"language", language}};
}

json::Json register_audio_body(std::string_view report_id, const AgentAudio& audio, std::string_view storage_path,
                               std::string_view transcript, std::string_view language, std::string_view finished_at) {
    auto object = audio_object(audio, storage_path, language);
    object["status"] = "processed";
    object["transcript"] = transcript;
    // "ok" is fixed to true: call this only once a transcription has succeeded. The start time
    // comes from the audio, the end time from the caller.
    object["transcriptionMeta"] = {{"provider", "elevenlabs"},
                                   {"route", "desktop-agent"},
                                   {"ok", true},
                                   {"startedAt", audio.startedAt},
                                   {"finishedAt", finished_at}};
    return {{"reportId", report_id}, {"audio", std::move(object)}};
}

json::Json register_server_audio_body(std::string_view report_id, const AgentAudio& audio,
                                      std::string_view storage_path, std::string_view language,
                                      std::uint64_t segments) {
    auto object = audio_object(audio, storage_path, language);
    // With 0 both keys are absent; with 12 the object says "segmented" and 12.
    if (segments != 0) {
        object["transcriptionMode"] = "segmented";
        object["totalSegments"] = segments;
    }
    return {{"reportId", report_id}, {"audio", std::move(object)}};
}

json::Json segment_body(std::string_view report_id, std::string_view audio_id, std::uint64_t index,
                        std::string_view storage_path, bool is_final) {
    return {{"reportId", report_id},
            {"audioId", audio_id},
            {"segmentIndex", index},
            {"storagePath", storage_path},
            {"isFinal", is_final}};
}

ApiResult<void> segment_outcome(const json::Json& reply, std::uint64_t index) {
    // Compared with false rather than negated: a missing "ok" is not equal to false and so passes.
    if (json::bool_at(reply, "ok") == false)
        return fail(AgentError::other(fmt::format("tranche {} non transcrite", index)));
    return {};
}

ApiResult<json::Json> direct_transcription_body(std::string_view wav, bool spoken_punctuation) {
    auto too_long = [] { return fail(AgentError::other("dictée trop longue pour l'envoi direct (max ≈ 3 min 50)")); };
    // Spares the encoding of an audio that cannot fit, and bounds the length that base64 narrows
    // to int.
    if (wav.size() > max_direct_body_bytes) return too_long();  // base64 only grows it
    json::Json body = {{"audioBase64", base64(wav)}, {"spokenPunctuation", spoken_punctuation}};
    // The limit applies to the whole body, so the serialized text is measured. 8,000,000 bytes
    // pass the first check but grow to 10,666,668 in base64 and are refused here; 7,500,000 become
    // 10,000,000 and fit.
    if (json::dump(body).size() > max_direct_body_bytes) return too_long();
    return body;
}

std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes: 0 bytes give 0, 1 gives 4, 4 give 8.
    // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace quorvel::api
