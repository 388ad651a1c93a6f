#pragma once
// Removing the agent from this computer, from the application menu: after two questions the login item goes, so
// do the browsers' host manifests, the desktop's entry for the agent's addresses and, when asked, the agent's data
// and logs; the bundle goes to the Trash, a last dialog tells how it went, and the agent quits. "Annuler" in the
// first question changes nothing. Nothing is deleted through a link, and only a bundle of ours goes to the Trash.
#include <functional>

#include "base/guarded.hpp"
#include "base/task.hpp"

namespace quorvel {
class App;
}

namespace quorvel::uninstall {

struct State {
    // Ends the log file before its folder goes, so that later lines cannot make it again.
    std::function<void()> close_log;
    Guarded<std::vector<Task<void>>> tasks;
};

State& install(App& app);
// Blocks on the dialogs; never on the main thread.
void run(App& app);
// For the menu: runs it on a task of its own.
void start(App& app);
void stop(App& app);

}  // namespace quorvel::uninstall
