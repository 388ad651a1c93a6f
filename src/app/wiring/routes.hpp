#pragma once
// Where the EHR-specific insertion routes join the insertion thread: in their one order, before the generic paste.

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// Fills the insertion road's route list, after the dictation road and the browser link are installed.
void connect_routes(App& app);

}  // namespace quorvel::wiring
