#pragma once
// Where the shortcuts, the deep links and sign-in reach the features that start-up connects, and the platform's
// answers that no feature owns. All are filled before the event loop runs; a shortcut or a deep link whose seam
// is empty says so in the log.
#include <functional>
#include <optional>
#include <string>

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// Main thread, each of them.
struct Seams {
    std::function<void(App&)> open_setup;     // The first-run setup window, for the deep link of host "setup".
    std::function<void(App&)> toggle;         // Ctrl+Alt+D: starts or stops a dictation.
    std::function<void(App&)> paste_report;   // Ctrl+Alt+R: inserts the current consultation's latest report.
    std::function<void(App&)> add_selection;  // Ctrl+Alt+C: adds the selected text to the consultation.
    std::function<void(App&)> prepare_exam;   // Ctrl+Alt+E, once the exam features registered it.

    // The templates feature fills these two. They run on the sign-in's own task, after the session was saved and
    // read back, or after it was removed.
    std::function<void(App&)> reload_templates;  // Loads the signed-in account's templates.
    // Drops the account's before and their cache, unless the session configured is no longer the one of `token`
    // (none after a sign-out).
    std::function<void(App&, const std::optional<std::string>& token)> forget_templates;
    // The platform's answers that no feature owns: whether synthetic input and the accessibility bus answer, and
    // the agent's own copy to the clipboard.
    std::function<bool()> trusted;
    // The same answer as kept, without waiting for the facilities: for the widget's view.
    std::function<bool()> trusted_at_once;
    // Each copy is false when the clipboard did not take the text.
    std::function<bool(const std::string& text)> copy_text;
    // A copy that rich-text editors paste with its formatting: the text, and its HTML beside it.
    std::function<bool(const std::string& text, const std::string& html)> copy_rich;
};

// The features' copies through the seams above: false, and said in the log, when there is no clipboard or it did
// not take the text. Main thread.
bool copy_plain(App& app, const std::string& text);
bool copy_with_html(App& app, const std::string& text, const std::string& html);

}  // namespace quorvel::wiring
