// The freedesktop opener: xdg-open with the address or the folder as its one argument, never through a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "base/task.hpp"
#include "desktop/open_url.hpp"

extern char** environ;

namespace quorvel::desktop {

namespace {

Result<void, std::string> start_opener(const std::string& what) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(what.c_str()), nullptr};
    pid_t pid = 0;
    if (int error = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); error != 0)
        return fail("xdg-open could not start: " + std::string(std::strerror(error)));
    // Reaped on a thread of its own: the browser it starts may keep it alive for a while.
    (void)spawn("xdg-open", [pid](std::stop_token) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return {};
}

}  // namespace

Result<void, std::string> open_url(const std::string& url) {
    if (!openable(url)) return fail(std::string("not an address to open"));
    return start_opener(url);
}

Result<void, std::string> open_folder(const std::filesystem::path& folder) {
    if (!folder_openable(folder)) return fail(std::string("not a folder to open"));
    return start_opener(folder.string());
}

}  // namespace quorvel::desktop
