#pragma once
// Removing the agent from this computer, from the application menu: after two questions the login item goes, so
// do the browsers' host manifests, the desktop's entry for the agent's addresses and, when asked, the agent's data
// and logs, but for the recordings that wait to be sent; the copy of the bundle that an update set aside is
// deleted, the bundle goes to the Trash, a last dialog tells how it went (naming every file that could not be
// deleted), and the agent quits. "Annuler" in the first question changes nothing. Nothing is deleted through a
// link, and only a bundle of ours goes to the Trash.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/task_list.hpp"

namespace quorvel {
class App;
}

namespace quorvel::uninstall {

struct State {
    // This program as it started. An update replaces the installed bundle in place and sets the running one aside
    // under another name, so that until the restart the running program's own path no longer names it.
    std::filesystem::path launched_from;
    // Ends the log file before its folder goes, so that later lines cannot make it again.
    std::function<void()> close_log;
    // Deletes one path, a folder with what it holds, a link as a link. Tests only: the real deletion when empty.
    std::function<std::error_code(const std::filesystem::path&)> remove;
    TaskList tasks;
    // One uninstall at a time: a second press while the first one's questions are open starts nothing.
    std::atomic<bool> running{false};
};

// Where the bundle went.
struct Trashed {};
struct NotFound {};
struct NotTrashed {
    std::filesystem::path bundle;
};
using BundleOutcome = std::variant<Trashed, NotFound, NotTrashed>;
// Sends to the Trash the bundle that holds `program` where the agent's own program sits in a bundle, else the one
// that held it at launch; a link, or a folder named ".app" that holds it elsewhere, is not ours and stays.
BundleOutcome remove_bundle(App& app, const std::filesystem::path& program);
// The last dialog's message: what is left for the doctor to delete, then where the bundle went, then where the
// recordings that were spared wait, if any.
std::string last_message(const BundleOutcome& bundle, const std::vector<std::filesystem::path>& left,
                         const std::optional<std::filesystem::path>& recordings = std::nullopt);

State& install(App& app);
// Blocks on the dialogs; never on the main thread.
void run(App& app);
// For the menu: runs it on a task of its own, unless one runs already.
void start(App& app);
// Waits for the uninstall still running, and for one started meanwhile; before the App goes.
void stop(App& app);

}  // namespace quorvel::uninstall
