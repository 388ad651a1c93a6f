#pragma once
// What start-up connects around the history, the menus of recent consultations and reports, and the « Audio »
// panel: the menus' dispatch, the report insertion and the clipboard of the dictation road, and the browser page.
namespace quorvel {
class App;
}

namespace quorvel::wiring {

// After the consultations, the dictation road, the menus and the browser link are installed; before the event loop.
void connect_history(App& app);

}  // namespace quorvel::wiring
