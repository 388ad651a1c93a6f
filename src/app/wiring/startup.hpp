#pragma once
// The agent's start-up, in two parts. assemble() runs before the event loop: it registers the shared state, the
// handlers and the command table. setup() runs once on the main thread when the loop is ready and starts every
// subsystem in a fixed order. Each part is a list of named steps, run in order; a step whose subsystem is not in
// this build says so in the log and in the record, and start-up goes on.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/flow/state.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "core/insertion_log/insertion_log.hpp"
#include "desktop/area_capture.hpp"
#include "desktop/permissions.hpp"
#include "desktop/shortcuts.hpp"
#include "shell/app_context.hpp"
#include "shell/shell.hpp"

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// What the program is given by its platform: the window shell, the shortcut service (none when the display
// refused it) and the application context. They outlive the App.
struct Platform {
    shell::Shell& shell;
    desktop::Shortcuts* shortcuts = nullptr;
    const context::AppContext& context;
    // The microphone, the paste layer, the browser link and the live controller of the dictation; the insertion
    // log is added from the step that prepares it.
    flow::Platform dictation{};
    // The rubber band over the screen, and the three rights; none where the display cannot give them.
    std::shared_ptr<desktop::AreaCapture> area_capture;
    std::shared_ptr<desktop::Permissions> permissions;
};

// Where insertion attempts are logged; none without a home folder.
struct InsertionLogPlace {
    std::optional<InsertionLog> log;
};

// The program to start in place of this one once the App has stopped in order: set by an installed update, which
// then ends the event loop.
struct Relaunch {
    Guarded<std::optional<std::filesystem::path>> program;
};

// What one step did.
struct StepRecord {
    enum class Outcome { ran, skipped };
    std::string name;
    Outcome outcome = Outcome::ran;
    std::string note;  // Why it was skipped; what it found.
};

// The name of every step in its order, for the log and for tests.
std::vector<std::string_view> assemble_steps();
std::vector<std::string_view> setup_steps();

// Before the event loop. Registers the App's state, the command table and the handlers with the shell.
std::vector<StepRecord> assemble(App& app, Platform platform);

// Once, on the main thread, when the event loop runs. An error ends start-up: the widget or live window is missing
// or cannot become a panel. Ctrl+Alt+D and R that another program holds are logged, as C is, and start-up goes on.
Result<std::vector<StepRecord>, std::string> setup(App& app);

// Ends what start-up started and would outlive the App: the template load, the wake watcher, the device threads
// and the browser bridge. Waits for each; once, after the event loop and before the App goes away.
void stop(App& app);

}  // namespace quorvel::wiring
