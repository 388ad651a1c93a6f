/*
 * Looks up the module's entry function, calls it once and keeps the resulting pointer or error for
 * the rest of the process.
 */
#include "desktop/linux/ffmpeg_codecs.hpp"

#include "base/log.hpp"
#include "base/module_loader.hpp"

namespace quorvel::desktop::linux::ffmpeg {
namespace {

constexpr std::string_view target = "quorvel_agent::ffmpeg";

Result<Codecs*, std::string> open_codecs() {
    auto entry = reinterpret_cast<Entry>(TRY(modules::open(module_name, entry_point)));
    auto* codecs = entry();
    if (!codecs) return fail(std::string(module_name) + " : no codecs");
    log::info(target, "FFmpeg loaded from {}", modules::path(module_name).string());
    return codecs;
}

}  // namespace

Result<Codecs*, std::string> codecs() {
    // Concurrent first callers wait for one opening; a failure is kept too and not retried.
    static const auto opened = open_codecs();
    return opened;
}

}  // namespace quorvel::desktop::linux::ffmpeg
