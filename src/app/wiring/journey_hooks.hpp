#pragma once
// Commands that only the desktop journeys of the real agent use, to reach what no real input can fake there: a
// foot pedal, a window size, a phase, raw bytes. They exist only when the environment asks for them.

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// Adds the journeys' commands when QUORVEL_E2E_HOOKS is set; nothing otherwise. Before start-up, which opens
// the dictation devices through the scripted bus added here.
void add_journey_hooks(App& app);

}  // namespace quorvel::wiring
