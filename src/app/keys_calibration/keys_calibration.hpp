#pragma once
// The keystroke mode's menu entries. That mode types reports into remote Windows programs and does not run on this
// desktop; what remains saves how it locates fields, forgets the fields it recorded, and lets a calibration that
// waits take the next press of the dictation key, so that no take starts under it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/widget/phase.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "base/task_list.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {
class App;
}

namespace quorvel::keys_calibration {

inline constexpr std::string_view log_target = "quorvel_agent::keys_calibration";

// How long a calibration waits for the dictation key before it gives up.
constexpr auto wait_limit = std::chrono::seconds(120);
// How long the message of an entry stays before the widget is ready again.
constexpr auto shown_for = std::chrono::seconds(5);

class State {
public:
    ~State();

    // The token of the calibration that waits, 0 for none; tokens count from 1, so that an older wait's timer
    // never clears a newer wait.
    std::atomic<std::uint64_t> waiting{0};
    std::atomic<std::uint64_t> next{1};
    // The revision of the card that shows the wait; set on the main thread with `waiting`.
    std::atomic<std::uint64_t> waiting_card{0};

    // Forgets the fields recorded for one program in the configuration file. Tests only: the real edit when empty.
    std::function<Result<void, files::IoError>(const std::filesystem::path&, std::string_view exe)> forget;

    // The timers of the waits and of the messages; stop() ends them before the App goes.
    TaskList tasks;
    void stop() { tasks.stop(); }
};

State& install(App& app);
void stop(App& app);

// Main thread, before a press of the dictation key starts or stops anything: true when a waiting calibration
// took the press. A wait whose card another card replaced ends there and takes nothing.
bool on_shortcut(App& app);

// The menu entries, each on the main thread.
void start(App& app);
void start_zez(App& app);
void choose(App& app, bool automatic);
void survey(App& app);
// Shows why when the fields of some program stay recorded, the file refusing the change.
void forget_fields(App& app);

// Shows `phase` unless the widget is busy, records or keeps a text; five seconds later a Done or Notice of any
// text gives way to Idle.
void show_then_idle(App& app, widget::Phase phase);
// Shows `message` while a calibration waits for the dictation key, at most two minutes, and as long as no other
// card replaces it. False, and no wait, when the widget is not free to show it.
bool wait(App& app, const std::string& message);

// A profile whose note place and code box were both recorded by clicks.
bool calibrated_for_clicks(const KeysProfile& profile);

}  // namespace quorvel::keys_calibration
