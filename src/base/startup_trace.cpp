#include "base/startup_trace.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace quorvel::startup_trace {

bool enabled() {
    static const bool on = std::getenv(std::string(variable).c_str()) != nullptr;
    return on;
}

void mark(std::string_view what) {
    if (!enabled()) return;
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto line =
        fmt::format("startup-trace {:.3f} {}\n", std::chrono::duration<double, std::milli>(since_epoch).count(), what);
    // One write a line, so that lines of several threads never mix.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace quorvel::startup_trace
