#pragma once
// Starts the test or demo routine that the environment asked for, with the bridge and the desktop's click.
#include "app/insertion/demo_fill_plans.hpp"

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// After the bridge started; once. demo_fill::stop ends it.
void start_demo_fill(App& app, demo_fill::Routine routine);

}  // namespace quorvel::wiring
