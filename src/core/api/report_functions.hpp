#pragma once
// The server functions that read and write reports (one report a consultation), their notes and attachments.
// Every function blocks its thread until the server answers or the call's time-out passes: never call one on
// the main thread. Errors of the calls come back unchanged; nothing is retried.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "core/api/quorvel_api.hpp"
#include "core/api/records/attachments.hpp"
#include "core/api/records/audio.hpp"
#include "core/api/records/page_reports.hpp"
#include "core/api/records/patient.hpp"
#include "core/api/records/reports.hpp"

namespace quorvel::api {

constexpr Duration report_timeout = std::chrono::seconds(30);
constexpr Duration recent_reports_timeout = std::chrono::seconds(20);
constexpr Duration latest_report_timeout = std::chrono::seconds(60);
constexpr Duration identify_patient_timeout = std::chrono::seconds(12);
constexpr Duration process_attachment_timeout = std::chrono::seconds(95);

ApiResult<void> delete_report(const QuorvelApi& client, std::string_view report_id);
ApiResult<void> link_report_page(const QuorvelApi& client, std::string_view report_id, std::string_view page_url);
// Saves the text as the finished report, seen by the doctor.
ApiResult<void> update_report_content(const QuorvelApi& client, std::string_view report_id, std::string_view text);
ApiResult<void> start_consultation(const QuorvelApi& client, std::string_view report_id, std::string_view created_at,
                                   std::string_view title, const json::Json& attachments);
ApiResult<void> rename_report(const QuorvelApi& client, std::string_view report_id, std::string_view title);
ApiResult<void> mark_viewed(const QuorvelApi& client, std::string_view report_id);

// Writes the local notes into the report's attachments, keeping every other item of the server where it was.
// Nothing is written when the report cannot be read.
ApiResult<void> save_notes(const QuorvelApi& client, std::string_view report_id, std::span<const Note> notes,
                           std::span<const std::string> removed_ids);
// As save_notes, but a report deleted on the server (in the web application, on another device) is left as it is,
// where nobody would find the notes: false then.
ApiResult<bool> save_notes_unless_deleted(const QuorvelApi& client, std::string_view report_id,
                                          std::span<const Note> notes, std::span<const std::string> removed_ids);
// Adds a file uploaded to its storage path (`Attachment::storage_path`) to the report's attachments, unless it lists
// it already.
ApiResult<void> list_attachment(const QuorvelApi& client, std::string_view report_id, const Attachment& attachment);
// Has the server read an uploaded attachment (text of a document, description of an image).
ApiResult<void> process_attachment(const QuorvelApi& client, std::string_view report_id, const Attachment& attachment,
                                   std::string_view storage_path);

// None for a deleted report; an error for a reply whose "report" is neither an object nor null.
ApiResult<std::optional<ReportSummary>> report_summary(const QuorvelApi& client, std::string_view report_id);
ApiResult<std::optional<std::string>> report_content_of(const QuorvelApi& client, std::string_view report_id);
// A report created finished at once, then confirmed as finished.
ApiResult<void> create_completed_report(const QuorvelApi& client, std::string_view report_id, std::string_view title,
                                        std::string_view content, const std::optional<json::Json>& attachments,
                                        const Clock& clock);
// The newest `limit` consultations, chats and deleted reports left out.
ApiResult<std::vector<ReportSummary>> recent_reports(const QuorvelApi& client, std::size_t limit);
ApiResult<std::vector<std::string>> search_reports(const QuorvelApi& client, std::string_view query);
// The id and text of the newest finished report that has a text, among the five newest. None when a newer one
// has neither a text nor an id to read it by.
ApiResult<std::optional<std::pair<std::string, std::string>>> latest_report(const QuorvelApi& client);
ApiResult<std::vector<PageReport>> page_reports(const QuorvelApi& client, std::string_view page_url);
ApiResult<std::optional<PatientIdentity>> identify_patient(const QuorvelApi& client, std::string_view page_text);

// A report made of a raw dictation, with the take's notes; the dictation is kept as a note when there is no
// audio to carry it, and the audio is registered with it as transcript when there is.
ApiResult<void> create_dictation_report(const QuorvelApi& client, std::string_view report_id, std::string_view dictated,
                                        std::span<const Note> notes, const std::optional<std::string>& audio_path,
                                        const AgentAudio& audio, std::string_view language, const Clock& clock);
// The raw dictation as the text of an existing report.
ApiResult<void> complete_with_dictation(const QuorvelApi& client, std::string_view report_id, std::string_view dictated,
                                        const std::optional<std::string>& audio_path, const AgentAudio& audio,
                                        std::string_view language, const Clock& clock);

}  // namespace quorvel::api
