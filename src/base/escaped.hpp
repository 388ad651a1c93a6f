#pragma once
// An exception that escaped a piece of work (a task, a command that a page called) ends neither the agent nor
// silently: it is logged as a panic, with its cause.
#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// Logs `error`, which escaped the work called `what`, as the panic "{what} failed: {its text}"; that text.
std::string report_escaped(std::string_view what, std::exception_ptr error);

}  // namespace quorvel
