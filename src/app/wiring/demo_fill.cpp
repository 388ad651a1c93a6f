/*
 * Gathers what a demo routine needs from the App, as callbacks that look up the bridge handle and
 * the desktop when called, and starts the routine with them.
 */
#include "app/wiring/demo_fill.hpp"

#include "app/app.hpp"
#include "app/flow/state.hpp"
#include "app/insertion/demo_fill.hpp"
#include "app/wiring/browser.hpp"
#include "core/config/agent_config.hpp"
#include "core/ehr/axenita_blocks.hpp"

namespace quorvel::wiring {

void start_demo_fill(App& app, demo_fill::Routine routine) {
    demo_fill::Surroundings around{
        .bridge = [&app] { return app.state<Browser>().current.get(); },
        .click =
            [&app](double x, double y) {
                // Without a desktop the click reports false and nothing is pressed.
                const auto& desktop = app.state<flow::State>().platform.desktop;
                return desktop && desktop->click(x, y);
            },
        .axenita_blocks = [](const json::Json& sections,
                             const AgentConfig& config) { return axenita::blocks(sections, config.axenita_titles); },
        .clock = &app.clock(),
        .stop = {}};
    // The callbacks and the clock pointer refer to the App, which must outlive the routine.
    demo_fill::start(app, routine, std::move(around));
}

}  // namespace quorvel::wiring
