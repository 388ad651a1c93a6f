#pragma once
// The modules of this build that the program opens on first use ("quorvel-curl.so", "quorvel-ffmpeg.so",
// "quorvel-sound.so"): each holds a facility whose libraries would otherwise be loaded, and their symbols bound,
// before the first frame.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel::modules {

// Where the module `name` is looked for: beside the program that runs, wherever its file has been moved since it
// started (an update sets the running bundle aside).
std::filesystem::path path(std::string_view name);

// Opens the module `name` beside this program and finds its one exported function. The module stays loaded for
// the life of the process, since what it made may live until the end. The error names the module and the
// loader's reason.
Result<void*, std::string> open(std::string_view name, const char* entry_point);

}  // namespace quorvel::modules
