#pragma once
// After a report went into a program, the server is told which record program the doctor works with: a web EHR
// by the host of its page, a desktop program by its name. Each is noted at most once a local day while the agent
// runs. The note runs beside the insertion, which never waits for it; nothing of it is shown, and a failure is
// only logged.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/guarded.hpp"
#include "base/task_list.hpp"

namespace quorvel {
class App;
}

namespace quorvel::usage {

// Naming the software, from plain answers.

// From the origin of the page in front: "web:{host}", "axenita:{host}" when the page offers text blocks, or none
// when the origin has no host. `has_blocks` is asked only for a page with a host.
std::optional<std::string> page_software(std::string_view origin, const std::function<bool()>& has_blocks);
// From the program in front: "app:{name}", or none for browsers, office programs, messengers and the agent.
std::optional<std::string> app_software(const std::optional<std::string>& name);
// "2026-12-29|web:dpi.example": one note a day for each software.
std::string note_key(std::string_view local_date, std::string_view software);

// What the naming asks of the browser link and the desktop; start-up connects them.
struct Sources {
    // The origin of the page in front when a browser is linked and shows one; none otherwise or on failure.
    std::function<std::optional<std::string>()> page_origin;
    std::function<bool()> page_has_blocks;
    // The localized name of the program in front, else its identifier; none without one.
    std::function<std::optional<std::string>()> front_app_name;
};

struct State {
    Sources sources;
    Guarded<std::set<std::string>> sent;  // The keys noted since the agent started.
    TaskList tasks;
};

State& install(App& app, Sources sources);
// Blocks on the browser link.
std::optional<std::string> front_software(App& app);
// Starts one note on a task of its own and returns at once.
void note(App& app);
// Waits for the notes still running, and for those started meanwhile; before the App goes.
void stop(App& app);

}  // namespace quorvel::usage
