#pragma once
// For the few libraries that end the process themselves (Qt and Xlib when the X server goes away): their exit()
// would run the static destructors while the agent's threads still use what those destroy, and crash. The
// process leaves instead with its last log line and without destructors, as a kill would: what the agent keeps
// on the disk (the takes' recordings, the saved state) is written as it goes and stays as it is.
#include <string_view>

namespace quorvel {

// Logs "panic: " and `reason`, on the standard error too, then ends the process with `status` at once. From any thread;
// when several threads leave at the same moment, one line is written and the others wait for its end.
[[noreturn]] void leave_at_once(int status, std::string_view reason);

}  // namespace quorvel
