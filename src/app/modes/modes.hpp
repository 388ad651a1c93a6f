#pragma once
// The account's template list and the dictation mode, as the agent shows and uses them. The two live under
// separate locks and no code holds both at once: each is taken for a copy, a comparison or a replacement. A mode
// worked out from a copy of the list is set with `set_from_list`, which drops it once another list came.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/task_list.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {
class App;
}

namespace quorvel::modes {

// What the template code asks of features above it. Each is connected at start-up; one left empty does nothing
// (or answers "no"). They run on the caller's thread and take their owner's locks one at a time.
struct Hooks {
    std::function<void()> load_account;  // The account acted for, from disk.
    // The list's viewer e-mail, and the session token that the list was asked with.
    std::function<void(const std::optional<std::string>& viewer, const std::string& token)> on_viewer;
    std::function<std::optional<ReportTemplate>()> exam_template;  // Prepared for the open exam.
    std::function<void()> on_templates;                            // The exam part sees the new list.
    std::function<void()> warm_up;                                 // The live session, for unit modes.
    std::function<bool()> consultation_open;
    std::function<bool()> take_running;  // A take, inline or live, records.
};

// The state object of templates and modes; registered once an App.
struct Modes {
    Guarded<TemplateList> templates;
    Guarded<AgentMode> mode{AgentMode::Dictation{}};
    // Set before the event loop runs; read by any thread afterwards.
    Hooks hooks;
    // Serialises the check that a server list still belongs to the current session with applying it, so that a
    // sign-out that lands between the two cannot be overwritten by the old account's list. A reader of the list and
    // the mode together takes it too: a list is installed before its mode.
    std::mutex applying;
    // Each server load numbers its request before asking; under `applying`, the number of the list shown last.
    // An answer asked before that one describes the account as it was and is dropped.
    std::atomic<std::uint64_t> asked{0};
    std::uint64_t shown_asked = 0;
    // Counted up by each list installed, after the list and before its mode.
    std::atomic<std::uint64_t> installed{0};
    // The loads started after a sign-in or a sign-out, which stop_loads ends.
    TaskList loads;
};

// Sets the mode that `choose` works out from a copy of the shared list, unless another list was installed since
// that copy: that list came with a mode of its own, and a template of the list before (another account's, maybe)
// must not replace it. `choose` answers none to leave the mode. True when the mode changed. Any thread, with or
// without `applying` held.
bool set_from_list(App& app, const std::function<std::optional<AgentMode>(const TemplateList&)>& choose);

// The name of the mode's report template, for the widget's mode chip; none for plain and live dictation.
std::optional<std::string> template_name(App& app);

// Connects the widget's "template_name" source to the current mode. Before the event loop runs.
void connect_widget(App& app);

}  // namespace quorvel::modes
