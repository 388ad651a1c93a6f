#pragma once
// Keeping the agent up to date. Half a minute after start-up and then every six hours the agent asks whether a
// newer version exists; it downloads a newer one whole, keeps it in memory only and offers it on a card. The
// doctor installs it from that card or from the application menu; the bundle is replaced and the agent starts
// again, but never while the widget is busy with something else. After the restart the new version is announced
// once. Only a check that the doctor asked for says that nothing is newer, or that the check failed.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "base/task_list.hpp"
#include "core/update/updater.hpp"

namespace quorvel {
class App;
}

namespace quorvel::update {

inline constexpr std::string_view log_target = "quorvel_agent::update";
inline constexpr std::string_view installing_text = "Mise à jour en cours…";

// The updater's four operations, as the App uses them; start-up connects the real updater, tests a fake.
struct Plugin {
    // Each ends early, as a failure, once `stop` is asked.
    std::function<Result<std::optional<Update>, std::string>(std::stop_token stop)> check;
    std::function<Result<std::string, std::string>(const Update&, std::stop_token stop)> download;
    std::function<Result<void, std::string>(const Update&, std::string_view package)> install;
};

struct Hooks {
    std::function<Result<Plugin, std::string>()> obtain;  // Fails, for instance, when the build has no key.
    std::function<void()> restart;                        // Starts the installed bundle in place of this process.
    // Removes the copy of the bundle that an earlier run went on from after its update; that run has ended.
    std::function<void()> discard_set_aside;
    // Work that runs behind a free widget, a report job writing in the background: a restart would kill it.
    std::function<bool()> jobs_running;
};

struct Schedule {
    Duration first = std::chrono::seconds(30);
    Duration every = std::chrono::hours(6);
    Duration announce_after = std::chrono::seconds(2);
    Duration announce_for = std::chrono::seconds(6);
    Duration install_after = std::chrono::seconds(3);
};

// The one downloaded update, waiting to be installed; never written to disk.
struct Pending {
    Update update;
    std::string package;
};

struct State {
    Hooks hooks;  // Set before start.
    Schedule schedule;
    std::string running_version;
    Guarded<std::optional<Pending>> pending;
    TaskList tasks;  // The schedule, checks, the announcement and the install.
};

// Registers the state with its hooks; before start. `running_version` is this build's.
State& install_state(App& app, Hooks hooks, std::string running_version);
// Handles the marker of an update just installed and starts the schedule, whose task first discards the bundle
// that an earlier run went on from.
void start(App& app);
// Ends the schedule and the threads of this feature; before the App goes.
void stop(App& app);

// Blocking: one check, download and offer. `requested` only for a check the doctor asked for. A stop asked for
// (the agent quits) ends it without a word.
void check(App& app, bool requested, std::stop_token stop = {});
// On a task of its own; returns at once.
void check_now(App& app);
// The version that is downloaded and waits, if any.
std::optional<std::string> ready(App& app);
void offer(App& app, const std::string& version);
// Begins installing the waiting update, unless the widget is busy or a job runs; then it waits to be asked again.
void install(App& app);
// The widget shows that an update is being installed.
bool installing(App& app);

}  // namespace quorvel::update
