#pragma once
// The first-run setup window: a checklist of what the agent needs (its place on disk, the account, the
// microphone, the accessibility bus, screen capture, the browser extension, the login item), one button for each
// row still to do, and « Terminer », which records that setup is done and hands over to the guided tour. Every
// look at the list is built afresh from the live system. Main thread, each call, except on_start.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/task_list.hpp"
#include "shell/shell.hpp"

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
    std::function<bool()> extension_installed;  // In a profile of a browser that registration serves.
    std::function<bool()> browser_present;      // Chrome, Chromium or Edge is installed.
    // Drops the answers that the platform keeps for a few seconds, so that the next look asks the facilities.
    std::function<void()> forget_answers;
};

// What the EHR guide knows of the doctor's progress: whether the page in front is an EHR screen, and whether the
// account has a mapping of its own.
struct EhrProgress {
    bool ehr_in_front = false;
    bool mapping_done = false;
};

// What the rows' actions, the finish and the EHR page reach in other features.
struct Hooks {
    std::function<void(App&)> sign_in;
    std::function<void(App&)> start_devices;
    std::function<EhrProgress(App&)> ehr_progress;
    std::function<void(App&)> ehr_after_tour;  // Starts the EHR guide when an EHR screen without a mapping is in front.
    std::function<void(App&)> drop_ehr_invite;  // Withdraws the widget's invitation to configure the EHR program.
    std::function<void(App&)> start_tour_soon;
    std::function<void(const std::string& url)> open_url;
    std::function<void(const std::filesystem::path& folder)> open_folder;  // In the file manager.
    std::function<bool(const std::string& url)> open_in_browser;  // In Chrome, Chromium, then Edge; false: none ran.
};

// The default source's name as the checklist last saw it.
struct MicrophoneSeen {
    std::optional<std::string> name;
    TimePoint at;
};

struct State {
    Probes probes;
    Hooks hooks;
    // A sound server may be slow to answer: after the first look the checklist asks it on a task of its own, at
    // most every few seconds, and shows what it answered last.
    Guarded<std::optional<MicrophoneSeen>> microphone;
    std::atomic<bool> microphone_asking{false};
    std::atomic<bool> tour_on_close{false};
    // For this run, never cleared once set: an EHR screen was seen in front, the all-done attention request was
    // made, the EHR page made its first decision.
    std::atomic<bool> ehr_seen{false};
    std::atomic<bool> ready_announced{false};
    std::atomic<bool> page2_begun{false};
    std::mutex insert_note;  // Makes the first mapped insertion's save and log line happen once.
    // The move to Applications. Tests only: the real move when empty.
    std::function<Result<void, std::string>(App&)> move;
    // The bundle's copy takes seconds: it runs on a task of its own, one at a time, and the row says so meanwhile.
    std::atomic<bool> moving{false};
    TaskList tasks;
};

State& install(App& app);
// The EHR guide's answer; without a guide nothing was seen and nothing is mapped.
EhrProgress ehr_progress(App& app);
// At launch: schedules the window, 0.8 s later, unless setup is done in a settled place. Holds the widget back
// meanwhile in a settled place. True when the window was scheduled.
bool on_start(App& app);
void open(App& app);
void close_then(App& app, bool start_tour);
std::vector<Check> status(App& app);
void act(App& app, const std::string& id);
// False always: the page learns of a finish when its window closes.
bool finish(App& app);
// Asks the window's tasks to stop, and those started meanwhile too, and waits for their end; before the App goes.
void stop(App& app);

// The EHR page, the window's second page: it leads the doctor through the tour, an EHR consultation, the guide's
// test case and a first insertion through the mapping. "dpi_setup" in the saved state says how far it went.
enum class DpiSetup { pending, skipped, done };
std::optional<DpiSetup> saved_dpi_setup();

// How the EHR page's first beginning goes on.
enum class Page2Start { tour, configure, nothing };
std::string_view name_of(Page2Start start);
Page2Start decide_start(bool begun_before, bool tour_done, bool mapping_done);

// What the EHR page's rows are built from.
struct DpiFacts {
    bool tour_done = false;
    bool ehr_seen = false;
    bool mapping_done = false;
    bool insert_ok = false;
};
std::vector<Check> dpi_rows(const DpiFacts& facts);
// The setup window's frame beside the widget, on the monitor that holds it: the side the widget leaves free.
shell::Rect page2_frame(const shell::Rect& monitor, const std::optional<shell::Rect>& widget);

// The page's commands, main thread each. Status notes an EHR screen in front and, once nothing is left to do,
// asks for the doctor's attention once.
std::vector<Check> dpi_status(App& app);
void dpi_begin(App& app);
bool dpi_finish(App& app);
void dpi_skip(App& app);
// The EHR guide's « Plus tard »: the page is left for now and the window closes. Main thread.
void dpi_later(App& app);
// The EHR guide inserted through a mapping: noted once per installation. Any thread.
void on_mapped_insert(App& app);
// The end of a tour that the EHR page asked to lead into the guide. Any thread.
void after_tour(App& app);

void add_commands(commands::Table& table);

}  // namespace quorvel::setup
