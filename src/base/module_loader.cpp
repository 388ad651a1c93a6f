/*
 * Finds a module beside the running program through /proc/self/exe, loads it with dlopen and
 * returns the address of one named symbol, or an error text built from dlerror.
 */
#include "base/module_loader.hpp"

#include <dlfcn.h>

namespace quorvel::modules {

namespace {

std::string loader_error(std::string_view name) {
    const char* text = ::dlerror();
    return std::string(name) + " : " + (text ? text : "unknown error");
}

}  // namespace

std::filesystem::path path(std::string_view name) {
    std::error_code ignored;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return program.parent_path() / name;
}

Result<void*, std::string> open(std::string_view name, const char* entry_point) {
    auto where = path(name);
    // RTLD_NOW binds undefined functions here, so a missing one fails this call and not a later
    // use.
    void* module = ::dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return fail(loader_error(name));
    void* entry = ::dlsym(module, entry_point);
    if (!entry) return fail(loader_error(name));
    return entry;
}

}  // namespace quorvel::modules
