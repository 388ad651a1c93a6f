#pragma once
// Where the consultation's intake and the account acted for meet the desktop, the browser, the widget window and
// the templates: the selection shortcut, dropped files, the selection and clipboard of the paste layer, the
// browser tab's selection and text, and the template list's viewer.
namespace quorvel {
class App;
}

namespace quorvel::wiring {

// Before the event loop, once the consultations, the dictation road and the templates are installed.
void connect_intake(App& app);

}  // namespace quorvel::wiring
