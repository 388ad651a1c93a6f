#pragma once
// What the agent reads of a server report (one consultation). The readers never fail: a missing or mistyped
// value takes its default, and only a missing string "id" drops an item or a summary.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/api/records/attachments.hpp"

namespace quorvel::api {

struct ReportAudio {
    std::string id;
    std::string createdAt;
    std::optional<std::uint64_t> durationMs;
    std::string transcript;  // trimmed

    bool operator==(const ReportAudio&) const = default;
};

struct ReportSummary {
    std::string id;
    std::string title;
    std::optional<std::uint64_t> dailyIndex;
    std::string createdAt;
    std::string status = "pending";
    std::string templateName;
    std::vector<Note> notes;
    std::vector<Attachment> attachments;
    std::vector<ReportAudio> audios;
    std::optional<std::string> shown;
    bool written = false;

    // None only when the report has no string "id".
    static std::optional<ReportSummary> from_json(const json::Json& report);
};

// A report counts as deleted when "deletedAt" holds anything but null.
bool is_deleted(const json::Json& report);

std::vector<Note> report_notes(const json::Json& report);
std::vector<Attachment> report_attachments(const json::Json& report);
// Oldest first; equal times keep the server's order.
std::vector<ReportAudio> report_audios(const json::Json& report);
// The report's own text, else the first non-empty text of its documents.
std::optional<std::string> report_content(const json::Json& report);
// What the doctor sees: the working document of an unvalidated radiology session, else the report's text.
std::optional<std::string> shown_report(const json::Json& report);

// Newest first by "createdAt" compared as bytes; stable, so equal dates keep the server's order.
void sort_newest_first(std::vector<ReportSummary>& summaries);

}  // namespace quorvel::api
