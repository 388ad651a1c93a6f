#include "desktop/relaunch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

extern char** environ;

namespace quorvel::desktop {

namespace {

// Libraries open descriptors without close-on-exec (the web engine's remote debugging port among them): the new
// image would inherit them and find its own ports taken. Every descriptor but the three standard ones is marked.
void close_on_exec_beyond_standard() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        int fd = std::stoi(entry.path().filename().string());
        if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

}  // namespace

std::string relaunch(const std::filesystem::path& program) {
    std::string path = program.string();
    char* const arguments[] = {path.data(), nullptr};
    close_on_exec_beyond_standard();
    ::execve(path.c_str(), arguments, environ);
    return std::strerror(errno);
}

}  // namespace quorvel::desktop
