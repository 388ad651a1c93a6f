// The radiology functions: the template chosen for an exam, the indication read from the request, and the exam
// template filled from the dictation. The stand-in reads no image and writes no medicine: its indication is a
// scripted French text, and its filled template puts the dictated text in place of each placeholder "xxx".
#include "base/text.hpp"
#include "standins/server/functions/report_functions.hpp"

namespace quorvel::standin {
namespace {

using json::Json;

// Where the templates recorded for exams are kept, by exam text.
constexpr std::string_view exam_templates = "examTemplates";
constexpr std::string_view placeholder = "xxx";

std::string replace_placeholders(std::string text, std::string_view with, bool first_only) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + with.size())) {
        text.replace(at, placeholder.size(), with);
        if (first_only) break;
    }
    return text;
}

bool has_request(Server& server, const std::string& report_id) {
    return server.store().with([&](Store& store) {
        auto report = store.reports.find(report_id);
        if (report == store.reports.end() || !report->second.contains("attachments")) return false;
        for (const auto& item : report->second["attachments"])
            if (item.is_object() && item.value("role", "") == "indication") return true;
        return false;
    });
}

Reply select_template(Server& server, const Json& body) {
    auto exam = json::string_at(body, "exam").value_or("");
    auto chosen = json::string_at(body, "chosenTemplateId");
    return server.store().with([&](Store& store) {
        auto& known = store.extra[std::string(exam_templates)];
        if (!known.is_object()) known = Json::object();
        if (chosen) {
            known[exam] = *chosen;
            return Reply::json({{"ok", true}});
        }
        if (!known.contains(exam)) return Reply::json({{"confidence", 0}});
        return Reply::json({{"templateId", known[exam]}, {"confidence", 0.9}});
    });
}

Reply fill_indication(Server& server, const Json& body) {
    auto report_id = json::string_at(body, "reportId").value_or("");
    auto document = json::string_at(body, "document").value_or("");
    if (!has_request(server, report_id)) return Reply::json({{"status", "noRequest"}});
    if (document.find(placeholder) == std::string::npos) return Reply::json({{"status", "noSection"}});
    return Reply::json({{"status", "filled"}, {"document", replace_placeholders(document, scripted_indication, true)}});
}

Reply fill_template(const Json& body) {
    auto dictated = json::string_at(body, "transcript").value_or("");
    auto transcript = text::trim(dictated);
    auto example = json::string_at(body, "templateExample").value_or("");
    if (transcript.empty()) return Reply::json({{"document", ""}});
    auto document = example.empty() ? std::string(transcript) : replace_placeholders(example, transcript, false);
    return Reply::json({{"document", document}});
}

}  // namespace

void install_radiology_functions(Server& server) {
    server.on("selectTemplateForExam",
              [&server](const Request& request) { return select_template(server, request.json()); });
    server.on("fillRadiologyIndication",
              [&server](const Request& request) { return fill_indication(server, request.json()); });
    server.on("fillRadiologyTemplate", [](const Request& request) { return fill_template(request.json()); });
}

}  // namespace quorvel::standin
