#pragma once
// The test and demo routines that exercise the browser bridge against a real EHR page with a fictitious case:
// every field of the active tab and three dialog menus, the allergy menu alone, or the blocks of the latest
// report into Axenita. Only an environment variable starts one, once at start-up, on a thread of its own; they
// show nothing to the doctor and report to the log alone.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/insertion/demo_fill_plans.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "bridge/handle.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {
class App;
}

namespace quorvel::demo_fill {

// What a routine needs of the agent.
struct Surroundings {
    std::function<std::optional<web_bridge::BridgeHandle>()> bridge;  // The running bridge; none without one.
    std::function<bool(double x, double y)> click;  // A real mouse click; false or none where there is none.
    // A report's sections as the blocks of an Axenita record, (title, text) each.
    std::function<std::vector<std::pair<std::string, std::string>>(const json::Json& sections,
                                                                   const AgentConfig& config)>
        axenita_blocks;
    Clock* clock = nullptr;
    std::stop_token stop;
};

void fill_every_field(const Surroundings& around);
void add_test_allergy(const Surroundings& around);
void fill_axenita(const Surroundings& around);
// Opens, fills and submits the menu as one exchange with the browser in front, whose page alone its dialog's field
// ids fit. True only when the dialog was submitted.
bool fill_menu(const web_bridge::BridgeHandle& bridge, std::string_view block, const Plan& plan, Clock& clock);

// The routine that the environment asks for, on its own thread, kept in the App until stop.
void start(App& app, Routine routine, Surroundings around);
// Asks it to stop waiting for the extension, and waits for its end; before the App goes.
void stop(App& app);

}  // namespace quorvel::demo_fill
