/*
 * Builds the agent's view of a consultation from the JSON of a server report.
 * ReportSummary::from_json gathers its parts through the free functions, which can also be called
 * alone on the same JSON. Two texts are kept apart: report_content looks only at the report and
 * its documents, while shown_report first considers a radiology working draft. Notes, images and
 * files share the "attachments" array and are told apart by "type"; audios have an array of their
 * own.
 */
#include "core/api/records/reports.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "core/api/records/read.hpp"

namespace quorvel::api {
namespace {

const json::Json* attachments_of(const json::Json& report) { return json::array_at(report, "attachments"); }

std::optional<ReportAudio> read_audio(const json::Json& item) {
    auto id = json::string_at(item, "id");
    if (!id) return std::nullopt;
    return ReportAudio{*id, text_at(item, "createdAt"), json::unsigned_at(item, "durationMs"),
                       std::string(text::trim(text_at(item, "transcript")))};
}

// A session without a "mode" still counts, since an absent value differs from "dictation", and a
// missing "validatedAt" reads as null, so as not validated. With no session at all, the absent
// "workflowVersion" makes this false.
bool is_unvalidated_draft(const json::Json& session) {
    return json::string_at(session, "workflowVersion") == "radiology-v1" &&
           json::string_at(session, "mode") != "dictation" && member_or_null(session, "validatedAt").is_null();
}

}  // namespace

bool is_deleted(const json::Json& report) { return !member_or_null(report, "deletedAt").is_null(); }

std::vector<Note> report_notes(const json::Json& report) {
    std::vector<Note> notes;
    if (const auto* items = attachments_of(report))
        for (const auto& item : *items)
            if (json::string_at(item, "type") == "note")
                if (auto note = Note::from_json(item)) notes.push_back(std::move(*note));
    return notes;
}

std::vector<Attachment> report_attachments(const json::Json& report) {
    std::vector<Attachment> attachments;
    if (const auto* items = attachments_of(report))
        for (const auto& item : *items) {
            // An item without a string "type" equals neither word, so it is skipped just as a note
            // is.
            auto type = json::string_at(item, "type");
            if (type != "image" && type != "file") continue;
            if (auto attachment = Attachment::from_json(item)) attachments.push_back(std::move(*attachment));
        }
    return attachments;
}

std::vector<ReportAudio> report_audios(const json::Json& report) {
    std::vector<ReportAudio> audios;
    if (const auto* items = json::array_at(report, "audios"))
        for (const auto& item : *items)
            if (auto audio = read_audio(item)) audios.push_back(std::move(*audio));
    // Compares text, so the order follows time only while the dates share one sortable format. An
    // audio without a date has an empty one and comes first.
    std::ranges::stable_sort(audios, {}, &ReportAudio::createdAt);
    return audios;
}

std::optional<std::string> report_content(const json::Json& report) {
    // A content of white space alone, such as "  ", does not end the search; the documents are
    // tried next.
    if (auto content = json::string_at(report, "content"); content && has_visible_text(*content)) return content;
    if (const auto* documents = json::array_at(report, "documents"))
        for (const auto& document : *documents)
            if (auto content = json::string_at(document, "content"); content && !content->empty()) return content;
    return std::nullopt;
}

std::optional<std::string> shown_report(const json::Json& report) {
    const auto& session = member_or_null(report, "radiologySession");
    if (is_unvalidated_draft(session))
        if (auto draft = json::string_at(session, "workingDocument"); draft && has_visible_text(*draft)) return draft;
    return report_content(report);
}

std::optional<ReportSummary> ReportSummary::from_json(const json::Json& report) {
    auto id = json::string_at(report, "id");
    if (!id) return std::nullopt;
    ReportSummary summary;
    summary.id = *id;
    summary.title = std::string(text::trim(text_at(report, "title")));
    summary.dailyIndex = json::unsigned_at(report, "dailyIndex");
    summary.createdAt = text_at(report, "createdAt");
    summary.status = json::string_at(report, "status").value_or("pending");
    summary.templateName = text_at(report, "templateName");
    summary.notes = report_notes(report);
    summary.attachments = report_attachments(report);
    summary.audios = report_audios(report);
    summary.shown = shown_report(report);
    // Judged by report_content and not by `shown`: a completed report whose only text is a working
    // draft has something to show but is not written.
    summary.written = summary.status == "completed" && report_content(report).has_value();
    return summary;
}

void sort_newest_first(std::vector<ReportSummary>& summaries) {
    // Reports without a date hold an empty `createdAt` and end up last.
    std::ranges::stable_sort(summaries, std::ranges::greater{}, &ReportSummary::createdAt);
}

}  // namespace quorvel::api
