/*
 * Finds a shared library in the running program's own directory, loads it and returns the address
 * of one function in it.
 */
#include "desktop/linux/module_loader.hpp"

#include <dlfcn.h>

namespace quorvel::desktop::linux {

namespace {

// Call once, right after the failure: dlerror clears its text when read.
std::string loader_error(std::string_view name) {
    const char* text = ::dlerror();
    return std::string(name) + " : " + (text ? text : "unknown error");
}

}  // namespace

std::filesystem::path module_path(std::string_view name) {
    std::error_code ignored;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return program.parent_path() / name;
}

Result<void*, std::string> open_module(std::string_view name, const char* entry_point) {
    auto path = module_path(name);
    // RTLD_NOW makes a missing function fail here, not in a later call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return fail(loader_error(name));
    void* entry = ::dlsym(module, entry_point);
    if (!entry) return fail(loader_error(name));
    return entry;
}

}  // namespace quorvel::desktop::linux
