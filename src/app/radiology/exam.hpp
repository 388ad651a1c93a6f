#pragma once
// The radiology exam open in the browser: whether the exam features are on, which exam dictation goes to,
// following the exam that the page shows, and preparing it on the doctor's demand (its consultation, its
// request, the template that the server chooses, its indication and the normal-exam card).
//
// Threads: every function may run on any thread and returns at once unless it says that it blocks; none holds
// a lock across a server or browser call.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/radiology/state.hpp"
#include "base/json.hpp"
#include "bridge/exam_records.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
class App;
class QuorvelApi;
}  // namespace quorvel

namespace quorvel::exam {

// The exam features are on: the account is an EDL radiology account, or the radiology system was seen in a page.
bool available(App& app);
// Turns the exam features on for the rest of the run, the shortcut included, and refreshes the widget.
void mark_edl_detected(App& app);

// The exam whose consultation is current.
std::optional<std::pair<std::string, Prepared>> current(App& app);
// The key of the exam whose consultation is `consultation_id`; none when it is no exam's.
std::optional<std::string> exam_key_of(App& app, const std::string& consultation_id);
// The key of the exam that dictation goes to: the current consultation's exam, else the one the page shows.
std::optional<std::string> active_exam_key(App& app);
// The key of the exam the page showed in its latest exam event; none while the exam features are off.
std::optional<std::string> shown_exam_key(App& app);
// The same, asking the page when nothing is known. Blocks on the browser for at most 2 s.
std::optional<std::string> resolve_exam_key(App& app);

// The title of an exam's consultation: patient · dossier, the patient, else the exam's name.
std::string title(const std::string& exam, const std::optional<std::string>& patient,
                  const std::optional<std::string>& dossier);
// What a key says of its kind, for log lines: the key itself is never logged.
std::string_view key_kind(const json::Json& key);
// How long the server may take over "selectTemplateForExam".
inline constexpr auto selection_timeout = std::chrono::seconds(60);
// The body of "selectTemplateForExam".
json::Json selection_body(const std::string& exam, const web_bridge::ExamFile* image,
                          const std::optional<std::string>& modality, const std::optional<std::string>& chosen);
// Links the consultation to the exam's page on the server, in the background.
void link_to_exam(App& app, const std::string& consultation_id, const std::optional<std::string>& page_url);

// Makes the template chosen for an exam the dictation mode (unless the saved mode is plain or live dictation);
// its name, or none when the list has no such template.
std::optional<std::string> apply_template(App& app, const std::optional<std::string>& template_id);
// The doctor picked a mode while an exam is current: a template is recorded for the exam, here and on the server.
void on_mode_chosen(App& app, const std::string& mode_id);
// The report template chosen for the exam whose consultation is `consultation_id`; none when it is no exam's.
std::optional<ReportTemplate> template_of(App& app, const std::string& consultation_id);
// The report template of the current exam.
std::optional<ReportTemplate> template_of_current(App& app);
// The extension is not linked, so neither the patient nor the exam's request can be read: logs it and tells the
// doctor how to link it.
void tell_extension_missing(App& app);
// A new template list: keeps Ctrl+Alt+E registered exactly while the features are on, and checks once that the
// extension is linked.
void on_templates(App& app);

// An event that the extension pushed, on the bridge's reader thread; only "examChanged" is acted on, by a worker
// of its own once the widget is free. A later event supersedes every earlier one.
void on_exam_changed(App& app, const json::Json& event);
// Gives the exam that the page shows a consultation when none is current.
void ensure_consultation(App& app);
// At the start of a take: as ensure_consultation, and out of another exam's consultation when the page shows a
// different exam than the current consultation's.
void ensure_take_consultation(App& app);
// Runs `read` between two switches of the follower: the consultation, the exam and the mode it reads are those of
// one moment, never the exam before a switch beside the mode after it. `read` may take the modes' locks, and must
// not wait for the browser or the server.
void between_switches(App& app, const std::function<void()>& read);

// Ctrl+Alt+E, the menu entry and the widget's command: prepares the exam open in the page on a thread of its own,
// unless a take or a busy step holds the widget.
void prepare(App& app);

}  // namespace quorvel::exam
