#pragma once
// An exception that escaped a piece of work (a task, a command that a page called) ends neither the agent nor
// silently: it is logged as a panic, with its cause.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

// Logs `error`, which escaped the work called `what`, as the panic "{what} failed: {its text}"; that text.
std::string report_escaped(std::string_view what, std::exception_ptr error);

// Runs `fn()` and reports an exception that escapes it so: for the handlers that the event loop calls, which such
// an exception would end with the agent.
template <class Fn>
void run_reporting(std::string_view what, Fn&& fn) {
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        (void)report_escaped(what, std::current_exception());
    }
}

}  // namespace quorvel
