#pragma once
// Where start-up and the outside events call into features that live above the wiring or are not in this build
// yet. Each seam is a hook that the feature's own start-up connects; an empty one is logged as missing when it is
// called, never skipped silently.
#include <functional>
#include <string>

namespace quorvel {
class App;
}

namespace quorvel::login {

// Sign-in. `start` opens the sign-in window (main thread); `on_deep_link` takes the whole URL of a deep link
// whose host is not "setup": the browser sign-in's callback.
struct Seam {
    std::function<void(App&)> start;
    std::function<void(App&, const std::string& url)> on_deep_link;
};

}  // namespace quorvel::login

namespace quorvel::wiring {

// Main thread, each of them.
struct Seams {
    std::function<void(App&)> open_setup;     // The first-run setup window, for the deep link of host "setup".
    std::function<void(App&)> toggle;         // Ctrl+Alt+D: starts or stops a dictation.
    std::function<void(App&)> paste_report;   // Ctrl+Alt+R: inserts the current consultation's latest report.
    std::function<void(App&)> add_selection;  // Ctrl+Alt+C: adds the selected text to the consultation.
    std::function<void(App&)> prepare_exam;   // Ctrl+Alt+E, once the exam features registered it.
    // The platform's answers that no feature owns: whether synthetic input and the accessibility bus answer, and
    // the agent's own copy to the clipboard.
    std::function<bool()> trusted;
    std::function<void(const std::string& text)> copy_text;
};

}  // namespace quorvel::wiring
