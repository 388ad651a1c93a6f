#include "desktop/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvel::desktop {

std::string relaunch(const std::filesystem::path& program) {
    std::string path = program.string();
    char* const arguments[] = {path.data(), nullptr};
    ::execve(path.c_str(), arguments, environ);
    return std::strerror(errno);
}

}  // namespace quorvel::desktop
