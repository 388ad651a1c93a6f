#pragma once
// The request bodies and reply readers of the report, note and audio functions: pure JSON, so that each rule can
// be shown on its own. The functions that send them are in report_functions.hpp and audio_functions.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/api/agent_error.hpp"
#include "core/api/records/attachments.hpp"
#include "core/api/records/audio.hpp"
#include "core/api/records/page_reports.hpp"
#include "core/api/records/reports.hpp"

namespace quorvel::api {

// The "report" of a "getReport" reply; null when the server has none yet. A reply that is not an object, or whose
// "report" is neither an object nor null, fails: it says nothing of the report, and read as an empty one it would
// let a take overwrite the report's text, or the search for the latest report pass on to an older one.
ApiResult<const json::Json*> report_in(const json::Json& reply);

// The attachment items of a "getReport" reply, to be written back whole with changes. A reply that is not an
// object, or whose "report" or "attachments" has another type, fails: writing back what could not be read would
// erase every attachment of the report. A report that is not there yet (null or missing) has none.
ApiResult<std::vector<json::Json>> attachments_to_write_back(const json::Json& reply);

// "setReport" with the merged notes; "removedAttachmentIds" only when the user removed some.
json::Json save_notes_body(std::string_view report_id, std::vector<json::Json> attachments,
                           std::span<const std::string> removed_ids);
// The items with the attachment appended, unless one already has its id.
std::vector<json::Json> with_attachment(std::vector<json::Json> items, const Attachment& attachment);

json::Json create_completed_body(std::string_view report_id, std::string_view title, std::string_view content,
                                 std::string_view created_at, const std::optional<json::Json>& attachments);
json::Json start_consultation_body(std::string_view report_id, std::string_view created_at, std::string_view title,
                                   const json::Json& attachments);

// The summary of a "getReport" reply, under the id that was asked for; none for a deleted report. An unreadable
// reply (report_in) fails.
ApiResult<std::optional<ReportSummary>> summary_of(const json::Json& reply, std::string_view report_id);
// The text that the doctor sees of a "getReport" reply; none for a deleted report or one without text. An
// unreadable reply (report_in) fails.
ApiResult<std::optional<std::string>> shown_content_of(const json::Json& reply);
// The "getReports" list without deleted reports, chats and items without an id, newest first, at most `limit`.
std::vector<ReportSummary> recent_of(const json::Json& reply, std::size_t limit);
// The string items of "reportIds", in order.
std::vector<std::string> report_ids_of(const json::Json& reply);

// A finished report of the list that may hold the latest text: its id (empty when it has none) and the text of
// the list item, when it has one.
struct LatestCandidate {
    std::string id;
    std::optional<std::string> text;
};
// The newest five finished, not deleted reports of a "getReports" reply, newest first.
std::vector<LatestCandidate> latest_candidates(const json::Json& reply);

// The reply's "reports" read strictly; a reply without that list has none.
ApiResult<std::vector<PageReport>> page_reports_of(const json::Json& reply);

// The "audio" object of "setReportAudio" that both registrations share.
json::Json audio_object(const AgentAudio& audio, std::string_view storage_path, std::string_view language);
// An audio that the agent transcribed: with its transcript and how it was made.
json::Json register_audio_body(std::string_view report_id, const AgentAudio& audio, std::string_view storage_path,
                               std::string_view transcript, std::string_view language, std::string_view finished_at);
// An audio that the server transcribes, segment by segment when `segments` is not 0.
json::Json register_server_audio_body(std::string_view report_id, const AgentAudio& audio,
                                      std::string_view storage_path, std::string_view language, std::uint64_t segments);

json::Json segment_body(std::string_view report_id, std::string_view audio_id, std::uint64_t index,
                        std::string_view storage_path, bool is_final);
// Only "ok": false fails; any other reply counts as success.
ApiResult<void> segment_outcome(const json::Json& reply, std::uint64_t index);

// The direct-transcription body carries the audio inline; above this the server refuses it.
constexpr std::size_t max_direct_body_bytes = 10 * 1024 * 1024 - 1;
// The body of a direct transcription, or the refusal when it would be too long to send.
ApiResult<json::Json> direct_transcription_body(std::string_view wav, bool spoken_punctuation);

std::string base64(std::string_view bytes);

}  // namespace quorvel::api
