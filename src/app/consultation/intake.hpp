#pragma once
// Material that the doctor adds to a consultation besides dictation: a selected text, the patient record of the
// browser page, a screen capture, files picked in the dialog or dropped on the widget, and the exam indication.
// Texts become notes; images and documents become attachments, each sent to the server by a delivery task of its
// own.
//
// Each entry checks the widget's phase on the calling thread (the main thread for commands, shortcuts and window
// events) and leaves every read of the desktop, the browser, a file or the server to a task of its own. Intake
// adds to the consultation that was current when it started, even when the doctor switched while it read; when
// none was, or that one is gone, an untitled consultation is started once there is something to add.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/consultation/consultation.hpp"
#include "app/widget/phase.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "bridge/page_records.hpp"

namespace quorvel::consultation {

// A file larger than this is refused before more of it is read.
constexpr std::size_t most_file_bytes = 52'428'800;  // 50 MiB.

// What an interactive capture of a screen area gave.
struct CapturedImage {
    std::string bytes;
    std::string mime_type;  // "image/jpeg" or "image/png".
};
struct CaptureCancelled {};
struct CaptureFailed {
    std::string text;  // Shown to the doctor as it is.
};
using CaptureOutcome = std::variant<CapturedImage, CaptureCancelled, CaptureFailed>;

// What the file dialog shows.
struct FileDialog {
    std::string title;
    std::string filter_name;
    std::vector<std::string> extensions;  // Without the dot.
};
// The chosen entries, paths or file addresses; empty when the dialog was cancelled. Any thread, once.
using FilesChosen = std::function<void(std::vector<std::string> entries)>;

// What intake asks of the desktop, the shell and the browser; start-up connects them and each may stay empty,
// which then reads nothing. Each blocks its caller, and is never called on the main thread except choose_files,
// which returns at once and answers later.
struct IntakeHooks {
    // The selected text of the browser tab in front; only with a Chromium-family browser in front and linked.
    std::function<std::optional<std::string>()> browser_selection;
    // The selected text of the program in front, by accessibility, else by the copy shortcut. Never the text the
    // clipboard held before, never the primary selection, which outlives the highlight.
    std::function<std::optional<std::string>()> selected_text;
    // The same by accessibility only; never sends a key.
    std::function<std::optional<std::string>()> selected_text_passive;
    // The plain text on the clipboard now.
    std::function<std::optional<std::string>()> clipboard_text;
    // An area of the screen that the doctor draws; Escape cancels.
    std::function<CaptureOutcome()> capture_area;
    std::function<void(const FileDialog& dialog, FilesChosen answer)> choose_files;
    // The text of the browser page in front; none without a running bridge and a linked browser.
    std::function<std::optional<web_bridge::PageText>()> page_text;
};

// The intake's state in the App; registered by install().
struct Intake {
    IntakeHooks hooks;  // Set before the event loop runs.
};

Intake& intake_of(App& app);

// Whether material may be added in this phase: not while the widget is busy with a report, nor while a failure
// card keeps a text waiting to be inserted.
bool may_add(const widget::Phase& phase);
bool free_to_add(App& app);

// The consultation that one intake adds to: the one noted when it started while the store holds it, else an
// untitled one, started at the first addition and kept for the rest. One intake thread uses it.
class Destination {
public:
    explicit Destination(std::optional<std::string> noted) : noted_(std::move(noted)) {}
    std::string resolve(App& app);
    // Where to add when nothing was noted: the consultation that a card of this intake started.
    void fall_back_to(std::string id) {
        if (!noted_) noted_ = std::move(id);
    }

private:
    std::optional<std::string> noted_;
};

// Entry points. Main thread, each; they return at once.

// Ctrl+Alt+C and "add_note": the selected text becomes a note. A second press while a card waits for a selection
// closes that card.
void add_selection(App& app);
void add_capture(App& app);
void pick_files(App& app);
// Files dropped on the widget. Every file is read on one task in order; one that cannot be added is told, and
// the others still go.
void add_paths(App& app, const std::vector<std::string>& paths);
void add_patient_record(App& app);

// The steps behind them; any thread.

// The consultation that a pending card belongs to; none once the card is gone.
std::optional<std::string> card_consultation(App& app, const std::string& card_id);

// Polls the selection for at most 30 s, under a card that the doctor may close; blocks.
void wait_for_selection(App& app, Destination& destination, std::stop_token stop);
// Adds the text as a note unless one holds exactly that text; (found, number of notes). Found is false when the
// consultation is gone.
std::pair<bool, std::size_t> add_passage(App& app, Destination& destination, const std::string& text);
void add_file(App& app, Destination& destination, std::string name, std::string mime_type, std::string bytes);
// Adds the attachment in status "uploading" and starts its delivery; the bytes are moved, never copied, to the
// upload. Answers the delivery, which ends once the server has read the file or failed to.
Task<void> send_file(App& app, const std::string& id, Attachment attachment, std::string bytes);
// Blocks on the server: uploads the bytes, adds the attachment to the report, asks the server to read it, and
// keeps the local status in step ("processing", "not_sent", "failed"); then re-reads the consultation.
void deliver(App& app, const std::string& id, const Attachment& attachment, std::string bytes);
// The exam indication of a radiology consultation: replaces one that never reached the server. Answers its
// delivery, as send_file.
Task<void> add_indication(App& app, const std::string& id, std::string name, std::string mime_type, std::string bytes);
bool has_indication(App& app, const std::string& id);

// Pure parts, for tests.

// A file, read for attaching: its shown name, its type and its bytes.
struct Material {
    std::string name;
    std::string mime_type;
    std::string bytes;
};
// Reads at most `limit` bytes and one more; the French message for the doctor when the file cannot be attached.
Result<Material, std::string> read_material(const std::string& path, std::size_t limit = most_file_bytes);
// The name shown for a path: its last part as valid UTF-8, control characters as spaces; "fichier" without one.
std::string shown_name(std::string_view path);
// The dialog's entries as paths: paths stay, "file://" addresses are decoded, other addresses are dropped.
std::vector<std::string> chosen_paths(const std::vector<std::string>& entries);
// "Capture 14.05.09.jpg" for the local time of `now`.
std::string capture_name(WallTime now, std::string_view mime_type);

}  // namespace quorvel::consultation
