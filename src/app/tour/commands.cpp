// The tour page's and the widget page's commands of the tour.
#include <cmath>

#include "app/app.hpp"
#include "app/tour/tour.hpp"
#include "app/wiring/command_table.hpp"

namespace quorvel::tour {

namespace {

using commands::Caller, commands::Run, commands::key;

// Each button arrives as four numbers, read in the order x, y, width, height. Swapping two of them
// would still compile, and the tour would point at the wrong place.
Targets targets_of(const commands::RectangleMap& map) {
    Targets targets;
    for (const auto& [id, r] : map) targets[id] = shell::Rect{r[0], r[1], r[2], r[3]};
    return targets;
}

}  // namespace

void add_commands(commands::Table& table) {
    table.add("tour_ready", Run::main, [](const Caller& caller) { ready(caller.app); });
    table.add("tour_next", Run::main, [](const Caller& caller) { next(caller.app); });
    // Skipping takes the same finish as the last step, so a skipped tour is saved as done too.
    table.add("tour_skip", Run::main, [](const Caller& caller) { finish(caller.app); });
    // The height is rounded up so that the window is not shorter than the bubble the page
    // measured: 131.2 becomes 132.
    table.add(
        "tour_place", Run::main, [](const Caller& caller, double height) { placed(caller.app, std::ceil(height)); },
        key<double>("height"));
    table.add(
        "tour_clicked", Run::main, [](const Caller& caller, const std::string& target) { clicked(caller.app, target); },
        key<std::string>("target"));
    table.add(
        "tour_targets", Run::main,
        [](const Caller& caller, const commands::RectangleMap& targets) {
            targets_measured(caller.app, targets_of(targets));
        },
        key<commands::RectangleMap>("targets"));
}

}  // namespace quorvel::tour
