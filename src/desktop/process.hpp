#pragma once
// Running other programs by argument vector, never through a shell command line, so that no path or text can
// change what runs.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quorvel::desktop {

// Runs `program` (looked up on PATH) and waits. Fails with "{program} : {reason}" when it cannot start, or with
// its standard error, trimmed, when its exit status is not 0.
Result<void, std::string> run_program(const std::string& program, const std::vector<std::string>& arguments);

// Starts `program` in a session of its own and does not wait for it.
Result<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quorvel::desktop
