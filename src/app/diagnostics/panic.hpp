#pragma once
// The last word of a failing agent. A task whose function throws is logged "panic: " by its own thread and the
// agent lives on (base/task.hpp); this covers what ends the process: std::terminate, and the fatal signals.
#include <filesystem>
#include <optional>

namespace quorvel::diagnostics {

// Installs the terminate handler and the fatal-signal handlers, once a process (later calls change only the
// file). Each logs one ERROR line "panic: " with what failed, then hands over to what was there before, so the
// usual report on standard error and the core dump still follow. `log_file` (normally "agent.log") receives the
// signal line directly: a signal handler may not take the log's locks.
void install_panic_hook(std::optional<std::filesystem::path> log_file);

}  // namespace quorvel::diagnostics
