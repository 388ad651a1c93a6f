#pragma once
// Starting the agent anew in place of this process, after an update replaced its bundle: the same process id, a
// fresh program image, and every descriptor that is not inherited closed, the single-instance socket among them.
#include <filesystem>
#include <string>

namespace quorvel::desktop {

// Returns only when the program could not be started, with the reason.
std::string relaunch(const std::filesystem::path& program);

}  // namespace quorvel::desktop
