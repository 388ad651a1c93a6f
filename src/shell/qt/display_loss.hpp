#pragma once
// Qt's X11 platform calls exit(1) when its connection to the X server breaks, right after saying so in a warning.

namespace quorvel::shell::qt {

// Watches Qt's messages for that warning, and then leaves at once with its text as the last log line (see
// base/abrupt_exit.hpp). Every other message goes into the agent's log under its category, so that the toolkit's
// warnings reach the log file with the agent's own lines. Before the application is made.
void leave_when_display_breaks();

}  // namespace quorvel::shell::qt
