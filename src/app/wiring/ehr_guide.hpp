#pragma once
// Where the EHR guide meets the widget, the menus, the tour and setup, the browser's events and the insertion
// road; and the desktop guide's state.

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// After the mapping book is installed, before the event loop.
void connect_ehr_guide(App& app);

}  // namespace quorvel::wiring
