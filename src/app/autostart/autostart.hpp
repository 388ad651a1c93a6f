#pragma once
// The login item follows the doctor's choice: the agent starts with the session unless that was switched off.
// Each start from a settled location writes the item again, so that it names the program where it is now; the
// application menu's check item and the setup checklist switch it. Any thread: the choice and the item are
// written under one lock, so that the start's refresh cannot undo a switch made meanwhile.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "desktop/desktop_entry.hpp"

namespace quorvel {
class App;
}

namespace quorvel::autostart {

struct State {
    desktop::LoginItem item;
    std::filesystem::path program;             // What the item starts: this program's own path.
    std::function<bool()> temporary_location;  // The agent runs from a copy that will go; none: never.
    std::shared_ptr<std::mutex> writing = std::make_shared<std::mutex>();  // The saved choice with the item.
};

State& install(App& app, desktop::LoginItem item, std::filesystem::path program);
void on_start(App& app);
void toggle(App& app);
// Switches the choice and the item to `on`, whatever they are now: for a check item that offered that state.
void set(App& app, bool on);
// The login item is there now; a failed look counts as not.
bool enabled(App& app);

}  // namespace quorvel::autostart
