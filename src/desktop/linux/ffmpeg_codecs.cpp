#include "desktop/linux/ffmpeg_codecs.hpp"

#include <dlfcn.h>

#include "base/log.hpp"

namespace quorvel::desktop::linux::ffmpeg {
namespace {

constexpr std::string_view target = "quorvel_agent::ffmpeg";

std::filesystem::path module_path() {
    std::error_code ignored;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return program.parent_path() / module_name;
}

std::string loader_error() {
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

// The module stays loaded for the life of the process: encoders made by it may live until the end.
Result<Codecs*, std::string> open_module() {
    auto path = module_path();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return fail(std::string(module_name) + " : " + loader_error());
    auto entry = reinterpret_cast<Entry>(::dlsym(module, entry_point));
    if (!entry) return fail(std::string(module_name) + " : " + loader_error());
    auto* codecs = entry();
    if (!codecs) return fail(std::string(module_name) + " : no codecs");
    log::info(target, "FFmpeg loaded from {}", path.string());
    return codecs;
}

}  // namespace

Result<Codecs*, std::string> codecs() {
    static const auto opened = open_module();
    return opened;
}

}  // namespace quorvel::desktop::linux::ffmpeg
