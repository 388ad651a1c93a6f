#pragma once
// Where the live controller meets the desktop, the browser and the exam features: the caret that a take is
// formatted for, the page address that a kept take is linked to, and the piece writer of an exam report.

namespace quorvel {
class App;
}

namespace quorvel::wiring {

// After the dictation road is installed with its live controller; nothing without one.
void connect_live(App& app);

}  // namespace quorvel::wiring
