#pragma once
// What start-up connects between features that are both in this build: the template modes and the
// consultations, and the support items of the application menu.
#include <filesystem>
#include <string>

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// Each side's hooks on the other; before the event loop.
void connect_templates(App& app);

// The application menu's ids that this build acts on: "diagnostics" copies the diagnostics text, "log_folder"
// opens the log folder. Other ids are logged as not handled. Main thread.
void on_support_menu(App& app, const std::string& id);

// Shows a folder of this machine in the file manager; a folder that is not there is said in the log.
void open_in_file_manager(const std::filesystem::path& folder);

// Whether the agent may send input and read other programs, asked without a prompt; false when nobody can tell.
bool accessibility_trusted(App& app);

}  // namespace quorvel::wiring
