#pragma once
// Marks of the start-up's moments on standard error, when the environment sets QUORVEL_STARTUP_TRACE: each line
// holds the wall clock in milliseconds since the epoch, so that a benchmark can set the agent's own moments beside
// the times it measures from outside (its launch, the page's first paint). Nothing is written otherwise.
#include <string_view>

namespace quorvel::startup_trace {

inline constexpr std::string_view variable = "QUORVEL_STARTUP_TRACE";

bool enabled();
// One line "startup-trace MILLISECONDS WHAT"; WHAT is the program's own text, never a secret.
void mark(std::string_view what);

}  // namespace quorvel::startup_trace
