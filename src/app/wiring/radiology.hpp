#pragma once
// Where the radiology exam features meet the rest of the agent: the browser's exam events, Ctrl+Alt+E, the
// take's start, the template list, the menus and the cards.

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// Registers the exam state and connects it; after the dictation road and the menus are installed.
void connect_radiology(App& app);

}  // namespace quorvel::wiring
