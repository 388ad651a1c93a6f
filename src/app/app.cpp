/*
 * Ends the process over a misuse of the App's registry, after logging a panic that names the type
 * in readable form.
 */
#include "app/app.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "base/log.hpp"

namespace quorvel {

namespace {
std::string readable(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    // A failed demangling falls back to the raw name, so the message still identifies the type.
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}
}  // namespace

void App::die(const char* format, const char* mangled_type) {
    log::panic("quorvel_agent", "{}", fmt::format(fmt::runtime(format), readable(mangled_type)));
    std::abort();
}

}  // namespace quorvel
