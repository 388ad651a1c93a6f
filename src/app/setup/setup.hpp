#pragma once
// The first-run setup window: a checklist of what the agent needs (its place on disk, the account, the
// microphone, the accessibility bus, screen capture, the browser extension, the login item), one button for each
// row still to do, and « Terminer », which records that setup is done and hands over to the guided tour. Every
// look at the list is built afresh from the live system. Main thread, each call, except on_start.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/task.hpp"

namespace quorvel {
class App;
}
namespace quorvel::commands {
class Table;
}

namespace quorvel::setup {

inline constexpr std::string_view window_label = "setup";

enum class CheckState { ok, todo, optional };

struct Check {
    std::string id;
    std::string title;
    CheckState state = CheckState::todo;
    std::string detail;
    std::optional<std::string> action;
    bool operator==(const Check&) const = default;
};
json::OrderedJson to_json(const Check& check);

// What the checklist asks of the system; start-up connects them. On Linux a permission is granted when its
// facility answers: a default sound source, the accessibility bus with synthetic input, the display.
struct Probes {
    std::function<std::optional<std::string>()> microphone;  // The default input's name; none without one.
    std::function<bool()> accessibility;
    std::function<bool()> screen_capture;
    std::function<bool()> browser_linked;       // A browser is linked to the bridge now.
    std::function<bool()> extension_installed;  // In a profile of Chrome or Chromium.
    std::function<bool()> browser_present;      // Chrome, Chromium or Edge is installed.
};

// What the rows' actions and the finish reach in other features.
struct Hooks {
    std::function<void(App&)> sign_in;
    std::function<void(App&)> start_devices;
    std::function<bool(App&)> ehr_mapping_done;
    std::function<void(App&)> start_tour_soon;
    std::function<void(const std::string& url)> open_url;
    std::function<bool(const std::string& url)> open_in_browser;  // In Chrome, Chromium, then Edge; false: none ran.
};

struct State {
    Probes probes;
    Hooks hooks;
    std::atomic<bool> tour_on_close{false};
    Guarded<std::vector<Task<void>>> tasks;
};

State& install(App& app);
// At launch: schedules the window, 0.8 s later, unless setup is done in a settled place. Holds the widget back
// meanwhile in a settled place. True when the window was scheduled.
bool on_start(App& app);
void open(App& app);
void close_then(App& app, bool start_tour);
std::vector<Check> status(App& app);
void act(App& app, const std::string& id);
// False always: the page learns of a finish when its window closes.
bool finish(App& app);
void stop(App& app);

void add_commands(commands::Table& table);

}  // namespace quorvel::setup
