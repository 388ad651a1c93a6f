/*
 * Opens the sound module, hands it the program's log and keeps the outcome for later callers.
 */
#include "desktop/linux/sound_module.hpp"

#include "base/log.hpp"
#include "base/module_loader.hpp"

namespace quorvel::desktop::linux::sound {
namespace {

constexpr std::string_view target = "quorvel_agent::recorder";

void warn(std::string_view message) { log::warn(target, "{}", message); }

Result<Sound*, std::string> open_sound() {
    static const Host host{&warn};
    auto entry = reinterpret_cast<Entry>(TRY(modules::open(module_name, entry_point)));
    auto* opened = entry(host);
    if (!opened) return fail(std::string(module_name) + " : no sound");
    return opened;
}

}  // namespace

Result<Sound*, std::string> sound() {
    // Initialised once even when threads race here; a returned failure is kept as well, so the
    // opening is not tried again.
    static const auto opened = open_sound();
    return opened;
}

}  // namespace quorvel::desktop::linux::sound
